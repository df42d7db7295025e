(() => {
    'use strict';
    // The engine never sees the back and forward mouse buttons: the desktop side replays them to the page, and
    // moves through history itself unless the page cancels the release.
    const input = __TEMPLATE_EVENT__;
    const target = document.elementFromPoint(input.x, input.y) || document;
    const event = new MouseEvent(input.type, {
        bubbles: true,
        cancelable: true,
        composed: true,
        view: window,
        detail: input.detail,
        screenX: window.screenX + input.x,
        screenY: window.screenY + input.y,
        clientX: input.x,
        clientY: input.y,
        ctrlKey: input.ctrlKey,
        shiftKey: input.shiftKey,
        altKey: input.altKey,
        metaKey: input.metaKey,
        button: input.button,
        buttons: input.buttons,
    });
    for (const name of ['x', 'layerX', 'pageX']) {
        Object.defineProperty(event, name, { value: input.x, enumerable: true });
    }
    for (const name of ['y', 'layerY', 'pageY']) {
        Object.defineProperty(event, name, { value: input.y, enumerable: true });
    }
    event.cancelBubble = false;
    const isNotPrevented = target.dispatchEvent(event);
    if (input.type !== 'mouseup' || !isNotPrevented) {
        return;
    }
    if (input.button === 3) {
        window.history.back();
    } else if (input.button === 4) {
        window.history.forward();
    }
})();
