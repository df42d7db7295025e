// Page zoom by keyboard and by wheel with the zoom modifier held.
(function () {
    'use strict';
    const osName = __TEMPLATE_os_name__;
    const MIN_ZOOM = 0.2;
    const MAX_ZOOM = 10;
    const ZOOM_STEP = 0.2;
    const SET_ZOOM_COMMAND = 'plugin:webview|set_webview_zoom';
    let zoomLevel = 1;

    const setZoom = (level) => {
        zoomLevel = Math.min(Math.max(level, MIN_ZOOM), MAX_ZOOM);
        window.__NATIVE_INTERNALS__.invoke(SET_ZOOM_COMMAND, { value: zoomLevel });
    };

    const hasZoomModifier = (event) => (osName === 'macos' ? event.metaKey : event.ctrlKey);

    window.addEventListener('keydown', (event) => {
        if (!hasZoomModifier(event)) {
            return;
        }
        if (event.key === '-') {
            setZoom(zoomLevel - ZOOM_STEP);
        } else if (event.key === '=' || event.key === '+') {
            setZoom(zoomLevel + ZOOM_STEP);
        } else if (event.key === '0') {
            setZoom(1);
        }
    });

    window.addEventListener(
        'mousewheel',
        (event) => {
            if (!event.ctrlKey) {
                return;
            }
            event.preventDefault();
            setZoom(event.deltaY < 0 ? zoomLevel + ZOOM_STEP : zoomLevel - ZOOM_STEP);
        },
        { passive: false }
    );
})();
