// The page's handle on the "ipc" script message handler, fixed before any script of the page runs.
(function () {
    'use strict';
    const handler = Object.freeze({
        postMessage: (message) => window.webkit.messageHandlers['ipc'].postMessage(message),
    });
    Object.defineProperty(window, 'ipc', { value: handler });
})();
