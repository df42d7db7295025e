// The marker of the desktop client and the object that holds every other page-side name of the bridge.
(function () {
    'use strict';
    Object.defineProperty(window, 'isNative', { value: true });
    if (!Object.prototype.hasOwnProperty.call(window, '__NATIVE_INTERNALS__')) {
        Object.defineProperty(window, '__NATIVE_INTERNALS__', { value: { plugins: {} } });
    }
})();
