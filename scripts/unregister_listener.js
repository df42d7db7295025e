// The listener entry stays in the listener object; with its callback gone, later deliveries only warn. An id the
// page never registered does nothing.
(event, eventId) => {
    const listeners = (window['__internal_unstable_listeners_object_id__'] || {})[event];
    const listener = listeners && listeners[eventId];
    if (listener) {
        window.__NATIVE_INTERNALS__.unregisterCallback(listener.handlerId);
    }
}
