// Keeps page scripts from planting properties on every object the bridge touches.
(function () {
    'use strict';
    Object.freeze(Object.prototype);
})();
