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

// The family's page script: a click on a link meant for a new window (target "_blank") with an http, https, mailto
// or tel address asks "open" for it instead, and the web view's own handling of that click is prevented.
[[nodiscard]] std::string shell_link_script();

// The "shell" family: link opening and process commands. Registered first, before the core families. Its set-up
// reads the family's settings (the `open` rule) and fails for settings it does not understand.
[[nodiscard]] CommandFamily make_shell_family(std::shared_ptr<ShellServices>);

} // namespace Brevon
