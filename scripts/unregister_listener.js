// The listener entry stays in the listener object; with its callback gone, later deliveries only warn.
(event, eventId) => {
    const listeners = (window['__internal_unstable_listeners_object_id__'] || {})[event];
    if (listeners) {
        window.__NATIVE_INTERNALS__.unregisterCallback(listeners[eventId].handlerId);
    }
}
