#pragma once

#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"
#include "families/family_host.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The part of a command that touches windows or web views: runs on the main thread and answers a JSON value or an
// error text.
using GuiWork = std::move_only_function<Result<Json>()>;

// Runs one call as a task on the worker pool: `prepare` decodes the arguments there and returns the main-thread work
// (or the argument error); the work is queued to the main loop behind everything posted before it, and the task
// waits for its result. The reply is the value as JSON or the error's text. Any thread.
void run_gui_command(Responder, std::move_only_function<Result<GuiWork>()> prepare);

// The optional `label` argument. A bytes payload has no keys, so it names no label: the call acts on the calling
// window, and the commands that read a keyed argument report the bytes payload for that key instead.
[[nodiscard]] Result<std::optional<std::string>> read_label_arg(const BridgeRequest&, std::string_view command);

// The commands of a family whose every command acts on one target named by label: a window or a web view. Each
// command decodes its arguments on the worker and gives the work to run on the target on the main thread.
template<typename Target>
struct TargetCommands {
    using Work = std::move_only_function<Result<Json>(FamilyHost&, Target&)>;
    using Decode = Result<Work> (*)(const BridgeRequest&, std::string_view command);
    using Table = std::map<std::string_view, Decode, std::less<>>;
};

// The handler of such a family: "Command <command> not found" for a name not in `commands`; otherwise the command
// runs as a GUI command on the target that its `label` argument names, by default the caller's (`own_label` of the
// request). The target is looked up when the work runs, since it may have gone since the call was made; a missing
// one answers `not_found_text`.
template<typename Target>
auto target_command_handler(FamilyHost& host, const typename TargetCommands<Target>::Table& commands,
    std::string BridgeRequest::*own_label, Target* (FamilyHost::*find)(const std::string&),
    std::string_view not_found_text)
{
    return [&host, &commands, own_label, find, not_found_text](
               std::string_view command, BridgeRequest request, Responder responder) {
        auto found = commands.find(command);
        if (found == commands.end())
            return std::move(responder).error("Command " + std::string(command) + " not found");
        run_gui_command(std::move(responder),
            [&host, own_label, find, not_found_text, decode = found->second, command = std::string(command),
                request = std::move(request)]() -> Result<GuiWork> {
                auto label = TRY(read_label_arg(request, command));
                auto work = TRY(decode(request, command));
                return GuiWork([&host, find, not_found_text, target = label.value_or(request.*own_label),
                                   work = std::move(work)]() mutable -> Result<Json> {
                    auto* found_target = (host.*find)(target);
                    if (!found_target)
                        return make_error(std::string(not_found_text));
                    return work(host, *found_target);
                });
            });
    };
}

} // namespace Brevon
