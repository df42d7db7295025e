// The call API of the bridge: callbacks under random ids, and invoke, which turns one call into a promise.
(function () {
    'use strict';
    const osName = __TEMPLATE_os_name__;
    const protocolScheme = __TEMPLATE_protocol_scheme__;
    const internals = window.__NATIVE_INTERNALS__;
    const callbacks = new Map();
    // Calls made before the pattern entry exists wait here, in order.
    const pendingCalls = [];
    let pendingPoll = null;
    const PENDING_POLL_INTERVAL_MS = 50;

    const define = (name, value) => Object.defineProperty(internals, name, { value });

    // Some platforms reach custom schemes only through a host name under localhost.
    const convertFileSrc = (filePath, protocol = 'asset') => {
        const path = encodeURIComponent(filePath);
        if (osName === 'windows' || osName === 'android') {
            return `${protocolScheme}://${protocol}.localhost/${path}`;
        }
        return `${protocol}://localhost/${path}`;
    };

    const unregisterCallback = (id) => {
        callbacks.delete(id);
    };

    // Random ids, drawn a batch at a time: each draw is a call into the engine's crypto binding.
    const ID_BATCH = 64;
    const ids = new Uint32Array(ID_BATCH);
    let nextId = ID_BATCH;
    const randomId = () => {
        if (nextId === ID_BATCH) {
            window.crypto.getRandomValues(ids);
            nextId = 0;
        }
        return ids[nextId++];
    };

    const transformCallback = (callback, once = false) => {
        let id;
        do {
            id = randomId();
        } while (callbacks.has(id));
        callbacks.set(id, (data) => {
            if (once) {
                unregisterCallback(id);
            }
            return callback && callback(data);
        });
        return id;
    };

    const runCallback = (id, data) => {
        const callback = callbacks.get(id);
        if (callback) {
            callback(data);
            return;
        }
        console.warn(
            `[Brevon] Couldn't find callback id ${id}. This can happen when the page was reloaded while the desktop ` +
                'side was still working on a call.'
        );
    };

    const flushPendingCalls = () => {
        if (typeof internals.ipc !== 'function') {
            return;
        }
        clearInterval(pendingPoll);
        pendingPoll = null;
        for (const message of pendingCalls.splice(0)) {
            internals.ipc(message);
        }
    };

    const invoke = (cmd, payload = {}, options) =>
        new Promise((resolve, reject) => {
            const callback = transformCallback((data) => {
                resolve(data);
                unregisterCallback(error);
            }, true);
            const error = transformCallback((data) => {
                reject(data);
                unregisterCallback(callback);
            }, true);
            const message = { cmd, callback, error, payload, options };
            if (typeof internals.ipc === 'function') {
                internals.ipc(message);
                return;
            }
            pendingCalls.push(message);
            if (pendingPoll === null) {
                pendingPoll = setInterval(flushPendingCalls, PENDING_POLL_INTERVAL_MS);
            }
        });

    define('convertFileSrc', convertFileSrc);
    define('transformCallback', transformCallback);
    define('unregisterCallback', unregisterCallback);
    define('runCallback', runCallback);
    define('callbacks', callbacks);
    define('invoke', invoke);
})();
