#pragma once

#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The name of the script message handler that carries the fallback transport.
constexpr std::string_view IPC_MESSAGE_HANDLER = "ipc";

// Keys of a fallback message, in the order its array form lists them.
constexpr std::string_view MESSAGE_CMD_KEY = "cmd";
constexpr std::string_view MESSAGE_CALLBACK_KEY = "callback";
constexpr std::string_view MESSAGE_ERROR_KEY = "error";
constexpr std::string_view MESSAGE_PAYLOAD_KEY = "payload";
constexpr std::string_view MESSAGE_OPTIONS_KEY = "options";
constexpr std::string_view MESSAGE_INVOKE_KEY_KEY = "__NATIVE_INVOKE_KEY__";
constexpr std::string_view OPTIONS_HEADERS_KEY = "headers";
constexpr std::string_view OPTIONS_BLOCKED_KEY = "customProtocolIpcBlocked";

// One call posted to the script message handler.
struct IpcMessage {
    std::string cmd;
    uint32_t callback { 0 };
    uint32_t error { 0 };
    Json payload;
    // A payload that is a list of integers 0 to 255 (how the page's transport writes a byte array) is kept as these
    // bytes, and `payload` is then null.
    std::optional<ByteBuffer> payload_bytes;
    HeaderMap headers;
    // The page has given up on the custom scheme, so replies must not send it there to fetch data.
    bool custom_protocol_ipc_blocked { false };
    std::string invoke_key; // Secret: never log it.
};

// Reads a posted message: a JSON object with the keys above (others ignored), or an array of the six values in
// key order. Fails with "missing field `<key>`", "duplicate field `<key>`", a JSON syntax error or a type error
// naming the field. Pure; any thread.
[[nodiscard]] Result<IpcMessage> parse_ipc_message(std::string_view text);

// parse_ipc_message() without its shortcut for the form the page's own transport posts: the reference the shortcut
// is checked against. Pure; any thread.
[[nodiscard]] Result<IpcMessage> parse_ipc_message_in_full(std::string_view text);

} // namespace Brevon
