#include "families/event_family.h"

#include "app/main_thread.h"
#include "app/task_pool.h"
#include "bridge/command_args.h"
#include "window/page_scripts.h"

#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace Brevon {

namespace {

// The main loop went away while a listen call waited for it.
constexpr std::string_view CHANNEL_CLOSED_MESSAGE = "the event channel has closed";

using Command = Result<Json> (*)(EventChannel&, std::string_view command, const BridgeRequest&);
using Call = std::move_only_function<void()>;

// The event commands that never wait for the main thread, taken by one task on the worker pool at a time, in arrival
// order: a burst of emissions from a page then holds one worker instead of starting one after another (each keeps
// its stack and allocator arena while it idles), and a page's emissions reach the listeners in the order it made
// them. Desktop-side handlers run on that worker, so one that takes long holds up the calls queued behind it.
class CallQueue : public std::enable_shared_from_this<CallQueue> {
public:
    // Any thread.
    void push(Call call)
    {
        {
            std::scoped_lock lock(m_mutex);
            m_calls.push_back(std::move(call));
            if (std::exchange(m_is_draining, true))
                return;
        }
        run_in_background([self = shared_from_this()] { self->drain(); });
    }

private:
    void drain()
    {
        while (true) {
            Call call;
            {
                std::scoped_lock lock(m_mutex);
                if (m_calls.empty()) {
                    m_is_draining = false;
                    return;
                }
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            call();
        }
    }

    std::mutex m_mutex;
    std::deque<Call> m_calls; // Guarded by m_mutex.
    bool m_is_draining { false }; // Guarded by m_mutex.
};

Result<Json> listen(EventChannel& channel, std::string_view command, const BridgeRequest& request)
{
    auto event = TRY(required_arg<std::string>(request, command, "event", decode_event_name));
    auto target = TRY(required_arg<EmitTarget>(request, command, "target", decode_emit_target));
    auto handler = TRY(required_arg<uint32_t>(request, command, "handler"));
    auto id = call_on_main_thread<uint32_t>(
        [&channel, label = request.webview_label, event = std::move(event), target = std::move(target), handler] {
            return channel.listen(label, event, target, handler);
        });
    if (!id)
        return make_error(std::string(CHANNEL_CLOSED_MESSAGE));
    return Json(*id);
}

Result<Json> unlisten(EventChannel& channel, std::string_view command, const BridgeRequest& request)
{
    auto event = TRY(required_arg<std::string>(request, command, "event", decode_event_name));
    auto id = TRY(required_arg<uint32_t>(request, command, "eventId"));
    channel.unlisten(request.webview_label, event, id);
    return Json(nullptr);
}

Result<Json> emit(EventChannel& channel, std::string_view command, const BridgeRequest& request)
{
    auto event = TRY(required_arg<std::string>(request, command, "event", decode_event_name));
    auto payload = TRY(optional_arg<Json>(request, command, "payload"));
    TRY(channel.emit(Emission::to_all(), event, payload.value_or(nullptr)));
    return Json(nullptr);
}

Result<Json> emit_to(EventChannel& channel, std::string_view command, const BridgeRequest& request)
{
    auto target = TRY(required_arg<EmitTarget>(request, command, "target", decode_emit_target));
    auto event = TRY(required_arg<std::string>(request, command, "event", decode_event_name));
    auto payload = TRY(optional_arg<Json>(request, command, "payload"));
    TRY(channel.emit(Emission::to(std::move(target)), event, payload.value_or(nullptr)));
    return Json(nullptr);
}

} // namespace

CommandFamily make_event_family(std::shared_ptr<EventChannel> channel)
{
    static std::map<std::string, Command, std::less<>> const commands {
        { "listen", listen },
        { "unlisten", unlisten },
        { "emit", emit },
        { "emit_to", emit_to },
    };
    return CommandFamily {
        .name = "event",
        .page_script = event_family_script(),
        .handler =
            [channel, queue = std::make_shared<CallQueue>()](
                std::string_view command, BridgeRequest request, Responder responder) {
                auto found = commands.find(command);
                if (found == commands.end())
                    return std::move(responder).error("Command " + std::string(command) + " not found");
                // The GUI thread never waits for an event command: each runs on the worker pool.
                Call call = [channel, run = found->second, command = std::string(command), request = std::move(request),
                                responder = std::move(responder)]() mutable {
                    Result<Json> result = make_error("");
                    try {
                        result = run(*channel, command, request);
                    } catch (const std::exception& exception) {
                        result = make_error(exception.what());
                    }
                    // The reply follows the dispatch calls this command queued, at their priority.
                    post_to_main_loop(
                        [result = std::move(result), responder = std::move(responder)]() mutable {
                            if (!result)
                                return std::move(responder).error(result.error().message);
                            std::move(responder).ok(to_json_text(*result));
                        },
                        EVENT_DELIVERY_PRIORITY);
                };
                // listen waits for the main thread, so it takes a worker of its own.
                if (command == "listen")
                    return run_in_background(std::move(call));
                queue->push(std::move(call));
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
