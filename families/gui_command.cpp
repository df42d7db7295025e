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
template<typename Step>
BridgeReply reply_of(Step&& step)
{
    try {
        return step();
    } catch (const std::exception& exception) {
        return BridgeReply::error_text(exception.what());
    }
}

BridgeReply reply_for(const Result<Json>& result)
{
    if (!result)
        return BridgeReply::error_text(result.error().message);
    return BridgeReply::ok_json(to_json_text(*result));
}

} // namespace

void run_gui_command(Responder responder, std::move_only_function<Result<GuiWork>()> prepare)
{
    run_in_background([responder = std::move(responder), prepare = std::move(prepare)]() mutable {
        std::optional<GuiWork> work;
        auto rejection = reply_of([&]() -> BridgeReply {
            auto prepared = prepare();
            if (!prepared)
                return BridgeReply::error_text(prepared.error().message);
            work = std::move(*prepared);
            return {};
        });
        if (!work)
            return std::move(responder).reply(std::move(rejection));
        // The reply leaves from the main thread as soon as the work is done there, without waiting for this worker
        // to wake up again; the task still waits, so it ends with its call.
        auto shared_responder = std::make_shared<std::optional<Responder>>(std::move(responder));
        auto done = call_on_main_thread<bool>([work = std::move(*work), shared_responder]() mutable {
            auto reply = reply_of([&] { return reply_for(work()); });
            std::move(**shared_responder).reply(std::move(reply));
            shared_responder->reset();
            return true;
        });
        // The main loop went away before the work ran (the program is ending): answer from here.
        if (!done && *shared_responder) {
            std::move(**shared_responder).error(SHUTTING_DOWN_TEXT);
            shared_responder->reset();
        }
    });
}

Result<std::optional<std::string>> read_label_arg(const BridgeRequest& request, std::string_view command)
{
    if (request.payload.is_bytes)
        return std::optional<std::string>();
    return optional_arg<std::string>(request, command, "label");
}

} // namespace Brevon
