#pragma once

#include <string>
#include <string_view>

namespace Brevon {

// The value of one hexadecimal digit, or -1.
[[nodiscard]] int hex_digit_value(char);

// Replaces each "%" followed by two hexadecimal digits with that byte; anything else is kept as it is.
[[nodiscard]] std::string percent_decode_bytes(std::string_view);

// Copies valid UTF-8 and replaces each maximal subpart of an invalid sequence with one U+FFFD, as browsers do.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Percent-decodes, then reads the bytes as UTF-8 with replacement.
[[nodiscard]] std::string percent_decode_utf8_lossy(std::string_view);

} // namespace Brevon
