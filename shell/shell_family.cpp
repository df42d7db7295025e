#include "shell/shell_family.h"

#include "shell/process_commands.h"

namespace Brevon {

CommandFamily make_shell_family(std::shared_ptr<ShellServices> services)
{
    // FIXME: the open command and the link script come with the link-opening work.
    auto processes = std::make_shared<ProcessCommands>(ProcessEnvironment {
        .event_sink = [services](const std::string& label,
                          uint32_t id) { return channel_event_sink(services->page_channel(label, id)); },
        .application_identifier = [services] { return services->application_identifier; },
        .external_programs = {},
        .executable_path = current_executable_path,
    });
    auto handler = [processes](std::string_view command, BridgeRequest request, Responder responder) {
        if (ProcessCommands::is_process_command(command))
            return processes->handle(command, std::move(request), std::move(responder));
        std::move(responder).error("Command " + std::string(command) + " not found");
    };
    auto event_hook = [processes](LifecycleEvent event) {
        if (event == LifecycleEvent::Exit)
            processes->kill_all();
    };
    return CommandFamily {
        .name = "shell", .page_script = {}, .handler = std::move(handler), .setup = {}, .event_hook = std::move(event_hook)
    };
}

} // namespace Brevon
