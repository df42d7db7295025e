#pragma once

#include "app/command_family.h"
#include "bridge/channels.h"
#include "families/family_host.h"

#include <memory>
#include <vector>

namespace Brevon {

// The core families in registration order: path, event, window, webview, app, resources, image, menu and the
// channel data family "__NATIVE_CHANNEL__". Families whose commands are not built yet answer every command with
// "Command <command> not found".
// The host outlives the families.
[[nodiscard]] std::vector<CommandFamily> make_core_families(
    std::shared_ptr<const AppConfig>, std::shared_ptr<ChannelQueue>, FamilyHost&);

} // namespace Brevon
