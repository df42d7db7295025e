#pragma once

#include "app/command_family.h"

namespace Brevon {

// The "shell" family: link opening and process commands. Registered first, before the core families.
[[nodiscard]] CommandFamily make_shell_family();

} // namespace Brevon
