// Path constants of the desktop side, for pages that build file paths.
(function () {
    'use strict';
    Object.defineProperty(window.__NATIVE_INTERNALS__.plugins, 'path', {
        value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ },
    });
})();
