// The transport of the bridge. A call goes to the "ipc" custom scheme by fetch; if that ever fails, this page sends
// every later call through the "ipc" script message handler instead.
(function () {
    'use strict';
    const processIpcMessage = __RAW_process_ipc_message_fn__;
    const osName = __TEMPLATE_os_name__;
    const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
    // The bridge key exists only in this closure: no page script can read it from a global object.
    const invokeKey = __TEMPLATE_invoke_key__;
    const CUSTOM_PROTOCOL_FAILED_WARNING =
        'IPC custom protocol failed, Native will now use the postMessage interface instead';
    let customProtocolIpcFailed = false;

    // The engine's own functions as they were before any page script ran, so that no page can change the check below.
    const { getPrototypeOf, getOwnPropertyDescriptor, keys: ownKeys } = Object;
    const { isArray } = Array;
    const isOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
    const objectPrototype = Object.prototype;
    const arrayPrototype = Array.prototype;
    // Members looked at, at most, before a value is left to processIpcMessage.
    const PLAIN_CHECK_LIMIT = 64;

    // Whether the replacer of processIpcMessage would leave every part of the value as it is: a small tree of plain
    // objects, plain arrays and primitives, without a toJSON or a wire form anywhere, whose members are all plain
    // data (no getter is called here). Cycles and larger values exhaust the limit.
    const holdsOnlyPlainData = (root) => {
        // A list of its own rather than an array: a page may plant read-only indices on the array prototype.
        let pending = { value: root, next: null };
        let budget = PLAIN_CHECK_LIMIT;
        while (pending) {
            const { value } = pending;
            pending = pending.next;
            const type = typeof value;
            if (value === null || type === 'string' || type === 'number' || type === 'boolean' || type === 'undefined')
                continue;
            if (type !== 'object')
                return false;
            const array = isArray(value);
            const prototype = getPrototypeOf(value);
            if (array ? prototype !== arrayPrototype : prototype !== objectPrototype && prototype !== null)
                return false;
            if ('toJSON' in value || '__NATIVE_TO_IPC_KEY__' in value)
                return false;
            const names = array ? null : ownKeys(value);
            const count = array ? value.length : names.length;
            budget -= count;
            if (budget < 0)
                return false;
            for (let i = 0; i < count; ++i) {
                // An array's hole would be read from its prototype.
                const member = getOwnPropertyDescriptor(value, array ? i : names[i]);
                if (!member || !isOwn(member, 'value'))
                    return false;
                pending = { value: member.value, next: pending };
            }
        }
        return true;
    };

    // The same text as processIpcMessage. Its replacer changes only maps, byte arrays, buffers and values with a wire
    // form, but any replacer at all keeps the engine off its fast path (10 MiB of text: about 20 ms with one, 1 ms
    // without), so a value known to hold none of those is written without it. Arrays at the top are bytes.
    const encodeMessage = (message) => {
        if (!isArray(message) && holdsOnlyPlainData(message))
            return { contentType: 'application/json', data: JSON.stringify(message) };
        return processIpcMessage(message);
    };

    // One platform's pages cannot fetch custom schemes; there only the channel data fetch, which needs raw bodies,
    // tries the custom scheme.
    const canUseCustomProtocol = (cmd) => osName !== 'android' || cmd === fetchChannelDataCommand;

    const readResponse = (response, contentType) => {
        switch (contentType) {
        case 'application/json':
            return response.json();
        case 'text/plain':
            return response.text();
        default:
            return response.arrayBuffer();
        }
    };

    const sendByMessageHandler = (message) => {
        const { cmd, callback, error, options, payload } = message;
        // Most calls bring no options: then the flag is the only one, with nothing to copy or look at.
        const hasOptions = options !== undefined;
        const wireOptions = hasOptions
            ? { ...options, customProtocolIpcBlocked: customProtocolIpcFailed }
            : { customProtocolIpcBlocked: customProtocolIpcFailed };
        const wire = { cmd, callback, error, options: wireOptions, payload, __NATIVE_INVOKE_KEY__: invokeKey };
        // The wire object and its two ids and key are plain data made here, so only what the caller handed over is
        // looked at (looking at every member took longer than writing the text).
        const isPlain = holdsOnlyPlainData(cmd) && (!hasOptions || holdsOnlyPlainData(wireOptions))
            && holdsOnlyPlainData(payload);
        window.ipc.postMessage(isPlain ? JSON.stringify(wire) : processIpcMessage(wire).data);
    };

    // The answer goes to the callback its outcome names. Any failure on the way, the callback's own included, sends
    // the call again through the message handler, as every later call. Awaited rather than chained: fewer promises
    // and turns per call.
    const deliverResponse = async (pending, message) => {
        const { callback, error } = message;
        try {
            const response = await pending;
            const callbackId = response.headers.get('Native-Response') === 'ok' ? callback : error;
            const contentTypeHeader = response.headers.get('content-type') || '';
            const value = await readResponse(response, contentTypeHeader.split(',')[0]);
            window.__NATIVE_INTERNALS__.runCallback(callbackId, value);
        } catch (failure) {
            console.warn(CUSTOM_PROTOCOL_FAILED_WARNING, failure);
            customProtocolIpcFailed = true;
            sendIpcMessage(message);
        }
    };

    const sendByCustomProtocol = (message) => {
        const { cmd, callback, error, payload, options } = message;
        const { contentType, data } = encodeMessage(payload);
        const ownHeaders = {
            'Content-Type': contentType,
            'Native-Callback': String(callback),
            'Native-Error': String(error),
            'Native-Invoke-Key': invokeKey,
        };
        // A plain object unless the caller brought headers: making a Headers object and setting the four one by one
        // took about a fifth of the page's own time per call.
        let headers = ownHeaders;
        if (options && options.headers) {
            // The caller's headers first; the four override same-named ones.
            headers = new Headers(options.headers);
            // An index loop: a page may replace the array iterator.
            const names = ownKeys(ownHeaders);
            for (let i = 0; i < names.length; ++i)
                headers.set(names[i], ownHeaders[names[i]]);
        }
        const address = window.__NATIVE_INTERNALS__.convertFileSrc(cmd, 'ipc');
        deliverResponse(fetch(address, { method: 'POST', body: data, headers }), message);
    };

    const sendIpcMessage = (message) => {
        if (!customProtocolIpcFailed && canUseCustomProtocol(message.cmd)) {
            sendByCustomProtocol(message);
        } else {
            sendByMessageHandler(message);
        }
    };

    Object.defineProperty(window.__NATIVE_INTERNALS__, 'postMessage', { value: sendIpcMessage });
})();
