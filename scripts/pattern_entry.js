// The entry every call goes through on its way to the transport.
(function () {
    'use strict';
    const isolationOrigin = __TEMPLATE_isolation_origin__;
    const internals = window.__NATIVE_INTERNALS__;
    const pattern = internals.__NATIVE_PATTERN__.pattern;
    let entry;
    if (pattern === 'brownfield') {
        entry = (message) => internals.postMessage(message);
    } else {
        // Any other pattern would route calls through an isolation frame, which this program never creates: refuse
        // rather than send calls around it.
        entry = () => {
            throw new Error(`calls cannot be sent with the "${pattern}" pattern (isolation origin "${isolationOrigin}")`);
        };
    }
    Object.defineProperty(internals, 'ipc', { value: Object.freeze(entry) });
})();
