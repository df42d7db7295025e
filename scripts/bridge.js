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
        const { data } = processIpcMessage({
            cmd,
            callback,
            error,
            options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
            payload,
            __NATIVE_INVOKE_KEY__: invokeKey,
        });
        window.ipc.postMessage(data);
    };

    const sendByCustomProtocol = (message) => {
        const { cmd, callback, error, payload, options } = message;
        const { contentType, data } = processIpcMessage(payload);
        const headers = new Headers((options && options.headers) || {});
        headers.set('Content-Type', contentType);
        headers.set('Native-Callback', String(callback));
        headers.set('Native-Error', String(error));
        headers.set('Native-Invoke-Key', invokeKey);
        fetch(window.__NATIVE_INTERNALS__.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers })
            .then((response) => {
                const callbackId = response.headers.get('Native-Response') === 'ok' ? callback : error;
                const contentTypeHeader = response.headers.get('content-type') || '';
                return readResponse(response, contentTypeHeader.split(',')[0]).then((value) =>
                    window.__NATIVE_INTERNALS__.runCallback(callbackId, value)
                );
            })
            .catch((failure) => {
                console.warn(CUSTOM_PROTOCOL_FAILED_WARNING, failure);
                customProtocolIpcFailed = true;
                sendIpcMessage(message);
            });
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
