#pragma once

#include "app/byte_buffer.h"
#include "app/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Brevon {

// Keys keep the order they were written in; every JSON value in the program uses this type.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that the readers accept. Every value that comes from outside is read by
// them, so no value the program holds is deeper, and the library's recursive copy, comparison and writing stay far
// from the end of any thread's stack.
constexpr size_t MAX_JSON_DEPTH = 512;

// The error text for input nested deeper than MAX_JSON_DEPTH.
constexpr std::string_view JSON_TOO_DEEP_MESSAGE = "nesting deeper than 512 levels";

// Parses exactly one JSON value with only white space around it. A repeated key in any object fails with
// "duplicate field `<key>`", nesting deeper than MAX_JSON_DEPTH with JSON_TOO_DEEP_MESSAGE. Never throws. Linear in
// the input size. Well-formed input is read in one pass straight into the value; anything else is read again by the
// strict reader below for the exact result. Any thread.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// The strict reader alone: the same results as parse_json(), a byte at a time. Kept as the reference that the fast
// path is checked against. Any thread.
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);

// A value read with one list of bytes kept apart.
struct JsonWithBytes {
    Json value;
    std::optional<ByteBuffer> bytes;
};

// parse_json() for a message that may carry a large list of bytes: when the member `key` of a top-level object, or
// the element at `index` of a top-level array, is a list of integers 0 to 255, the list comes back as bytes and the
// value holds null in its place. Memory: the bytes, not a JSON value per byte. Any thread.
[[nodiscard]] Result<JsonWithBytes> parse_json_keeping_byte_list(std::string_view text, std::string_view key,
    size_t index);

// For a reader with a shortcut of its own through a larger JSON text: the well-formed value at the start of `text`
// (white space around it skipped), inside `depth` open levels of the larger text, with the value kept apart as bytes
// when it is itself a list of integers 0 to 255. Sets `length` to the bytes read. Gives nothing for anything the
// one-pass reader does not take, errors included: the caller then reads the whole text with the functions above for
// the exact result. Throws only for lack of memory. Any thread.
[[nodiscard]] std::optional<JsonWithBytes> read_leading_json(std::string_view text, size_t depth, size_t& length);

// Serialises a value compactly; invalid UTF-8 in strings is replaced, so this never throws. The same text as the
// library's dump() with the replacing error handler, written without recursion.
[[nodiscard]] std::string to_json_text(const Json& value);

// The value as a JSON string literal, with its quotes: the one way text enters a script.
[[nodiscard]] std::string json_string_literal(std::string_view text);

// Appends json_string_literal(text) to `out` without a copy of its own.
void append_json_string(std::string& out, std::string_view text);

// Gives memory freed by a large call back to the system, where the allocator keeps it for reuse. Any thread.
void release_free_memory();

} // namespace Brevon
