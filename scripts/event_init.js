// Delivers one event to the page's listeners. The desktop side calls it with the ids of the listeners that match;
// ids the page no longer knows (after a reload) are skipped.
(function () {
    'use strict';
    Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
        value: (eventData, ids) => {
            const listeners = (window['__internal_unstable_listeners_object_id__'] || {})[eventData.event];
            if (!listeners) {
                return;
            }
            for (const id of ids) {
                const listener = listeners[id];
                if (listener) {
                    eventData.id = id;
                    window.__NATIVE_INTERNALS__.runCallback(listener.handlerId, eventData);
                }
            }
        },
    });
})();
