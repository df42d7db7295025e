#pragma once

#include <string>
#include <string_view>

namespace Brevon {

// An ASCII capital as its small letter, any other byte as it is. Inline, for loops over every character of a text:
// g_ascii_tolower is a call into GLib for each, and the C library's case functions ask the locale.
constexpr char to_ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appends the text with its ASCII capitals lowered, straight into place.
inline void append_ascii_lower(std::string& out, std::string_view text)
{
    for (auto c : text)
        out += to_ascii_lower(c);
}

// The text with its ASCII capitals lowered; nothing else changes (no Unicode case folding).
inline std::string ascii_lower(std::string_view text)
{
    std::string lowered;
    lowered.reserve(text.size());
    append_ascii_lower(lowered, text);
    return lowered;
}

} // namespace Brevon
