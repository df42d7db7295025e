/*
 * Checks how a JSON object becomes a WindowSettings value, and how colours and page addresses are
 * read on their own. Most tests are tables of JSON text: read parses a row and runs
 * read_window_settings on it, while read_error turns the outcome into a plain string that can be
 * compared with the expected message. Accepted input is compared with a default-constructed
 * WindowSettings changed only in the named fields, so stray changes show up too. Error messages
 * are compared word for word, which makes their wording part of the contract. The tests share no
 * mutable state and can run in any order.
 */
#include "app/window_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Brevon {
namespace {

// Takes the settings as JSON text so that each table row can be a short literal. The text must be
// well-formed JSON, since the reader itself only gets the parsed value; a row with a syntax error
// would exercise the parser instead.
Result<WindowSettings> read(const std::string& text)
{
    return read_window_settings(Json::parse(text));
}

// Gives the error message for input that should be refused. Input that is accepted yields a fixed
// marker instead, so a comparison with an expected message fails visibly and never asks a
// successful result for its error.
std::string read_error(const std::string& text)
{
    auto result = read(text);
    return result ? std::string("(read without error)") : result.error().message;
}

// Every accepted key, written out independently of the reader's table: camel-case keys in field order, each
// followed by its alternatives.
const std::vector<std::string> ALL_KEYS { "label", "create", "url", "userAgent", "user-agent", "dragDropEnabled",
    "drag-drop-enabled", "center", "x", "y", "width", "height", "minWidth", "min-width", "minHeight", "min-height",
    "maxWidth", "max-width", "maxHeight", "max-height", "preventOverflow", "prevent-overflow", "resizable",
    "maximizable", "minimizable", "closable", "title", "fullscreen", "focus", "focusable", "transparent", "maximized",
    "visible", "decorations", "alwaysOnBottom", "always-on-bottom", "alwaysOnTop", "always-on-top",
    "visibleOnAllWorkspaces", "visible-on-all-workspaces", "contentProtected", "content-protected", "skipTaskbar",
    "skip-taskbar", "windowClassname", "theme", "titleBarStyle", "title-bar-style", "trafficLightPosition",
    "traffic-light-position", "hiddenTitle", "hidden-title", "acceptFirstMouse", "accept-first-mouse",
    "tabbingIdentifier", "tabbing-identifier", "additionalBrowserArgs", "additional-browser-args", "shadow",
    "windowEffects", "window-effects", "incognito", "parent", "proxyUrl", "proxy-url", "zoomHotkeysEnabled",
    "zoom-hotkeys-enabled", "browserExtensionsEnabled", "browser-extensions-enabled", "useHttpsScheme",
    "use-https-scheme", "devtools", "backgroundColor", "background-color", "backgroundThrottling",
    "background-throttling", "javascriptDisabled", "javascript-disabled", "allowLinkPreview", "allow-link-preview",
    "disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view", "dataDirectory",
    "data-directory", "dataStoreIdentifier", "data-store-identifier", "scrollBarStyle", "scroll-bar-style",
    "activityName", "activity-name", "createdByActivityName", "created-by-activity-name", "requestedBySceneIdentifier",
    "requested-by-scene-identifier", "generalAutofillEnabled", "general-autofill-enabled" };

// Pins the default values as literals. The table tests below compare against WindowSettings {} and
// would follow a changed default without noticing; this test is the one that notices.
TEST(WindowSettings, EmptyObjectReadsAsTheDefaults)
{
    auto settings = read("{}");
    // The assertion has to stop the test here, because the lines below dereference the result. The
    // streamed message is evaluated only on failure, so error() is not called on a successful
    // read.
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->label, "main");
    EXPECT_TRUE(settings->create);
    EXPECT_EQ(settings->url.kind, WebViewUrl::Kind::LocalPath);
    EXPECT_EQ(settings->url.text, "index.html");
    EXPECT_EQ(settings->title, "Native App");
    EXPECT_EQ(settings->width, 800);
    EXPECT_EQ(settings->height, 600);
    EXPECT_TRUE(settings->visible);
    EXPECT_TRUE(settings->resizable);
    EXPECT_TRUE(settings->decorations);
    EXPECT_TRUE(settings->focus);
    EXPECT_FALSE(settings->center);
    // Joined with &&, so one wrong default fails the whole line without telling which field it
    // was.
    EXPECT_TRUE(settings->drag_drop_enabled && settings->maximizable && settings->minimizable && settings->closable);
    EXPECT_TRUE(settings->focusable && settings->shadow && settings->allow_link_preview);
    EXPECT_TRUE(settings->general_autofill_enabled);
    EXPECT_FALSE(settings->fullscreen || settings->transparent || settings->maximized || settings->incognito);
    // Unset optional fields are tested by their conversion to bool. For a limit such as min_width
    // this means that no limit was given, which is different from a limit with some default
    // number.
    EXPECT_FALSE(settings->x || settings->y || settings->min_width || settings->max_height);
    EXPECT_FALSE(settings->background_color || settings->theme || settings->devtools || settings->prevent_overflow);
    EXPECT_EQ(settings->title_bar_style, TitleBarStyle::Visible);
    EXPECT_EQ(settings->scroll_bar_style, ScrollBarStyle::Default);
}

// Each row pairs a JSON object with the changes it should make to the defaults. Comparing the
// complete struct proves two things at once: the named fields were set, and no other field moved.
TEST(WindowSettings, ReadsEachFieldAndLeavesTheOthersAlone)
{
    struct Case {
        const char* json;
        // Applies the expected changes to a default-constructed value. It must name each field
        // that the JSON changes; an empty body states that the input reads the same as an empty
        // object.
        std::function<void(WindowSettings&)> expect;
    };
    // Boolean samples are the opposite of the default, as a row that repeats a default would pass
    // even if its key were ignored. preventOverflow has three accepted shapes: false leaves it
    // unset, true stores a default LogicalSize, and an object stores its own width and height.
    std::vector<Case> const cases {
        { R"({"label":"second"})", [](auto& s) { s.label = "second"; } },
        { R"({"create":false})", [](auto& s) { s.create = false; } },
        { R"({"userAgent":"UA/1"})", [](auto& s) { s.user_agent = "UA/1"; } },
        { R"({"center":true})", [](auto& s) { s.center = true; } },
        { R"({"x":-10,"y":20.5})",
            [](auto& s) {
                // One whole negative number and one fraction: positions may lie below zero, and
                // JSON integers are accepted where a floating point number is wanted.
                s.x = -10;
                s.y = 20.5;
            } },
        { R"({"width":1280,"height":860.5})",
            [](auto& s) {
                s.width = 1280;
                s.height = 860.5;
            } },
        { R"({"minWidth":420,"minHeight":560,"maxWidth":2000,"maxHeight":1500})",
            [](auto& s) {
                // Four different numbers, so that a mix-up between minimum and maximum or between
                // width and height cannot go unseen. With equal values a swapped pair would still
                // compare equal.
                s.min_width = 420;
                s.min_height = 560;
                s.max_width = 2000;
                s.max_height = 1500;
            } },
        { R"({"preventOverflow":true})", [](auto& s) { s.prevent_overflow = LogicalSize {}; } },
        { R"({"preventOverflow":false})", [](auto&) {} },
        { R"({"preventOverflow":{"width":10,"height":20}})",
            [](auto& s) { s.prevent_overflow = LogicalSize { .width = 10, .height = 20 }; } },
        { R"({"resizable":false,"maximizable":false,"minimizable":false,"closable":false})",
            [](auto& s) { s.resizable = s.maximizable = s.minimizable = s.closable = false; } },
        { R"({"title":"Brevon AI"})", [](auto& s) { s.title = "Brevon AI"; } },
        { R"({"fullscreen":true,"focus":false,"focusable":false,"transparent":true,"maximized":true})",
            [](auto& s) {
                // The fields that default to false are set to true here, and focus and focusable,
                // which default to true, are set to false.
                s.fullscreen = s.transparent = s.maximized = true;
                s.focus = s.focusable = false;
            } },
        { R"({"visible":false,"decorations":false,"alwaysOnBottom":true,"alwaysOnTop":true})",
            [](auto& s) {
                s.visible = s.decorations = false;
                s.always_on_bottom = s.always_on_top = true;
            } },
        { R"({"visibleOnAllWorkspaces":true,"contentProtected":true,"skipTaskbar":true})",
            [](auto& s) { s.visible_on_all_workspaces = s.content_protected = s.skip_taskbar = true; } },
        { R"({"windowClassname":"brevon","theme":"dark"})",
            [](auto& s) {
                s.window_classname = "brevon";
                // The JSON names are matched with their case: "dark" is read as Theme::Dark, while
                // "Dark" is refused in WrongTypesAndValuesFail.
                s.theme = Theme::Dark;
            } },
        { R"({"theme":"light"})", [](auto& s) { s.theme = Theme::Light; } },
        { R"({"titleBarStyle":"Overlay"})", [](auto& s) { s.title_bar_style = TitleBarStyle::Overlay; } },
        { R"({"titleBarStyle":"Transparent"})", [](auto& s) { s.title_bar_style = TitleBarStyle::Transparent; } },
        { R"({"trafficLightPosition":{"x":5,"y":6}})",
            [](auto& s) { s.traffic_light_position = LogicalPosition { .x = 5, .y = 6 }; } },
        { R"({"hiddenTitle":true,"acceptFirstMouse":true,"tabbingIdentifier":"t","additionalBrowserArgs":"--a"})",
            [](auto& s) {
                s.hidden_title = s.accept_first_mouse = true;
                s.tabbing_identifier = "t";
                s.additional_browser_args = "--a";
            } },
        { R"({"shadow":false,"incognito":true,"parent":"main"})",
            [](auto& s) {
                s.shadow = false;
                s.incognito = true;
                s.parent = "main";
            } },
        { R"({"windowEffects":{"effects":["blur","mica"],"state":"active","radius":4,"color":[1,2,3]}})",
            [](auto& s) {
                // The colour inside the effects is given as [1,2,3], without alpha, and is stored
                // with alpha 255, the same rule as for backgroundColor. The effect names are kept
                // as strings in the order given.
                s.window_effects = WindowEffects { .effects = { "blur", "mica" },
                    .state = "active",
                    .radius = 4,
                    .color = Color { .red = 1, .green = 2, .blue = 3, .alpha = 255 } };
            } },
        { R"({"windowEffects":{"effects":[]}})", [](auto& s) { s.window_effects = WindowEffects {}; } },
        { R"({"proxyUrl":"http://127.0.0.1:3128"})", [](auto& s) { s.proxy_url = "http://127.0.0.1:3128"; } },
        { R"({"zoomHotkeysEnabled":true,"browserExtensionsEnabled":true,"useHttpsScheme":true,"devtools":false})",
            [](auto& s) {
                s.zoom_hotkeys_enabled = s.browser_extensions_enabled = s.use_https_scheme = true;
                s.devtools = false;
            } },
        { R"({"backgroundThrottling":"suspend"})",
            [](auto& s) { s.background_throttling = BackgroundThrottling::Suspend; } },
        { R"({"backgroundThrottling":"disabled"})",
            [](auto& s) { s.background_throttling = BackgroundThrottling::Disabled; } },
        { R"({"javascriptDisabled":true,"allowLinkPreview":false,"disableInputAccessoryView":true})",
            [](auto& s) {
                s.javascript_disabled = s.disable_input_accessory_view = true;
                s.allow_link_preview = false;
            } },
        { R"({"dataDirectory":"profile","dataStoreIdentifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})",
            [](auto& s) {
                s.data_directory = "profile";
                // Exactly 16 numbers are needed, each from 0 to 255. The last one sits on the
                // upper limit; the failing rows further down use 256 in the same place and a list
                // of only two numbers.
                s.data_store_identifier
                    = std::array<uint8_t, 16> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255 };
            } },
        { R"({"scrollBarStyle":"fluentOverlay"})",
            [](auto& s) { s.scroll_bar_style = ScrollBarStyle::FluentOverlay; } },
        { R"({"activityName":"a","createdByActivityName":"b","requestedBySceneIdentifier":"c"})",
            [](auto& s) {
                // Three different letters, so that a value stored under one of the neighbouring
                // names would be caught.
                s.activity_name = "a";
                s.created_by_activity_name = "b";
                s.requested_by_scene_identifier = "c";
            } },
        { R"({"generalAutofillEnabled":false})", [](auto& s) { s.general_autofill_enabled = false; } },
        { R"({"url":"https://chat.example.com/login"})",
            [](auto& s) {
                // The address already has its normal form, so the stored text equals the input.
                // ClassifiesAddresses covers the addresses that are rewritten on the way.
                s.url = { WebViewUrl::Kind::External, "https://chat.example.com/login" };
            } },
        // Null stands for an absent optional value.
        { R"({"minWidth":null,"theme":null,"backgroundColor":null,"proxyUrl":null,"preventOverflow":null})",
            [](auto&) {} },
    };
    for (auto const& test : cases) {
        auto settings = read(test.json);
        ASSERT_TRUE(settings) << test.json << ": " << settings.error().message;
        // Starts afresh for each row, so that changes expected by one row do not leak into the
        // next.
        WindowSettings expected;
        test.expect(expected);
        // Uses the struct's own operator==. A failure prints only the JSON of the row, not the
        // field that differs, which is a reason to keep the rows small.
        EXPECT_TRUE(*settings == expected) << test.json;
    }
}

// Has one row for each alternative in ALL_KEYS, 36 in all. disableInputAccessoryView appears twice
// because it has two alternatives, one with hyphens and one with underscores. A new alternative
// needs a row here as well as an entry in ALL_KEYS, since nothing compares the two lists.
TEST(WindowSettings, AlternativeKeysReadAsTheirCamelCaseField)
{
    struct Case {
        const char* alternative;
        const char* key;
        // JSON text spliced in as it stands, so a string value must bring its own quotes:
        // R"("UA")" gives {"user-agent":"UA"}, while 1 gives {"min-width":1}.
        const char* value;
    };
    std::vector<Case> const cases {
        { "user-agent", "userAgent", R"("UA")" },
        { "drag-drop-enabled", "dragDropEnabled", "false" },
        { "min-width", "minWidth", "1" },
        { "min-height", "minHeight", "2" },
        { "max-width", "maxWidth", "3" },
        { "max-height", "maxHeight", "4" },
        { "prevent-overflow", "preventOverflow", "true" },
        { "always-on-bottom", "alwaysOnBottom", "true" },
        { "always-on-top", "alwaysOnTop", "true" },
        { "visible-on-all-workspaces", "visibleOnAllWorkspaces", "true" },
        { "content-protected", "contentProtected", "true" },
        { "skip-taskbar", "skipTaskbar", "true" },
        { "title-bar-style", "titleBarStyle", R"("Overlay")" },
        { "traffic-light-position", "trafficLightPosition", R"({"x":1,"y":2})" },
        { "hidden-title", "hiddenTitle", "true" },
        { "accept-first-mouse", "acceptFirstMouse", "true" },
        { "tabbing-identifier", "tabbingIdentifier", R"("tab")" },
        { "additional-browser-args", "additionalBrowserArgs", R"("--x")" },
        { "window-effects", "windowEffects", R"({"effects":["blur"]})" },
        { "proxy-url", "proxyUrl", R"("http://127.0.0.1:1")" },
        { "zoom-hotkeys-enabled", "zoomHotkeysEnabled", "true" },
        { "browser-extensions-enabled", "browserExtensionsEnabled", "true" },
        { "use-https-scheme", "useHttpsScheme", "true" },
        { "background-color", "backgroundColor", R"("#123")" },
        { "background-throttling", "backgroundThrottling", R"("throttle")" },
        { "javascript-disabled", "javascriptDisabled", "true" },
        { "allow-link-preview", "allowLinkPreview", "false" },
        { "disable-input-accessory-view", "disableInputAccessoryView", "true" },
        { "disable_input_accessory_view", "disableInputAccessoryView", "true" },
        { "data-directory", "dataDirectory", R"("d")" },
        { "data-store-identifier", "dataStoreIdentifier", "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]" },
        { "scroll-bar-style", "scrollBarStyle", R"("fluentOverlay")" },
        { "activity-name", "activityName", R"("a")" },
        { "created-by-activity-name", "createdByActivityName", R"("b")" },
        { "requested-by-scene-identifier", "requestedBySceneIdentifier", R"("c")" },
        { "general-autofill-enabled", "generalAutofillEnabled", "false" },
    };
    for (auto const& test : cases) {
        // The same value is read once under each spelling, and the two complete results must be
        // equal. This needs no expected struct, but it proves only that the spellings agree, not
        // that the value is right; the previous test covers that.
        auto by_alternative = read(std::string("{\"") + test.alternative + "\":" + test.value + "}");
        auto by_key = read(std::string("{\"") + test.key + "\":" + test.value + "}");
        ASSERT_TRUE(by_alternative) << test.alternative << ": " << by_alternative.error().message;
        ASSERT_TRUE(by_key) << test.key << ": " << by_key.error().message;
        EXPECT_TRUE(*by_alternative == *by_key) << test.alternative;
        // Guards the comparison above. If a sample equalled the default, two keys that were both
        // accepted and then ignored would still give equal results. That is why allowLinkPreview,
        // which is true by default, is sampled with false.
        EXPECT_FALSE(*by_key == WindowSettings {}) << test.key << " sample must differ from the default";

        // Both spellings in one object, with the same value. Agreement of the values does not
        // help: giving the field twice is an error, and the message names the camel-case key
        // whichever spelling came second.
        auto both = read_error(
            std::string("{\"") + test.key + "\":" + test.value + ",\"" + test.alternative + "\":" + test.value + "}");
        EXPECT_EQ(both, std::string("duplicate field `") + test.key + "`");
    }
}

// Duplicates are counted per field, not per spelling. The parser cannot see these, as the two keys
// differ as text, so the reader has to find them.
TEST(WindowSettings, FieldGivenUnderKeyAndAlternativeIsADuplicate)
{
    // The two orders give the same message, so the name in it comes from the field and not from
    // the key that was met last.
    EXPECT_EQ(read_error(R"({"minWidth":1,"min-width":2})"), "duplicate field `minWidth`");
    EXPECT_EQ(read_error(R"({"min-width":1,"minWidth":2})"), "duplicate field `minWidth`");
    // Two alternatives clash with each other even when the camel-case key is not there, and the
    // message still names that key.
    EXPECT_EQ(read_error(R"({"disable-input-accessory-view":true,"disable_input_accessory_view":true})"),
        "duplicate field `disableInputAccessoryView`");
    // The same key twice in the text is caught by the parser, with the same message.
    auto parsed = parse_json(R"({"width":1,"width":2})");
    // parse_json reports the failure through its result, so this is checked before error() is
    // used. The settings reader is not involved at all.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "duplicate field `width`");
}

// The message lists the accepted keys in a fixed order, so adding, removing or moving a key in the
// reader changes it. ALL_KEYS must then be changed by hand in the same place.
TEST(WindowSettings, UnknownFieldListsEveryAcceptedKey)
{
    auto message = read_error(R"({"foo":1})");
    // The start and the end are checked separately before the full comparison, so that a failure
    // at either end is easy to spot in a very long message.
    EXPECT_TRUE(message.starts_with("unknown field `foo`, expected one of `label`, `create`, `url`, `userAgent`, "
                                    "`user-agent`, `dragDropEnabled`, `drag-drop-enabled`, `center`, `x`, `y`, "))
        << message;
    EXPECT_TRUE(message.ends_with(", `generalAutofillEnabled`, `general-autofill-enabled`")) << message;

    // Builds the list as the message prints it: the first key gets only a backtick, later ones get
    // a comma and a space before it, giving `label`, `create`, `url` and so on.
    std::string expected_list;
    for (auto const& key : ALL_KEYS)
        expected_list += (expected_list.empty() ? "`" : ", `") + key + "`";
    EXPECT_EQ(message, "unknown field `foo`, expected one of " + expected_list);
    // 61 camel-case keys, one for each field, and 36 alternatives. A field with an alternative
    // adds one to both numbers; a field without one, such as windowClassname, adds only to the
    // first.
    EXPECT_EQ(ALL_KEYS.size(), 61u + 36u);
    // begin() and end() come from two separate calls, so window_settings_keys() must give access
    // to the same lasting sequence each time. If it returned a new container by value, the two
    // iterators would belong to different objects.
    EXPECT_EQ(std::vector<std::string>(window_settings_keys().begin(), window_settings_keys().end()), ALL_KEYS);
}

// No case folding and no swapping of hyphens and underscores takes place. min_width is refused
// although disable_input_accessory_view is accepted, because that spelling is a listed alternative
// of its own and not the result of a general rule.
TEST(WindowSettings, KeysAreMatchedExactly)
{
    for (auto const* key : { "Label", "min_width", "minwidth", "MIN-WIDTH", "", "disable_input-accessory-view" }) {
        auto message = read_error(std::string("{\"") + key + "\":1}");
        EXPECT_TRUE(message.starts_with(std::string("unknown field `") + key + "`, expected one of `label`, "))
            << message;
    }
}

// Reading stops at the first problem, in the order in which the keys stand in the text. Sorted by
// name, foo would come before width in both objects, so the second expectation also shows that
// parsing keeps the order of the text.
TEST(WindowSettings, FirstProblemInKeyOrderIsReported)
{
    EXPECT_TRUE(read_error(R"({"foo":1,"width":"x"})").starts_with("unknown field `foo`"));
    EXPECT_EQ(read_error(R"({"width":"x","foo":1})"), R"(invalid type: string "x", expected f64)");
}

TEST(WindowSettings, WrongTypesAndValuesFail)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // Null is refused for width and title, which must have a value, though it is accepted for
    // optional fields such as minWidth. Messages quote strings in double quotes and put numbers
    // and booleans in backticks. A wrong type and a wrong value are told apart: theme 1 is an
    // invalid type, theme "blue" an unknown variant. Two variants are joined by "or", three are
    // introduced by "one of".
    std::vector<Case> const cases {
        { R"({"width":"x"})", R"(invalid type: string "x", expected f64)" },
        { R"({"width":null})", "invalid type: null, expected f64" },
        { R"({"x":true})", "invalid type: boolean `true`, expected f64" },
        { R"({"minWidth":{}})", "invalid type: map, expected f64" },
        { R"({"minHeight":[]})", "invalid type: sequence, expected f64" },
        { R"({"visible":1})", "invalid type: integer `1`, expected a boolean" },
        { R"({"resizable":"true"})", R"(invalid type: string "true", expected a boolean)" },
        { R"({"devtools":0})", "invalid type: integer `0`, expected a boolean" },
        { R"({"label":5})", "invalid type: integer `5`, expected a string" },
        { R"({"title":null})", "invalid type: null, expected a string" },
        { R"({"userAgent":-2})", "invalid type: integer `-2`, expected a string" },
        { R"({"parent":1.5})", "invalid type: floating point `1.5`, expected a string" },
        { R"({"url":3})", "invalid type: integer `3`, expected a URL or a path inside the local content" },
        { R"({"theme":"blue"})", "unknown variant `blue`, expected `light` or `dark`" },
        { R"({"theme":"Dark"})", "unknown variant `Dark`, expected `light` or `dark`" },
        { R"({"theme":1})", "invalid type: integer `1`, expected `light` or `dark`" },
        { R"({"titleBarStyle":"visible"})",
            "unknown variant `visible`, expected one of `Visible`, `Transparent`, `Overlay`" },
        { R"({"backgroundThrottling":"off"})",
            "unknown variant `off`, expected one of `disabled`, `suspend`, `throttle`" },
        { R"({"scrollBarStyle":"Default"})", "unknown variant `Default`, expected `default` or `fluentOverlay`" },
        { R"({"preventOverflow":"yes"})",
            R"(invalid type: string "yes", expected a boolean or an object with width and height)" },
        { R"({"preventOverflow":{"width":1}})", "missing field `height`" },
        { R"({"trafficLightPosition":{"x":1}})", "missing field `y`" },
        { R"({"trafficLightPosition":[1,2]})", "invalid type: sequence, expected struct LogicalPosition" },
        { R"({"windowEffects":{}})", "missing field `effects`" },
        { R"({"windowEffects":{"effects":"blur"}})", R"(invalid type: string "blur", expected a sequence)" },
        { R"({"windowEffects":{"effects":[1]}})", "invalid type: integer `1`, expected a string" },
        { R"({"windowEffects":{"effects":[],"radius":"4"}})", R"(invalid type: string "4", expected f64)" },
        { R"({"dataStoreIdentifier":[1,2]})", "invalid length 2, expected an array of length 16" },
        { R"({"dataStoreIdentifier":"abc"})", R"(invalid type: string "abc", expected an array of length 16)" },
        { R"({"dataStoreIdentifier":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,256]})",
            "invalid value: integer `256`, expected u8" },
        { R"({"proxyUrl":"not a url"})", R"(invalid value: string "not a url", expected an absolute URL)" },
        { R"({"proxyUrl":5})", "invalid type: integer `5`, expected a string" },
    };
    // A row that is wrongly accepted fails here too, because read_error then returns its marker
    // text instead of a message.
    for (auto const& test : cases)
        EXPECT_EQ(read_error(test.json), test.message) << test.json;
}

// The top level is checked before any field, and the message names the kind of value found. 2.0 is
// reported as floating point `2.0`, so the parser keeps it apart from an integer and the message
// keeps its decimal part.
TEST(WindowSettings, InputMustBeAnObject)
{
    struct Case {
        const char* json;
        const char* message;
    };
    std::vector<Case> const cases {
        { "[]", "invalid type: sequence, expected struct WindowSettings" },
        { "null", "invalid type: null, expected struct WindowSettings" },
        { R"("main")", R"(invalid type: string "main", expected struct WindowSettings)" },
        { "5", "invalid type: integer `5`, expected struct WindowSettings" },
        { "2.0", "invalid type: floating point `2.0`, expected struct WindowSettings" },
        { "false", "invalid type: boolean `false`, expected struct WindowSettings" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(read_error(test.json), test.message) << test.json;
}

TEST(WindowSettings, ReadsBackgroundColours)
{
    struct Case {
        const char* json;
        Color color;
    };
    // The leading # may be left out and the case of the digits does not matter. With three digits
    // each one is doubled: #fa0 becomes ff, aa, 00, that is 255, 170, 0. With eight digits the
    // last pair is alpha: 80 is 128. Where alpha is not given, in a text or an array, it is 255.
    std::vector<Case> const cases {
        { R"("#0a0d18")", { 10, 13, 24, 255 } },
        { R"("#0A0D18")", { 10, 13, 24, 255 } },
        { R"("0a0d18")", { 10, 13, 24, 255 } },
        { R"("#fff")", { 255, 255, 255, 255 } },
        { R"("#fa0")", { 255, 170, 0, 255 } },
        { R"("#000")", { 0, 0, 0, 255 } },
        { R"("#0a0d1880")", { 10, 13, 24, 128 } },
        { R"("#ffffff00")", { 255, 255, 255, 0 } },
        { "[10,13,24]", { 10, 13, 24, 255 } },
        { "[0,255,1,2]", { 0, 255, 1, 2 } },
        { R"({"red":1,"green":2,"blue":3,"alpha":4})", { 1, 2, 3, 4 } },
    };
    for (auto const& test : cases) {
        // The colour is read twice: here as a settings field, which proves that it reaches
        // background_color, and below through read_color directly. Both ways must give the same
        // colour.
        auto settings = read(std::string(R"({"backgroundColor":)") + test.json + "}");
        ASSERT_TRUE(settings) << test.json << ": " << settings.error().message;
        EXPECT_EQ(settings->background_color, test.color) << test.json;
        auto color = read_color(Json::parse(test.json));
        ASSERT_TRUE(color) << test.json;
        EXPECT_EQ(*color, test.color) << test.json;
    }
}

TEST(WindowSettings, RejectsBadColours)
{
    // Written out instead of being taken from HEX_COLOR_LENGTH_ERROR, so that a change to the
    // wording of the constant does not pass unnoticed.
    constexpr const char* length_message
        = "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff";
    EXPECT_EQ(HEX_COLOR_LENGTH_ERROR, length_message);
    struct Case {
        const char* json;
        const char* message;
    };
    // The length is counted without the leading #, so #0a0d1 has five digits and fails on length.
    // Only one # is removed: ##fffff leaves six characters, passes the length check and then fails
    // because the second # is not a digit. The message quotes the text with its #. In arrays, -1
    // and 256 are whole numbers out of range, but 1.5 is already the wrong type. An object must
    // give alpha, unlike an array.
    std::vector<Case> const cases {
        { R"("#0a0d1")", length_message },
        { R"("#0a0d180")", length_message },
        { R"("#0a0d18ff0")", length_message },
        { R"("#ff")", length_message },
        { R"("#")", length_message },
        { R"("")", length_message },
        { R"("#ggg")", "invalid hex color `#ggg`: not a hexadecimal digit" },
        { R"("#0a0d1g")", "invalid hex color `#0a0d1g`: not a hexadecimal digit" },
        { R"("##fffff")", "invalid hex color `##fffff`: not a hexadecimal digit" },
        { "[1,2]", "invalid length 2, expected an array of 3 or 4 numbers" },
        { "[1,2,3,4,5]", "invalid length 5, expected an array of 3 or 4 numbers" },
        { "[256,0,0]", "invalid value: integer `256`, expected u8" },
        { "[0,0,0,1000]", "invalid value: integer `1000`, expected u8" },
        { "[-1,0,0]", "invalid value: integer `-1`, expected u8" },
        { "[1.5,0,0]", "invalid type: floating point `1.5`, expected u8" },
        { R"([0,"1",0])", R"(invalid type: string "1", expected u8)" },
        { R"({"red":1,"green":2,"blue":3})", "missing field `alpha`" },
        { R"({"red":1,"green":2,"blue":300,"alpha":1})", "invalid value: integer `300`, expected u8" },
        { "true",
            "invalid type: boolean `true`, expected a hex color text, an array of 3 or 4 numbers, or an object "
            "with "
            "red, green, blue and alpha" },
    };
    for (auto const& test : cases) {
        EXPECT_EQ(read_error(std::string(R"({"backgroundColor":)") + test.json + "}"), test.message) << test.json;
        auto color = read_color(Json::parse(test.json));
        // Must stop the test before error() is used on the next line. The message has to be the
        // same as through the settings, so the reader passes colour errors on without adding the
        // field name.
        ASSERT_FALSE(color) << test.json;
        EXPECT_EQ(color.error().message, test.message) << test.json;
    }
}

// None of these inputs is an error: a text that cannot be read as a URL is taken as a path in the
// local content. Each row checks both the kind and the text that is stored.
TEST(WebViewUrl, ClassifiesAddresses)
{
    using Kind = WebViewUrl::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* stored;
    };
    // External addresses are stored in normal form: scheme and host in lower case, the default
    // port (443 for https, 80 for http) dropped, an empty path written as /, and outer spaces
    // removed. The case of the path and its percent escapes stay as they are. Other schemes, even
    // file, count as CustomScheme. An address with no host, or with a space or backslash in it,
    // falls back to LocalPath and is kept unchanged.
    std::vector<Case> const cases {
        { "https://chat.brevon.ai/login", Kind::External, "https://chat.brevon.ai/login" },
        { "http://127.0.0.1:8080/a/b?q=1#frag", Kind::External, "http://127.0.0.1:8080/a/b?q=1#frag" },
        { "https://example.com", Kind::External, "https://example.com/" },
        { "HTTPS://Example.COM/Path", Kind::External, "https://example.com/Path" },
        { "https://example.com:443/a", Kind::External, "https://example.com/a" },
        { "http://example.com:80/", Kind::External, "http://example.com/" },
        { "https://example.com:8443/", Kind::External, "https://example.com:8443/" },
        { "https://example.com/%E2%82%AC", Kind::External, "https://example.com/%E2%82%AC" },
        { " https://example.com/ ", Kind::External, "https://example.com/" },
        { "native://localhost/index.html", Kind::CustomScheme, "native://localhost/index.html" },
        { "data:text/html,hi", Kind::CustomScheme, "data:text/html,hi" },
        { "about:blank", Kind::CustomScheme, "about:blank" },
        { "file:///tmp/x.html", Kind::CustomScheme, "file:///tmp/x.html" },
        { "index.html", Kind::LocalPath, "index.html" },
        { "sub/page.html", Kind::LocalPath, "sub/page.html" },
        { "/absolute/page.html", Kind::LocalPath, "/absolute/page.html" },
        { "", Kind::LocalPath, "" },
        { "https://", Kind::LocalPath, "https://" },
        { "https://exa mple.com/", Kind::LocalPath, "https://exa mple.com/" },
        { "http://[::1]:8080/x", Kind::External, "http://[::1]:8080/x" },
        { "https://a\\b.com/", Kind::LocalPath, "https://a\\b.com/" },
    };
    for (auto const& test : cases) {
        auto url = parse_webview_url(test.text);
        // Stops at the first row that does not give a result, since the checks below dereference
        // it; the rows after it are then not run.
        ASSERT_TRUE(url) << test.text;
        EXPECT_EQ(url->kind, test.kind) << test.text;
        EXPECT_EQ(url->text, test.stored) << test.text;
    }
}

} // namespace
} // namespace Brevon
