#include "families/gui_command.h"

#include "app/main_thread.h"
#include "app/task_pool.h"
#include "bridge/command_args.h"

#include <exception>

namespace Brevon {

namespace {

// The main loop ended before the work ran: the program is shutting down.
constexpr std::string_view SHUTTING_DOWN_TEXT = "the program is shutting down";

// Nothing may escape without an answer: the pool would swallow the exception and the page would wait forever.
BridgeReply run_gui_work(std::move_only_function<Result<GuiWork>()>& prepare)
{
    try {
        auto work = prepare();
        if (!work)
            return BridgeReply::error_text(work.error().message);
        auto result = call_on_main_thread<Result<Json>>(std::move(*work));
        if (!result)
            return BridgeReply::error_text(SHUTTING_DOWN_TEXT);
        if (!*result)
            return BridgeReply::error_text(result->error().message);
        return BridgeReply::ok_json(to_json_text(**result));
    } catch (const std::exception& exception) {
        return BridgeReply::error_text(exception.what());
    }
}

} // namespace

void run_gui_command(Responder responder, std::move_only_function<Result<GuiWork>()> prepare)
{
    run_in_background([responder = std::move(responder), prepare = std::move(prepare)]() mutable {
        std::move(responder).reply(run_gui_work(prepare));
    });
}

Result<std::optional<std::string>> read_label_arg(const BridgeRequest& request, std::string_view command)
{
    if (request.payload.is_bytes)
        return std::optional<std::string>();
    return optional_arg<std::string>(request, command, "label");
}

} // namespace Brevon
