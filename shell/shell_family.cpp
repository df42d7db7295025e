#include "shell/shell_family.h"

#include "app/page_script_text.h"
#include "app/task_pool.h"
#include "bridge/command_args.h"
#include "shell/open_rule.h"
#include "shell/opener.h"
#include "shell/process_commands.h"

#include <mutex>

namespace Brevon {

namespace {

constexpr std::string_view OPEN_COMMAND = "open";

// Shared by the family's commands and its exit hook; filled by the set-up step.
class ShellFamilyState {
public:
    void set_open_rule(OpenRule rule)
    {
        std::scoped_lock lock(m_mutex);
        m_open_rule = std::make_shared<const OpenRule>(std::move(rule));
    }

    [[nodiscard]] std::shared_ptr<const OpenRule> open_rule() const
    {
        std::scoped_lock lock(m_mutex);
        return m_open_rule;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const OpenRule> m_open_rule; // Guarded by m_mutex. Empty until set-up has run.
};

// Reads `path` then `with` (the first failure is the one reported), checks the rule and starts the opener. Runs
// on a worker: starting a program waits for its exec.
void open_in_background(const ShellFamilyState& state, const BridgeRequest& request, Responder responder)
{
    auto path = required_arg<std::string>(request, OPEN_COMMAND, "path");
    if (!path)
        return std::move(responder).error(path.error().message);
    auto program
        = optional_arg<std::string>(request, OPEN_COMMAND, "with", [](const Json& value) -> Result<std::string> {
              auto text = TRY(decode_json_value<std::string>(value));
              return opener_program_for(text);
          });
    if (!program)
        return std::move(responder).error(program.error().message);
    auto rule = state.open_rule();
    if (!rule)
        return std::move(responder).error(scope_validation_message(0, OPEN_SWITCHED_OFF_VALIDATION));
    auto opened = open_with_system_handler(*rule, *path, *program);
    if (!opened)
        return std::move(responder).error(opened.error().message);
    std::move(responder).ok("null");
}

} // namespace

std::string shell_link_script()
{
    return page_script_text("shell_open_links.js");
}

CommandFamily make_shell_family(std::shared_ptr<ShellServices> services)
{
    auto state = std::make_shared<ShellFamilyState>();
    // The process commands and their child registry. Channels and the identifier come from the program, which fills
    // in the services before the first call can arrive.
    auto processes = std::make_shared<ProcessCommands>(ProcessEnvironment {
        .event_sink = [services](const std::string& label,
                          uint32_t id) { return channel_event_sink(services->page_channel(label, id)); },
        .application_identifier = [services] { return services->application_identifier; },
        .external_programs = {},
        .executable_path = current_executable_path,
    });
    return CommandFamily {
        .name = "shell",
        .page_script = shell_link_script(),
        .handler =
            [state, processes](std::string_view command, BridgeRequest request, Responder responder) {
                if (command == OPEN_COMMAND) {
                    return run_in_background(
                        [state, request = std::move(request), responder = std::move(responder)]() mutable {
                            open_in_background(*state, request, std::move(responder));
                        });
                }
                if (ProcessCommands::is_process_command(command))
                    return processes->handle(command, std::move(request), std::move(responder));
                std::move(responder).error("Command " + std::string(command) + " not found");
            },
        .setup = [state](const Json& settings) -> Result<void> {
            state->set_open_rule(TRY(OpenRule::from_settings(settings)));
            return {};
        },
        .event_hook =
            [processes](LifecycleEvent event) {
                // Every child still running ends with the program.
                if (event == LifecycleEvent::Exit)
                    processes->kill_all();
            },
    };
}

} // namespace Brevon
