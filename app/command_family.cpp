#include "app/command_family.h"

#include "app/ascii.h"

#include <algorithm>

namespace Brevon {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const
{
    // ASCII case only, as header names are tokens; the header maps compare names several times for every call.
    auto const size = std::min(a.size(), b.size());
    for (size_t i = 0; i < size; ++i) {
        auto const x = static_cast<unsigned char>(to_ascii_lower(a[i]));
        auto const y = static_cast<unsigned char>(to_ascii_lower(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace Brevon
