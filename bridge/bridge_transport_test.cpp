/*
 * Drives the bridge's two reply paths with made-up calls and compares the exact reply or script
 * text. The fixture wires one channel queue, one registry, one grant set and a stub host into a
 * transport. Each call built by its helper goes through key check, permission check and routing,
 * then returns through a callback that the helper waits on synchronously. The last test skips the
 * transport and asks which script carries a given reply back to the page, and whether the body
 * stays behind in a queue.
 */
#include "app/main_thread.h"
#include "bridge/bridge_transport.h"
#include "bridge/reply_script.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Brevon {
namespace {

    // Has the same 20 characters in length as the wrong key used below, so a mismatch is decided
    // by content and not by length.
    constexpr std::string_view KEY = "0123456789abcdefghij";
    constexpr std::string_view LOCAL_PAGE = "native://localhost";
    constexpr std::string_view REMOTE_PAGE = "https://chat.brevon.ai";

    // No real web views: the dispatcher only asks which window holds one.
    class FakeHost final : public BridgeHost {
    public:
        WebView* find_web_view(const std::string&) override { return nullptr; }
        // The prefix keeps the window label different from the web view label: "main" gives
        // "window-of-main". A dispatcher that passed the web view label on as the window label
        // would fail the routing test.
        std::string window_label_of(const std::string& webview_label) override { return "window-of-" + webview_label; }
    };

    // Makes one entry per listed command, admitting local pages in window "window-of-main" or web
    // view "main", the labels that the fixture's calls end up with. No entry covers a remote page.
    GrantTables grant_locally(std::initializer_list<const char*> commands)
    {
        GrantTables tables;
        for (auto const* command : commands) {
            tables.allowed[command].push_back(GrantEntry {
                .context = GrantEntry::Context::Local,
                .remote_url_pattern = {},
                .windows = { "window-of-main" },
                .webviews = { "main" },
                .scope_id = std::nullopt,
            });
        }
        return tables;
    }

    class BridgeDispatch : public testing::Test {
    protected:
        // Registers two families before any call: the real channel family, on the same queue the
        // tests store into, and a "test" family that knows only "echo". The handler also records
        // what it was given, so tests can check the request after dispatch.
        void SetUp() override
        {
            mark_main_thread();
            ASSERT_TRUE(m_registry.register_family(make_channel_family(m_channels)));
            ASSERT_TRUE(m_registry.register_family(CommandFamily {
                .name = "test",
                .page_script = std::nullopt,
                .handler =
                    [this](std::string_view command, BridgeRequest request, Responder responder) {
                        // The command arrives as a view, so it is copied into a string that
                        // outlives the call.
                        m_seen_command = std::string(command);
                        m_seen_request = std::move(request);
                        // The return is needed: answering consumes the responder, so an unknown
                        // command must not go on to the ok below.
                        if (command != "echo")
                            return std::move(responder).error("Command " + std::string(command) + " not found");
                        // Reads the payload from the recorded request, because the parameter was
                        // moved from two steps earlier.
                        std::move(responder).ok(to_json_text(m_seen_request->payload.json));
                    },
                .setup = {},
                .event_hook = {},
            }));
        }

        // Builds a call as a page would send it, from web view "main". Origin and window label are
        // not set here, so any value a handler sees in them was filled in during dispatch.
        BridgeRequest call(std::string command, std::string_view page_url, std::string_view key = KEY)
        {
            BridgeRequest request;
            request.command = std::move(command);
            request.callback = 1;
            request.error = 2;
            request.page_url = page_url;
            request.payload.json = Json { { "value", "hello" } };
            request.invoke_key = key;
            request.webview_label = "main";
            return request;
        }

        // Returns the reply, or nothing when the call was dropped. The callback refers to locals,
        // so this helper fits only handlers that answer before dispatch returns; the test with a
        // late answer sets up its own storage instead.
        std::optional<BridgeReply> dispatch(BridgeRequest request)
        {
            std::optional<BridgeReply> reply;
            int replies = 0;
            m_transport.dispatch(std::move(request), [&](BridgeReply answer) {
                ++replies;
                reply = std::move(answer);
            });
            // Zero replies are allowed here because a call with the wrong key gets none; tests
            // that expect an answer check for it themselves.
            EXPECT_LE(replies, 1);
            return reply;
        }

        // Shared with both the channel family and the transport, so a body stored by a test is the
        // one a fetch finds. The registry, permissions and host below are passed to the transport
        // by pointer and must stay declared before it: members are built in this order and
        // destroyed in reverse.
        std::shared_ptr<ChannelQueue> m_channels = std::make_shared<ChannelQueue>();
        FamilyRegistry m_registry;
        // Two of these commands are granted although nothing implements them. That lets them pass
        // the permission check and reach the later failures: no such family for "tray", no such
        // command for "missing".
        PermissionAuthority m_permissions { grant_locally(
            { "plugin:test|echo", "plugin:test|missing", "plugin:tray|new" }) };
        FakeHost m_host;
        BridgeTransport m_transport { BridgeTransport::Options {
            .invoke_key = std::string(KEY),
            .registry = &m_registry,
            .permissions = &m_permissions,
            .channels = m_channels,
            .host = &m_host,
        } };
        // Still empty after a dispatch means that the handler never ran.
        std::optional<std::string> m_seen_command;
        std::optional<BridgeRequest> m_seen_request;
    };

    TEST_F(BridgeDispatch, DropsACallWithTheWrongKeyAndSaysSoWithoutEitherKey)
    {
        std::string const wrong_key = "zyxwvutsrqponmlkjihg";
        // Capturing has to start before the dispatch, since the message is written while the call
        // is being handled.
        testing::internal::CaptureStderr();
        auto reply = dispatch(call("plugin:test|echo", LOCAL_PAGE, wrong_key));
        auto const written = testing::internal::GetCapturedStderr();
        // No reply at all, not even an error: the page is not told that its key was refused.
        EXPECT_FALSE(reply.has_value());
        EXPECT_FALSE(m_seen_command.has_value());
        EXPECT_EQ(written, std::string(BRIDGE_KEY_MISMATCH_MESSAGE) + "\n");
        EXPECT_EQ(written.find(KEY), std::string::npos);
        EXPECT_EQ(written.find(wrong_key), std::string::npos);
    }

    TEST_F(BridgeDispatch, RoutesAGrantedCallToItsFamilyWithTheCallerFilledIn)
    {
        auto reply = dispatch(call("plugin:test|echo", LOCAL_PAGE));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(reply->body, R"({"value":"hello"})");
        ASSERT_TRUE(m_seen_request.has_value());
        // The handler gets only the part after "|", while the request keeps the full name, as the
        // next check shows.
        EXPECT_EQ(m_seen_command, "echo");
        EXPECT_EQ(m_seen_request->command, "plugin:test|echo");
        EXPECT_EQ(m_seen_request->origin, PageOrigin::Local);
        EXPECT_EQ(m_seen_request->window_label, "window-of-main");
        EXPECT_EQ(m_seen_request->webview_label, "main");
    }

    // Covers the order of the checks through the text each one produces. "plugin:window|set_title"
    // has neither a grant nor a registered family, and the refusal wins, so permission is decided
    // before routing.
    TEST_F(BridgeDispatch, RejectsCallsWithTheRefusalAndRoutingTexts)
    {
        struct Case {
            const char* command;
            std::string_view page;
            std::string text;
        };
        std::vector<Case> const cases {
            // The grant is for local pages only.
            { "plugin:test|echo", REMOTE_PAGE, "Command plugin:test|echo not allowed by ACL" },
            { "plugin:window|set_title", LOCAL_PAGE, "Command plugin:window|set_title not allowed by ACL" },
            { "plugin:tray|new", LOCAL_PAGE, "plugin tray not found" },
            { "plugin:test|missing", LOCAL_PAGE, "Command missing not found" },
            // The fetch needs no grant, from any page.
            { "plugin:__NATIVE_CHANNEL__|fetch", REMOTE_PAGE, "missing channel id header" },
            // Application commands pass the check from local pages, and none exists.
            { "app_command", LOCAL_PAGE, "Command app_command not found" },
            { "app_command", REMOTE_PAGE, "Command app_command not allowed by ACL" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(std::string(test.command) + " from " + std::string(test.page));
            auto reply = dispatch(call(test.command, test.page));
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->outcome, BridgeReply::Outcome::Error);
            // An error body is JSON text, so the expected message is compared in its quoted and
            // escaped form.
            EXPECT_EQ(reply->body, json_string_literal(test.text));
        }
    }

    TEST_F(BridgeDispatch, FetchesQueuedChannelDataOnce)
    {
        auto const id = m_channels->store({ BridgeReply::Body::RawBytes, "payload" });
        auto request = call("plugin:__NATIVE_CHANNEL__|fetch", REMOTE_PAGE);
        request.headers["Native-Channel-Id"] = std::to_string(id);
        // Passes a copy, so that the identical request can be sent again below.
        auto first = dispatch(request);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(first->body_kind, BridgeReply::Body::RawBytes);
        EXPECT_EQ(first->body, "payload");
        auto second = dispatch(request);
        ASSERT_TRUE(second.has_value());
        // The first fetch removed the entry, so the same id now finds nothing.
        EXPECT_EQ(second->body, R"("data not found")");
    }

    // The handler moves its responder out and then throws. The exception's text must become the
    // reply, and the responder that survives must not produce a second one.
    TEST(BridgeDispatchOnce, AnswersOnceWhenAHandlerThrowsAfterKeepingItsResponder)
    {
        mark_main_thread();
        auto channels = std::make_shared<ChannelQueue>();
        FamilyRegistry registry;
        std::optional<Responder> kept;
        ASSERT_TRUE(registry.register_family(CommandFamily {
            .name = "test",
            .page_script = std::nullopt,
            .handler =
                [&kept](std::string_view, BridgeRequest, Responder responder) {
                    kept.emplace(std::move(responder));
                    throw std::runtime_error("handler failed");
                },
            .setup = {},
            .event_hook = {},
        }));
        PermissionAuthority permissions { grant_locally({ "plugin:test|keep" }) };
        FakeHost host;
        BridgeTransport transport { BridgeTransport::Options {
            .invoke_key = std::string(KEY),
            .registry = &registry,
            .permissions = &permissions,
            .channels = channels,
            .host = &host,
        } };
        // Shared and captured by value, so the storage stays valid for an answer that comes after
        // dispatch has returned.
        auto replies = std::make_shared<std::vector<BridgeReply>>();
        BridgeRequest request;
        request.command = "plugin:test|keep";
        request.page_url = LOCAL_PAGE;
        request.invoke_key = KEY;
        request.webview_label = "main";
        transport.dispatch(std::move(request), [replies](BridgeReply reply) { replies->push_back(std::move(reply)); });
        ASSERT_EQ(replies->size(), 1u);
        EXPECT_EQ(replies->front().outcome, BridgeReply::Outcome::Error);
        EXPECT_EQ(replies->front().body, R"("handler failed")");

        // The handler's late answer finds the call already answered.
        ASSERT_TRUE(kept.has_value());
        std::move(*kept).ok("1");
        EXPECT_EQ(replies->size(), 1u);
    }

    // The choice depends on outcome, size, kind of body and whether the custom scheme is blocked.
    // An object of 11008 bytes is queued and fetched, yet a JSON string of 11002 bytes goes
    // straight to the callback; for raw bytes, 2000 are already enough to queue.
    TEST(ScriptReply, ChoosesBetweenTheCallbackScriptAndAReplyChannel)
    {
        auto const small_object = std::string(R"({"a":1})");
        auto const large_object = "{\"k\":\"" + std::string(11000, 'x') + "\"}";
        auto const large_string = "\"" + std::string(11000, 'x') + "\"";
        auto const small_bytes = std::string("\x01\x02", 2);
        auto const large_bytes = std::string(2000, '\x03');
        struct Case {
            const char* name;
            std::string command;
            bool blocked;
            BridgeReply reply;
            std::string script;
            // Whether the body must be left in the queue for the page to fetch. This goes with the
            // cases whose script is a fetch script.
            bool queued;
        };
        // The expected scripts use 10 for success and 20 for errors, matching the target built in
        // the loop. The fetch command's own large reply is delivered directly, since queueing it
        // would only lead to another fetch.
        std::vector<Case> const cases {
            { "error", "plugin:a|b", false, BridgeReply::error_text("boom"),
                "window.__NATIVE_INTERNALS__.runCallback(20, \"boom\")", false },
            { "small object, channel", "plugin:a|b", false, BridgeReply::ok_json(small_object),
                channel_json_script(10, small_object, std::nullopt), false },
            { "large object, channel", "plugin:a|b", false, BridgeReply::ok_json(large_object),
                channel_fetch_script(10, 0, std::nullopt), true },
            { "large object, scheme blocked", "plugin:a|b", true, BridgeReply::ok_json(large_object),
                callback_script(10, large_object), false },
            { "large object, the fetch itself", std::string(CHANNEL_FETCH_COMMAND), false,
                BridgeReply::ok_json(large_object), callback_script(10, large_object), false },
            { "large string", "plugin:a|b", false, BridgeReply::ok_json(large_string),
                callback_script(10, large_string), false },
            { "small bytes, channel", "plugin:a|b", false, BridgeReply::ok_bytes(small_bytes),
                "window.__NATIVE_INTERNALS__.runCallback(10, new Uint8Array([1,2]).buffer)", false },
            { "small bytes, scheme blocked", "plugin:a|b", true, BridgeReply::ok_bytes(small_bytes),
                "window.__NATIVE_INTERNALS__.runCallback(10, [1,2])", false },
            { "large bytes, channel", "plugin:a|b", false, BridgeReply::ok_bytes(large_bytes),
                channel_fetch_script(10, 0, std::nullopt), true },
            // Bytes still in the buffer they were read into read the same as bytes in a string.
            { "small buffer, channel", "plugin:a|b", false, BridgeReply::ok_bytes(ByteBuffer(small_bytes)),
                "window.__NATIVE_INTERNALS__.runCallback(10, new Uint8Array([1,2]).buffer)", false },
            { "small buffer, scheme blocked", "plugin:a|b", true, BridgeReply::ok_bytes(ByteBuffer(small_bytes)),
                "window.__NATIVE_INTERNALS__.runCallback(10, [1,2])", false },
            { "large buffer, channel", "plugin:a|b", false, BridgeReply::ok_bytes(ByteBuffer(large_bytes)),
                channel_fetch_script(10, 0, std::nullopt), true },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.name);
            // A new queue for each case makes the first data id 0, which the expected fetch
            // scripts and the take below rely on.
            auto queue = std::make_shared<ChannelQueue>();
            ScriptReplyTarget const target {
                .webview_label = "main",
                .is_channel_fetch = test.command == CHANNEL_FETCH_COMMAND,
                .callback = 10,
                .error = 20,
                .custom_protocol_ipc_blocked = test.blocked,
            };
            EXPECT_EQ(script_reply(target, test.reply, queue), test.script);
            EXPECT_EQ(queue->size(), test.queued ? 1u : 0u);
            if (test.queued) {
                // Compares the stored body with the reply's own content, which is JSON text for
                // the large object and raw bytes for the other queued cases.
                EXPECT_EQ(queue->take(0)->body, test.reply.raw_bytes());
            }
        }
    }

} // namespace
} // namespace Brevon
