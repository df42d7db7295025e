/*
 * Checks how events travel from native code to pages and desktop handlers. The plain tests cover
 * the name rule, the JSON form of targets and the table that decides which listener receives which
 * emission. PageEvents runs the generated scripts in a bare JavaScriptCore context and looks at
 * the callbacks they cause. EventChannelTest swaps script evaluation for a recorder: listen and
 * emit post scripts to the GLib main loop, and take() runs that loop and hands over what was
 * recorded. A test therefore calls take() after its listen calls to discard the registration
 * scripts, and again after emitting. Desktop handlers need no take(), because they run inside
 * emit.
 */
#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "app/page_script_text.h"
#include "bridge/event_channel.h"
#include "window/page_scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <thread>

namespace Brevon {
namespace {

using Kind = EmitTarget::Kind;

// The label is left out for Any and App. Decoding an App target drops a label found in the JSON,
// so a decoded App compares equal to target(Kind::App) with its empty label.
EmitTarget target(Kind kind, std::string label = {})
{
    return EmitTarget { .kind = kind, .label = std::move(label) };
}

// The rule works on decoded characters, not on ASCII bytes: letters with umlauts, Cyrillic letters
// and an Arabic-Indic digit pass, while bytes that are not UTF-8 fail. An empty name passes too,
// so callers must not take a valid name to be a non-empty one.
TEST(EventName, FollowsTheCharacterRule)
{
    struct Case {
        std::string_view name;
        bool is_valid;
    };
    Case const cases[] = {
        { "native://resize", true },
        { "", true },
        { "Größe-änderung", true },
        { "событие", true },
        { "事件٣", true },
        { "a-b/c:d_e9", true },
        { "a b", false },
        { "a.b", false },
        { "it's", false },
        { "say\"hi\"", false },
        { "line\nbreak", false },
        { "tab\t", false },
        { "\xff\xfe", false },
    };
    for (auto const& [name, is_valid] : cases)
        EXPECT_EQ(is_valid_event_name(name), is_valid) << name;
}

// Decoding can fail in two ways with different messages: a string that breaks the character rule
// gets the rule's text, and a value that is not a string gets a type error that quotes the value.
TEST(EventName, DecodingGivesTheRuleOrTheTypeError)
{
    EXPECT_EQ(decode_event_name(Json("native://move")).value(), "native://move");
    EXPECT_EQ(decode_event_name(Json("a.b")).error().message,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_EQ(decode_event_name(Json(5)).error().message, "invalid type: integer `5`, expected a string");
}

// Each case is decoded and then written again, so the input and output texts may differ. The App
// case loses its label and the AnyLabel case, given with the label first, comes back with the kind
// first. An empty label is a real label and is written out, as the Webview case shows.
TEST(EmitTargetDecoding, ReadsEveryKindAndWritesKindBeforeLabel)
{
    struct Case {
        std::string_view json;
        EmitTarget expected;
        std::string_view written;
    };
    Case const cases[] = {
        { R"({"kind":"Any"})", target(Kind::Any), R"({"kind":"Any"})" },
        { R"({"kind":"App","label":"ignored"})", target(Kind::App), R"({"kind":"App"})" },
        { R"({"label":"x","kind":"AnyLabel"})", target(Kind::AnyLabel, "x"), R"({"kind":"AnyLabel","label":"x"})" },
        { R"({"kind":"Window","label":"main"})", target(Kind::Window, "main"), R"({"kind":"Window","label":"main"})" },
        { R"({"kind":"Webview","label":""})", target(Kind::Webview, ""), R"({"kind":"Webview","label":""})" },
        { R"({"kind":"WebviewWindow","label":"w"})", target(Kind::WebviewWindow, "w"),
            R"({"kind":"WebviewWindow","label":"w"})" },
    };
    for (auto const& [json, expected, written] : cases) {
        auto decoded = decode_emit_target(parse_json(json).value());
        // ASSERT rather than EXPECT, because the next lines dereference the result and must not
        // run when it holds an error.
        ASSERT_TRUE(decoded) << json << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, expected) << json;
        EXPECT_EQ(to_json_text(emit_target_json(*decoded)), written);
    }
}

// Covers the failures in three steps: the value is not an object, the kind is absent or unknown,
// or the label is absent or of the wrong type. Kind names are case-sensitive, so "window" is
// refused although "Window" exists. The last two cases show that a label is required once the kind
// needs one.
TEST(EmitTargetDecoding, NamesWhatIsWrong)
{
    std::pair<std::string_view, std::string_view> const cases[] = {
        { R"("Any")", "invalid type: string \"Any\", expected an object tagged by `kind`" },
        { R"(["Any"])", "invalid type: sequence, expected an object tagged by `kind`" },
        { "null", "invalid type: null, expected an object tagged by `kind`" },
        { R"({"label":"main"})", "missing field `kind`" },
        { R"({"kind":3})", "invalid type: integer `3`, expected variant identifier" },
        { R"({"kind":"window","label":"main"})",
            "unknown variant `window`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
            "`WebviewWindow`" },
        { R"({"kind":"Window"})", "missing field `label`" },
        { R"({"kind":"Webview","label":7})", "invalid type: integer `7`, expected a string" },
    };
    for (auto const& [json, message] : cases) {
        auto decoded = decode_emit_target(parse_json(json).value());
        ASSERT_FALSE(decoded) << json;
        EXPECT_EQ(decoded.error().message, message) << json;
    }
}

// Each case gives one emission and a string with one digit per listener, in the order of the list.
// For example, "1101000000" for emit_to Window x means that Any, AnyLabel x and Window x receive
// it. The WebviewWindow x listener does not, even though it has the same label.
TEST(EventMatching, FollowsTheTableForEveryListenerKind)
{
    // Listener targets, in this order: Any, AnyLabel x, App, Window x, Webview x, WebviewWindow x, and the same
    // labelled kinds for another label y.
    std::vector<EmitTarget> const listeners {
        target(Kind::Any),
        target(Kind::AnyLabel, "x"),
        target(Kind::App),
        target(Kind::Window, "x"),
        target(Kind::Webview, "x"),
        target(Kind::WebviewWindow, "x"),
        target(Kind::AnyLabel, "y"),
        target(Kind::Window, "y"),
        target(Kind::Webview, "y"),
        target(Kind::WebviewWindow, "y"),
    };
    struct Case {
        std::string_view name;
        Emission emission;
        std::string_view receives; // One mark per listener above.
    };
    // A window event is narrower than emit_to with the same label: "1001010000" leaves out
    // AnyLabel x but takes in WebviewWindow x. WebviewWindow x thus hears both the window events
    // and the web view events of x. An Any listener has a 1 in each row, even for the label z that
    // no other listener carries.
    Case const cases[] = {
        { "emit to all", Emission::to_all(), "1111111111" },
        { "emit_to Any", Emission::to(target(Kind::Any)), "1111111111" },
        { "emit_to AnyLabel x", Emission::to(target(Kind::AnyLabel, "x")), "1101110000" },
        { "emit_to App", Emission::to(target(Kind::App)), "1010000000" },
        { "emit_to Window x", Emission::to(target(Kind::Window, "x")), "1101000000" },
        { "emit_to Webview x", Emission::to(target(Kind::Webview, "x")), "1100100000" },
        { "emit_to WebviewWindow x", Emission::to(target(Kind::WebviewWindow, "x")), "1100010000" },
        { "window event of x", Emission::window_event("x"), "1001010000" },
        { "web view event of x", Emission::webview_event("x"), "1000110000" },
        { "emit_to AnyLabel z", Emission::to(target(Kind::AnyLabel, "z")), "1000000000" },
    };
    // Building the whole row before comparing makes a failure print the full pattern, so the
    // listener that differs can be found by its position.
    for (auto const& [name, emission, receives] : cases) {
        std::string seen;
        for (auto const& listener : listeners)
            seen.push_back(listener_receives(listener, emission) ? '1' : '0');
        EXPECT_EQ(seen, receives) << name;
    }
}

// Page listeners and desktop listeners draw from the same counter, so an id identifies one
// listener across both sorts. The counter is shared beyond this channel, which is why the test
// compares with a freshly drawn id and not with fixed numbers: if first is 10, the two listeners
// get 11 and 12.
TEST(EventIds, ComeFromOneIncreasingCounter)
{
    EventChannel channel([](const std::string&, std::string) { return true; });
    mark_main_thread();
    auto const first = next_event_id();
    auto const page = channel.listen("main", "e", target(Kind::Any), 1);
    auto const desktop = channel.listen_desktop("e", target(Kind::Any), [](const DesktopEvent&) {});
    EXPECT_EQ(page, first + 1);
    EXPECT_EQ(desktop, first + 2);
}

// Compares the full text, because the page must find the dispatch function under exactly this
// property name. The payload is inserted as JSON text without further quoting, and an empty id
// list still produces a call with []. The `fn &&` guard makes the script do nothing on a page
// where the function is not defined.
TEST(EventScripts, DispatchCallHasItsFixedForm)
{
    EXPECT_EQ(event_dispatch_script("native://resize", R"({"width":3,"height":4})", { 7, 12 }),
        "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: "
        "'native://resize', payload: {\"width\":3,\"height\":4}}, [7,12]) })()");
    EXPECT_EQ(event_dispatch_script("e", "null", {}),
        "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'e', "
        "payload: null}, []) })()");
}

// The page's side of events in a bare engine context: the dispatch function, the event family's script and a
// stand-in for the bridge's callback table that records each call.
class PageEvents : public testing::Test {
protected:
    void SetUp() override
    {
        run("var window = globalThis; var calls = []; var dropped = [];"
            "window.__NATIVE_INTERNALS__ = { runCallback: (id, data) => calls.push([id, JSON.stringify(data)]),"
            " unregisterCallback: (id) => dropped.push(id) };");
        run(page_script_text("event_init.js"));
        run("(function () { " + event_family_script() + " })();");
    }

    // Evaluates the source and turns any result into text. Strings come back as they are and other
    // values as JSON, so the string '55' and the number 55 both give "55". A script error gives
    // text starting with "exception: ", so expecting "undefined" also proves that nothing was
    // thrown.
    std::string run(const std::string& source)
    {
        auto value = GObjectPtr<JSCValue>::adopt(
            jsc_context_evaluate(m_context.get(), source.data(), static_cast<gssize>(source.size())));
        // The exception stays stored in the context until it is cleared. Without the clearing
        // below, the next run() would report this old error as its own.
        if (auto* exception = jsc_context_get_exception(m_context.get())) {
            std::string text = std::string("exception: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context.get());
            return text;
        }
        if (!value || jsc_value_is_undefined(value.get()))
            return "undefined";
        // The JSON conversion gives null for a value that JSON cannot express, such as a function,
        // hence the fallback text on return. Both conversions return memory that the caller must
        // free, which GUniquePtr does.
        GUniquePtr<char> text { jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                                 : jsc_value_to_json(value.get(), 0) };
        return text ? text.get() : "no JSON form";
    }

    // A new fixture object is built for each test, so listeners, recorded calls and globals do not
    // carry over from one test to another.
    GObjectPtr<JSCContext> m_context { GObjectPtr<JSCContext>::adopt(jsc_context_new()) };
};

// Delivery follows the id list in the script, not the order of registration. With { 9, 5, 4 } the
// handler 102 of listener 9 runs first, 5 is skipped because nothing is registered under it, and
// handler 101 of listener 4 runs last.
TEST_F(PageEvents, RegisteredListenersReceiveTheirIdsInOrderAndUnknownIdsAreSkipped)
{
    EXPECT_EQ(run(listener_registration_script("native://move", 4, target(Kind::Window, "main"), 101)), "undefined");
    EXPECT_EQ(run(listener_registration_script("native://move", 9, target(Kind::Any), 102)), "undefined");
    // The listener object is indexed by event name and then by listener id. The handler id stored
    // there is the key for runCallback, and it is a different number from the listener id that the
    // page receives in the event.
    EXPECT_EQ(run("JSON.stringify(window['__internal_unstable_listeners_object_id__']['native://move'][4])"),
        R"({"target":{"kind":"Window","label":"main"},"handlerId":101})");

    // Just the first of these three calls leaves a record: the second has no ids, and the third
    // names an event without listeners, which must not throw.
    run(event_dispatch_script("native://move", R"({"x":1,"y":2})", { 9, 5, 4 }));
    run(event_dispatch_script("native://move", "null", {}));
    run(event_dispatch_script("nobody-listens", "null", { 4 }));
    EXPECT_EQ(run("calls.map((call) => call.join(' ')).join('|')"),
        R"(102 {"event":"native://move","payload":{"x":1,"y":2},"id":9}|)"
        R"(101 {"event":"native://move","payload":{"x":1,"y":2},"id":4})");
}

// Joining several dispatch calls into one script must not let one failing call stop those after
// it. Handler 13 throws during the first call, so listener 2 misses that event; the second call
// still reaches handler 15 and the third reaches handler 14, giving "15,14".
TEST_F(PageEvents, AJoinedBatchGoesOnPastAListenerThatThrows)
{
    // Wraps the recorder, so a call for handler 13 throws before anything is recorded and the
    // other ids are still passed on to it.
    run("const record = window.__NATIVE_INTERNALS__.runCallback;"
        "window.__NATIVE_INTERNALS__.runCallback = (id, data) => { if (id === 13) throw new Error('listener failed');"
        " record(id, data); };");
    run(listener_registration_script("a", 1, target(Kind::Any), 13));
    run(listener_registration_script("a", 2, target(Kind::Any), 14));
    run(listener_registration_script("b", 3, target(Kind::Any), 15));
    EXPECT_EQ(run(join_dispatch_scripts({ event_dispatch_script("a", "1", { 1, 2 }),
                  event_dispatch_script("b", "2", { 3 }), event_dispatch_script("a", "3", { 2 }) })),
        "undefined");
    // The throwing listener ends the delivery of its own event only.
    EXPECT_EQ(run("calls.map((call) => call[0]).join()"), "15,14");
}

// Unregistering on the page side releases the callback but leaves the entry, so the entry's
// handlerId can still be read afterwards. An unknown name or an unknown id is ignored without an
// exception and drops nothing.
TEST_F(PageEvents, UnregisterListenerDropsTheCallbackAndKeepsTheEntry)
{
    run(listener_registration_script("e", 3, target(Kind::Any), 55));
    EXPECT_EQ(run("window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener('e', 3)"), "undefined");
    EXPECT_EQ(run("window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener('none', 3)"), "undefined");
    EXPECT_EQ(run("window.__NATIVE_EVENT_PLUGIN_INTERNALS__.unregisterListener('e', 99)"), "undefined");
    EXPECT_EQ(run("dropped.join()"), "55");
    EXPECT_EQ(run("window['__internal_unstable_listeners_object_id__']['e'][3].handlerId"), "55");
}

TEST_F(PageEvents, ScriptNamesWithPropertyLikeNamesStayData)
{
    // Names such as "__proto__" and "constructor" pass the rule; the listener object has no prototype to reach.
    run(listener_registration_script("__proto__", 1, target(Kind::Any), 7));
    run(listener_registration_script("constructor", 2, target(Kind::Any), 8));
    run(event_dispatch_script("__proto__", "1", { 1 }));
    run(event_dispatch_script("constructor", "2", { 2 }));
    EXPECT_EQ(run("calls.map((call) => call[0]).join()"), "7,8");
    // Listener 1 was stored under "__proto__". On an ordinary object that lookup would give
    // Object.prototype, and the entry would then appear there under the key '1'.
    EXPECT_EQ(run("Object.prototype.hasOwnProperty('1')"), "false");
}

// Records the scripts the channel evaluates, by web view label.
class EventChannelTest : public testing::Test {
protected:
    // The channel treats work differently on and off the main thread, so the thread that runs the
    // tests has to be marked as the main one before a test uses the channel.
    void SetUp() override { mark_main_thread(); }

    // What reached the pages once the main loop has run the posted evaluations.
    std::vector<std::pair<std::string, std::string>> take()
    {
        // Runs what is pending in the default main context without blocking, and stops when an
        // iteration finds nothing to do. Since a test's evaluations are posted before take() is
        // called, one call collects all of them.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        // Leaves the record empty, so the next take() returns just what came after this one.
        return std::exchange(m_evaluated, {});
    }

    static std::string dispatch(std::string_view event, std::string_view payload, const std::vector<uint32_t>& ids)
    {
        return event_dispatch_script(event, payload, ids);
    }

    // Declared before the channel because the channel's callback writes into it: members are built
    // in this order and destroyed in reverse, so the list exists for as long as the channel does.
    std::vector<std::pair<std::string, std::string>> m_evaluated;
    EventChannel m_channel { [this](const std::string& label, std::string script) {
        if (label == "gone")
            return false;
        m_evaluated.emplace_back(label, std::move(script));
        return true;
    } };
};

// The page learns its listener id from the script itself, so the id that listen returns and the id
// in the script must be the same.
TEST_F(EventChannelTest, ListenEvaluatesTheRegistrationScriptInTheCallingWebView)
{
    auto const id = m_channel.listen("main", "native://resize", target(Kind::Window, "main"), 77);
    auto evaluated = take();
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0].first, "main");
    EXPECT_EQ(
        evaluated[0].second, listener_registration_script("native://resize", id, target(Kind::Window, "main"), 77));
}

// Having a listener for the name decides which web views get a script, and target matching decides
// just the ids inside it. For the window event of "main", the web view "second" therefore gets a
// dispatch with an empty list, while "third", which listens for another name, gets nothing.
TEST_F(EventChannelTest, EmissionReachesOnlyWebViewsListeningForTheNameEvenWhenNoneMatch)
{
    auto const window = m_channel.listen("main", "native://move", target(Kind::Window, "main"), 1);
    auto const webview = m_channel.listen("main", "native://move", target(Kind::Webview, "main"), 2);
    auto const other = m_channel.listen("second", "native://move", target(Kind::App), 3);
    (void)m_channel.listen("third", "native://resize", target(Kind::Any), 4);
    take();

    m_channel.emit_window_event("main", "native://move", Json { { "x", 1 }, { "y", -2 } });
    EXPECT_EQ(take(),
        (std::vector<std::pair<std::string, std::string>> {
            { "main", dispatch("native://move", R"({"x":1,"y":-2})", { window }) },
            { "second", dispatch("native://move", R"({"x":1,"y":-2})", {}) },
        }));

    // AnyLabel "main" matches both the Window and the Webview listener with that label, so both
    // ids go into one dispatch. The App listener in "second" has no label to match. A null payload
    // is written as "null".
    ASSERT_TRUE(m_channel.emit(Emission::to(target(Kind::AnyLabel, "main")), "native://move", nullptr));
    EXPECT_EQ(take(),
        (std::vector<std::pair<std::string, std::string>> {
            { "main", dispatch("native://move", "null", { window, webview }) },
            { "second", dispatch("native://move", "null", {}) },
        }));

    // Once both listeners of "main" are gone, that web view gets no script at all, not even one
    // with an empty list. Removing an id that was never given out leaves the listener of "second"
    // in place.
    m_channel.unlisten("main", "native://move", window);
    m_channel.unlisten("main", "native://move", webview);
    m_channel.unlisten("second", "native://move", other + 1000);
    ASSERT_TRUE(m_channel.emit(Emission::to_all(), "native://move", 5));
    EXPECT_EQ(take(),
        (std::vector<std::pair<std::string, std::string>> { { "second", dispatch("native://move", "5", { other }) } }));
}

// A drag-drop event passed to emit_window_event reaches a Webview listener with the same label,
// although the move event in the test above reaches the Window listener and not the Webview one.
// The channel therefore chooses the kind of emission by the event's name. The created event goes
// to all listeners, so the App target hears it.
TEST_F(EventChannelTest, DragEventsGoToTheLabelAndCreatedEventsToAll)
{
    auto const webview = m_channel.listen("main", "native://drag-drop", target(Kind::Webview, "main"), 1);
    auto const created = m_channel.listen("main", "native://window-created", target(Kind::App), 2);
    take();
    m_channel.emit_window_event("main", "native://drag-drop", Json { { "paths", Json::array({ "/a" }) } });
    m_channel.emit_to_all("native://window-created", Json { { "label", "second" } });
    // Both calls gathered before the main loop ran, so they reach the page as one script.
    EXPECT_EQ(take(),
        (std::vector<std::pair<std::string, std::string>> {
            { "main",
                join_dispatch_scripts({ dispatch("native://drag-drop", R"({"paths":["/a"]})", { webview }),
                    dispatch("native://window-created", R"({"label":"second"})", { created }) }) },
        }));
}

// The name stands between single quotes in the dispatch script, so a name with a quote in it would
// end the string early. The refusal comes back as an error with nothing posted. The listener with
// the empty name checks the other side: that name is accepted.
TEST_F(EventChannelTest, RefusesNamesOutsideTheRule)
{
    (void)m_channel.listen("main", "", target(Kind::Any), 1);
    take();
    auto refused = m_channel.emit(Emission::to_all(), "x'); alert(1); ('", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, EVENT_NAME_RULE_MESSAGE);
    EXPECT_TRUE(take().empty());
}

// Just a Window or WebviewWindow listener with the window's own label counts, and just for the
// close-requested event. An Any listener would receive that event too, but it does not count here.
TEST_F(EventChannelTest, CloseListenersAreThoseOnTheWindowItself)
{
    struct Case {
        EmitTarget target;
        std::string_view event;
        bool prevents;
    };
    Case const cases[] = {
        { target(Kind::Window, "main"), "native://close-requested", true },
        { target(Kind::WebviewWindow, "main"), "native://close-requested", true },
        { target(Kind::Window, "other"), "native://close-requested", false },
        { target(Kind::Webview, "main"), "native://close-requested", false },
        { target(Kind::Any), "native://close-requested", false },
        { target(Kind::Window, "main"), "native://destroyed", false },
    };
    for (auto const& [listener, event, prevents] : cases) {
        auto const id = m_channel.listen("main", std::string(event), listener, 1);
        EXPECT_EQ(m_channel.has_close_listener("main"), prevents) << to_json_text(emit_target_json(listener));
        // Removes the listener again, so that a true answer in one case cannot leak into the next.
        m_channel.unlisten("main", std::string(event), id);
        EXPECT_FALSE(m_channel.has_close_listener("main"));
    }
    (void)m_channel.listen("main", "native://close-requested", target(Kind::Window, "main"), 1);
    // Forgetting a web view removes its listeners without an unlisten call for each of them.
    m_channel.forget_webview("main");
    EXPECT_FALSE(m_channel.has_close_listener("main"));
}

// A worker thread may emit, but the scripts wait for the main loop and keep the order of emission.
// Each emission makes two scripts, because "second" listens for the name and gets an empty id
// list, so 50 emissions give 100 entries: the one with payload 7 fills places 14 and 15.
TEST_F(EventChannelTest, EmissionsFromOtherThreadsReachThePagesOnTheMainThreadInOrder)
{
    (void)m_channel.listen("main", "tick", target(Kind::Any), 1);
    (void)m_channel.listen("second", "tick", target(Kind::Window, "second"), 2);
    take();
    std::thread worker([this] {
        for (int count = 0; count < 50; ++count) {
            ASSERT_TRUE(m_channel.emit(Emission::to(target(Kind::AnyLabel, "main")), "tick", count));
        }
    });
    // Waiting for the worker first makes the later reads of m_evaluated free of a race and ensures
    // that all 50 emissions are queued.
    worker.join();
    // Nothing is evaluated off the main thread, nor before the main loop runs.
    EXPECT_TRUE(m_evaluated.empty());
    std::vector<std::string> second;
    for (int count = 0; count < 50; ++count)
        second.push_back(dispatch("tick", std::to_string(count), {}));
    auto evaluated = take();
    // Calls alternate between the two web views, so each is a run of one.
    ASSERT_EQ(evaluated.size(), 100u);
    for (int count = 0; count < 50; ++count) {
        EXPECT_EQ(evaluated[2 * count].first, "main");
        // The closing brace belongs to the search text: without it, "payload: 4" would also be
        // found in a script with payload 42.
        EXPECT_NE(evaluated[2 * count].second.find("payload: " + std::to_string(count) + "}"), std::string::npos);
        EXPECT_EQ(evaluated[2 * count + 1], std::pair(std::string("second"), second[count]));
    }
}

// Consecutive calls for the same web view are merged when the main loop runs, so 20 emissions
// become one evaluation with the calls in order.
TEST_F(EventChannelTest, CallsGatheredForOneWebViewBecomeOneScript)
{
    auto const id = m_channel.listen("main", "tick", target(Kind::Any), 1);
    take();
    std::vector<std::string> calls;
    for (int count = 0; count < 20; ++count) {
        ASSERT_TRUE(m_channel.emit(Emission::to_all(), "tick", count));
        calls.push_back(dispatch("tick", std::to_string(count), { id }));
    }
    EXPECT_EQ(take(), (std::vector<std::pair<std::string, std::string>> { { "main", join_dispatch_scripts(calls) } }));
}

// Handlers run inside emit, in the order of registration. An emission made by a handler waits
// until the current event has reached the remaining handlers, and is then delivered before the
// outer emit returns. That is why "window:1:greet" comes before "app:2".
TEST_F(EventChannelTest, DesktopHandlersMatchTargetsAndQueueEmissionsMadeWhileTheyRun)
{
    std::vector<std::string> seen;
    auto const app = m_channel.listen_desktop("greet", target(Kind::App), [&](const DesktopEvent& event) {
        seen.push_back("app:" + to_json_text(event.payload));
        // Limits the nested emission to the first event. The event with payload 2 comes back to
        // this same handler, and without the condition it would emit again without end.
        if (event.payload == 1) {
            ASSERT_TRUE(m_channel.emit(Emission::to_all(), "greet", 2));
        }
        seen.push_back("app done");
    });
    (void)m_channel.listen_desktop("greet", target(Kind::Window, "main"), [&](const DesktopEvent& event) {
        seen.push_back("window:" + to_json_text(event.payload) + ":" + event.event);
    });

    ASSERT_TRUE(m_channel.emit(Emission::to_all(), "greet", 1));
    EXPECT_EQ(seen,
        (std::vector<std::string> { "app:1", "app done", "window:1:greet", "app:2", "app done", "window:2:greet" }));

    // Payload 3 is a window event, which an App target does not match; payload 4 is for App alone.
    // After unlisten_desktop, payload 5 reaches just the window handler.
    seen.clear();
    m_channel.emit_window_event("main", "greet", 3);
    ASSERT_TRUE(m_channel.emit(Emission::to(target(Kind::App)), "greet", 4));
    m_channel.unlisten_desktop(app);
    ASSERT_TRUE(m_channel.emit(Emission::to_all(), "greet", 5));
    EXPECT_EQ(seen, (std::vector<std::string> { "window:3:greet", "app:4", "app done", "window:5:greet" }));
}

// The event carries the id of the listener that receives it, the same one that listen_desktop
// returned.
TEST_F(EventChannelTest, DesktopHandlerIdsAreGiven)
{
    uint32_t seen_id = 0;
    auto const id
        = m_channel.listen_desktop("x", target(Kind::Any), [&](const DesktopEvent& event) { seen_id = event.id; });
    ASSERT_TRUE(m_channel.emit(Emission::to_all(), "x", nullptr));
    EXPECT_EQ(seen_id, id);
}

// The first emission is still waiting for the main loop when close() runs, so closing has to
// discard queued scripts as well as later ones. Emitting after close still reports success,
// because the result tells whether the name was accepted and not whether a page was reached.
TEST_F(EventChannelTest, NothingReachesAPageAfterClose)
{
    (void)m_channel.listen("main", "e", target(Kind::Any), 1);
    take();
    std::thread([this] { ASSERT_TRUE(m_channel.emit(Emission::to_all(), "e", nullptr)); }).join();
    m_channel.close();
    ASSERT_TRUE(m_channel.emit(Emission::to_all(), "e", nullptr));
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace Brevon
