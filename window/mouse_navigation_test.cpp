/*
 * Checks the button mapping, the mask and the held-button record directly, and the replay script
 * by running it. For the latter, a helper evaluates a small fake page in a fresh JavaScriptCore
 * context, then the generated script, and returns the page's log as JSON. Tests parse that log to
 * see which point was looked up, which events were dispatched and whether history moved. The final
 * test reads the script as text instead.
 */
#include "app/glib_ptr.h"
#include "app/json.h"
#include "window/mouse_navigation.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace Brevon {
namespace {

TEST(MouseNavigation, MapsOnlyTheBackAndForwardButtons)
{
    EXPECT_EQ(dom_navigation_button(8), 3);
    EXPECT_EQ(dom_navigation_button(9), 4);
    // Includes 3 and 4, which are DOM results and not valid GDK inputs, and 7 and 10, the
    // neighbours of the accepted pair.
    for (unsigned other : { 0u, 1u, 2u, 3u, 4u, 5u, 7u, 10u })
        EXPECT_EQ(dom_navigation_button(other), std::nullopt) << other;
}

TEST(MouseNavigation, BuildsTheButtonsMask)
{
    struct Case {
        NavigationButtonEvent event;
        int mask;
    };
    // Single flags pin each bit; the mixed cases show they add up, as in 1 + 4 + 16 = 21 and 31
    // for all five.
    std::vector<Case> const cases {
        { {}, 0 },
        { { .is_left_held = true }, 1 },
        { { .is_right_held = true }, 2 },
        { { .is_middle_held = true }, 4 },
        { { .is_back_held = true }, 8 },
        { { .is_forward_held = true }, 16 },
        { { .is_left_held = true, .is_middle_held = true, .is_forward_held = true }, 21 },
        { { .is_left_held = true,
              .is_right_held = true,
              .is_middle_held = true,
              .is_back_held = true,
              .is_forward_held = true },
            31 },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(dom_buttons_mask(cases[i].event), cases[i].mask) << "case " << i;
}

TEST(MouseNavigation, TracksWhichNavigationButtonsAreHeld)
{
    NavigationButtons buttons;
    EXPECT_TRUE(buttons.update(8, true));
    EXPECT_TRUE(buttons.is_back_held());
    EXPECT_FALSE(buttons.is_forward_held());
    EXPECT_TRUE(buttons.update(9, true));
    // Releasing back while forward is down shows that the two flags do not affect each other.
    EXPECT_TRUE(buttons.update(8, false));
    EXPECT_FALSE(buttons.is_back_held());
    EXPECT_TRUE(buttons.is_forward_held());
    // The left button is refused and must leave the recorded state as it was.
    EXPECT_FALSE(buttons.update(1, true));
    EXPECT_TRUE(buttons.is_forward_held());
}

// Runs the replay script against a stand-in page and returns what it saw, as JSON text.
std::string run_in_stand_in_page(const NavigationButtonEvent& event, bool page_prevents_default)
{
    auto context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
    // Top-level var names become globals, so the later evaluations in this context can read them.
    // The log stores the view as a word, which shows that the script passed this very window
    // object. dispatchEvent follows the DOM: it returns false when the page cancelled the event.
    std::string const page = std::string(R"(
        var log = { points: [], events: [], history: [] };
        var preventDefault = )")
        + (page_prevents_default ? "true" : "false") + R"(;
        var window = {
            screenX: 100,
            screenY: 200,
            history: { back() { log.history.push('back'); }, forward() { log.history.push('forward'); } },
        };
        var target = {
            dispatchEvent(event) {
                const copy = {};
                for (const key of Object.keys(event)) {
                    copy[key] = key === 'view' ? (event.view === window ? 'window' : 'other') : event[key];
                }
                log.events.push(copy);
                return !preventDefault;
            },
        };
        var document = { elementFromPoint(x, y) { log.points.push([x, y]); return target; } };
        class MouseEvent {
            constructor(type, init) { this.type = type; Object.assign(this, init); }
        }
    )";
    // The result is of no use, but the call hands over a reference, so it is adopted and dropped
    // at once.
    GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), page.c_str(), -1));
    auto script = mouse_navigation_script(event);
    GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    // A script error shows up only in the context. The returned text is not JSON, so the caller's
    // parse fails and its ASSERT_TRUE ends the test.
    if (auto* exception = jsc_context_get_exception(context.get()))
        return std::string("exception: ") + jsc_exception_get_message(exception);
    auto log = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), "JSON.stringify(log)", -1));
    GUniquePtr<char> text { jsc_value_to_string(log.get()) };
    // The return value copies the characters before the owner frees them.
    return text.get();
}

TEST(MouseNavigation, ReplaysABackPressToTheElementUnderThePointer)
{
    NavigationButtonEvent press {
        .is_press = true,
        .gdk_button = 8,
        .x = 12,
        .y = 34,
        .click_count = 1,
        .is_left_held = true,
        .is_back_held = true,
        .ctrl_key = true,
        .alt_key = true,
    };
    // The page does not cancel the event, so the empty history checked at the end is due to the
    // press itself.
    auto log = parse_json(run_in_stand_in_page(press, false));
    ASSERT_TRUE(log) << log.error().message;
    EXPECT_EQ((*log)["points"], Json::parse("[[12,34]]"));
    ASSERT_EQ((*log)["events"].size(), 1u);
    auto const& event = (*log)["events"][0];
    EXPECT_EQ(event["type"], "mousedown");
    EXPECT_EQ(event["button"], 3);
    // Left (1) plus back (8), both held during this press.
    EXPECT_EQ(event["buttons"], 9);
    EXPECT_EQ(event["detail"], 1);
    EXPECT_EQ(event["view"], "window");
    for (auto const* key : { "bubbles", "cancelable", "composed", "ctrlKey", "altKey" })
        EXPECT_EQ(event[key], true) << key;
    for (auto const* key : { "shiftKey", "metaKey", "cancelBubble" })
        EXPECT_EQ(event[key], false) << key;
    for (auto const* key : { "x", "clientX", "layerX", "pageX" })
        EXPECT_EQ(event[key], 12) << key;
    for (auto const* key : { "y", "clientY", "layerY", "pageY" })
        EXPECT_EQ(event[key], 34) << key;
    // Screen position is the window's plus the pointer's: 100 + 12 = 112 and 200 + 34 = 234.
    EXPECT_EQ(event["screenX"], 112);
    EXPECT_EQ(event["screenY"], 234);
    // A press never moves through history.
    EXPECT_EQ((*log)["history"], Json::array());
}

TEST(MouseNavigation, GoesBackOrForwardAfterAnUncancelledRelease)
{
    struct Case {
        unsigned gdk_button;
        bool page_prevents_default;
        Json history;
    };
    // Each button runs once uncancelled and once cancelled; only the uncancelled release may add a
    // history entry.
    std::vector<Case> const cases {
        { 8, false, Json::array({ "back" }) },
        { 9, false, Json::array({ "forward" }) },
        { 8, true, Json::array() },
        { 9, true, Json::array() },
    };
    for (auto const& entry : cases) {
        // No held flag is set, since a release no longer counts its own button; the mask is
        // therefore 0 below.
        NavigationButtonEvent release { .is_press = false, .gdk_button = entry.gdk_button, .x = 1, .y = 2 };
        auto log = parse_json(run_in_stand_in_page(release, entry.page_prevents_default));
        ASSERT_TRUE(log) << log.error().message;
        ASSERT_EQ((*log)["events"].size(), 1u);
        EXPECT_EQ((*log)["events"][0]["type"], "mouseup");
        EXPECT_EQ((*log)["events"][0]["button"], entry.gdk_button == 8 ? 3 : 4);
        EXPECT_EQ((*log)["events"][0]["buttons"], 0);
        EXPECT_EQ((*log)["history"], entry.history)
            << "button " << entry.gdk_button << ", prevented " << entry.page_prevents_default;
    }
}

TEST(MouseNavigation, FillsEveryPlaceholderWithJson)
{
    // The negative x shows that the sign survives. The mask stays 0 even for a press, because it
    // comes from the held flags and not from the button number.
    auto script = mouse_navigation_script({ .is_press = true, .gdk_button = 9, .x = -3, .y = 7, .click_count = 2 });
    EXPECT_EQ(script.find("__TEMPLATE_"), std::string::npos);
    // The comparison is on raw text, so the order of the keys counts as well as their values.
    EXPECT_NE(script.find(R"(const input = {"type":"mousedown","button":4,"buttons":0,"x":-3,"y":7,"detail":2,)"
                          R"("ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":false};)"),
        std::string::npos);
}

} // namespace
} // namespace Brevon
