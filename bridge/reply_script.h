#pragma once

#include "app/result.h"
#include "bridge/permissions.h" // CHANNEL_FETCH_COMMAND: the fetch whose replies never go through a channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

constexpr std::string_view CHANNEL_ID_HEADER = "Native-Channel-Id";

// A channel that a page passes as a command argument: "__CHANNEL__:<id>".
constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";
constexpr std::string_view INVALID_CHANNEL_STRING_MESSAGE = "invalid channel string";
constexpr std::string_view INVALID_CHANNEL_ID_MESSAGE = "invalid channel ID";

// JSON objects and arrays longer than this are handed to the page as JSON.parse('...'), which its engine reads
// faster than a literal of the same size.
constexpr size_t JSON_PARSE_WRAP_THRESHOLD = 10240;
// Past this size the engine refuses the string literal that the wrapped form needs.
constexpr size_t MAX_WRAPPED_ARGUMENT_SIZE = (size_t(1) << 30) - 2;
// Bodies above these sizes are queued and fetched by the page over the custom scheme instead of being evaluated.
constexpr size_t MAX_DIRECT_CHANNEL_BYTES = 1023;
constexpr size_t MAX_DIRECT_CHANNEL_JSON = 8191;

// The argument that carries a JSON text to a page callback: the text itself, or JSON.parse('<escaped text>') for a
// large object or array, unless the wrapped form would reach the size limit. Pure; any thread.
[[nodiscard]] std::string callback_argument(std::string_view json, size_t size_limit = MAX_WRAPPED_ARGUMENT_SIZE);

// window.__NATIVE_INTERNALS__.runCallback(<id>, <argument>). Pure; any thread.
[[nodiscard]] std::string callback_script(uint32_t id, std::string_view json);

// Bytes as a JSON array of numbers ("[1,2,255]"). Pure; any thread.
[[nodiscard]] std::string bytes_as_json_array(std::string_view bytes);

// Whether a JSON text is an object or an array, judged by its first character as the page sends it.
[[nodiscard]] bool is_structured_json(std::string_view json);

// The scripts that deliver one body to a channel. A page-created channel passes its message index, and the page
// receives { message: <value>, index: <n> }; a reply channel passes none and the page receives the bare value.
[[nodiscard]] std::string channel_bytes_script(uint32_t id, std::string_view bytes, std::optional<uint32_t> index);
[[nodiscard]] std::string channel_json_script(uint32_t id, std::string_view json, std::optional<uint32_t> index);
[[nodiscard]] std::string channel_fetch_script(uint32_t id, uint32_t data_id, std::optional<uint32_t> index);

// Reads a page-created channel argument "__CHANNEL__:<id>".
[[nodiscard]] Result<uint32_t> parse_channel_string(std::string_view);

} // namespace Brevon
