/*
 * Runs real WebKit pages against the bridge and checks what they get back. A test opens a page
 * under a label and has its script send calls through the ipc scheme or the message handler;
 * granted calls reach a small echo family, and the replies travel back to the page. The page
 * appends outcomes to a list in its title, which the tests poll as JSON until the wanted tag
 * appears. A call that must stay unanswered cannot be waited for, so a good call is sent after it
 * and the list is examined once that one is answered.
 */
#include "app/family_registry.h"
#include "app/glib_ptr.h"
#include "app/json.h"
#include "app/main_thread.h"
#include "app/task_pool.h"
#include "bridge/bridge_transport.h"
#include "bridge/channels.h"
#include "bridge/ipc_request.h"
#include "bridge/permissions.h"
#include "tests/test_support.h"
#include "window/web_view.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace Brevon {
namespace {

    using Test::wait_until;

    // The key given to the transport under test. The wrong key below has the same length and is
    // also plain visible ASCII, so only its content can get it refused.
    constexpr std::string_view KEY = "0123456789abcdefghij";
    constexpr std::string_view WRONG_KEY = "zyxwvutsrqponmlkjihg";

    // The page calls the bridge the way the injected transport script does: a POST to the ipc scheme, and on a failed
    // fetch the same call as a JSON message to the "ipc" handler. Results are collected in the page's title.
    constexpr std::string_view TEST_PAGE = R"html(<!doctype html><html><head><meta charset="utf-8"><script>
'use strict';
const results = [];
const callbacks = {};
function record(entry) {
    results.push(entry);
    document.title = JSON.stringify(results);
}
window.__NATIVE_INTERNALS__ = {
    runCallback(id, data) {
        const callback = callbacks[id];
        if (callback) {
            delete callbacks[id];
            callback(data);
        }
    },
};
window.viaMessage = (tag, cmd, payload, key) => {
    const callback = 100 + Math.floor(Math.random() * 1000000) * 2;
    const error = callback + 1;
    callbacks[callback] = (data) => record({ tag, via: 'message', outcome: 'ok', body: data });
    callbacks[error] = (data) => record({ tag, via: 'message', outcome: 'error', body: data });
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
        cmd, callback, error, payload, options: { customProtocolIpcBlocked: true }, __NATIVE_INVOKE_KEY__: key }));
};
window.viaScheme = (tag, cmd, payload, key) => {
    fetch('ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        body: JSON.stringify(payload),
        headers: { 'Content-Type': 'application/json', 'Native-Callback': '1', 'Native-Error': '2',
                   'Native-Invoke-Key': key },
    }).then((response) => response.text().then((text) => record({ tag, via: 'scheme', status: response.status,
        outcome: response.headers.get('Native-Response'), type: response.headers.get('content-type'), body: text })))
      .catch(() => {
          record({ tag, via: 'scheme-failed' });
          window.viaMessage(tag, cmd, payload, key);
      });
};
window.viaSchemeBytes = (tag, cmd, size, key) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i)
        bytes[i] = (i * 7 + (i >> 12)) & 255;
    fetch('ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        body: bytes,
        headers: { 'Content-Type': 'application/octet-stream', 'Native-Callback': '1', 'Native-Error': '2',
                   'Native-Invoke-Key': key },
    }).then((response) => response.arrayBuffer().then((buffer) => {
        const back = new Uint8Array(buffer);
        const same = back.length === bytes.length && back.every((byte, i) => byte === bytes[i]);
        record({ tag, via: 'scheme', status: response.status, outcome: response.headers.get('Native-Response'),
                 type: response.headers.get('content-type'), size: back.length, same });
    })).catch((error) => record({ tag, via: 'scheme-failed', error: String(error) }));
};
window.viaSchemeBlob = (tag, cmd, key) => {
    fetch('ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        body: new Blob(['{}'], { type: 'application/json' }),
        headers: { 'Native-Callback': '1', 'Native-Error': '2', 'Native-Invoke-Key': key },
    }).then(() => record({ tag, via: 'scheme' })).catch(() => record({ tag, via: 'scheme-failed' }));
};
</script></head><body></body></html>)html";

    // Serves the test page as the application's own content, so that the page counts as local.
    CustomScheme test_page_scheme()
    {
        return CustomScheme {
            .name = "native",
            .handler =
                [](WebKitURISchemeRequest* request) {
                    // The bytes are not copied, which is fine because the page text is a literal
                    // that lives as long as the program. The stream and the request take their own
                    // references, so the local pointers may be released when the handler returns.
                    auto bytes = GUniquePtr<GBytes>(g_bytes_new_static(TEST_PAGE.data(), TEST_PAGE.size()));
                    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
                    webkit_uri_scheme_request_finish(
                        request, stream.get(), static_cast<gint64>(TEST_PAGE.size()), "text/html");
                },
        };
    }

    // Stands in for the program's window bookkeeping: the transport asks it for the view behind a
    // label.
    class TestHost final : public BridgeHost {
    public:
        WebView* find_web_view(const std::string& label) override
        {
            auto found = views.find(label);
            return found == views.end() ? nullptr : found->second;
        }
        // The "fallback" view also reports window "main", which is why the grants list a single
        // window but two web views.
        std::string window_label_of(const std::string&) override { return "main"; }

        // Does not own the views. open_page adds an entry once a view exists, and TearDown empties
        // the map before the views are destroyed, so no lookup can return a dangling pointer.
        std::map<std::string, WebView*> views;
    };

    // Grants the three echo commands to local content only. "plugin:window|set_title" is left out
    // on purpose of the refusal tests: a command without an entry here is answered with "not
    // allowed by ACL".
    GrantTables test_grants()
    {
        GrantTables tables;
        for (auto const* command : { "plugin:test|echo", "plugin:test|echo_later", "plugin:test|echo_bytes" }) {
            tables.allowed[command].push_back(GrantEntry {
                .context = GrantEntry::Context::Local,
                .remote_url_pattern = {},
                .windows = { "main" },
                .webviews = { "main", "fallback" },
                .scope_id = std::nullopt,
            });
        }
        return tables;
    }

    // Sends the payload back, so a test can compare what arrived with what was sent. The handler
    // sees the bare command name: "plugin:test|echo" arrives as "echo".
    CommandFamily test_family()
    {
        return CommandFamily {
            .name = "test",
            .page_script = std::nullopt,
            .handler =
                [](std::string_view command, BridgeRequest request, Responder responder) {
                    if (command == "echo_bytes") {
                        // Answers with an error instead of converting, so that a test can tell
                        // whether the transport delivered the payload as bytes or as JSON.
                        if (!request.payload.is_bytes)
                            return std::move(responder).error("expected bytes");
                        return std::move(responder).ok_bytes(std::move(request.payload.bytes));
                    }
                    // Made into text before the branches, so that the worker of "echo_later" owns
                    // a finished string and needs nothing from the request.
                    auto reply = to_json_text(request.payload.json);
                    if (command == "echo")
                        return std::move(responder).ok(std::move(reply));
                    if (command == "echo_later") {
                        // Replies from a worker, as the pool-run families do.
                        return run_in_background(
                            [responder = std::move(responder), reply = std::move(reply)]() mutable {
                                std::move(responder).ok(std::move(reply));
                            });
                    }
                    std::move(responder).error("Command " + std::string(command) + " not found");
                },
            .setup = {},
            .event_hook = {},
        };
    }

    // Owns everything a bridge call passes through. GoogleTest builds a new fixture for each test,
    // so load flags, views and results do not carry over.
    class BridgeTransportPage : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_registry.register_family(test_family()));
            ASSERT_TRUE(m_registry.register_family(make_channel_family(m_channels)));
        }

        // Destroys the views and windows, then waits until the WebKit widgets are really gone.
        // Other holders may keep a widget alive for a while after its owner lets go, and a
        // leftover one could still call into a fixture that no longer exists.
        void TearDown() override
        {
            // GObject remembers the address of each weak pointer and writes null there when the
            // widget goes. The slots are therefore allocated one by one: kept directly in the
            // vector, they would move when it grows.
            std::vector<std::unique_ptr<gpointer>> weak;
            for (auto& view : m_views) {
                if (auto* widget = view->web_view()) {
                    weak.push_back(std::make_unique<gpointer>(widget));
                    g_object_add_weak_pointer(G_OBJECT(widget), weak.back().get());
                }
            }
            // The order matters: first the borrowed pointers, then the views they point to, then
            // the windows that contained them.
            m_host.views.clear();
            m_views.clear();
            for (auto* window : m_windows)
                gtk_widget_destroy(window);
            EXPECT_TRUE(wait_until([&] {
                for (auto const& pointer : weak) {
                    if (*pointer)
                        return false;
                }
                return true;
            })) << "a web view outlived its test";
            // Reached with live widgets only when the wait failed. Their weak pointers must be
            // unregistered, or GObject would later write into slots freed at the end of this
            // function.
            for (auto const& pointer : weak) {
                if (*pointer)
                    g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer.get());
            }
        }

        // A web view on the local test page; with_ipc_scheme false leaves the page without the custom scheme, so its
        // fetches fail and it falls back to the message handler.
        WebView* open_page(const std::string& label, bool with_ipc_scheme)
        {
            auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_container_add(GTK_CONTAINER(window), box);
            gtk_widget_show_all(window);
            m_windows.push_back(window);

            // Allocated separately because the view is given the address of these settings, and a
            // second open_page call in the same test makes the vector grow.
            auto& settings = *m_settings.emplace_back(std::make_unique<WindowSettings>());
            settings.label = label;
            settings.incognito = true;
            settings.url = { WebViewUrl::Kind::External, "native://localhost/index.html" };
            std::vector<CustomScheme> schemes { test_page_scheme() };
            if (with_ipc_scheme)
                schemes.push_back(m_transport.ipc_scheme(label));
            auto made = WebView::create({
                .settings = &settings,
                .container = GTK_BOX(box),
                .label = label,
                .data_directory = {},
                .contexts = m_contexts,
                .scripts = {},
                .schemes = std::move(schemes),
                .on_ipc_message
                = [this](WebView& view, std::string_view text) { m_transport.on_message(view, text); },
                .events = nullptr,
                .on_load_started = {},
                .on_load_finished = [this, label](std::string) { m_loaded[label] = true; },
                .allow_navigation = {},
            });
            EXPECT_TRUE(made) << (made ? "" : made.error().message);
            // Callers check for null and stop their test; the failure itself has been reported
            // above.
            if (!made)
                return nullptr;
            // Taken before the move. Moving the owner into the vector leaves the view where it is,
            // so the pointer stays good until TearDown.
            auto* view = made->get();
            m_views.push_back(std::move(*made));
            m_host.views[label] = view;
            // The page's functions exist only after loading, so a script run earlier would find no
            // "window.viaScheme". The flag is kept by label and not reset, so a label should be
            // opened once per test.
            EXPECT_TRUE(wait_until([&] { return m_loaded[label]; })) << "the test page did not load";
            return view;
        }

        // Builds one script call, for example window.viaScheme("now", "plugin:test|echo",
        // {"value":"x"}, "key"). Tag, command and key are quoted as string literals and the
        // payload goes in as a JSON expression, but the transport name is inserted as it is and
        // must be a function of the page. Nothing is returned: the outcome shows up in the title
        // later.
        static void call(WebView* view, std::string_view transport, std::string_view tag, std::string_view command,
            const Json& payload, std::string_view key)
        {
            view->evaluate_script("window." + std::string(transport) + "(" + json_string_literal(tag) + ", "
                + json_string_literal(command) + ", " + to_json_text(payload) + ", " + json_string_literal(key) + ")");
        }

        // The page's results so far, as recorded in its title.
        static Json results(WebView* view)
        {
            // The title is null or empty until the page records its first result, and that counts
            // as an empty list. So does text that does not parse, which lets the polling helpers
            // simply try again.
            auto const* title = webkit_web_view_get_title(view->web_view());
            auto parsed = parse_json(title && *title ? title : "[]");
            return parsed ? *parsed : Json::array();
        }

        // Looks for tag and route together, because one call can leave two entries: after a failed
        // fetch, "now" appears first as "scheme-failed" and then as "message". The entry is
        // returned as a copy, since the parsed list is gone when the function ends.
        static std::optional<Json> result(WebView* view, std::string_view tag, std::string_view via)
        {
            for (auto const& entry : results(view)) {
                if (entry.value("tag", "") == tag && entry.value("via", "") == via)
                    return entry;
            }
            return std::nullopt;
        }

        // False when the result did not appear in time. Callers then print the whole list, which
        // shows which calls did get through.
        bool wait_for_result(WebView* view, std::string_view tag, std::string_view via)
        {
            return wait_until([&] { return result(view, tag, via).has_value(); });
        }

        // Members are built in the order they are declared. The transport takes pointers to the
        // registry, permissions and host, so it has to come after them and is destroyed before
        // them.
        std::shared_ptr<ChannelQueue> m_channels = std::make_shared<ChannelQueue>();
        FamilyRegistry m_registry;
        PermissionAuthority m_permissions { test_grants() };
        TestHost m_host;
        BridgeTransport m_transport { BridgeTransport::Options {
            .invoke_key = std::string(KEY),
            .registry = &m_registry,
            .permissions = &m_permissions,
            .channels = m_channels,
            .host = &m_host,
        } };

    private:
        // Passed to each view the test opens, so two pages in one test share these contexts.
        std::shared_ptr<WebContexts> m_contexts = make_web_contexts();
        std::vector<std::unique_ptr<WindowSettings>> m_settings;
        std::vector<std::unique_ptr<WebView>> m_views;
        std::vector<GtkWidget*> m_windows;
        std::map<std::string, bool> m_loaded;
    };

    TEST_F(BridgeTransportPage, AnswersAGrantedCallThroughTheScheme)
    {
        // The payload holds a non-ASCII letter, so the comparison of bodies also covers UTF-8 in
        // both directions.
        auto* view = open_page("main", true);
        ASSERT_TRUE(view);
        Json const payload { { "value", "h\xC3\xA9llo" } };
        call(view, "viaScheme", "now", "plugin:test|echo", payload, KEY);
        call(view, "viaScheme", "later", "plugin:test|echo_later", payload, KEY);
        call(view, "viaScheme", "refused", "plugin:window|set_title", payload, KEY);
        for (auto tag : { "now", "later", "refused" })
            ASSERT_TRUE(wait_for_result(view, tag, "scheme")) << tag << ": " << to_json_text(results(view));

        for (auto tag : { "now", "later" }) {
            SCOPED_TRACE(tag);
            auto entry = *result(view, tag, "scheme");
            EXPECT_EQ(entry["status"], 200);
            EXPECT_EQ(entry["outcome"], "ok");
            EXPECT_EQ(entry["type"], "application/json");
            EXPECT_EQ(entry["body"], to_json_text(payload));
        }
        auto refused = *result(view, "refused", "scheme");
        // A refused command is still a completed exchange: the status stays 200 and only the
        // Native-Response header says "error". Status 500 is for requests that could not be read
        // as a call.
        EXPECT_EQ(refused["status"], 200);
        EXPECT_EQ(refused["outcome"], "error");
        // The body is the raw response text, so the message is a JSON string with its quotes.
        // Through the message handler the page gets the decoded value, without them.
        EXPECT_EQ(refused["body"], "\"Command plugin:window|set_title not allowed by ACL\"");
    }

    TEST_F(BridgeTransportPage, ReportsRequestProblemsAsPlainText)
    {
        auto* view = open_page("main", true);
        ASSERT_TRUE(view);
        // Written out by hand because the page's helpers do not send this content type. The key is
        // not this run's either, yet an answer about the content type is expected, so that check
        // has to come before the key comparison.
        view->evaluate_script(R"(fetch('ipc://localhost/x', { method: 'POST', body: '{}', headers: {
        'Content-Type': 'text/plain', 'Native-Callback': '1', 'Native-Error': '2', 'Native-Invoke-Key': 'k' } })
        .then((response) => response.text().then((text) => record({ tag: 'plain', via: 'scheme',
            status: response.status, outcome: response.headers.get('Native-Response'), body: text }))))");
        // A key with a byte outside visible ASCII.
        call(view, "viaScheme", "key", "plugin:test|echo", Json::object(), "k\xC3\xA9");
        // A response with status 500 does not reject the fetch. The page therefore records it
        // under "scheme" and does not repeat the call as a message.
        ASSERT_TRUE(wait_for_result(view, "plain", "scheme")) << to_json_text(results(view));
        ASSERT_TRUE(wait_for_result(view, "key", "scheme")) << to_json_text(results(view));
        struct Case {
            const char* tag;
            const char* body;
        };
        for (auto const& test : { Case { "plain", "content type text/plain is not implemented" },
                 Case { "key", "Native invoke key header value must be a string" } }) {
            SCOPED_TRACE(test.tag);
            auto entry = *result(view, test.tag, "scheme");
            EXPECT_EQ(entry["status"], 500);
            // The page reads null for a header that is absent, which tells a transport problem
            // apart from a command's own error.
            EXPECT_TRUE(entry["outcome"].is_null());
            EXPECT_EQ(entry["body"], test.body);
        }
    }

    TEST_F(BridgeTransportPage, FallsBackToTheMessageHandlerWhenTheSchemeFails)
    {
        auto* view = open_page("fallback", false);
        ASSERT_TRUE(view);
        Json const payload { { "list", Json::array({ 1, 2, 3 }) } };
        // Sent through the scheme on purpose: the fetch fails, and the page repeats the call under
        // the same tag through the message handler. The other two calls go there directly.
        call(view, "viaScheme", "now", "plugin:test|echo", payload, KEY);
        call(view, "viaMessage", "later", "plugin:test|echo_later", payload, KEY);
        call(view, "viaMessage", "refused", "plugin:window|set_title", payload, KEY);
        for (auto tag : { "now", "later", "refused" })
            ASSERT_TRUE(wait_for_result(view, tag, "message")) << tag << ": " << to_json_text(results(view));

        EXPECT_TRUE(result(view, "now", "scheme-failed").has_value());
        for (auto tag : { "now", "later" }) {
            SCOPED_TRACE(tag);
            auto entry = *result(view, tag, "message");
            EXPECT_EQ(entry["outcome"], "ok");
            // Compared as JSON, not as text: the reply is passed to the page's callback as a
            // value.
            EXPECT_EQ(entry["body"], payload);
        }
        auto refused = *result(view, "refused", "message");
        EXPECT_EQ(refused["outcome"], "error");
        EXPECT_EQ(refused["body"], "Command plugin:window|set_title not allowed by ACL");
    }

    // A byte array travels through the message handler as a list of numbers; the command gets it as bytes, as it
    // would through the scheme. A list that holds anything but byte values stays JSON.
    TEST_F(BridgeTransportPage, GivesAPayloadListOfByteValuesToTheCommandAsBytes)
    {
        auto* view = open_page("fallback", false);
        ASSERT_TRUE(view);
        // The formula spreads the values over the whole byte range: 0 gives 7, 1 gives 138, and 2
        // gives 269, which wraps to 13. Values above 127 would expose a mix-up of signed and
        // unsigned bytes.
        Json bytes = Json::array();
        // Few enough for the page's title, which carries the results.
        for (int i = 0; i < 60; ++i)
            bytes.push_back((i * 131 + 7) & 255);
        call(view, "viaMessage", "bytes", "plugin:test|echo_bytes", bytes, KEY);
        // An empty list has no element that is not a byte, so it is expected to arrive as bytes
        // too.
        call(view, "viaMessage", "empty", "plugin:test|echo_bytes", Json::array(), KEY);
        // The 1 would fit in a byte but 256 does not, and one such element keeps the whole list
        // JSON. The command then answers "expected bytes".
        call(view, "viaMessage", "list", "plugin:test|echo_bytes", Json::array({ 1, 256 }), KEY);
        for (auto tag : { "bytes", "empty", "list" })
            ASSERT_TRUE(wait_for_result(view, tag, "message")) << tag;
        auto sent = *result(view, "bytes", "message");
        EXPECT_EQ(sent["outcome"], "ok");
        EXPECT_EQ(sent["body"], bytes);
        auto empty = *result(view, "empty", "message");
        EXPECT_EQ(empty["outcome"], "ok");
        EXPECT_EQ(empty["body"], Json::array());
        auto list = *result(view, "list", "message");
        EXPECT_EQ(list["outcome"], "error");
        EXPECT_EQ(list["body"], "expected bytes");
    }

    TEST_F(BridgeTransportPage, ShowsAMalformedMessageOnlyInThePageConsole)
    {
        auto* view = open_page("fallback", false);
        ASSERT_TRUE(view);
        // The console message cannot be read back here; what matters is that nothing settles and nothing breaks, and
        // that a good call afterwards is still answered.
        view->evaluate_script("window.webkit.messageHandlers.ipc.postMessage('{\"cmd\": 5}')");
        call(view, "viaMessage", "after", "plugin:test|echo", Json::object(), KEY);
        ASSERT_TRUE(wait_for_result(view, "after", "message"));
        // The single entry belongs to the good call. The bad message left no trace in the page's
        // results.
        EXPECT_EQ(results(view).size(), 1u);
    }

    TEST_F(BridgeTransportPage, DropsAMessageWithoutTheKeyBeforeReadingIt)
    {
        auto* view = open_page("fallback", false);
        ASSERT_TRUE(view);
        // Capturing starts after the page has loaded, so output from loading is not included.
        testing::internal::CaptureStderr();
        // Two messages that do not hold the key (one malformed, one nested far too deep) are dropped, each with the
        // one line; a malformed one that holds it is read and refused in the page console only.
        view->evaluate_script("window.webkit.messageHandlers.ipc.postMessage('{\"cmd\": 5}')");
        view->evaluate_script("window.webkit.messageHandlers.ipc.postMessage('['.repeat(1000000))");
        // The key is encoded twice: once as a JSON string inside the message, and once more as the
        // script literal that holds this string. The page thus posts {"cmd": 5, "k": "<key>"},
        // where the key appears in the text but not in the field meant for it.
        view->evaluate_script("window.webkit.messageHandlers.ipc.postMessage('{\"cmd\": 5, \"k\": ' + "
            + to_json_text(json_string_literal(KEY)) + " + '}')");
        call(view, "viaMessage", "after", "plugin:test|echo", Json::object(), KEY);
        bool const answered = wait_for_result(view, "after", "message");
        // Must come before the first ASSERT. A failed ASSERT leaves the function, and a capture
        // still running would break the next one, as GoogleTest permits only one at a time.
        auto const written = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered);
        EXPECT_EQ(results(view).size(), 1u);
        size_t lines = 0;
        for (auto at = written.find(BRIDGE_KEY_MISMATCH_MESSAGE); at != std::string::npos;
             at = written.find(BRIDGE_KEY_MISMATCH_MESSAGE, at + 1))
            ++lines;
        // One line for each of the two messages without the key. A third would mean that the
        // message holding it was dropped as well instead of being read.
        EXPECT_EQ(lines, 2u) << written;
        EXPECT_EQ(written.find(KEY), std::string::npos);
    }

    TEST_F(BridgeTransportPage, CarriesRawBytesBothWaysUntouched)
    {
        auto* view = open_page("main", true);
        ASSERT_TRUE(view);
        // Sizes around the program's first read (4 KiB) and the engine's read sizes, and well past them, so the body
        // arrives in many reads.
        std::vector<std::pair<std::string, int>> const cases { { "empty", 0 }, { "one", 1 }, { "4K-1", 4095 },
            { "4K", 4096 }, { "4K+1", 4097 }, { "64K", 65536 }, { "64K+1", 65537 }, { "3M", 3 * 1024 * 1024 + 5 } };
        // The calls are all started before the first is awaited, so small and large bodies are
        // under way together and must not get mixed up.
        for (auto const& [tag, size] : cases) {
            view->evaluate_script("window.viaSchemeBytes(" + json_string_literal(tag)
                + ", 'plugin:test|echo_bytes', " + std::to_string(size) + ", " + json_string_literal(KEY) + ")");
        }
        for (auto const& [tag, size] : cases) {
            SCOPED_TRACE(tag);
            ASSERT_TRUE(wait_for_result(view, tag, "scheme")) << to_json_text(results(view));
            auto entry = *result(view, tag, "scheme");
            EXPECT_EQ(entry["status"], 200);
            EXPECT_EQ(entry["outcome"], "ok");
            EXPECT_EQ(entry["type"], "application/octet-stream");
            EXPECT_EQ(entry["size"], size);
            // The page compares the bytes itself, as megabytes would not fit in its title. Its
            // pattern adds one for every 4096 bytes: byte 0 is 0, while byte 4096 is 28672 + 1,
            // which wraps to 1. Without that step the pattern would repeat every 256 bytes, and a
            // lost or swapped block could go unnoticed.
            EXPECT_EQ(entry["same"], true);
        }
    }

    TEST_F(BridgeTransportPage, DropsAForeignCallBeforeTouchingItsBody)
    {
        // The engine crashes while handing over a Blob body, so a call without this run's key must be dropped before
        // its body is read.
        auto* view = open_page("main", true);
        ASSERT_TRUE(view);
        testing::internal::CaptureStderr();
        view->evaluate_script(
            "window.viaSchemeBlob('blob', 'plugin:test|echo', " + json_string_literal(WRONG_KEY) + ")");
        // Shows that the bridge still works after the dropped call, and marks the point at which
        // that call has been dealt with.
        call(view, "viaScheme", "after", "plugin:test|echo", Json::object(), KEY);
        bool const answered = wait_for_result(view, "after", "scheme");
        auto const written = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered);
        // The page records "scheme" for any response to the Blob call, whatever its status, so a
        // missing entry means that no response was delivered.
        EXPECT_FALSE(result(view, "blob", "scheme").has_value());
        EXPECT_NE(written.find(BRIDGE_KEY_MISMATCH_MESSAGE), std::string::npos) << written;
    }

    TEST_F(BridgeTransportPage, GivesNoReplyToACallWithTheWrongKey)
    {
        // Both routes are tried in one test, with two pages open on the same transport under
        // different labels.
        auto* scheme_view = open_page("main", true);
        auto* message_view = open_page("fallback", false);
        ASSERT_TRUE(scheme_view && message_view);
        testing::internal::CaptureStderr();
        call(scheme_view, "viaScheme", "wrong", "plugin:test|echo", Json::object(), WRONG_KEY);
        call(message_view, "viaMessage", "wrong", "plugin:test|echo", Json::object(), WRONG_KEY);
        call(scheme_view, "viaScheme", "after", "plugin:test|echo", Json::object(), KEY);
        call(message_view, "viaMessage", "after", "plugin:test|echo", Json::object(), KEY);
        bool const answered
            = wait_for_result(scheme_view, "after", "scheme") && wait_for_result(message_view, "after", "message");
        auto const written = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered);

        // The dropped calls were handled before the later ones, which have been answered.
        EXPECT_FALSE(result(message_view, "wrong", "message").has_value());
        EXPECT_FALSE(result(scheme_view, "wrong", "scheme").has_value());
        // Had the fetch been rejected, the page would have repeated the call as a message, so that
        // route is checked for this page as well.
        EXPECT_FALSE(result(scheme_view, "wrong", "message").has_value());
        EXPECT_NE(written.find(BRIDGE_KEY_MISMATCH_MESSAGE), std::string::npos) << written;
        // The mismatch is reported without quoting either key, so neither the expected nor the
        // received one ends up in the error output.
        EXPECT_EQ(written.find(KEY), std::string::npos);
        EXPECT_EQ(written.find(WRONG_KEY), std::string::npos);
    }

} // namespace
} // namespace Brevon
