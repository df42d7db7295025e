/*
 * Orders header names by their common length without regard to case, then puts the shorter one
 * first.
 */
#include "app/command_family.h"

#include <algorithm>
#include <strings.h>

namespace Brevon {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const
{
    auto const size = std::min(a.size(), b.size());
    if (int order = strncasecmp(a.data(), b.data(), size))
        return order < 0;
    // "Accept" sorts before "accept-language", while "Host" and "HOST" are the same map key.
    return a.size() < b.size();
}

} // namespace Brevon
