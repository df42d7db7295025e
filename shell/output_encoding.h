#pragma once

#include "app/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// How a child's output is handed to the page: strict UTF-8 text (no `encoding` option), raw bytes ("raw"), or text
// decoded from an encoding of the Encoding Standard, named by its canonical name ("windows-1252", "UTF-16LE"...).
struct OutputEncoding {
    enum class Kind { StrictUtf8, Raw, Named };
    Kind kind { Kind::StrictUtf8 };
    std::string name;

    bool operator==(const OutputEncoding&) const = default;
};

// The encoding of an `encoding` option: "raw", or a label of the Encoding Standard (ASCII case-insensitive, ASCII
// white space around it ignored). Fails with "unknown encoding {label}".
[[nodiscard]] Result<OutputEncoding> output_encoding_from_option(std::string_view label);

// The canonical encoding name of a label, or nothing when the label is unknown.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes bytes as the named encoding into UTF-8 text: a leading byte-order mark of that same encoding is removed
// (UTF-8, UTF-16LE and UTF-16BE only) and malformed input becomes U+FFFD. Stateless; any thread.
[[nodiscard]] std::string decode_with_encoding(std::string_view bytes, std::string_view encoding_name);

// The UTF-8 sequence at the start of `bytes` (not empty): a whole character of `length` bytes; `length` bytes that
// begin a character but cannot go on ("invalid utf-8 sequence of {length} bytes"); or the start of a character cut
// short by the end of `bytes` ("incomplete utf-8 byte sequence").
struct Utf8Sequence {
    enum class Kind { Valid, Invalid, Incomplete };
    Kind kind { Kind::Valid };
    size_t length { 1 };
};
[[nodiscard]] Utf8Sequence utf8_sequence(std::string_view bytes);

// The error text of a sequence that is not valid, found at `index` of the output.
[[nodiscard]] std::string utf8_error_text(const Utf8Sequence&, size_t index);

// Checks that bytes are UTF-8. Fails with "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8
// byte sequence from index {i}".
[[nodiscard]] Result<void> check_utf8(std::string_view bytes);

} // namespace Brevon
