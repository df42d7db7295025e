// Encodes each call's payload: bytes as they are, anything else as JSON text.
function processIpcMessage(message) {
    'use strict';
    if (message instanceof ArrayBuffer || ArrayBuffer.isView(message)) {
        return { contentType: 'application/octet-stream', data: message };
    }
    // An array of byte values is bytes too: fetch() would send it as text.
    if (Array.isArray(message)) {
        return { contentType: 'application/octet-stream', data: new Uint8Array(message) };
    }
    // Nested maps and bytes convert too.
    const data = JSON.stringify(message, (_key, value) => {
        if (value instanceof Map) {
            return Object.fromEntries(value.entries());
        }
        if (value instanceof Uint8Array) {
            return Array.from(value);
        }
        if (value instanceof ArrayBuffer) {
            return Array.from(new Uint8Array(value));
        }
        // Types that know their wire form.
        if (value !== null && typeof value === 'object' && '__NATIVE_TO_IPC_KEY__' in value) {
            return value['__NATIVE_TO_IPC_KEY__']();
        }
        return value;
    });
    return { contentType: 'application/json', data };
}
