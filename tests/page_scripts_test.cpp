#include "app/glib_ptr.h"
#include "app/json.h"
#include "app/main_thread.h"
#include "app/page_script_text.h"
#include "tests/test_support.h"
#include "window/page_scripts.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

using namespace Brevon;

// Not a real key: a real one must never show up in test output.
constexpr std::string_view TEST_KEY = "rC2B>]qGxyW-N.Ij6%iT";
// The test pages are loaded from a string, so this base URI is what gives them their origin; it
// makes "ipc" requests cross-origin, which the scheme answers must allow for.
constexpr std::string_view HOSTED_BASE_URI = "https://chat.brevon.ai/";
// Compared with the first argument of console.warn as a whole string, so a change of wording in
// the script has to be made here too.
constexpr std::string_view CUSTOM_PROTOCOL_FAILED_WARNING
    = "IPC custom protocol failed, Native will now use the postMessage interface instead";

// The exact text expected when a callback id is run that is not registered, or is registered no
// longer.
std::string missing_callback_warning(uint64_t id)
{
    return "[Brevon] Couldn't find callback id " + std::to_string(id)
        + ". This can happen when the page was reloaded while the desktop side was still working on a call.";
}

// The hosted page stand-in: it records console warnings and the mousedown events a listener of its own sees, and
// carries the drag-region cases.
constexpr std::string_view TEST_PAGE = R"(<!DOCTYPE html>
<html><head><script>
window.testWarnings = [];
const originalWarn = console.warn;
console.warn = (...args) => { window.testWarnings.push(args.map(String)); originalWarn.apply(console, args); };
</script></head>
<body>
<div id="plain" data-native-drag-region><span id="plain-child">child</span></div>
<div id="true-mark" data-native-drag-region="true"></div>
<div data-native-drag-region="deep">
  <div><span id="deep-descendant">deep</span></div>
  <button><span id="in-button">button</span></button>
  <button id="marked-button" data-native-drag-region></button>
  <div data-native-drag-region="false"><span id="opted-out">no</span></div>
  <div role="button"><span id="in-role-button">role</span></div>
  <div role="presentation"><span id="in-other-role">presentation</span></div>
  <div tabindex="-1"><span id="in-tabindex-minus-one">tabindex</span></div>
  <div tabindex="0"><span id="in-tabindex-zero">tabindex</span></div>
  <div contenteditable="false"><span id="in-not-editable">text</span></div>
  <div contenteditable=""><span id="in-editable">text</span></div>
  <div data-native-drag-region="other"><span id="in-other-mark">other</span></div>
</div>
<p id="outside">outside</p>
<iframe id="frame" srcdoc="<p>inner</p>"></iframe>
<script>
window.laterMousedowns = [];
document.addEventListener('mousedown', (event) => window.laterMousedowns.push(event.target.id));
</script>
</body></html>)";

// What the page hands back: the engine does not keep the key order of objects, so these compare as sets of members.
using PageValue = nlohmann::json;

// One request as the scheme handler saw it, copied out of the WebKit object so that a test can
// still inspect it after the request has been finished.
struct SchemeRequest {
    std::string uri;
    std::string method;
    std::map<std::string, std::string> headers; // Names lower-cased.
    std::string body;
};

// A successful scheme reply. The HTTP status is 200 in both cases; "ok" or "error" in
// native_response decides whether the page's promise resolves or rejects.
struct SchemeAnswer {
    std::string native_response;
    std::string content_type;
    std::string body;
};

// What the "ipc" scheme does with a request: fail it (nullopt) or answer it.
using SchemeBehaviour = std::function<std::optional<SchemeAnswer>(const SchemeRequest&)>;

// The result slot of one evaluate() call. Its address is handed to the asynchronous completion, so
// it must stay in place until is_done is set, even when the wait for it has given up.
struct PendingEvaluation {
    bool is_done { false };
    // Holds JSON text on success, with "null" standing for undefined as well. It stays empty when
    // the script failed, and then error holds the message.
    std::string json;
    std::string error;
};

// The order of use is create_view(), load(), then evaluate(). m_scheme_behaviour is read at each
// request, so it has to be set before the page makes the call it should answer.
class PageScriptsTest : public testing::Test {
protected:
    // Takes things down in the reverse order of their dependencies: running evaluations first,
    // then the signal handlers, the view, the manager and the context. The callbacks carry
    // pointers into this fixture, so one that fired after its destruction would write to freed
    // memory.
    void TearDown() override
    {
        // A test that stopped before the view was made has no evaluations or view signals to wind
        // down.
        if (m_view) {
            // An evaluation whose wait gave up may still be running. Cancelling makes it complete
            // with an error; for one that has already finished it changes nothing.
            for (auto& cancellable : m_cancellables)
                g_cancellable_cancel(cancellable.get());
            // The completions write into m_evaluations, so they must have run before that deque is
            // destroyed. With no evaluations the condition holds at once.
            EXPECT_TRUE(Brevon::Test::wait_until([&] {
                return std::ranges::all_of(m_evaluations, [](auto const& evaluation) { return evaluation.is_done; });
            }));
            // The handlers were connected with this fixture as their data, so they can be removed
            // by that pointer without keeping handler ids.
            g_signal_handlers_disconnect_by_data(m_manager.get(), this);
            g_signal_handlers_disconnect_by_data(m_view.get(), this);
            // GObject sets this local to null when the view is disposed, which shows whether the
            // last reference is really gone.
            GObject* weak_view = G_OBJECT(m_view.get());
            g_object_add_weak_pointer(weak_view, reinterpret_cast<gpointer*>(&weak_view));
            // This gives up the fixture's own reference. WebKit may hold others for a moment,
            // hence the wait that follows.
            m_view.reset();
            EXPECT_TRUE(Brevon::Test::wait_until([&] { return weak_view == nullptr; }))
                << "the web view outlived the test";
            // The weak pointer is the address of a local variable. If the view is still alive,
            // GObject would later write to that dead stack slot unless it is unregistered here.
            if (weak_view)
                g_object_remove_weak_pointer(weak_view, reinterpret_cast<gpointer*>(&weak_view));
        }
        m_manager.reset();
        m_context.reset();
    }

    // The common starting point: both optional features are off and the key is TEST_KEY, which
    // tests then look for in request headers and messages. Tests that need a feature change one
    // field of the returned copy.
    static PageScriptInputs default_inputs()
    {
        return PageScriptInputs {
            .window_label = "main",
            .webview_label = "main",
            .bridge_script = make_bridge_script(std::string(TEST_KEY)),
            .freeze_prototype = false,
            .use_https_scheme = false,
            .zoom_hotkeys_enabled = false,
            .family_scripts = { path_family_script(), event_family_script(), drag_region_script() },
        };
    }

    // Makes a web view on a fresh ephemeral context, with the scripts at document start in the top frame only, the
    // "ipc" message handler and the "ipc" scheme.
    void create_view(const std::vector<std::string>& scripts)
    {
        BREVON_ASSERT_MAIN_THREAD();
        // An ephemeral context keeps its website data in memory, so nothing stored by one test is
        // found by the next.
        m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
        // The page has an https origin, and a request from it to a scheme not marked secure would
        // be blocked as mixed content before reaching the handler.
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(m_context.get()), "ipc");
        // The context keeps the raw fixture pointer with no destroy notification, so the fixture
        // has to outlive the scheme registration.
        webkit_web_context_register_uri_scheme(
            m_context.get(), "ipc",
            [](WebKitURISchemeRequest* request, gpointer data) {
                static_cast<PageScriptsTest*>(data)->answer_scheme_request(request);
            },
            this, nullptr);

        m_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        // Connected before the handler name is registered, so that no message can arrive without a
        // listener. The swapped form puts the fixture first and also makes it the data that
        // TearDown() disconnects by.
        g_signal_connect_swapped(m_manager.get(), "script-message-received::ipc",
            G_CALLBACK(+[](PageScriptsTest* self, WebKitJavascriptResult* result, WebKitUserContentManager*) {
                // The text is stored unparsed, because one test compares messages character by
                // character; message() parses it for the others.
                GUniquePtr<char> text { jsc_value_to_string(webkit_javascript_result_get_js_value(result)) };
                self->m_messages.emplace_back(text.get());
            }),
            this);
        // The name must equal the signal detail used above, or the messages would be emitted
        // without reaching the lambda.
        ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(m_manager.get(), "ipc"));
        // Scripts are added in the order given, and that order matters: a later one may define
        // properties on an object an earlier one created.
        for (auto const& source : scripts) {
            // The two null lists mean no URL is allowed or blocked specially, so the scripts are
            // injected again after a navigation to another origin.
            auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(m_manager.get(), script);
            // The manager keeps its own reference to the script, so the one from
            // webkit_user_script_new() is given back here.
            webkit_user_script_unref(script);
        }

        // Context and content manager are construct-only properties and cannot be set on an
        // existing view. A web view is a GTK widget and begins with a floating reference, unlike
        // the objects adopted above.
        m_view = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_manager.get(), nullptr)));
        g_signal_connect_swapped(m_view.get(), "load-changed",
            G_CALLBACK(+[](PageScriptsTest* self, WebKitLoadEvent event, WebKitWebView*) {
                // WebKit reports this state for a failed load as well, so the counter says that a
                // load ended, not that it succeeded.
                if (event == WEBKIT_LOAD_FINISHED)
                    ++self->m_finished_loads;
            }),
            this);
    }

    // Builds the scripts as the application would and injects them in the order returned.
    void create_view_with_page_scripts(const PageScriptInputs& inputs)
    {
        std::vector<std::string> sources;
        for (auto const& script : build_page_scripts(inputs)) {
            // create_view() injects into the top frame whatever this flag says, so a script meant
            // for all frames would be tested under the wrong conditions; the check catches that.
            EXPECT_TRUE(script.top_frame_only);
            sources.push_back(script.source);
        }
        create_view(sources);
    }

    // Waits for the count of finished loads to pass its earlier value. Unlike a flag, this needs
    // no reset, so one test can load several pages into the same view.
    void load(std::string_view html, std::string_view base_uri = HOSTED_BASE_URI)
    {
        auto loads = m_finished_loads;
        webkit_web_view_load_html(m_view.get(), std::string(html).c_str(), std::string(base_uri).c_str());
        ASSERT_TRUE(Brevon::Test::wait_until([&] { return m_finished_loads > loads; }));
    }

    // Runs the body of an async function in the page and gives its result as JSON (promises are awaited).
    PageValue evaluate(const std::string& body)
    {
        // A deque does not move its elements when one is added at the end, so this reference and
        // the pointer passed below stay valid while later evaluations are added.
        auto& evaluation = m_evaluations.emplace_back();
        auto& cancellable = m_cancellables.emplace_back(GObjectPtr<GCancellable>::adopt(g_cancellable_new()));
        // The body is run as an async function, so tests may use return and await in it, and a
        // returned promise is awaited. The null world name selects the page's own world, where the
        // names defined by the scripts are visible.
        webkit_web_view_call_async_javascript_function(
            m_view.get(), body.c_str(), -1, nullptr, nullptr, "resource:///test/page_scripts_test.js",
            cancellable.get(),
            [](GObject* object, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<PendingEvaluation*>(data);
                GUniqueOutPtr<GError> error;
                auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(object), result, &error.out_ptr()));
                // No value means the script threw, its promise was rejected or the call was
                // cancelled. This is how a throw in a test's JavaScript becomes a test failure.
                if (!value) {
                    pending->error = error ? error->message : "no result";
                } else if (jsc_value_is_undefined(value.get())) {
                    // undefined has no JSON form. Mapping it to null lets a body without a return
                    // statement pass the parse below.
                    pending->json = "null";
                } else {
                    GUniquePtr<char> json { jsc_value_to_json(value.get(), 0) };
                    pending->json = json ? json.get() : "null";
                }
                pending->is_done = true;
            },
            &evaluation);
        // The checks here are EXPECT and not ASSERT because the function returns a value, and an
        // ASSERT can only leave a void function.
        EXPECT_TRUE(Brevon::Test::wait_until([&] { return evaluation.is_done; })) << "script did not finish: " << body;
        EXPECT_EQ(evaluation.error, "") << body;
        // Parsing without exceptions turns the empty text of a failed evaluation into a discarded
        // value, which the next check reports instead of aborting the test.
        auto value = PageValue::parse(evaluation.json, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << evaluation.json;
        return value;
    }

    // The double negation gives a real boolean, so a truthy string or object also compares equal
    // to true.
    bool evaluates_true(const std::string& expression) { return evaluate("return !!(" + expression + ");") == true; }

    // Posted fallback messages, parsed.
    Json message(size_t index)
    {
        // at() throws for an index that has not arrived, so tests wait for enough messages first.
        // Json keeps the order of members, unlike PageValue, and one test relies on that.
        auto json = parse_json(m_messages.at(index));
        EXPECT_TRUE(json.has_value()) << m_messages.at(index);
        return json.value_or(Json());
    }

    // The count covers the whole test, not the messages since the last wait: to read message(n),
    // wait for n + 1.
    bool wait_for_messages(size_t count)
    {
        return Brevon::Test::wait_until([&] { return m_messages.size() >= count; });
    }

    // Records the request, asks m_scheme_behaviour for a verdict and finishes the request on both
    // paths. A request left unfinished would keep the page's fetch pending.
    void answer_scheme_request(WebKitURISchemeRequest* request)
    {
        SchemeRequest seen { .uri = webkit_uri_scheme_request_get_uri(request),
            .method = webkit_uri_scheme_request_get_http_method(request),
            .headers = {},
            .body = {} };
        soup_message_headers_foreach(
            webkit_uri_scheme_request_get_http_headers(request),
            [](const char* name, const char* value, gpointer data) {
                // Header names are case-insensitive, so they are lower-cased to give tests one
                // spelling to look up. If a name came twice, the later value would replace the
                // earlier one.
                GUniquePtr<char> lower { g_ascii_strdown(name, -1) };
                (*static_cast<std::map<std::string, std::string>*>(data))[lower.get()] = value;
            },
            &seen.headers);
        // A request without a body gives null here. Otherwise the stream belongs to the caller,
        // hence adopt.
        if (auto* body = webkit_uri_scheme_request_get_http_body(request)) {
            auto stream = GObjectPtr<GInputStream>::adopt(body);
            char buffer[4096];
            gsize read = 0;
            // Each call fills the buffer unless the stream ends, and a read of zero bytes ends the
            // loop. A body of 100011 bytes takes 24 full reads of 4096, one of 1707 and an empty
            // one. Appending by length keeps zero bytes.
            while (g_input_stream_read_all(stream.get(), buffer, sizeof buffer, &read, nullptr, nullptr) && read > 0)
                seen.body.append(buffer, read);
        }
        // Stored before the answer goes out, so a test that continues because of the answer
        // already finds the request here.
        m_requests.push_back(seen);

        // Calling an empty std::function would throw, so a test that sets no behaviour gets every
        // request refused.
        auto answer = m_scheme_behaviour ? m_scheme_behaviour(seen) : std::nullopt;
        if (!answer) {
            // The error makes the page's fetch fail, which is what sends the call over to the
            // message handler.
            GUniquePtr<GError> error { g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "refused by the test") };
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        // g_bytes_new() copies the body. The stream may be read after this function has returned
        // and the answer is gone.
        GUniquePtr<GBytes> bytes { g_bytes_new(answer->body.data(), answer->body.size()) };
        auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer->body.size())));
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        // Not freed here: the response takes ownership of the headers when they are set on it.
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The page's origin differs from the scheme's, so without this header its script could not
        // read the answer.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        // Scripts may read just a few basic headers of a cross-origin answer. Native-Response has
        // to be exposed by name, or the page could not tell success from error.
        soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Native-Response");
        soup_message_headers_append(headers, "Native-Response", answer->native_response.c_str());
        soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_manager;
    GObjectPtr<WebKitWebView> m_view;
    // Grows with each load that ends; load() compares it with an earlier value.
    int m_finished_loads { 0 };
    // A deque and not a vector, because running evaluations hold pointers to the elements.
    std::deque<PendingEvaluation> m_evaluations;
    // One for each evaluation, kept after it completes so that TearDown() can cancel whatever is
    // still running.
    std::deque<GObjectPtr<GCancellable>> m_cancellables;
    // Raw message texts in the order they arrived.
    std::vector<std::string> m_messages;
    // Holds refused requests too, so its size tells how many calls tried the scheme at all.
    std::vector<SchemeRequest> m_requests;
    // Left empty, it means that the scheme fails each request.
    SchemeBehaviour m_scheme_behaviour;
};

TEST_F(PageScriptsTest, PageSeesTheContractNamesReadOnly)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);

    // Assigning to a read-only property is ignored in sloppy mode and throws in strict mode. The
    // catch covers both, and reading the value back is what decides.
    EXPECT_EQ(evaluate("try { window.isNative = false; } catch (error) {} return window.isNative;"), true);
    // Object.keys() lists enumerable names, so the other members of the bridge object must be
    // hidden from it.
    EXPECT_EQ(evaluate("return Object.keys(window.__NATIVE_INTERNALS__);"), PageValue::parse(R"(["plugins"])"));
    EXPECT_EQ(evaluate("return window.__NATIVE_INTERNALS__.metadata;"),
        PageValue::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
    // Here the object behind the read-only name is attacked through its member: the pattern must
    // keep its value too.
    EXPECT_EQ(evaluate(R"(
        const pattern = window.__NATIVE_INTERNALS__.__NATIVE_PATTERN__;
        try { pattern.pattern = 'isolation'; } catch (error) {}
        return pattern.pattern;)"),
        "brownfield");
    EXPECT_EQ(evaluate("return window.__NATIVE_INTERNALS__.plugins.path;"),
        PageValue::parse(R"({"sep":"/","delimiter":":"})"));

    // Every name of the contract: present, read-only, hidden from enumeration, not redefinable.
    auto descriptors = evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        const names = [
            [window, 'ipc'], [window, 'isNative'], [window, '__NATIVE_INTERNALS__'],
            [internals, 'postMessage'], [internals, 'metadata'], [internals, '__NATIVE_PATTERN__'], [internals, 'ipc'],
            [internals, 'convertFileSrc'], [internals, 'transformCallback'], [internals, 'unregisterCallback'],
            [internals, 'runCallback'], [internals, 'callbacks'], [internals, 'invoke'],
            [window, '__internal_unstable_listeners_function_id__'], [internals.plugins, 'path'],
            [window, '__NATIVE_EVENT_PLUGIN_INTERNALS__'],
        ];
        const result = {};
        for (const [object, name] of names) {
            const descriptor = Object.getOwnPropertyDescriptor(object, name);
            result[name] = descriptor === undefined ? 'missing'
                : [descriptor.writable, descriptor.enumerable, descriptor.configurable, 'value' in descriptor];
        }
        return result;)");
    ASSERT_TRUE(descriptors.is_object());
    // The list has 16 pairs, but results are stored by name, which leaves 15 keys. A missing
    // property still counts as a key; it fails the comparison below with the text 'missing'.
    EXPECT_EQ(descriptors.size(), 15u); // "ipc" names two properties.
    for (auto const& [name, descriptor] : descriptors.items())
        EXPECT_EQ(descriptor, PageValue::parse("[false,false,false,true]")) << name;

    // A read-only property can still hold an object whose members can be changed, so freezing is
    // checked separately from the descriptors.
    EXPECT_EQ(evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        return [Object.isFrozen(window.ipc), Object.isFrozen(internals.ipc),
                Object.isFrozen(internals.__NATIVE_PATTERN__), internals.callbacks instanceof Map,
                typeof window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener];)"),
        PageValue::parse(R"([true,true,true,true,"function"])"));
    // The whole path is percent-encoded, slashes included, so it becomes one URL segment: "/"
    // turns into %2F, a space into %20 and "?" into %3F. The second argument replaces the default
    // "asset" scheme.
    EXPECT_EQ(evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        return [internals.convertFileSrc('/home/a b/c?.txt'), internals.convertFileSrc('plugin:x|y', 'ipc')];)"),
        PageValue::parse(R"(["asset://localhost/%2Fhome%2Fa%20b%2Fc%3F.txt","ipc://localhost/plugin%3Ax%7Cy"])"));
}

TEST_F(PageScriptsTest, SubFramesGetNoneOfTheScripts)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // The names must be missing from a finished document. Checking earlier could pass merely
    // because the frame had not been set up yet.
    ASSERT_TRUE(Brevon::Test::wait_until(
        [&] { return evaluates_true("document.getElementById('frame').contentDocument.readyState === 'complete'"); }));
    // A srcdoc frame shares its parent's origin, which is what lets the page look into its window.
    // The in operator would also find inherited names.
    EXPECT_EQ(evaluate(R"(
        const frame = document.getElementById('frame').contentWindow;
        return ['__NATIVE_INTERNALS__', 'ipc', 'isNative', '__NATIVE_EVENT_PLUGIN_INTERNALS__'].map((name) => name in frame);)"),
        PageValue::parse("[false,false,false,false]"));
}

TEST_F(PageScriptsTest, AnotherOriginGetsFreshNamesAfterNavigation)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // Leaves one registered callback and one global behind, so that anything surviving the
    // navigation would show.
    evaluate("window.__NATIVE_INTERNALS__.transformCallback(() => {}); window.leftOver = true;");
    load("<p>elsewhere</p>", "https://other.example/");
    // An empty callback map shows that the scripts ran afresh for the new document, and the label
    // shows that the same inputs were used again.
    EXPECT_EQ(evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        return [location.origin, window.isNative, 'leftOver' in window, internals.callbacks.size,
                typeof internals.invoke, internals.metadata.currentWindow.label];)"),
        PageValue::parse(R"(["https://other.example",true,false,0,"function","main"])"));
}

// Neither the window nor the bridge object may hold the key where a page script could read it.
TEST_F(PageScriptsTest, BridgeKeyIsNotReachableFromGlobals)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // getOwnPropertyNames() also lists non-enumerable names, which matters because the bridge
    // hides most of its own. The catch skips properties whose getters throw.
    auto values = evaluate(R"(
        const strings = [];
        const collect = (object) => {
            for (const name of Object.getOwnPropertyNames(object)) {
                try {
                    const value = object[name];
                    if (typeof value === 'string') strings.push(value);
                } catch (error) {}
            }
        };
        collect(window);
        collect(window.__NATIVE_INTERNALS__);
        collect(window.__NATIVE_INTERNALS__.metadata);
        return strings;)");
    ASSERT_TRUE(values.is_array());
    // Reduced to a bool before the check, because a failing comparison of the values themselves
    // would print the key.
    bool found = std::ranges::any_of(values, [](auto const& value) { return value == TEST_KEY; });
    EXPECT_FALSE(found);
}

TEST_F(PageScriptsTest, CallbacksRunOnceOrUntilUnregistered)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // A callback registered with true as second argument is dropped after its first run: 'x'
    // arrives and 'y' does not. The other one receives 'a' and 'b' and is dropped by hand before
    // 'c'.
    auto result = evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        const seen = [];
        const id = internals.transformCallback((data) => seen.push(data));
        internals.runCallback(id, 'a');
        internals.runCallback(id, 'b');
        const onceId = internals.transformCallback((data) => seen.push('once ' + data), true);
        internals.runCallback(onceId, 'x');
        const onceKept = internals.callbacks.has(onceId);
        internals.runCallback(onceId, 'y');
        internals.unregisterCallback(id);
        internals.runCallback(id, 'c');
        const inRange = [id, onceId].every((value) => Number.isInteger(value) && value >= 0 && value <= 4294967295);
        return { seen, onceKept, inRange, id, onceId, warnings: window.testWarnings };)");
    EXPECT_EQ(result["seen"], PageValue::parse(R"(["a","b","once x"])"));
    EXPECT_EQ(result["onceKept"], false);
    EXPECT_EQ(result["inRange"], true);
    // The ids differ from call to call, so the expected warnings are built from the ones the page
    // returned.
    auto id = result["id"].get<uint64_t>();
    auto once_id = result["onceId"].get<uint64_t>();
    // Each warning is recorded as the list of its arguments, hence the nested arrays. The order
    // follows the script: 'y' is sent to the spent id before 'c' goes to the unregistered one.
    EXPECT_EQ(result["warnings"],
        PageValue::array({ PageValue::array({ missing_callback_warning(once_id) }),
            PageValue::array({ missing_callback_warning(id) }) }));
}

TEST_F(PageScriptsTest, CallbackIdsComeFromTheCryptoSourceAndNeverRepeatOneInUse)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // The source hands out 7, 7, 9, 9, 11, 11, ... however many values each draw asks for.
    auto result = evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        const real = Crypto.prototype.getRandomValues;
        let next = 0;
        let draws = 0;
        Crypto.prototype.getRandomValues = function (array) {
            ++draws;
            for (let i = 0; i < array.length; ++i, ++next)
                array[i] = 7 + 2 * Math.floor(next / 2);
            return array;
        };
        try {
            const ids = [0, 1, 2].map(() => internals.transformCallback(() => {}));
            ids.forEach(internals.unregisterCallback);
            return { ids, drew: draws > 0 };
        } finally {
            Crypto.prototype.getRandomValues = real;
        })");
    EXPECT_EQ(result["ids"], PageValue::parse("[7,9,11]"));
    EXPECT_EQ(result["drew"], true);
}

TEST_F(PageScriptsTest, EventDispatchReachesKnownListenersOnly)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    auto result = evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        const dispatch = window['__internal_unstable_listeners_function_id__'];
        const received = [];
        const handlerId = internals.transformCallback((event) => received.push(Object.assign({}, event)));
        window['__internal_unstable_listeners_object_id__'] = Object.create(null);
        window['__internal_unstable_listeners_object_id__']['native://move'] = Object.create(null);
        window['__internal_unstable_listeners_object_id__']['native://move'][5] = { target: { kind: 'Any' }, handlerId };
        dispatch({ event: 'native://move', payload: { x: 1, y: 2 } }, [7, 5]);
        dispatch({ event: 'native://resize', payload: null }, [5]);
        window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener('no-such-event', 5);
        window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener('native://move', 5);
        const stillRegistered = internals.callbacks.has(handlerId);
        dispatch({ event: 'native://move', payload: 3 }, [5]);
        return { received, stillRegistered, handlerId, warnings: window.testWarnings };)");
    // The handler receives the event with the listener's id added to it.
    EXPECT_EQ(result["received"], PageValue::parse(R"([{"event":"native://move","payload":{"x":1,"y":2},"id":5}])"));
    EXPECT_EQ(result["stillRegistered"], false);
    // The one warning comes from the last dispatch: the listener is still found in the table, but
    // its callback has been unregistered. The unknown listener id and event names add none.
    EXPECT_EQ(result["warnings"],
        PageValue::array({ PageValue::array({ missing_callback_warning(result["handlerId"].get<uint64_t>()) }) }));
}

// A call is tried on the custom scheme first; when that fails, it and every later call go to the message handler.
TEST_F(PageScriptsTest, FailedCustomSchemeSwitchesToTheMessageHandlerForGood)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // No behaviour is set, so the scheme refuses the call. Nothing will answer the message either,
    // so the promise is not returned, or evaluate() would wait for it in vain. The caller's
    // Native-Callback and Content-Type headers are there to collide with the bridge's own.
    evaluate(R"(
        window.__NATIVE_INTERNALS__.invoke('plugin:test|first é', {
            bytes: new Uint8Array([1, 2, 255]),
            buffer: new Uint8Array([9]).buffer,
            map: new Map([['a', 1]]),
            custom: { __NATIVE_TO_IPC_KEY__: () => 'wire form' },
        }, { headers: { 'X-Test': 'yes', 'Native-Callback': '1', 'Content-Type': 'text/plain' } });)");
    // The message is sent after the failed request, so once it is here the request has been
    // recorded too.
    ASSERT_TRUE(wait_for_messages(1));

    ASSERT_EQ(m_requests.size(), 1u);
    auto const& request = m_requests[0];
    EXPECT_EQ(request.method, "POST");
    // The command is encoded as UTF-8 and then percent-encoded: "|" becomes %7C and "é" becomes
    // %C3%A9.
    EXPECT_EQ(request.uri, "ipc://localhost/plugin%3Atest%7Cfirst%20%C3%A9");
    // The bridge's own value wins over the caller's 'text/plain', while the unrelated X-Test
    // header passes through.
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("x-test"), "yes");
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the key on failure.
    EXPECT_TRUE(request.headers.at("native-invoke-key") == TEST_KEY);
    EXPECT_EQ(request.body, R"({"bytes":[1,2,255],"buffer":[9],"map":{"a":1},"custom":"wire form"})");

    auto first = message(0);
    // Collects the member names in the order they were posted; the comparison below covers that
    // order as well as the names.
    std::vector<std::string> keys;
    for (auto const& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(
        keys, (std::vector<std::string> { "cmd", "callback", "error", "options", "payload", "__NATIVE_INVOKE_KEY__" }));
    EXPECT_EQ(first["cmd"], "plugin:test|first é");
    // The fallback carries the same pair of callback ids as the failed request, so the original
    // promise can still be settled. The caller's '1' has been overridden in the header.
    EXPECT_EQ(request.headers.at("native-callback"), std::to_string(first["callback"].get<uint64_t>()));
    EXPECT_EQ(request.headers.at("native-error"), std::to_string(first["error"].get<uint64_t>()));
    EXPECT_NE(first["callback"], first["error"]);
    // In the message the caller's headers stay as they were given, with the blocked marker added
    // after them.
    EXPECT_EQ(first["options"],
        Json::parse(
            R"({"headers":{"X-Test":"yes","Native-Callback":"1","Content-Type":"text/plain"},"customProtocolIpcBlocked":true})"));
    EXPECT_EQ(first["payload"], Json::parse(R"({"bytes":[1,2,255],"buffer":[9],"map":{"a":1},"custom":"wire form"})"));
    EXPECT_TRUE(first["__NATIVE_INVOKE_KEY__"] == TEST_KEY);

    // Just the first argument of each warning is compared; any further details are left open.
    auto warnings = evaluate("return window.testWarnings.map((args) => args[0]);");
    EXPECT_EQ(warnings, PageValue::array({ CUSTOM_PROTOCOL_FAILED_WARNING }));

    // The switch is sticky: the next call skips the scheme.
    evaluate("window.__NATIVE_INTERNALS__.invoke('second');");
    ASSERT_TRUE(wait_for_messages(2));
    // Still the single request from the first call, which shows that the second one did not try
    // the scheme.
    EXPECT_EQ(m_requests.size(), 1u);
    auto second = message(1);
    EXPECT_EQ(second["cmd"], "second");
    // A call without arguments is sent with an empty object as its payload.
    EXPECT_EQ(second["payload"], Json::object());
    EXPECT_EQ(second["options"], Json::parse(R"({"customProtocolIpcBlocked":true})"));

    // A reply by script settles the call and drops both of its callbacks.
    evaluate("window.thirdCall = window.__NATIVE_INTERNALS__.invoke('third');");
    ASSERT_TRUE(wait_for_messages(3));
    auto third = message(2);
    auto callback = std::to_string(third["callback"].get<uint64_t>());
    auto error = std::to_string(third["error"].get<uint64_t>());
    // Plays the native side by running the success callback directly. Both ids must be gone
    // afterwards, the error one included, or each settled call would leave an entry behind.
    EXPECT_EQ(evaluate("const internals = window.__NATIVE_INTERNALS__;"
                       "internals.runCallback("
                  + callback
                  + ", { done: true });"
                    "const value = await window.thirdCall;"
                    "return [value, internals.callbacks.has("
                  + callback + "), internals.callbacks.has(" + error + ")];"),
        PageValue::parse(R"([{"done":true},false,false])"));
}

TEST_F(PageScriptsTest, CustomSchemeAnswersSettleTheCall)
{
    m_scheme_behaviour = [](const SchemeRequest& request) -> std::optional<SchemeAnswer> {
        auto const& command = request.uri.substr(request.uri.rfind('/') + 1);
        // The request body is inserted as it is, so the reply parses only if the page sent valid
        // JSON: a body of {"a":[1]} comes back as {"echo":{"a":[1]}}.
        if (command == "json")
            return SchemeAnswer { "ok", "application/json", R"({"echo":)" + request.body + "}" };
        if (command == "json-with-more-types")
            return SchemeAnswer { "ok", "application/json,text/plain", "[1,2]" };
        if (command == "text-error")
            return SchemeAnswer { "error", "text/plain", "Command text-error not allowed by ACL" };
        if (command == "bytes")
            return SchemeAnswer { "ok", "application/octet-stream", request.body };
        // Claims to be JSON but cannot be parsed, which drives the fallback at the end of the
        // test.
        if (command == "unreadable")
            return SchemeAnswer { "ok", "application/json", "{not json" };
        return std::nullopt;
    };
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);

    EXPECT_EQ(evaluate("return await window.__NATIVE_INTERNALS__.invoke('json', { a: [1] });"),
        PageValue::parse(R"({"echo":{"a":[1]}})"));
    EXPECT_EQ(evaluate("return await window.__NATIVE_INTERNALS__.invoke('json-with-more-types');"),
        PageValue::parse("[1,2]"));
    // The second handler of then() turns the rejection into a value. It must be the bare text of
    // the answer, not an Error object wrapped around it.
    EXPECT_EQ(
        evaluate("return await window.__NATIVE_INTERNALS__.invoke('text-error').then(() => 'resolved', (e) => e);"),
        "Command text-error not allowed by ACL");
    // Raw bytes come back as an ArrayBuffer. The zero and 255 would show any detour through text.
    EXPECT_EQ(evaluate(R"(
        const reply = await window.__NATIVE_INTERNALS__.invoke('bytes', new Uint8Array([0, 7, 255]));
        return [reply instanceof ArrayBuffer, Array.from(new Uint8Array(reply))];)"),
        PageValue::parse("[true,[0,7,255]]"));
    // A plain array of byte values travels as those bytes, not as the text fetch() would make of it.
    EXPECT_EQ(evaluate(R"(
        const reply = await window.__NATIVE_INTERNALS__.invoke('bytes', [1, 2, 254]);
        return Array.from(new Uint8Array(reply));)"),
        PageValue::parse("[1,2,254]"));
    // Five calls so far and five requests, so none was repeated; the indexes below rely on that.
    ASSERT_EQ(m_requests.size(), 5u);
    EXPECT_EQ(m_requests[3].headers.at("content-type"), "application/octet-stream");
    // The explicit length is needed because the first byte is zero, where a plain C string would
    // end.
    EXPECT_EQ(m_requests[3].body, std::string("\x00\x07\xff", 3));
    EXPECT_EQ(m_requests[4].headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(m_requests[4].body, std::string("\x01\x02\xfe", 3));
    // As long as the scheme works, the message handler must stay unused.
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(evaluate("return window.testWarnings;"), PageValue::array());

    // An answer that cannot be read counts as a failed scheme: the call is sent again by message.
    evaluate("window.__NATIVE_INTERNALS__.invoke('unreadable');");
    ASSERT_TRUE(wait_for_messages(1));
    // The sixth request shows that the scheme was tried, and answered, before the call was sent
    // again.
    EXPECT_EQ(m_requests.size(), 6u);
    EXPECT_EQ(message(0)["cmd"], "unreadable");
    EXPECT_EQ(message(0)["options"]["customProtocolIpcBlocked"], true);
    EXPECT_EQ(evaluate("return window.testWarnings.map((args) => args[0]);"),
        PageValue::array({ CUSTOM_PROTOCOL_FAILED_WARNING }));
}

// The queue is only observable before the pattern entry exists, so the call API runs here on its own.
TEST_F(PageScriptsTest, CallsMadeBeforeTheEntryExistsAreDeliveredInOrder)
{
    // The replacement values carry their own quotes because they are put into JavaScript source,
    // where they have to form string literals.
    auto call_api = fill_template(page_script_text("call_api.js"),
        { { "__TEMPLATE_os_name__", "\"linux\"" }, { "__TEMPLATE_protocol_scheme__", "\"http\"" } });
    // The first script supplies the bare object that the call API defines its functions on, so it
    // has to come first. No ipc entry exists yet, which leaves calls with nowhere to go.
    create_view({ "Object.defineProperty(window, '__NATIVE_INTERNALS__', { value: {} });", call_api });
    load("<p>queue</p>");
    // Both calls are made before there is an entry. After 120 ms nothing may have been delivered;
    // the throw would surface as an evaluation error. Then the entry is defined, and it answers
    // each message itself by running the message's callback.
    evaluate(R"(
        const internals = window.__NATIVE_INTERNALS__;
        window.delivered = [];
        window.results = [];
        internals.invoke('first').then((value) => window.results.push(value));
        internals.invoke('second', { n: 2 }).then((value) => window.results.push(value));
        // Let a few polls pass without an entry.
        await new Promise((resolve) => setTimeout(resolve, 120));
        if (window.delivered.length !== 0) throw new Error('delivered without an entry');
        Object.defineProperty(internals, 'ipc', { value: (message) => {
            window.delivered.push(message);
            internals.runCallback(message.callback, 'done ' + message.cmd);
        } });)");
    // The queue is emptied by a later poll and not by defining the entry, so the results have to
    // be waited for.
    ASSERT_TRUE(Brevon::Test::wait_until([&] { return evaluates_true("window.results.length === 2"); }));
    // Order and payloads must match the calls, and a callback map of size 0 shows that both pairs
    // of ids were dropped on settling.
    EXPECT_EQ(evaluate(R"(
        return [window.delivered.map((message) => [message.cmd, message.payload]), window.results,
                window.__NATIVE_INTERNALS__.callbacks.size];)"),
        PageValue::parse(R"([[["first",{}],["second",{"n":2}]],["done first","done second"],0])"));
}

// One synthetic press: an element id from TEST_PAGE, the mouse button (0 is the main one) and the
// click count that the event carries in detail.
struct DragCase {
    const char* target;
    int button;
    int detail;
    const char* command; // Null when the press is not a drag-region press.
};

// Presses go to the page's elements; the commands they make arrive by message, each case closed by a marker call.
TEST_F(PageScriptsTest, DragRegionsFollowTheirMarks)
{
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // The first call fails over to the message handler; every later call goes there directly and in order.
    evaluate("window.__NATIVE_INTERNALS__.invoke('warm-up');");
    ASSERT_TRUE(wait_for_messages(1));

    constexpr const char* START = "plugin:window|start_dragging";
    constexpr const char* TOGGLE = "plugin:window|internal_toggle_maximize";
    // A bare or "true" mark covers presses on the element itself, not on its children, while
    // "deep" covers descendants too. Buttons, role="button", tabindex="0", editable content and a
    // "false" mark cut a descendant off, but a mark on the button itself still counts. An unknown
    // mark such as "other" is passed over in favour of the "deep" one around it. Just the main
    // button counts, with click count 1 to drag and 2 to toggle.
    const DragCase cases[] = {
        { "plain", 0, 1, START },
        { "plain", 0, 2, TOGGLE },
        { "plain", 2, 1, nullptr },
        { "plain", 1, 1, nullptr },
        { "plain", 0, 3, nullptr },
        { "plain", 0, 0, nullptr },
        { "plain-child", 0, 1, nullptr },
        { "true-mark", 0, 1, START },
        { "deep-descendant", 0, 1, START },
        { "deep-descendant", 0, 2, TOGGLE },
        { "in-button", 0, 1, nullptr },
        { "marked-button", 0, 1, START },
        { "opted-out", 0, 1, nullptr },
        { "in-role-button", 0, 1, nullptr },
        { "in-other-role", 0, 1, START },
        { "in-tabindex-minus-one", 0, 1, START },
        { "in-tabindex-zero", 0, 1, nullptr },
        { "in-not-editable", 0, 1, START },
        { "in-editable", 0, 1, nullptr },
        { "in-other-mark", 0, 1, START },
        { "outside", 0, 1, nullptr },
    };
    for (auto const& drag_case : cases) {
        SCOPED_TRACE(std::string(drag_case.target) + " button " + std::to_string(drag_case.button) + " detail "
            + std::to_string(drag_case.detail));
        // Marks where this case's messages begin, since m_messages keeps those of earlier cases.
        auto before = m_messages.size();
        // dispatchEvent() returns false when a listener prevented the default, which requires a
        // cancelable event. The press must bubble to reach listeners on the document. The marker
        // call is made last, so whatever the press sent arrives ahead of it.
        auto observed = evaluate("window.laterMousedowns = [];"
                                 "const event = new MouseEvent('mousedown', { button: "
            + std::to_string(drag_case.button) + ", detail: " + std::to_string(drag_case.detail)
            + ", bubbles: true, composed: true, cancelable: true });"
              "const element = document.getElementById('"
            + drag_case.target
            + "');"
              "const notPrevented = element.dispatchEvent(event);"
              // The release of the press: only another platform's maximise toggle would listen for it.
              "element.dispatchEvent(new MouseEvent('mouseup', { button: "
            + std::to_string(drag_case.button) + ", detail: " + std::to_string(drag_case.detail)
            + ", bubbles: true, composed: true, cancelable: true }));"
              "window.__NATIVE_INTERNALS__.invoke('marker');"
              "return [!notPrevented, window.laterMousedowns.length];");
        // The size check is needed because the last message of the previous case is a marker as
        // well and would satisfy the second half at once.
        ASSERT_TRUE(Brevon::Test::wait_until([&] {
            return m_messages.size() > before && parse_json(m_messages.back()).value_or(Json())["cmd"] == "marker";
        }));
        std::vector<std::string> commands;
        // Stops one short to leave out the marker. With before at 1 and three messages in total,
        // just index 1 is read.
        for (auto index = before; index + 1 < m_messages.size(); ++index)
            commands.push_back(message(index)["cmd"]);
        bool is_drag = drag_case.command != nullptr;
        // Compares the whole list, so a second command from the release or a doubled press would
        // fail as well.
        EXPECT_EQ(commands, is_drag ? std::vector<std::string> { drag_case.command } : std::vector<std::string> {});
        // A consumed press has its default prevented and never reaches the page's own document listener.
        EXPECT_EQ(observed, PageValue::array({ is_drag, is_drag ? 0 : 1 }));
        if (is_drag) {
            EXPECT_EQ(message(before)["payload"], Json::object());
        }
    }
}

TEST_F(PageScriptsTest, ZoomKeysStepAndClampTheLevel)
{
    auto inputs = default_inputs();
    inputs.zoom_hotkeys_enabled = true;
    create_view_with_page_scripts(inputs);
    load(TEST_PAGE);
    // Uses up the failing scheme attempt, so the zoom commands that follow are all posted in
    // order. It also takes index 0 of the messages.
    evaluate("window.__NATIVE_INTERNALS__.invoke('warm-up');");
    ASSERT_TRUE(wait_for_messages(1));

    // The first six keys give four levels, because 'x' and the '=' without Ctrl send nothing. Ten
    // steps down reach the lower limit, the two Ctrl wheel turns go up one step and back down, and
    // sixty steps up run into the upper limit.
    evaluate(R"(
        const key = (key, ctrlKey = true) => window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey }));
        const wheel = (deltaY, ctrlKey = true) =>
            window.dispatchEvent(new WheelEvent('mousewheel', { deltaY, ctrlKey, cancelable: true }));
        key('='); key('+'); key('-'); key('x'); key('=', false); key('0');
        for (let i = 0; i < 10; ++i) key('-');
        window.wheelsNotPrevented = [wheel(-1), wheel(1, false), wheel(1)];
        for (let i = 0; i < 60; ++i) key('=');
        window.__NATIVE_INTERNALS__.invoke('marker');)");
    // A zooming wheel turn must not also scroll the page.
    EXPECT_EQ(evaluate("return window.wheelsNotPrevented;"), PageValue::parse("[false,true,false]"));
    ASSERT_TRUE(
        Brevon::Test::wait_until([&] { return parse_json(m_messages.back()).value_or(Json())["cmd"] == "marker"; }));

    std::vector<double> levels;
    // Starts after the warm-up and stops before the marker, leaving just the zoom commands.
    for (size_t index = 1; index + 1 < m_messages.size(); ++index) {
        auto posted = message(index);
        EXPECT_EQ(posted["cmd"], "plugin:webview|set_webview_zoom");
        levels.push_back(posted["payload"]["value"].get<double>());
    }
    // Starting from 1: '=' gives 1.2, '+' gives 1.4, '-' gives 1.2 and '0' returns to 1.
    std::vector<double> expected { 1.2, 1.4, 1.2, 1 };
    // Steps down from 1 give 0.8, 0.6, 0.4 and 0.2; the remaining six stay at 0.2, because a key
    // press at the limit still posts a level.
    for (int i = 0; i < 10; ++i)
        expected.push_back(std::max(1 - 0.2 * (i + 1), 0.2));
    expected.push_back(0.4);
    expected.push_back(0.2);
    // That makes 16 listed levels and 60 from the last loop, 76 in all.
    ASSERT_EQ(levels.size(), expected.size() + 60);
    // The levels come from repeated steps of 0.2, which has no exact binary form, so small
    // rounding differences are allowed.
    for (size_t index = 0; index < expected.size(); ++index)
        EXPECT_NEAR(levels[index], expected[index], 1e-9) << index;
    // From 0.2 the limit of 10 is 49 steps away, so the last of the 60 presses are well inside the
    // clamped range.
    EXPECT_DOUBLE_EQ(levels.back(), 10);
}

// Payloads of every kind go out exactly as the payload encoder writes them, on both transports, whether the transport
// writes them itself (plain data) or leaves them to the encoder; no getter runs twice. The page keeps the encoder's
// own text to compare against.
TEST_F(PageScriptsTest, PayloadsGoOutAsThePayloadEncoderWritesThem)
{
    // The scheme answers each call until the command "fail" arrives. That one refusal switches the
    // same page to the message handler, so both transports can be tested with the same cases.
    m_scheme_behaviour = [](const SchemeRequest& request) -> std::optional<SchemeAnswer> {
        if (request.uri.ends_with("/fail"))
            return std::nullopt;
        return SchemeAnswer { "ok", "application/json", "null" };
    };
    create_view_with_page_scripts(default_inputs());
    load(TEST_PAGE);
    // The encoder's source is used as an expression and kept as window.encode. sendCase() encodes
    // the same value right after sending it, while the case's changes to the page's prototypes are
    // still in force; the finally block undoes them even after a throw. The getter count is taken
    // before that encoding, which runs the getter once more.
    auto const case_count = evaluate("window.encode = " + page_script_text("process_ipc_message.js") + R"(;
        window.getterCalls = 0;
        const withGetter = () => ({
            a: 1,
            get g() {
                ++window.getterCalls;
                return new Map([['m', 2]]);
            },
        });
        // Each case makes its value, and may change the page around the call (undone by `after`).
        window.cases = [
            { make: () => ({ text: 'x'.repeat(100000) }) },
            { make: () => ({ a: 1, b: [true, null, 'é"\\\n', -0, NaN, 1e21, undefined], c: { d: {} }, e: undefined }) },
            { make: () => Object.assign(Object.create(null), { n: 1, inner: Object.create(null) }) },
            { make: () => 'a string' },
            { make: () => 12.5 },
            { make: () => null },
            { make: () => ({}) },
            { make: () => ({ nested: { map: new Map([['k', 1]]) } }) },
            { make: () => ({ bytes: new Uint8Array([1, 2]), buffer: new Uint8Array([3]).buffer }) },
            { make: () => ({ when: new Date(0) }) },
            { make: () => ({ custom: { __NATIVE_TO_IPC_KEY__: () => 'wire form' } }) },
            { make: () => ({ list: Array.from({ length: 100 }, (_, i) => i) }) },
            { make: () => ({ boxed: new String('s'), f: () => 1, s: Symbol('s') }) },
            { make: withGetter },
            { make: () => ({ holes: [1, , 3] }),
              before: () => Object.defineProperty(Array.prototype, 1, { value: new Map([['h', 1]]), configurable: true }),
              after: () => delete Array.prototype[1] },
            { make: withGetter,
              before: () => Object.defineProperty(Object.prototype, 'value', { value: 1, configurable: true }),
              after: () => delete Object.prototype.value },
            { make: () => ({ plain: { deeper: 1 } }),
              before: () => Object.defineProperty(Object.prototype, 'toJSON', { value() { return this.plain ? new Map([['t', 1]]) : this; }, configurable: true }),
              after: () => delete Object.prototype.toJSON },
        ];
        window.expected = [];
        window.sendCase = (index) => {
            const test = window.cases[index];
            if (test.before)
                test.before();
            try {
                const value = test.make();
                const getterCallsBefore = window.getterCalls;
                const call = window.__NATIVE_INTERNALS__.invoke('case' + index, value);
                const getterCallsBySending = window.getterCalls - getterCallsBefore;
                window.expected[index] = window.encode(value);
                return { call, getterCallsBySending };
            } finally {
                if (test.after)
                    test.after();
            }
        };
        const getterCalls = [];
        for (let index = 0; index < window.cases.length; ++index) {
            const { call, getterCallsBySending } = window.sendCase(index);
            getterCalls.push(getterCallsBySending);
            await call;
        }
        if (getterCalls.some((count, index) => count !== (window.cases[index].make === withGetter ? 1 : 0)))
            throw new Error('getter calls ' + JSON.stringify(getterCalls));
        // A value that refers to itself is refused as the encoder refuses it.
        const cyclic = {};
        cyclic.self = cyclic;
        const refusal = await window.__NATIVE_INTERNALS__.invoke('cyclic', cyclic).then(() => 'sent', (error) => error.name);
        if (refusal !== 'TypeError')
            throw new Error('a cyclic value was ' + refusal);
        return window.cases.length;)");
    // A throw in the script leaves no number here, and the loops below depend on the count.
    ASSERT_TRUE(case_count.is_number_unsigned());
    auto const count = case_count.get<size_t>();
    // One request for each case. The cyclic value must have been refused before a request was
    // made, or there would be one more.
    ASSERT_EQ(m_requests.size(), count);
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE("case " + std::to_string(index));
        // The encoder returns the text together with the content type it calls for, and the
        // request has to match both.
        auto const expected = evaluate("return window.expected[" + std::to_string(index) + "];");
        EXPECT_EQ(m_requests[index].uri, "ipc://localhost/case" + std::to_string(index));
        EXPECT_EQ(m_requests[index].headers.at("content-type"), expected["contentType"].get<std::string>());
        EXPECT_EQ(m_requests[index].body, expected["data"].get<std::string>());
    }

    // The message handler: the whole message, wrapper and payload, as the encoder writes it.
    evaluate("window.__NATIVE_INTERNALS__.invoke('fail');");
    // This message takes index 0, so case n below is message n + 1.
    ASSERT_TRUE(wait_for_messages(1));
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE("message case " + std::to_string(index));
        // The call's promise is not returned, because nothing answers messages in this test.
        evaluate("window.sendCase(" + std::to_string(index) + ");");
        ASSERT_TRUE(wait_for_messages(index + 2));
        auto const sent = message(index + 1);
        // The two callback ids are new for each call, so they are taken from the message that was
        // sent. The value is made again inside the same before and after steps, so that the
        // encoder meets the same page state as the transport did.
        auto const expected = evaluate(R"(
            const test = window.cases[)" + std::to_string(index) + R"(];
            if (test.before)
                test.before();
            try {
                return window.encode({ cmd: 'case)" + std::to_string(index) + "', callback: "
            + std::to_string(sent["callback"].get<uint64_t>()) + ", error: "
            + std::to_string(sent["error"].get<uint64_t>())
            + ", options: { customProtocolIpcBlocked: true }, payload: test.make(), __NATIVE_INVOKE_KEY__: "
            + json_string_literal(TEST_KEY) + R"( }).data;
            } finally {
                if (test.after)
                    test.after();
            })");
        // Compares raw text, so the order of members and the number format count too.
        EXPECT_EQ(m_messages.at(index + 1), expected.get<std::string>());
    }
    // The caller's options are the caller's data too: a map in them is written as the encoder writes it.
    evaluate("window.__NATIVE_INTERNALS__.invoke('options', 1, { headers: new Map([['X-Map', 'yes']]) });");
    // With 17 cases there are 19 messages: the "fail" call, the cases and this one at index 18.
    ASSERT_TRUE(wait_for_messages(count + 2));
    EXPECT_EQ(message(count + 1)["options"],
        Json::parse(R"({"headers":{"X-Map":"yes"},"customProtocolIpcBlocked":true})"));
    // The "fail" call is the one addition to the case requests, so all the later calls went by
    // message.
    EXPECT_EQ(m_requests.size(), count + 1);
}

// With the prototype freeze on, page scripts cannot plant properties on every object, and the bridge still works.
TEST_F(PageScriptsTest, FrozenPrototypeLeavesTheBridgeWorking)
{
    // Answers with success, so the call has to complete over the scheme with the prototype frozen.
    m_scheme_behaviour = [](const SchemeRequest&) -> std::optional<SchemeAnswer> {
        return SchemeAnswer { "ok", "application/json", R"({"done":true})" };
    };
    auto inputs = default_inputs();
    inputs.freeze_prototype = true;
    create_view_with_page_scripts(inputs);
    load(TEST_PAGE);
    // The planting attempt is wrapped because it may be ignored or may throw, depending on strict
    // mode. Reading the property from a fresh object shows whether it took effect.
    EXPECT_EQ(evaluate(R"(
        const planted = (() => { try { Object.prototype.planted = 1; } catch (error) {} return ({}).planted; })();
        const reply = await window.__NATIVE_INTERNALS__.invoke('call', { a: 1 });
        return [Object.isFrozen(Object.prototype), planted === undefined, reply];)"),
        PageValue::parse(R"([true,true,{"done":true}])"));
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].body, R"({"a":1})");
}

} // namespace
