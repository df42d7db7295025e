// Window dragging by page regions: a primary press on an element marked with data-native-drag-region starts a
// window drag, a double press toggles maximisation.
(function () {
    'use strict';
    const osName = __TEMPLATE_os_name__;
    const DRAG_REGION_ATTRIBUTE = 'data-native-drag-region';
    const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
    const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
    const START_DRAGGING_COMMAND = 'plugin:window|start_dragging';
    const TOGGLE_MAXIMIZE_COMMAND = 'plugin:window|internal_toggle_maximize';

    // A press meant for a control must reach the control, even inside a drag region.
    const isClickable = (element) => {
        if (CLICKABLE_TAGS.has(element.tagName)) {
            return true;
        }
        const editable = element.getAttribute('contenteditable');
        if (editable !== null && editable !== 'false') {
            return true;
        }
        const tabIndex = element.getAttribute('tabindex');
        if (tabIndex !== null && tabIndex !== '-1') {
            return true;
        }
        const role = element.getAttribute('role');
        return role !== null && CLICKABLE_ROLES.has(role);
    };

    // Walks from the target outward. An element with an empty (or "true") mark is a region only where it is
    // pressed itself; "deep" makes its whole subtree a region; "false" opts a subtree out.
    const isDragRegion = (event) => {
        const path = event.composedPath();
        for (let index = 0; index < path.length; ++index) {
            const element = path[index];
            if (!(element instanceof HTMLElement)) {
                continue;
            }
            const mark = element.getAttribute(DRAG_REGION_ATTRIBUTE);
            if (mark === null) {
                if (isClickable(element)) {
                    return false;
                }
                continue;
            }
            if (mark === 'false') {
                return false;
            }
            if (mark === 'deep') {
                return true;
            }
            if (mark === '' || mark === 'true') {
                return index === 0;
            }
        }
        return false;
    };

    // The maximise toggle of the other platform waits for the release of a double press that did not move.
    const togglesMaximizeOnRelease = osName === 'macos';

    document.addEventListener('mousedown', (event) => {
        if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !isDragRegion(event)) {
            return;
        }
        // No text selection starts, and no later listener treats the press as its own.
        event.preventDefault();
        event.stopImmediatePropagation();
        if (event.detail === 1) {
            window.__NATIVE_INTERNALS__.invoke(START_DRAGGING_COMMAND);
        } else if (!togglesMaximizeOnRelease) {
            window.__NATIVE_INTERNALS__.invoke(TOGGLE_MAXIMIZE_COMMAND);
        }
    });

    if (togglesMaximizeOnRelease) {
        let press = null;
        document.addEventListener(
            'mousedown',
            (event) => {
                press = event.detail === 2 ? { x: event.clientX, y: event.clientY } : null;
            },
            true
        );
        document.addEventListener('mouseup', (event) => {
            const didMove = press === null || press.x !== event.clientX || press.y !== event.clientY;
            const wasDoublePress = event.button === 0 && event.detail === 2;
            press = null;
            if (wasDoublePress && !didMove && isDragRegion(event)) {
                window.__NATIVE_INTERNALS__.invoke(TOGGLE_MAXIMIZE_COMMAND);
            }
        });
    }
})();
