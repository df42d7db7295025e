// The bridge call API, assembled from its parts; they run in this order because each one uses the names the
// previous ones defined.
(function () {
    'use strict';
    __RAW_freeze_prototype__
    __RAW_pattern_script__
    __RAW_ipc_script__
    __RAW_core_script__
    __RAW_event_initialization_script__
})();
