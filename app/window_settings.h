#pragma once

#include "app/json.h"
#include "app/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

struct Color {
    uint8_t red { 0 };
    uint8_t green { 0 };
    uint8_t blue { 0 };
    uint8_t alpha { 255 };
    bool operator==(const Color&) const = default;
};

struct LogicalSize {
    double width { 0 };
    double height { 0 };
    bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
    double x { 0 };
    double y { 0 };
    bool operator==(const LogicalPosition&) const = default;
};

// Where a web view starts: an http(s) address, an address on another scheme, or a path inside the local content.
struct WebViewUrl {
    enum class Kind { External, CustomScheme, LocalPath };
    Kind kind { Kind::LocalPath };
    std::string text { "index.html" };
    bool operator==(const WebViewUrl&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    bool operator==(const WindowEffects&) const = default;
};

// One window entry: the configured main window, or a window description read from a page's JSON.
// Members are in the order of their JSON keys; each comment names the key.
struct WindowSettings {
    std::string label { "main" }; // label
    bool create { true }; // create
    WebViewUrl url {}; // url
    std::optional<std::string> user_agent {}; // userAgent
    bool drag_drop_enabled { true }; // dragDropEnabled
    bool center { false }; // center
    std::optional<double> x {}; // x
    std::optional<double> y {}; // y
    double width { 800 }; // width
    double height { 600 }; // height
    std::optional<double> min_width {}; // minWidth
    std::optional<double> min_height {}; // minHeight
    std::optional<double> max_width {}; // maxWidth
    std::optional<double> max_height {}; // maxHeight
    std::optional<LogicalSize> prevent_overflow {}; // preventOverflow: true is a zero margin
    bool resizable { true }; // resizable
    bool maximizable { true }; // maximizable
    bool minimizable { true }; // minimizable
    bool closable { true }; // closable
    std::string title { "Native App" }; // title
    bool fullscreen { false }; // fullscreen
    bool focus { true }; // focus
    bool focusable { true }; // focusable
    bool transparent { false }; // transparent
    bool maximized { false }; // maximized
    bool visible { true }; // visible
    bool decorations { true }; // decorations
    bool always_on_bottom { false }; // alwaysOnBottom
    bool always_on_top { false }; // alwaysOnTop
    bool visible_on_all_workspaces { false }; // visibleOnAllWorkspaces
    bool content_protected { false }; // contentProtected
    bool skip_taskbar { false }; // skipTaskbar
    std::optional<std::string> window_classname {}; // windowClassname
    std::optional<Theme> theme {}; // theme
    TitleBarStyle title_bar_style { TitleBarStyle::Visible }; // titleBarStyle
    std::optional<LogicalPosition> traffic_light_position {}; // trafficLightPosition
    bool hidden_title { false }; // hiddenTitle
    bool accept_first_mouse { false }; // acceptFirstMouse
    std::optional<std::string> tabbing_identifier {}; // tabbingIdentifier
    std::optional<std::string> additional_browser_args {}; // additionalBrowserArgs
    bool shadow { true }; // shadow
    std::optional<WindowEffects> window_effects {}; // windowEffects
    bool incognito { false }; // incognito
    std::optional<std::string> parent {}; // parent
    std::optional<std::string> proxy_url {}; // proxyUrl
    bool zoom_hotkeys_enabled { false }; // zoomHotkeysEnabled
    bool browser_extensions_enabled { false }; // browserExtensionsEnabled
    bool use_https_scheme { false }; // useHttpsScheme
    std::optional<bool> devtools {}; // devtools
    std::optional<Color> background_color {}; // backgroundColor
    std::optional<BackgroundThrottling> background_throttling {}; // backgroundThrottling
    bool javascript_disabled { false }; // javascriptDisabled
    bool allow_link_preview { true }; // allowLinkPreview
    bool disable_input_accessory_view { false }; // disableInputAccessoryView
    std::optional<std::string> data_directory {}; // dataDirectory
    std::optional<std::array<uint8_t, 16>> data_store_identifier {}; // dataStoreIdentifier
    ScrollBarStyle scroll_bar_style { ScrollBarStyle::Default }; // scrollBarStyle
    std::optional<std::string> activity_name {}; // activityName
    std::optional<std::string> created_by_activity_name {}; // createdByActivityName
    std::optional<std::string> requested_by_scene_identifier {}; // requestedBySceneIdentifier
    bool general_autofill_enabled { true }; // generalAutofillEnabled

    bool operator==(const WindowSettings&) const = default;
};

// Reads a window description from a JSON value: unknown and duplicate keys, wrong types and bad colours fail with
// their messages and nothing is created. Any thread.
[[nodiscard]] Result<WindowSettings> read_window_settings(const Json& value);

// Every key read_window_settings accepts, in field order, each field's camel-case key followed by its alternatives.
[[nodiscard]] const std::vector<std::string_view>& window_settings_keys();

// Classifies a web view address: an http or https URL is External, a URL of any other scheme is CustomScheme, and a
// text that is not a URL is a LocalPath kept as given. Never fails on any text today; the Result lets callers TRY it.
[[nodiscard]] Result<WebViewUrl> parse_webview_url(std::string_view text);

constexpr std::string_view HEX_COLOR_LENGTH_ERROR
    = "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff";

// Reads a colour: a hex text ("#fff", "#0a0d18", "#0a0d18ff", the "#" optional), an array of 3 or 4 numbers 0-255,
// or an object with red, green, blue and alpha. Alpha is 255 when not given.
[[nodiscard]] Result<Color> read_color(const Json& value);

} // namespace Brevon
