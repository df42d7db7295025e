/*
 * Drives the event family's handler with a real event channel whose evaluator records each script
 * instead of running it in a page. A call leaves the test thread, runs on the worker pool and
 * answers through the main loop, so a test must spin that loop to see the reply or the recorded
 * scripts. The tests then compare reply bodies, scripts and desktop handler calls.
 */
#include "app/main_thread.h"
#include "families/event_family.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace Brevon {
namespace {

using namespace std::chrono_literals;

// Calls the family as the transport does, from the main thread, and spins the main loop until the reply comes.
class EventFamily : public testing::Test {
protected:
    // The thread that runs the test is also the one that spins the main loop below, so it is the
    // one to mark.
    void SetUp() override { mark_main_thread(); }

    BridgeReply call(std::string_view command, std::string_view payload)
    {
        // The full command name goes into the request, while the handler takes the bare name as
        // its own argument and looks that up.
        BridgeRequest request;
        request.command = "plugin:event|" + std::string(command);
        request.webview_label = "main";
        request.window_label = "main";
        // A payload given as text has to be valid JSON; what is tested is how the family reads it,
        // not the parser.
        request.payload.json = parse_json(payload).value();
        return call(command, std::move(request));
    }

    BridgeReply call(std::string_view command, BridgeRequest request)
    {
        // Replies reach the page through the main loop, as the transport sends them.
        auto reply = std::make_shared<std::optional<BridgeReply>>();
        // Both lambdas share ownership of the slot, so a reply that comes after the deadline still
        // writes to live memory and not to the frame of a call that has returned.
        m_family.handler(command, std::move(request), Responder([reply](BridgeReply answer) {
            post_to_main_loop([reply, answer = std::move(answer)]() mutable { *reply = std::move(answer); });
        }));
        // FALSE keeps each iteration from blocking, so the deadline is checked even when no source
        // ever becomes ready.
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (!*reply && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
        if (*reply)
            return std::move(**reply);
        ADD_FAILURE() << "no reply to " << command;
        return BridgeReply::error_text("no reply");
    }

    std::vector<std::pair<std::string, std::string>> m_evaluated; // Main thread only.
    // The evaluator returns true to report that the script was taken. It captures this and appends
    // to m_evaluated, which is declared first so that it exists before the channel and is
    // destroyed after it.
    std::shared_ptr<EventChannel> m_channel
        = std::make_shared<EventChannel>([this](const std::string& label, std::string script) {
              m_evaluated.emplace_back(label, std::move(script));
              return true;
          });
    // Initialised from m_channel, so it has to stay below it: members are initialised in the order
    // of their declaration.
    CommandFamily m_family = make_event_family(m_channel);
};

TEST_F(EventFamily, RejectsBadArgumentsWithTheirTexts)
{
    constexpr std::string_view RULE = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct Case {
        std::string_view command;
        std::string_view payload;
        std::string expected;
    };
    // A command reads its arguments in a fixed order and stops at the first failure, so each
    // payload is good up to the argument under test. listen reads event, target, handler; emit_to
    // reads target before event, which is why a payload with only an event is reported for its
    // target. The last row fails in the family's command lookup, before any work is queued.
    Case const cases[] = {
        { "listen", R"({"event":"a b","target":{"kind":"Any"},"handler":1})",
            "invalid args `event` for command `listen`: " + std::string(RULE) },
        { "listen", R"({"event":"ok","target":"Any","handler":1})",
            "invalid args `target` for command `listen`: invalid type: string \"Any\", expected an object tagged by "
            "`kind`" },
        { "listen", R"({"event":"ok","target":{"kind":"Window"},"handler":1})",
            "invalid args `target` for command `listen`: missing field `label`" },
        { "listen", R"({"event":"ok","target":{"kind":"Any"}})",
            "invalid args `handler` for command `listen`: command listen missing required key handler" },
        { "listen", R"({"event":"ok","target":{"kind":"Any"},"handler":-1})",
            "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected an integer in range" },
        { "unlisten", R"({"event":"ok"})",
            "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId" },
        { "unlisten", R"({"event":"a.b","eventId":1})",
            "invalid args `event` for command `unlisten`: " + std::string(RULE) },
        { "emit", R"({})", "invalid args `event` for command `emit`: command emit missing required key event" },
        { "emit", R"({"event":7})",
            "invalid args `event` for command `emit`: invalid type: integer `7`, expected a string" },
        { "emit_to", R"({"event":"ok"})",
            "invalid args `target` for command `emit_to`: command emit_to missing required key target" },
        { "emit_to", R"({"target":{"kind":"Nobody"},"event":"ok"})",
            "invalid args `target` for command `emit_to`: unknown variant `Nobody`, expected one of `Any`, `AnyLabel`, "
            "`App`, `Window`, `Webview`, `WebviewWindow`" },
        { "emit_to", R"({"target":{"kind":"App"},"event":"it's"})",
            "invalid args `event` for command `emit_to`: " + std::string(RULE) },
        { "listen_all", R"({})", "Command listen_all not found" },
    };
    for (auto const& [command, payload, expected] : cases) {
        auto reply = call(command, payload);
        EXPECT_EQ(reply.outcome, BridgeReply::Outcome::Error) << command << " " << payload;
        EXPECT_EQ(reply.body, json_string_literal(expected)) << command << " " << payload;
    }
    // The refused listen calls stopped while reading arguments and never reached the channel, so
    // no registration script was recorded.
    EXPECT_TRUE(m_evaluated.empty());

    // A bytes payload has no keys to look up, so the first required argument fails with a message
    // of its own. The labels can stay unset because the command ends there.
    BridgeRequest bytes;
    bytes.command = "plugin:event|emit";
    bytes.payload.is_bytes = true;
    EXPECT_EQ(call("emit", std::move(bytes)).body,
        json_string_literal(
            "invalid args `event` for command `emit`: command emit expected a value for key event but the "
            "IPC call used a bytes payload"));
}

TEST_F(EventFamily, ListenRegistersInTheCallingPageAndEmitsReachIt)
{
    auto listened = call("listen", R"({"event":"chat","target":{"kind":"Webview","label":"main"},"handler":42})");
    ASSERT_EQ(listened.outcome, BridgeReply::Outcome::Ok) << listened.body;
    // The channel picks the id, so the test reads it from the reply and builds the expected
    // scripts from it.
    auto const id = parse_json(listened.body).value().get<uint32_t>();
    ASSERT_EQ(m_evaluated.size(), 1u);
    EXPECT_EQ(m_evaluated[0].first, "main");
    EXPECT_EQ(m_evaluated[0].second,
        listener_registration_script(
            "chat", id, EmitTarget { .kind = EmitTarget::Kind::Webview, .label = "main" }, 42));
    m_evaluated.clear();

    // A worker's emission is evaluated by the time the reply has come back through the main loop.
    EXPECT_EQ(call("emit", R"({"event":"chat","payload":{"text":"hi"}})").body, "null");
    EXPECT_EQ(call("emit_to", R"({"target":{"kind":"App"},"event":"chat"})").body, "null");
    EXPECT_EQ(
        call("emit_to", R"({"target":{"kind":"AnyLabel","label":"main"},"event":"chat","payload":null})").body, "null");
    // The listener targets web view main. The emission to all and the one to AnyLabel main carry
    // its id, while the one to App still evaluates a script in the page, with an empty id list. A
    // missing payload and an explicit null both arrive as null, so the last two scripts differ in
    // their ids alone.
    EXPECT_EQ(m_evaluated,
        (std::vector<std::pair<std::string, std::string>> {
            { "main", event_dispatch_script("chat", R"({"text":"hi"})", { id }) },
            { "main", event_dispatch_script("chat", "null", {}) },
            { "main", event_dispatch_script("chat", "null", { id }) },
        }));
    m_evaluated.clear();

    // Once its only listener is gone the page gets no script at all, not even one with an empty id
    // list.
    EXPECT_EQ(call("unlisten", R"({"event":"chat","eventId":)" + std::to_string(id) + "}").body, "null");
    EXPECT_EQ(call("emit", R"({"event":"chat"})").body, "null");
    EXPECT_TRUE(m_evaluated.empty());
}

TEST_F(EventFamily, PageEmissionsReachDesktopHandlers)
{
    // Atomic because the handler adds to it on a worker while the test reads it on its own thread.
    std::atomic<int> seen { 0 };
    (void)m_channel->listen_desktop("ping", EmitTarget { .kind = EmitTarget::Kind::App, .label = {} },
        [&](const DesktopEvent& event) { seen += event.payload.get<int>(); });
    EXPECT_EQ(call("emit", R"({"event":"ping","payload":1})").body, "null");
    EXPECT_EQ(call("emit_to", R"({"target":{"kind":"App"},"event":"ping","payload":10})").body, "null");
    EXPECT_EQ(
        call("emit_to", R"({"target":{"kind":"Window","label":"main"},"event":"ping","payload":100})").body, "null");
    // Each payload fills its own decimal digit, so the sum shows which ones arrived: 1 sent to all
    // and 10 sent to App make 11, and the 100 sent to window main does not count.
    EXPECT_EQ(seen, 11);
}

TEST_F(EventFamily, APagesEmissionsMadeWithoutWaitingReachListenersInTheOrderItMadeThem)
{
    constexpr int COUNT = 300;
    // Puts the page's listener into the channel directly, with no listen command to run and wait
    // for.
    m_channel->record_listener("main", "tick", EmitTarget { .kind = EmitTarget::Kind::Any, .label = {} }, 7);
    std::vector<int> desktop_order; // Handlers run on the emitting worker, one emission at a time.
    (void)m_channel->listen_desktop("tick", EmitTarget { .kind = EmitTarget::Kind::Any, .label = {} },
        [&](const DesktopEvent& event) { desktop_order.push_back(event.payload.get<int>()); });

    // A plain int is enough, since it is changed and read on the main thread only. Shared
    // ownership keeps it alive for replies that come late.
    auto replies = std::make_shared<int>(0);
    for (int index = 0; index < COUNT; ++index) {
        BridgeRequest request;
        request.command = "plugin:event|emit";
        request.webview_label = "main";
        request.window_label = "main";
        request.payload.json = Json { { "event", "tick" }, { "payload", index } };
        // The main loop does not run between these calls, so they can pile up behind one another.
        // As separate pool tasks they could overtake each other; the family's queue is what keeps
        // them in order.
        m_family.handler("emit", std::move(request),
            Responder([replies](BridgeReply) { post_to_main_loop([replies] { ++*replies; }); }));
    }
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (*replies < COUNT && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(*replies, COUNT);

    std::string evaluated;
    // Joining the scripts in the order of their evaluation makes the search below independent of
    // how the emissions are spread over them.
    for (auto const& [label, script] : m_evaluated) {
        EXPECT_EQ(label, "main");
        evaluated += script;
    }
    std::vector<int> page_order;
    // The number follows the mark directly, and stoi stops at the first character that cannot
    // belong to it.
    constexpr std::string_view MARK = "payload: ";
    for (auto at = evaluated.find(MARK); at != std::string::npos; at = evaluated.find(MARK, at + 1))
        page_order.push_back(std::stoi(evaluated.substr(at + MARK.size())));
    std::vector<int> expected(COUNT);
    for (int index = 0; index < COUNT; ++index)
        expected[index] = index;
    // Page scripts and desktop handlers are reached by different routes, so the order 0 to 299 is
    // checked for both.
    EXPECT_EQ(page_order, expected);
    EXPECT_EQ(desktop_order, expected);
}

} // namespace
} // namespace Brevon
