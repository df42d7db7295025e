#pragma once

#include "app/base_directories.h"
#include "app/command_family.h"
#include "app/result.h"
#include "bridge/channels.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

// What became of one event handed to the page.
enum class Delivery {
    Sent,
    Failed, // Not delivered this time; sent again after 15 ms.
    Closed, // The page can never receive again: later events are dropped.
};

// Hands one ProcessEvent (compact JSON text) to the page. Called on a worker, one event at a time per child.
using EventSink = std::function<Delivery(std::string event_json)>;

// The sink of a page-created channel (a ChannelStream): events that gather while the page is busy go to it in one
// script, and a child writing faster than the page can take is held back, down to its pipe, instead of filling memory.
[[nodiscard]] EventSink channel_event_sink(Channel);

// What the process commands need from the running program.
struct ProcessEnvironment {
    // The sink for the "__CHANNEL__:<id>" argument of a spawn from a web view. Called on the thread of the call.
    std::function<EventSink(const std::string& webview_label, uint32_t channel_id)> event_sink;
    // For the application's own "$APP..." directories.
    std::function<std::string()> application_identifier;
    // The configuration's side programs (its list of external programs).
    std::vector<std::string> external_programs;
    // The running executable's path, for side programs.
    std::function<Result<std::string>()> executable_path;
    BaseDirectoryEnvironment directories = process_environment();
};

// The running executable's path from /proc/self/exe.
[[nodiscard]] Result<std::string> current_executable_path();

// The shell family's "execute", "spawn", "kill" and "stdin_write" commands and the registry of spawned children.
// Commands arrive on the main thread; none of them blocks it. Destruction kills every registered child.
class ProcessCommands {
public:
    explicit ProcessCommands(ProcessEnvironment);
    ~ProcessCommands();
    ProcessCommands(const ProcessCommands&) = delete;
    ProcessCommands& operator=(const ProcessCommands&) = delete;

    [[nodiscard]] static bool is_process_command(std::string_view command);
    // Answers one call of a process command (the command part of its name), now or later.
    void handle(std::string_view command, BridgeRequest, Responder);
    // The exit hook: kills every registered child, ignoring errors. Any thread.
    void kill_all();
    // How many spawned children are registered. Any thread.
    [[nodiscard]] size_t child_count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Brevon
