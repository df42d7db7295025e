#include "app/command_family.h"

#include <algorithm>

namespace Brevon {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const
{
    // ASCII case only, as header names are tokens; the C library's case-blind comparison asks the locale for every
    // character, and the header maps compare names several times for every call.
    auto const lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    auto const size = std::min(a.size(), b.size());
    for (size_t i = 0; i < size; ++i) {
        auto const x = lower(static_cast<unsigned char>(a[i]));
        auto const y = lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace Brevon
