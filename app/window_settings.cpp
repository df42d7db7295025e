/*
 * Turns a JSON object into a WindowSettings by looking each key up in one constant table, FIELDS,
 * which pairs the accepted spellings with a reader function. Most readers hand the value to the
 * read_value overload that fits the member's type, and these nest: the optional one calls the
 * reader of its inner type. The first failure travels up through TRY and ends the read, so a
 * caller gets either complete settings or one message. Web view addresses and colours have parsers
 * of their own, which can also be called directly. The only shared state is two lists of keys,
 * built once on first use.
 */
#include "app/window_settings.h"

#include "app/percent_decoding.h"

#include "app/glib_ptr.h"

#include <algorithm>
#include <charconv>
#include <span>

#include <glib.h>

namespace Brevon {

namespace {

// Each part must convert explicitly to std::string_view, so literals, strings and views work as
// they are, while numbers go through std::to_string or float_text first.
template<typename... Parts>
std::string concat(const Parts&... parts)
{
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

// Shortest text that reads back as the same number, with ".0" on whole numbers so it reads as floating point.
std::string float_text(double number)
{
    // The shortest form of a double takes at most 24 characters, so 64 leave ample room.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Only digits and minus signs mean a whole number: 5 is written "5" and becomes "5.0", while
    // "1.5", "1e+30" and "nan" contain some other character and stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

// How a JSON value is named in a type error: "string \"x\"", "integer `5`", "map"...
std::string describe(const Json& value)
{
    // Scalars are named with their value, but arrays and objects only by their kind, so a large
    // container does not end up inside an error message.
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return concat("boolean `", value.get<bool>() ? "true" : "false", "`");
    case Json::value_t::number_unsigned:
        return concat("integer `", std::to_string(value.get<uint64_t>()), "`");
    case Json::value_t::number_integer:
        return concat("integer `", std::to_string(value.get<int64_t>()), "`");
    case Json::value_t::number_float:
        return concat("floating point `", float_text(value.get<double>()), "`");
    case Json::value_t::string:
        return concat("string ", json_string_literal(value.get_ref<const std::string&>()));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

// Returns the bare std::unexpected, which converts to a Result of whatever type the calling reader
// returns. Text given for a number reads: invalid type: string "x", expected f64.
std::unexpected<Error> invalid_type(const Json& value, std::string_view expected)
{
    return make_error(concat("invalid type: ", describe(value), ", expected ", expected));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names)
{
    if (names.size() == 1)
        return concat("`", names[0], "`");
    if (names.size() == 2)
        return concat("`", names[0], "` or `", names[1], "`");
    std::string text = "one of ";
    for (size_t i = 0; i < names.size(); ++i)
        text += concat(i ? ", `" : "`", names[i], "`");
    return text;
}

// Accepts whole numbers from 0 to 255. A floating point value is a type error even when it is
// whole, so 12.0 fails where 12 passes.
Result<uint8_t> read_u8(const Json& value)
{
    // The unsigned case must come first, because is_number_integer is true for unsigned numbers
    // too. Read as int64_t, 18446744073709551615 would turn into -1 and the message would show the
    // wrong number.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > 255)
            return make_error(concat("invalid value: integer `", std::to_string(number), "`, expected u8"));
        return static_cast<uint8_t>(number);
    }
    // Negative numbers arrive here, and so do small positive ones that were stored as signed; both
    // limits are therefore checked.
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < 0 || number > 255)
            return make_error(concat("invalid value: integer `", std::to_string(number), "`, expected u8"));
        return static_cast<uint8_t>(number);
    }
    return invalid_type(value, "u8");
}

Result<Color> parse_hex_color(std::string_view text)
{
    auto digits = text.starts_with('#') ? text.substr(1) : text;
    // The length is counted without the "#". Four digits are refused, so a short form with alpha
    // does not exist here.
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8)
        return make_error(std::string(HEX_COLOR_LENGTH_ERROR));
    // Every digit is checked before the arithmetic below, which has no way to report a negative
    // digit value.
    if (!std::ranges::all_of(digits, [](char c) { return hex_digit_value(c) >= 0; }))
        return make_error(concat("invalid hex color `", text, "`: not a hexadecimal digit"));
    // Alpha starts at 255 and is overwritten only by the eight-digit form.
    std::array<uint8_t, 4> channels { 0, 0, 0, 255 };
    if (digits.size() == 3) {
        // Each digit stands for itself twice: "#fa0" is "#ffaa00".
        for (size_t i = 0; i < 3; ++i)
            channels[i] = static_cast<uint8_t>(hex_digit_value(digits[i]) * 17);
    } else {
        // Six digits fill three channels and eight fill four. In "#0a0d18ff" the pairs give
        // 0*16+10 = 10, 0*16+13 = 13, 1*16+8 = 24 and 15*16+15 = 255.
        for (size_t i = 0; i < digits.size() / 2; ++i)
            channels[i]
                = static_cast<uint8_t>(hex_digit_value(digits[2 * i]) * 16 + hex_digit_value(digits[2 * i + 1]));
    }
    return Color { .red = channels[0], .green = channels[1], .blue = channels[2], .alpha = channels[3] };
}

// The non-template readers come first so the optional<T> reader below finds all of them.
Result<void> read_value(const Json&, bool&);
Result<void> read_value(const Json&, double&);
Result<void> read_value(const Json&, std::string&);
Result<void> read_value(const Json&, WebViewUrl&);
Result<void> read_value(const Json&, Color&);
Result<void> read_value(const Json&, Theme&);
Result<void> read_value(const Json&, TitleBarStyle&);
Result<void> read_value(const Json&, BackgroundThrottling&);
Result<void> read_value(const Json&, ScrollBarStyle&);
Result<void> read_value(const Json&, LogicalPosition&);
Result<void> read_value(const Json&, WindowEffects&);
Result<void> read_value(const Json&, std::array<uint8_t, 16>&);

// Null reads as absent, as for every optional field.
template<typename T>
Result<void> read_value(const Json& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // The value is read into a local first, so a failure leaves out as it was instead of half
    // filled.
    T inner {};
    TRY(read_value(value, inner));
    out = std::move(inner);
    return {};
}

// Only the key's presence is checked here. A null under the key still reaches the reader, and a
// plain type refuses it: an "x" of null gives "invalid type: null, expected f64" rather than a
// missing field.
template<typename T>
Result<void> read_required(const Json& object, const char* key, T& out)
{
    auto found = object.find(key);
    if (found == object.end())
        return make_error(concat("missing field `", key, "`"));
    return read_value(*found, out);
}

// A missing key and a null both end as an empty optional, and any earlier content of out is
// dropped. A value of the wrong type is still an error.
template<typename T>
Result<void> read_if_present(const Json& object, const char* key, std::optional<T>& out)
{
    auto found = object.find(key);
    if (found == object.end()) {
        out.reset();
        return {};
    }
    return read_value(*found, out);
}

Result<void> read_value(const Json& value, bool& out)
{
    // Nothing is coerced: 0, 1 and "true" are all type errors.
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

Result<void> read_value(const Json& value, double& out)
{
    // Integers count as numbers too, so a width of 800 reads as 800.0.
    if (!value.is_number())
        return invalid_type(value, "f64");
    out = value.get<double>();
    return {};
}

Result<void> read_value(const Json& value, std::string& out)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

Result<void> read_value(const Json& value, WebViewUrl& out)
{
    // Only the type can fail here, since parse_webview_url turns text it cannot read as a URL into
    // a local path.
    if (!value.is_string())
        return invalid_type(value, "a URL or a path inside the local content");
    out = TRY(parse_webview_url(value.get_ref<const std::string&>()));
    return {};
}

Result<void> read_value(const Json& value, Color& out)
{
    out = TRY(read_color(value));
    return {};
}

// The position of the matching name becomes the enumeration value, so the names must follow the
// members one for one, starting at 0. "dark" is found at index 1 and gives Theme::Dark. The
// comparison is exact: "Dark" fails with: unknown variant `Dark`, expected `light` or `dark`.
template<typename Enum, size_t Count>
Result<void> read_enum(const Json& value, const std::array<std::string_view, Count>& names, Enum& out)
{
    if (!value.is_string())
        return invalid_type(value, one_of(names));
    auto const& text = value.get_ref<const std::string&>();
    auto found = std::ranges::find(names, text);
    if (found == names.end())
        return make_error(concat("unknown variant `", text, "`, expected ", one_of(names)));
    out = static_cast<Enum>(found - names.begin());
    return {};
}

// In the order of each enumeration's members.
constexpr std::array<std::string_view, 2> THEME_NAMES { "light", "dark" };
constexpr std::array<std::string_view, 3> TITLE_BAR_STYLE_NAMES { "Visible", "Transparent", "Overlay" };
constexpr std::array<std::string_view, 3> BACKGROUND_THROTTLING_NAMES { "disabled", "suspend", "throttle" };
constexpr std::array<std::string_view, 2> SCROLL_BAR_STYLE_NAMES { "default", "fluentOverlay" };

Result<void> read_value(const Json& value, Theme& out)
{
    return read_enum(value, THEME_NAMES, out);
}

Result<void> read_value(const Json& value, TitleBarStyle& out)
{
    return read_enum(value, TITLE_BAR_STYLE_NAMES, out);
}

Result<void> read_value(const Json& value, BackgroundThrottling& out)
{
    return read_enum(value, BACKGROUND_THROTTLING_NAMES, out);
}

Result<void> read_value(const Json& value, ScrollBarStyle& out)
{
    return read_enum(value, SCROLL_BAR_STYLE_NAMES, out);
}

// Both coordinates are required once the object is given. Other keys in it are ignored, unlike
// unknown keys at the top level.
Result<void> read_value(const Json& value, LogicalPosition& out)
{
    if (!value.is_object())
        return invalid_type(value, "struct LogicalPosition");
    TRY(read_required(value, "x", out.x));
    TRY(read_required(value, "y", out.y));
    return {};
}

// The effects list must be present, though it may be empty; the other three members may be missing
// or null. Effect names are taken as they stand, without a check against known names.
Result<void> read_value(const Json& value, WindowEffects& out)
{
    if (!value.is_object())
        return invalid_type(value, "struct WindowEffects");
    auto effects = value.find("effects");
    if (effects == value.end())
        return make_error("missing field `effects`");
    if (!effects->is_array())
        return invalid_type(*effects, "a sequence");
    // Reading replaces the list instead of adding to it. An element that is not a string ends the
    // read, null included.
    out.effects.clear();
    for (auto const& effect : *effects) {
        std::string name;
        TRY(read_value(effect, name));
        out.effects.push_back(std::move(name));
    }
    TRY(read_if_present(value, "state", out.state));
    TRY(read_if_present(value, "radius", out.radius));
    TRY(read_if_present(value, "color", out.color));
    return {};
}

Result<void> read_value(const Json& value, std::array<uint8_t, 16>& out)
{
    if (!value.is_array())
        return invalid_type(value, "an array of length 16");
    // The length is checked before any element is read, so value[i] stays within the array.
    // Fifteen numbers fail with "invalid length 15, expected an array of length 16".
    if (value.size() != out.size())
        return make_error(concat("invalid length ", std::to_string(value.size()), ", expected an array of length 16"));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = TRY(read_u8(value[i]));
    return {};
}

// A boolean (true: keep the window inside the monitor with no margin) or a margin of width and height.
Result<void> read_prevent_overflow(const Json& value, WindowSettings& settings)
{
    // Null and false both mean no limit. Once false has been dealt with here, a boolean that
    // reaches the next test can only be true.
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) {
        settings.prevent_overflow.reset();
        return {};
    }
    if (value.is_boolean()) {
        settings.prevent_overflow = LogicalSize {};
        return {};
    }
    if (!value.is_object())
        return invalid_type(value, "a boolean or an object with width and height");
    // The margin is filled locally and stored only when both sides were read; an object with width
    // alone fails with a missing height.
    LogicalSize margin;
    TRY(read_required(value, "width", margin.width));
    TRY(read_required(value, "height", margin.height));
    settings.prevent_overflow = margin;
    return {};
}

// Has its own reader because the member is a plain optional string, and the generic reader would
// take any text.
Result<void> read_proxy_url(const Json& value, WindowSettings& settings)
{
    if (value.is_null()) {
        settings.proxy_url.reset();
        return {};
    }
    if (!value.is_string())
        return invalid_type(value, "a string");
    auto const& text = value.get_ref<const std::string&>();
    // g_uri_is_valid accepts only absolute URIs, so a text without a scheme, such as "/proxy", is
    // refused. The text is then stored as written, without the normalizing that web view addresses
    // get.
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr))
        return make_error(concat("invalid value: ", describe(value), ", expected an absolute URL"));
    settings.proxy_url = text;
    return {};
}

// Each member pointer produces a separate function with the same signature, which lets members of
// different types share one table. The member's type picks the overload and with it the treatment
// of null: x is an optional and accepts null, while width is a plain double and refuses it.
template<auto Member>
Result<void> read_member(const Json& value, WindowSettings& settings)
{
    return read_value(value, settings.*Member);
}

using FieldReader = Result<void> (*)(const Json&, WindowSettings&);

// Ties the spellings of one field to the function that stores it. A field that needs more than a
// read by type names a reader of its own, as preventOverflow and proxyUrl do.
struct FieldDescriptor {
    std::string_view key;
    // Further accepted spellings, at most two; slots not given are empty views and must be skipped
    // wherever the list is used.
    std::array<std::string_view, 2> alternatives;
    FieldReader read;
};

using S = WindowSettings;

// One entry per field, in declaration order; the order is also the order of the keys in the unknown-field message.
constexpr std::array<FieldDescriptor, 61> FIELDS { {
    { "label", {}, read_member<&S::label> },
    { "create", {}, read_member<&S::create> },
    { "url", {}, read_member<&S::url> },
    { "userAgent", { "user-agent" }, read_member<&S::user_agent> },
    { "dragDropEnabled", { "drag-drop-enabled" }, read_member<&S::drag_drop_enabled> },
    { "center", {}, read_member<&S::center> },
    { "x", {}, read_member<&S::x> },
    { "y", {}, read_member<&S::y> },
    { "width", {}, read_member<&S::width> },
    { "height", {}, read_member<&S::height> },
    { "minWidth", { "min-width" }, read_member<&S::min_width> },
    { "minHeight", { "min-height" }, read_member<&S::min_height> },
    { "maxWidth", { "max-width" }, read_member<&S::max_width> },
    { "maxHeight", { "max-height" }, read_member<&S::max_height> },
    { "preventOverflow", { "prevent-overflow" }, read_prevent_overflow },
    { "resizable", {}, read_member<&S::resizable> },
    { "maximizable", {}, read_member<&S::maximizable> },
    { "minimizable", {}, read_member<&S::minimizable> },
    { "closable", {}, read_member<&S::closable> },
    { "title", {}, read_member<&S::title> },
    { "fullscreen", {}, read_member<&S::fullscreen> },
    { "focus", {}, read_member<&S::focus> },
    { "focusable", {}, read_member<&S::focusable> },
    { "transparent", {}, read_member<&S::transparent> },
    { "maximized", {}, read_member<&S::maximized> },
    { "visible", {}, read_member<&S::visible> },
    { "decorations", {}, read_member<&S::decorations> },
    { "alwaysOnBottom", { "always-on-bottom" }, read_member<&S::always_on_bottom> },
    { "alwaysOnTop", { "always-on-top" }, read_member<&S::always_on_top> },
    { "visibleOnAllWorkspaces", { "visible-on-all-workspaces" }, read_member<&S::visible_on_all_workspaces> },
    { "contentProtected", { "content-protected" }, read_member<&S::content_protected> },
    { "skipTaskbar", { "skip-taskbar" }, read_member<&S::skip_taskbar> },
    { "windowClassname", {}, read_member<&S::window_classname> },
    { "theme", {}, read_member<&S::theme> },
    { "titleBarStyle", { "title-bar-style" }, read_member<&S::title_bar_style> },
    { "trafficLightPosition", { "traffic-light-position" }, read_member<&S::traffic_light_position> },
    { "hiddenTitle", { "hidden-title" }, read_member<&S::hidden_title> },
    { "acceptFirstMouse", { "accept-first-mouse" }, read_member<&S::accept_first_mouse> },
    { "tabbingIdentifier", { "tabbing-identifier" }, read_member<&S::tabbing_identifier> },
    { "additionalBrowserArgs", { "additional-browser-args" }, read_member<&S::additional_browser_args> },
    { "shadow", {}, read_member<&S::shadow> },
    { "windowEffects", { "window-effects" }, read_member<&S::window_effects> },
    { "incognito", {}, read_member<&S::incognito> },
    { "parent", {}, read_member<&S::parent> },
    { "proxyUrl", { "proxy-url" }, read_proxy_url },
    { "zoomHotkeysEnabled", { "zoom-hotkeys-enabled" }, read_member<&S::zoom_hotkeys_enabled> },
    { "browserExtensionsEnabled", { "browser-extensions-enabled" }, read_member<&S::browser_extensions_enabled> },
    { "useHttpsScheme", { "use-https-scheme" }, read_member<&S::use_https_scheme> },
    { "devtools", {}, read_member<&S::devtools> },
    { "backgroundColor", { "background-color" }, read_member<&S::background_color> },
    { "backgroundThrottling", { "background-throttling" }, read_member<&S::background_throttling> },
    { "javascriptDisabled", { "javascript-disabled" }, read_member<&S::javascript_disabled> },
    { "allowLinkPreview", { "allow-link-preview" }, read_member<&S::allow_link_preview> },
    { "disableInputAccessoryView", { "disable-input-accessory-view", "disable_input_accessory_view" },
        read_member<&S::disable_input_accessory_view> },
    { "dataDirectory", { "data-directory" }, read_member<&S::data_directory> },
    { "dataStoreIdentifier", { "data-store-identifier" }, read_member<&S::data_store_identifier> },
    { "scrollBarStyle", { "scroll-bar-style" }, read_member<&S::scroll_bar_style> },
    { "activityName", { "activity-name" }, read_member<&S::activity_name> },
    { "createdByActivityName", { "created-by-activity-name" }, read_member<&S::created_by_activity_name> },
    { "requestedBySceneIdentifier", { "requested-by-scene-identifier" },
        read_member<&S::requested_by_scene_identifier> },
    { "generalAutofillEnabled", { "general-autofill-enabled" }, read_member<&S::general_autofill_enabled> },
} };

// Returns the field's index, not the entry, so that all spellings of a field lead to the same slot
// in the caller's duplicate check. "minWidth" and "min-width" give the same number.
std::optional<size_t> find_field(std::string_view key)
{
    for (size_t i = 0; i < FIELDS.size(); ++i) {
        auto const& field = FIELDS[i];
        // Unused alternative slots are empty, so without the test for an empty key a JSON key of
        // "" would match the first field, label.
        if (field.key == key
            || (!key.empty() && std::ranges::find(field.alternatives, key) != field.alternatives.end()))
            return i;
    }
    return std::nullopt;
}

// Joined once and kept, as the text is the same for every unknown key.
const std::string& expected_keys_text()
{
    static const std::string text = one_of(window_settings_keys());
    return text;
}

// Steps a URL parser takes before parsing: no leading or trailing controls or spaces, no tabs or newlines inside.
std::string strip_url_text(std::string_view text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // would be trimmed as if it were a control character.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    std::string stripped;
    // Spaces inside the text stay; only tabs and line breaks are dropped, so a scheme broken over
    // two lines is joined again.
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            stripped += c;
    }
    return stripped;
}

bool is_valid_web_host(std::string_view host)
{
    // The length is given because the list begins with a NUL; built from the bare literal, the
    // view would end there and be empty.
    constexpr std::string_view forbidden { "\0\t\n\r #/<>?@[\\]^|", 16 };
    if (host.empty())
        return false;
    // GUri hands an IPv6 literal back without its brackets; its colons are fine.
    return std::ranges::none_of(host,
        [&](char c) { return static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos; });
}

} // namespace

// The views point at string literals in FIELDS, so they stay valid for the whole run. A field adds
// one to three entries: label gives one, disableInputAccessoryView gives three.
const std::vector<std::string_view>& window_settings_keys()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> all;
        for (auto const& field : FIELDS) {
            all.push_back(field.key);
            for (auto alternative : field.alternatives) {
                if (!alternative.empty())
                    all.push_back(alternative);
            }
        }
        return all;
    }();
    return keys;
}

// Walks the keys that are present rather than the table, which is how an unknown key gets noticed.
// An empty object is valid and gives the defaults throughout.
Result<WindowSettings> read_window_settings(const Json& value)
{
    if (!value.is_object())
        return invalid_type(value, "struct WindowSettings");
    // Starts with the defaults of the struct, and a key that is not in the JSON leaves its member
    // at that default.
    WindowSettings settings;
    // One flag per field, not per spelling: "minWidth" together with "min-width" is refused, and
    // the message names the main key, minWidth.
    std::array<bool, FIELDS.size()> seen {};
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        auto const& key = entry.key();
        auto index = find_field(key);
        if (!index)
            return make_error(concat("unknown field `", key, "`, expected ", expected_keys_text()));
        auto const& field = FIELDS[*index];
        if (seen[*index])
            return make_error(concat("duplicate field `", field.key, "`"));
        seen[*index] = true;
        // The reader's message is passed on unchanged, so a type error says what was expected but
        // not under which key. Members already stored are discarded with the local settings.
        TRY(field.read(entry.value(), settings));
    }
    return settings;
}

// Goes from the general to the particular: text that does not parse is a local path, another
// scheme is kept almost as written, and only http and https addresses are checked for a host and
// rewritten.
Result<WebViewUrl> parse_webview_url(std::string_view text)
{
    // Holds the text exactly as given, spaces included, for each of the returns that fall back to
    // a local path; only the URL results use the stripped copy.
    auto local_path = WebViewUrl { .kind = WebViewUrl::Kind::LocalPath, .text = std::string(text) };
    auto stripped = strip_url_text(text);
    // A text with a NUL cannot be a URL, and GUri would see only the part before it.
    if (stripped.find('\0') != std::string::npos)
        return local_path;
    GUniqueOutPtr<GError> error;
    // A relative text such as "index.html" has no scheme and fails to parse, which is the normal
    // way to a local path, so the error is freed and not reported. The encoded flag keeps percent
    // escapes as written, and the address can be put together again below without changing them.
    GUniquePtr<GUri> uri { g_uri_parse(stripped.c_str(), G_URI_FLAGS_ENCODED, &error.out_ptr()) };
    if (!uri)
        return local_path;
    // GLib returns the scheme in lower case, so "HTTPS" matches as well. The view points into uri
    // and is good only while uri lives.
    std::string_view scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "https")
        return WebViewUrl { .kind = WebViewUrl::Kind::CustomScheme, .text = std::move(stripped) };

    // A web address needs a real host; "https://" or "https://exa mple.com" is not one.
    const char* raw_host = g_uri_get_host(uri.get());
    if (!raw_host || !is_valid_web_host(raw_host))
        return local_path;
    // Written as a browser writes it: lower-case host, no default port, "/" for an empty path.
    GUniquePtr<char> host { g_ascii_strdown(raw_host, -1) };
    // GUri uses -1 for no port. Port 443 is dropped only for https and port 80 only for http; 443
    // on http stays in the address.
    int port = g_uri_get_port(uri.get());
    if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80))
        port = -1;
    const char* path = g_uri_get_path(uri.get());
    // Equal addresses thus get equal text: an empty path with the query q=1 comes out as "/?q=1".
    // User info, query and fragment are carried over unchanged.
    GUniquePtr<GUri> normalized { g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()),
        g_uri_get_userinfo(uri.get()), host.get(), port, (path && *path) ? path : "/", g_uri_get_query(uri.get()),
        g_uri_get_fragment(uri.get())) };
    // Puts the brackets back around an IPv6 host. The text is copied into the result before this
    // buffer is freed.
    GUniquePtr<char> serialized { g_uri_to_string(normalized.get()) };
    return WebViewUrl { .kind = WebViewUrl::Kind::External, .text = serialized.get() };
}

Result<Color> read_color(const Json& value)
{
    if (value.is_string())
        return parse_hex_color(value.get_ref<const std::string&>());
    if (value.is_array()) {
        // Checked before the loop, which would otherwise write past the four channels for a longer
        // array.
        if (value.size() != 3 && value.size() != 4)
            return make_error(
                concat("invalid length ", std::to_string(value.size()), ", expected an array of 3 or 4 numbers"));
        // Three numbers leave alpha at 255: [10, 13, 24] is an opaque colour.
        std::array<uint8_t, 4> channels { 0, 0, 0, 255 };
        for (size_t i = 0; i < value.size(); ++i)
            channels[i] = TRY(read_u8(value[i]));
        return Color { .red = channels[0], .green = channels[1], .blue = channels[2], .alpha = channels[3] };
    }
    if (value.is_object()) {
        Color color;
        // Each key is paired with the channel it fills. All four are required in this form, alpha
        // too: an object without it fails with "missing field `alpha`". Other keys are ignored.
        for (auto [key, channel] : { std::pair { "red", &color.red }, std::pair { "green", &color.green },
                 std::pair { "blue", &color.blue }, std::pair { "alpha", &color.alpha } }) {
            auto found = value.find(key);
            if (found == value.end())
                return make_error(concat("missing field `", key, "`"));
            *channel = TRY(read_u8(*found));
        }
        return color;
    }
    return invalid_type(
        value, "a hex color text, an array of 3 or 4 numbers, or an object with red, green, blue and alpha");
}

} // namespace Brevon
