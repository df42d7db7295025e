/*
 * Drives the window and web-view families the way a page does: a request goes to a family's
 * handler, the main loop turns until the reply arrives, and the reply's text is compared. The host
 * behind the families finds no window and no web view, so a command whose arguments pass ends in a
 * "not found" text. The host's record of looked-up labels then shows whether a lookup took place,
 * and for which label. The `WindowArgs` tests call the argument readers and the data-directory
 * check directly, with neither handler nor main loop.
 */
#include "app/main_thread.h"
#include "bridge/command_args.h"
#include "families/webview_family.h"
#include "families/window_family.h"

#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

#include <glib.h>

namespace Brevon {
namespace {

// A program whose windows and web views are all gone; it remembers which labels the families looked for.
class GoneHost final : public FamilyHost {
public:
    const AppConfig& config() const override { return m_config; }
    MainWindow* find_window(const std::string& label) override
    {
        // Holds only if the family carried its work from the worker pool to the thread that
        // FamilyCall::SetUp marked; a lookup made straight from a worker fails the test here.
        EXPECT_TRUE(is_main_thread());
        m_looked_up.push_back("window " + label);
        return nullptr;
    }
    WebView* find_web_view(const std::string& label) override
    {
        EXPECT_TRUE(is_main_thread());
        m_looked_up.push_back("webview " + label);
        return nullptr;
    }
    std::vector<std::string> window_labels() override { return {}; }
    std::vector<std::string> webview_labels() override { return {}; }
    // The `create` cases in these tests all stop at their options, so this text showing up in a
    // reply means a bad description got through.
    Result<void> create_window(const WindowSettings&) override { return make_error("not in this test"); }

    // Labels in the order of lookup, prefixed with their kind so that a window and a web view of
    // the same label stay apart. There is no lock because lookups belong to the main thread.
    std::vector<std::string> m_looked_up;

private:
    AppConfig m_config;
};

// The reply's body is kept as raw text. For a failure that is JSON, which error_of unwraps.
struct Reply {
    bool is_ok;
    std::string body;
};

// Calls a family from a page of the window "main" and runs the main loop until the call is answered.
class FamilyCall : public testing::Test {
protected:
    // Marks the thread that later runs the loop in call(), which is what the host's thread checks
    // compare against.
    void SetUp() override { mark_main_thread(); }

    // No payload means a bytes payload, not an empty object: that is how the "bytes payload" cases
    // are reached. The caller serves as both window and web-view label, and is the target when a
    // command names no `label`.
    Reply call(CommandFamily& family, const std::string& command, std::optional<Json> payload,
        const std::string& caller = "main")
    {
        BridgeRequest request;
        // The request carries the full name, such as `plugin:<family>|set_title`, while the
        // handler is given the bare command beside it.
        request.command = "plugin:" + family.name + "|" + command;
        request.window_label = caller;
        request.webview_label = caller;
        if (payload) {
            request.payload.json = *payload;
        } else {
            request.payload.is_bytes = true;
            request.payload.json = nullptr;
        }
        // Shared with the callback, which may still be releasing the lock on another thread when
        // call() returns; locals held by reference could be gone by then.
        auto answer = std::make_shared<std::optional<BridgeReply>>();
        auto mutex = std::make_shared<std::mutex>();
        family.handler(command, std::move(request), Responder([answer, mutex](BridgeReply reply) {
            std::scoped_lock lock(*mutex);
            *answer = std::move(reply);
            // The answer may come from a worker while the loop below sleeps in the default
            // context. Without this wake-up, nothing would make it look at the answer again.
            g_main_context_wakeup(nullptr);
        }));
        for (;;) {
            {
                // Held for the check alone. A reply given on this thread during the iteration
                // below takes the same mutex, so keeping it locked would deadlock.
                std::scoped_lock lock(*mutex);
                if (*answer)
                    break;
            }
            // TRUE lets the iteration sleep until there is work, instead of spinning. It also runs
            // what the family posts to the main thread, so waiting on a condition variable here
            // would leave window lookups stuck.
            g_main_context_iteration(nullptr, TRUE);
        }
        auto const& reply = **answer;
        return { reply.outcome == BridgeReply::Outcome::Ok, reply.body };
    }

    // Gives the failure text without its JSON quotes. A body that is not a JSON string comes back
    // as it is, and an unexpected success is reported but still returns its body, so the caller's
    // comparison shows what arrived.
    std::string error_of(CommandFamily& family, const std::string& command, std::optional<Json> payload)
    {
        auto reply = call(family, command, std::move(payload));
        EXPECT_FALSE(reply.is_ok) << command << " answered " << reply.body;
        auto text = parse_json(reply.body);
        return text && text->is_string() ? text->get<std::string>() : reply.body;
    }

    // A new fixture is made for each test, so the lookup record starts empty. As a fixture member
    // it also outlives the family, a local of the test body that keeps using it.
    GoneHost m_host;
};

// Pins whole messages, since pages receive them word for word. An absent `label` is no error, so
// `{}` sent to `set_title` complains about `value`.
TEST_F(FamilyCall, RejectsArgumentsWithTheirExactTexts)
{
    auto family = make_window_family(m_host);
    struct Case {
        const char* command;
        std::optional<const char*> payload; // Nothing: a bytes payload.
        const char* text;
    };
    // An array payload counts as one without the key, so `[]` and `{}` give the same text. With
    // `x` present, `monitor_from_point` names `y`, and an empty label is refused in the same words
    // as one with a space.
    Case const cases[] = {
        { "set_title", "{}",
            "invalid args `value` for command `set_title`: command set_title missing required key value" },
        { "set_title", "[]",
            "invalid args `value` for command `set_title`: command set_title missing required key value" },
        { "set_title", std::nullopt,
            "invalid args `value` for command `set_title`: command set_title expected a value for key value but the "
            "IPC call used a bytes payload" },
        { "set_title", R"({"value": 5})",
            "invalid args `value` for command `set_title`: invalid type: integer `5`, expected a string" },
        { "set_title", R"({"label": 7, "value": "x"})",
            "invalid args `label` for command `set_title`: invalid type: integer `7`, expected a string" },
        { "set_resizable", R"({"value": "yes"})",
            "invalid args `value` for command `set_resizable`: invalid type: string \"yes\", expected a boolean" },
        { "set_shadow", "{}",
            "invalid args `value` for command `set_shadow`: command set_shadow missing required key value" },
        { "set_size", R"({"value": {"Screen": {"width": 1, "height": 2}}})",
            "invalid args `value` for command `set_size`: unknown variant `Screen`, expected `Physical` or `Logical`" },
        { "set_position", R"({"value": {"Physical": {"x": 1.5, "y": 2}}})",
            "invalid args `value` for command `set_position`: invalid type: floating point `1.5`, expected an "
            "integer" },
        { "set_min_size", R"({"value": {"Logical": {"width": 1}}})",
            "invalid args `value` for command `set_min_size`: missing field `height`" },
        { "set_theme", R"({"value": "blue"})",
            "invalid args `value` for command `set_theme`: unknown variant `blue`, expected `light` or `dark`" },
        { "request_user_attention", R"({"value": "critical"})",
            "invalid args `value` for command `request_user_attention`: unknown variant `critical`, expected "
            "`Critical` or `Informational`" },
        { "start_resize_dragging", R"({"value": "Up"})",
            "invalid args `value` for command `start_resize_dragging`: unknown variant `Up`, expected `East`, "
            "`North`, `NorthEast`, `NorthWest`, `South`, `SouthEast`, `SouthWest` or `West`" },
        { "set_title_bar_style", R"({"value": "hidden"})",
            "invalid args `value` for command `set_title_bar_style`: unknown variant `hidden`, expected `visible`, "
            "`transparent` or `overlay`" },
        { "set_background_color", R"({"value": "#12345"})",
            "invalid args `value` for command `set_background_color`: Invalid hex color length, must be either 3, 6 "
            "or 8, for example: #fff, #ffffff, or #ffffffff" },
        { "set_badge_count", R"({"value": 1.5})",
            "invalid args `value` for command `set_badge_count`: invalid type: floating point `1.5`, expected an "
            "integer" },
        { "set_progress_bar", R"({"value": {"status": "busy"}})",
            "invalid args `value` for command `set_progress_bar`: unknown variant `busy`, expected `none`, `normal`, "
            "`indeterminate`, `paused` or `error`" },
        { "monitor_from_point", R"({"x": 1})",
            "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y" },
        { "create", "{}", "invalid args `options` for command `create`: command create missing required key options" },
        { "create", R"({"options": {"label": "two words"}})",
            "invalid args `options` for command `create`: Window label must include only alphanumeric characters, "
            "`-`, `/`, `:` and `_`." },
        { "create", R"({"options": {"label": ""}})",
            "invalid args `options` for command `create`: Window label must include only alphanumeric characters, "
            "`-`, `/`, `:` and `_`." },
    };
    for (auto const& c : cases) {
        // Nothing stays nothing here, which sends call() down its bytes branch.
        auto payload = c.payload ? std::optional(Json::parse(*c.payload)) : std::nullopt;
        EXPECT_EQ(error_of(family, c.command, payload), c.text) << c.command << " " << c.payload.value_or("bytes");
    }
    // Arguments are checked before any window is looked for.
    EXPECT_TRUE(m_host.m_looked_up.empty());
}

// The expected text comes from read_window_settings itself, wrapped as an argument error. The two
// must agree, whatever the wording is.
TEST_F(FamilyCall, WindowDescriptionsFailAsTheConfigurationRecordDoes)
{
    auto family = make_window_family(m_host);
    // A wrong type, an unknown field and a malformed colour. The label is a valid one in each, so
    // the label rule cannot be what refuses them.
    for (auto const* options : { R"({"label": "second", "width": "wide"})", R"({"label": "second", "colour": 1})",
             R"({"label": "second", "backgroundColor": "#12"})" }) {
        auto const json = Json::parse(options);
        auto const expected = read_window_settings(json);
        // Stops the test if the reader accepts the description, because the next check reads its
        // error.
        ASSERT_FALSE(expected) << options;
        EXPECT_EQ(error_of(family, "create", Json { { "options", json } }),
            invalid_args_message("create", "options", expected.error().message));
    }
}

TEST_F(FamilyCall, UnknownCommandsAreNotFoundWithoutLookingForAWindow)
{
    auto family = make_window_family(m_host);
    for (auto const name : UNANSWERED_WINDOW_COMMANDS)
        EXPECT_EQ(error_of(family, std::string(name), Json::object()), "Command " + std::string(name) + " not found");
    // Command names are matched with their case: `set_title` exists, `Set_title` does not.
    EXPECT_EQ(error_of(family, "Set_title", Json::object()), "Command Set_title not found");
    // The empty name leaves two spaces in the text, one from each side of the gap.
    EXPECT_EQ(error_of(family, "", Json::object()), "Command  not found");
    EXPECT_TRUE(m_host.m_looked_up.empty());
}

// The arguments are valid in each call, so the commands get as far as the lookup and fail there.
TEST_F(FamilyCall, LooksTheTargetUpOnTheMainThreadByLabelOrCaller)
{
    auto window_family = make_window_family(m_host);
    EXPECT_EQ(
        error_of(window_family, "set_title", Json { { "label", "nowhere" }, { "value", "x" } }), "window not found");
    EXPECT_EQ(error_of(window_family, "inner_size", Json::object()), "window not found");
    // A null `label` counts as absent, so this looks for "main".
    EXPECT_EQ(
        error_of(window_family, "set_shadow", Json { { "value", true }, { "label", nullptr } }), "window not found");
    // A bytes payload names no label: the calling window is meant.
    EXPECT_EQ(error_of(window_family, "is_visible", std::nullopt), "window not found");
    auto webview_family = make_webview_family(m_host);
    EXPECT_EQ(error_of(webview_family, "webview_size", Json { { "label", "other" } }), "webview not found");
    EXPECT_EQ(error_of(webview_family, "print", Json::object()), "webview not found");
    // Six calls give six entries, in call order, so a command that looked its target up twice
    // would fail here. The three "window main" entries come from the absent label, the null label
    // and the bytes payload.
    EXPECT_EQ(m_host.m_looked_up,
        (std::vector<std::string> {
            "window nowhere", "window main", "window main", "window main", "webview other", "webview main" }));
}

// Unlike `label`, the `window` argument of `reparent` has no fallback to the caller: leaving it
// out is an error.
TEST_F(FamilyCall, WebviewArgumentsAndUnknownCommands)
{
    auto family = make_webview_family(m_host);
    struct Case {
        const char* command;
        const char* payload;
        const char* text;
    };
    // Zero is refused along with negative zoom factors, and the text names the JSON kind of the
    // number: `0` is an integer, `-1.5` a floating point. A width of `-2` has the right type but
    // the wrong range, hence "invalid value" and not "invalid type".
    Case const cases[] = {
        { "set_webview_zoom", R"({"value": 0})",
            "invalid args `value` for command `set_webview_zoom`: invalid value: integer `0`, expected a zoom factor "
            "above 0" },
        { "set_webview_zoom", R"({"value": -1.5})",
            "invalid args `value` for command `set_webview_zoom`: invalid value: floating point `-1.5`, expected a "
            "zoom factor above 0" },
        { "set_webview_zoom", "{}",
            "invalid args `value` for command `set_webview_zoom`: command set_webview_zoom missing required key "
            "value" },
        { "set_webview_size", R"({"value": {"Physical": {"width": -2, "height": 1}}})",
            "invalid args `value` for command `set_webview_size`: invalid value: integer `-2`, expected an integer "
            "in range" },
        { "set_webview_background_color", R"({"value": [1, 2]})",
            "invalid args `value` for command `set_webview_background_color`: invalid length 2, expected an array of "
            "3 or 4 numbers" },
        { "reparent", "{}",
            "invalid args `window` for command `reparent`: command reparent missing required key window" },
        { "create_webview", R"({"window": "main"})",
            "invalid args `options` for command `create_webview`: command create_webview missing required key "
            "options" },
        { "webview_zoom", "{}", "Command webview_zoom not found" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(family, c.command, Json::parse(c.payload)), c.text) << c.command << " " << c.payload;
    EXPECT_TRUE(m_host.m_looked_up.empty());
}

TEST(WindowArgs, ReadsEnumeratedValues)
{
    // The whole result is compared with the plain value, so a failed read counts as a mismatch.
    EXPECT_EQ(read_theme_arg(Json("dark")), Theme::Dark);
    EXPECT_EQ(read_theme_arg(Json("light")), Theme::Light);
    EXPECT_EQ(read_theme_arg(Json(1)).error().message, "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_user_attention_arg(Json("Informational")), UserAttention::Informational);
    EXPECT_EQ(read_resize_direction_arg(Json("SouthWest")), ResizeDirection::SouthWest);
    EXPECT_EQ(read_resize_direction_arg(Json("West")), ResizeDirection::West);
    EXPECT_EQ(read_title_bar_style_arg(Json("overlay")), TitleBarStyle::Overlay);
}

// In these cases camel case turns into hyphens, as `nwseResize` into `nwse-resize`, and single
// words stay as they are. The exception is `hand`, which becomes `pointer`, so a purely mechanical
// conversion would not do.
TEST(WindowArgs, PageCursorNamesBecomeDisplayCursorNames)
{
    struct Case {
        const char* page;
        const char* display;
    };
    Case const cases[] = { { "default", "default" }, { "hand", "pointer" }, { "text", "text" },
        { "notAllowed", "not-allowed" }, { "contextMenu", "context-menu" }, { "verticalText", "vertical-text" },
        { "allScroll", "all-scroll" }, { "zoomOut", "zoom-out" }, { "nwseResize", "nwse-resize" },
        { "eResize", "e-resize" }, { "rowResize", "row-resize" }, { "grabbing", "grabbing" } };
    for (auto const& c : cases)
        EXPECT_EQ(read_cursor_icon_arg(Json(c.page)), c.display) << c.page;
    // Display names and other spellings are not page names.
    for (auto const* name : { "pointer", "not-allowed", "Hand", "" })
        EXPECT_FALSE(read_cursor_icon_arg(Json(name))) << name;
}

TEST(WindowArgs, ReadsProgressBarStates)
{
    auto full
        = read_progress_bar_arg(Json::parse(R"({"status": "paused", "progress": 40, "desktopFilename": "a.desktop"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (ProgressBarArg { ProgressStatus::Paused, 40, "a.desktop" }));
    // A null member reads as an absent one, so the result equals a default-made argument with all
    // members empty.
    auto empty = read_progress_bar_arg(Json::parse(R"({"status": null})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ProgressBarArg {});
    // Progress is held unsigned; a negative number has to be refused, not wrapped into a huge one.
    EXPECT_EQ(read_progress_bar_arg(Json::parse(R"({"progress": -1})")).error().message,
        "invalid value: integer `-1`, expected an integer in range");
    // This name has the right suffix but contains a path, while `app` below has no `.desktop`
    // suffix. Both are refused in the same words.
    EXPECT_EQ(read_progress_bar_arg(Json::parse(R"({"desktopFilename": "../x.desktop"})")).error().message,
        "invalid value: string \"../x.desktop\", expected a desktop file name");
    EXPECT_EQ(read_progress_bar_arg(Json::parse(R"({"desktopFilename": "app"})")).error().message,
        "invalid value: string \"app\", expected a desktop file name");
    // A misspelt member is an error, so it cannot pass silently as an empty state.
    EXPECT_EQ(read_progress_bar_arg(Json::parse(R"({"state": 1})")).error().message,
        "unknown field `state`, expected one of `status`, `progress`, `desktopFilename`");
}

TEST(WindowArgs, PageWindowsKeepBrowsingDataInsideTheApplicationsDirectory)
{
    WindowSettings defaults;
    // Computed from settings that name no directory, so the expected paths follow the default
    // location instead of spelling it out.
    auto const base = browsing_data_directory(defaults, "ai.example.test");
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> kept; // Nothing: refused.
    };
    // Paths are joined as text, not normalised: `./x` keeps its dot in `base/./x`. A `..` part is
    // refused even in `a/..`, which would resolve to the base itself, and an empty string is
    // refused, not treated as absent.
    Case const cases[] = {
        { std::nullopt, std::nullopt },
        { "profile", base + "/profile" },
        { "a/b/c", base + "/a/b/c" },
        { "./x", base + "/./x" },
        { "/tmp/elsewhere", std::nullopt },
        { "..", std::nullopt },
        { "a/../../b", std::nullopt },
        { "a/..", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases) {
        WindowSettings settings;
        settings.data_directory = c.given;
        auto confined = confine_data_directory(settings, "ai.example.test");
        // Tested first because `kept` is also empty for an absent directory, which would otherwise
        // be taken for a refusal.
        if (!c.given) {
            EXPECT_TRUE(confined);
            EXPECT_EQ(settings.data_directory, std::nullopt);
        } else if (c.kept) {
            EXPECT_TRUE(confined) << *c.given;
            // The accepted path is written back into the settings, replacing the relative one the
            // page gave.
            EXPECT_EQ(settings.data_directory, c.kept);
        } else {
            // Must end the test on failure, since the next check reads the error of a result that
            // would hold none.
            ASSERT_FALSE(confined) << *c.given;
            EXPECT_EQ(confined.error().message,
                "a window opened by a page keeps its browsing data inside the application's data directory: "
                "`dataDirectory` must be a relative path without `..`");
        }
    }
}

} // namespace
} // namespace Brevon
