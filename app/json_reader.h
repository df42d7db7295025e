#pragma once

#include "app/byte_buffer.h"
#include "app/json.h"

#include <optional>
#include <string_view>

namespace Brevon::Detail {

// Where a top-level list of byte values may be kept as bytes: the member `key` of a top-level object, or the element
// at `index` of a top-level array; or, with `is_the_value`, the value itself.
struct ByteListSlot {
    std::string_view key;
    size_t index { 0 };
    bool is_the_value { false };
    // Set when the slot held a list of integers 0 to 255; the value then holds null in its place.
    std::optional<ByteBuffer> bytes;
};

// The first byte at or after `at` that ends a run of plain string characters (a quote, a backslash or a control), or
// `end`; sixteen bytes at a time. When `saw_high` is given, it is set if the run holds a byte of 0x80 or more.
[[nodiscard]] const char* find_string_special(const char* at, const char* end, bool* saw_high = nullptr);

// Reads well-formed JSON in one pass straight into a value. Gives nothing for input it does not take as it is (any
// error, nesting past MAX_JSON_DEPTH, a repeated key, a number outside what a double holds); the strict reader then
// reads that input for its exact result. Never throws except for lack of memory. Any thread.
[[nodiscard]] std::optional<Json> read_json_directly(std::string_view text, ByteListSlot* slot = nullptr);

// read_json_directly() for the value at the start of `text`, inside `depth` open levels of a larger text: white space
// before and after it is skipped, and anything may follow. Sets `length` to the bytes read.
[[nodiscard]] std::optional<Json> read_json_prefix_directly(std::string_view text, size_t depth, size_t& length,
    ByteListSlot* slot = nullptr);

} // namespace Brevon::Detail
