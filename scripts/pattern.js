// The descriptor of how calls leave the page; frozen all the way down so that no page script can redirect them.
(function () {
    'use strict';
    const deepFreeze = (value) => {
        if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
            Object.freeze(value);
            for (const key of Object.getOwnPropertyNames(value)) {
                deepFreeze(value[key]);
            }
        }
        return value;
    };
    Object.defineProperty(window.__NATIVE_INTERNALS__, '__NATIVE_PATTERN__', {
        value: deepFreeze(__TEMPLATE_pattern__),
    });
})();
