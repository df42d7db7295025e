#pragma once

namespace Brevon {

// An ASCII capital as its small letter, any other byte as it is. Inline, for loops over every character of a text:
// g_ascii_tolower is a call into GLib for each, and the C library's case functions ask the locale.
constexpr char to_ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace Brevon
