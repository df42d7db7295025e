// Lets the page drop the callback of an event listener it no longer wants.
(function () {
    'use strict';
    Object.defineProperty(window, '__NATIVE_EVENT_PLUGIN_INTERNALS__', {
        value: { unregisterListener: __RAW_unregister_listener_function__ },
    });
})();
