// Read-only facts about the window and web view this document is shown in.
(function () {
    'use strict';
    Object.defineProperty(window.__NATIVE_INTERNALS__, 'metadata', {
        value: {
            currentWindow: { label: __TEMPLATE_window_label__ },
            currentWebview: { label: __TEMPLATE_webview_label__ },
        },
    });
})();
