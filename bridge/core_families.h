#pragma once

#include "app/command_family.h"

#include <vector>

namespace Brevon {

// The core families in registration order: path, event, window, webview, app, resources, image, menu and the
// channel data family "__NATIVE_CHANNEL__".
[[nodiscard]] std::vector<CommandFamily> make_core_families();

} // namespace Brevon
