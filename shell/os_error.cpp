/*
 * Describes an errno value, putting "Unknown error N" where strerrordesc_np returns null for a
 * number it does not know.
 */
#include "shell/os_error.h"

#include <cstring>

namespace Brevon {

std::string os_error_text(int error_number)
{
    char const* description = strerrordesc_np(error_number);
    std::string text = description ? description : "Unknown error " + std::to_string(error_number);
    return text + " (os error " + std::to_string(error_number) + ")";
}

} // namespace Brevon
