#pragma once

#include "app/command_family.h"
#include "bridge/channels.h"

#include <functional>
#include <memory>
#include <string>

namespace Brevon {

// What the shell family needs from the running program. The family is registered before the program has built its
// bridge transport, so the program fills this in afterwards, before the main loop runs.
struct ShellServices {
    // A channel to a page callback, for a "__CHANNEL__:<id>" argument. Any thread.
    std::function<Channel(std::string webview_label, uint32_t id)> page_channel;
    // The application identifier, for the application's own base directories.
    std::string application_identifier;
};

// The "shell" family: link opening and process commands. Registered first, before the core families.
[[nodiscard]] CommandFamily make_shell_family(std::shared_ptr<ShellServices>);

} // namespace Brevon
