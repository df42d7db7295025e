/*
 * Builds the desktop program's settings record from compiled-in constants and parses semantic
 * version texts. build_app_config fills one AppConfig section by section; a bad version text or
 * start address ends it with an error, so a caller never sees a half-filled record. The command
 * and default tables are turned into one permission manifest per family by make_manifest, so a
 * command is added by editing a table, not the code. The lookups on a finished record are const
 * and leave it unchanged. parse_semantic_version cuts the text from its end inwards and hands each
 * piece to a helper, together with the full text for the error message.
 */
#include "app/app_config.h"

#include "app/build_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

namespace Brevon {

namespace {

// Serves as the identity's product name, the package name and the main window's title, so the
// three stay equal.
constexpr std::string_view PRODUCT_NAME = "Brevon AI";
// Stored as text in the identity and parsed into numbers for the package. A text that is not a
// semantic version still compiles, but makes build_app_config fail.
constexpr std::string_view VERSION_TEXT = "0.1.0";
constexpr std::string_view AUTHORS = "Pellmark";
constexpr std::string_view DESCRIPTION = "Brevon AI desktop app";
constexpr std::string_view PACKAGE_NAME = "brevon-desktop";
// Appended to the hosted origin with nothing in between, so it needs its leading slash, and an
// origin that ends in a slash would give a double one.
constexpr std::string_view START_PATH = "/login";

// Commands of each family, with "_" in their names; each one yields an allow- and a deny- permission.
constexpr std::array<std::string_view, 15> APP_COMMANDS { "app_hide", "app_show", "bundle_type", "default_window_icon",
    "fetch_data_store_identifiers", "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "native_version", "version" };
// The lengths of these arrays are written by hand. Too many entries fail to compile, but too few
// compile and leave empty texts at the end, which make_manifest would turn into permissions named
// "allow-" and "deny-". Change the number together with the list.
constexpr std::array<std::string_view, 4> EVENT_COMMANDS { "emit", "emit_to", "listen", "unlisten" };
// "new" is also in the menu and tray lists. They do not clash, because each family gets a manifest
// with its own permission map.
constexpr std::array<std::string_view, 5> IMAGE_COMMANDS { "from_bytes", "from_path", "new", "rgba", "size" };
constexpr std::array<std::string_view, 22> MENU_COMMANDS { "append", "create_default", "get", "insert", "is_checked",
    "is_enabled", "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled",
    "set_icon", "set_text", "text" };
constexpr std::array<std::string_view, 8> PATH_COMMANDS { "basename", "dirname", "extname", "is_absolute", "join",
    "normalize", "resolve", "resolve_directory" };
constexpr std::array<std::string_view, 1> RESOURCES_COMMANDS { "close" };
constexpr std::array<std::string_view, 12> TRAY_COMMANDS { "get_by_id", "new", "remove_by_id", "set_icon",
    "set_icon_as_template", "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible" };
constexpr std::array<std::string_view, 18> WEBVIEW_COMMANDS { "clear_all_browsing_data", "create_webview",
    "create_webview_window", "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
    "webview_size" };
constexpr std::array<std::string_view, 78> WINDOW_COMMANDS { "activity_name", "available_monitors", "center", "close",
    "create", "current_monitor", "cursor_position", "destroy", "get_all_windows", "hide", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
    "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize" };
constexpr std::array<std::string_view, 5> SHELL_COMMANDS { "execute", "kill", "open", "spawn", "stdin_write" };

// These entries name the default sets of the nine "core:" families, not single permissions. The
// "core" family has no commands of its own, so none of them can be found in its permission map.
constexpr std::array<std::string_view, 9> CORE_DEFAULTS { "core:path:default", "core:event:default",
    "core:window:default", "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
    "core:menu:default", "core:tray:default" };
// Default entries are copied as they stand, so they must already use the hyphenated form:
// native_version in the command table is allow-native-version here. A misspelt entry compiles and
// is stored without an error.
constexpr std::array<std::string_view, 8> APP_DEFAULTS { "allow-version", "allow-name", "allow-native-version",
    "allow-identifier", "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows" };
constexpr std::array<std::string_view, 4> EVENT_DEFAULTS { "allow-listen", "allow-unlisten", "allow-emit",
    "allow-emit-to" };
constexpr std::array<std::string_view, 5> IMAGE_DEFAULTS { "allow-new", "allow-from-bytes", "allow-from-path",
    "allow-rgba", "allow-size" };
// Covers all 22 menu commands, but in an order of its own that the manifest keeps; sorting it
// would change the stored default set.
constexpr std::array<std::string_view, 22> MENU_DEFAULTS { "allow-new", "allow-append", "allow-prepend", "allow-insert",
    "allow-remove", "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
    "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon" };
constexpr std::array<std::string_view, 8> PATH_DEFAULTS { "allow-resolve-directory", "allow-resolve", "allow-normalize",
    "allow-join", "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute" };
constexpr std::array<std::string_view, 1> RESOURCES_DEFAULTS { "allow-close" };
constexpr std::array<std::string_view, 12> TRAY_DEFAULTS { "allow-new", "allow-get-by-id", "allow-remove-by-id",
    "allow-set-icon", "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
    "allow-set-temp-dir-path", "allow-set-icon-as-template", "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click" };
// Four of the 18 webview commands: three that read state and the devtools toggle. Those that
// create, move, hide or close a webview are left out.
constexpr std::array<std::string_view, 4> WEBVIEW_DEFAULTS { "allow-get-all-webviews", "allow-webview-position",
    "allow-webview-size", "allow-internal-toggle-devtools" };
// 28 of the 78 window commands. They read state, except internal_toggle_maximize, which is the one
// that changes the window; set_title, close and the like are left out.
constexpr std::array<std::string_view, 28> WINDOW_DEFAULTS { "allow-get-all-windows", "allow-scale-factor",
    "allow-inner-position", "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
    "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled",
    "allow-title", "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
    "allow-available-monitors", "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize" };
// Only open is a default; execute, spawn, kill and stdin_write exist as permissions but must be
// named separately.
constexpr std::array<std::string_view, 1> SHELL_DEFAULTS { "allow-open" };

// One row of input for make_manifest. It holds views and owns nothing, so the arrays behind it
// must outlive it; the constant arrays above last for the whole run. Spans let tables of different
// lengths share this one type.
struct ManifestSource {
    std::string_view key;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> defaults;
};

// A new family needs a row here besides its tables. The order of rows has no effect, because the
// manifests end up in a sorted map, but keys must differ: emplace keeps the first row of a
// repeated key and drops the later one silently.
const std::array<ManifestSource, 11> MANIFEST_SOURCES { {
    { "core", {}, CORE_DEFAULTS },
    { "core:app", APP_COMMANDS, APP_DEFAULTS },
    { "core:event", EVENT_COMMANDS, EVENT_DEFAULTS },
    { "core:image", IMAGE_COMMANDS, IMAGE_DEFAULTS },
    { "core:menu", MENU_COMMANDS, MENU_DEFAULTS },
    { "core:path", PATH_COMMANDS, PATH_DEFAULTS },
    { "core:resources", RESOURCES_COMMANDS, RESOURCES_DEFAULTS },
    { "core:tray", TRAY_COMMANDS, TRAY_DEFAULTS },
    { "core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULTS },
    { "core:window", WINDOW_COMMANDS, WINDOW_DEFAULTS },
    { "shell", SHELL_COMMANDS, SHELL_DEFAULTS },
} };

// Makes two permissions per command and copies the defaults in their order. For set_title it
// stores allow-set-title, whose allow list is { set_title }, and deny-set-title, whose deny list
// is { set_title }; the 78 window commands thus give 156 entries. Defaults are not checked against
// the permissions made.
PermissionManifest make_manifest(const ManifestSource& source)
{
    PermissionManifest manifest;
    manifest.default_set.assign(source.defaults.begin(), source.defaults.end());
    for (auto command : source.commands) {
        std::string name(command);
        // Only the permission name gets hyphens; the allow and deny lists below keep the command
        // in its underscore spelling. Both spellings are needed, so the replacement works on a
        // copy.
        std::ranges::replace(name, '_', '-');
        auto allow = "allow-" + name;
        auto deny = "deny-" + name;
        manifest.permissions[allow] = Permission { .identifier = allow, .allow = { std::string(command) }, .deny = {} };
        manifest.permissions[deny] = Permission { .identifier = deny, .allow = {}, .deny = { std::string(command) } };
    }
    return manifest;
}

// The ranges are spelled out so that the answer does not depend on the locale, as isalnum would. A
// dot needs no case here, since check_identifiers has already split the text at the dots.
bool is_identifier_character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// all_of is true for an empty range, so emptiness is tested first. Without that, the middle part
// of "1..0" would pass as a number and be reported as too large.
bool is_numeric(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The fold over the comma operator appends the parts from left to right, so literals, strings and
// views can be mixed freely in one message.
template<typename... Parts>
std::string concat(const Parts&... parts)
{
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

// Dot-separated identifiers of a pre-release or build part; numeric pre-release identifiers have no leading zero.
Result<void> check_identifiers(std::string_view text, std::string_view full, bool forbid_leading_zero)
{
    // Only text is split and checked; full is the whole version and appears just in the messages.
    size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        // Without a further dot, the rest of the text is the last identifier. "rc.1" gives "rc"
        // from 0 up to the dot at 2, then "1" from 3.
        auto identifier = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Also catches a trailing dot: for "rc." the next start is 3, the size of the text, where
        // substr is still allowed and returns an empty view.
        if (identifier.empty())
            return make_error(concat("invalid semantic version `", full, "`: empty identifier"));
        if (!std::ranges::all_of(identifier, is_identifier_character))
            return make_error(concat("invalid semantic version `", full, "`: invalid character in `", identifier, "`"));
        // Applies to all-digit identifiers longer than one character: "01" fails, while "0" and
        // "0a" pass.
        if (forbid_leading_zero && is_numeric(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return make_error(concat("invalid semantic version `", full, "`: leading zero in `", identifier, "`"));
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
}

// Accepts "0" or digits without a leading zero, up to 18446744073709551615, the largest uint64_t.
Result<uint64_t> parse_version_number(std::string_view part, std::string_view full)
{
    if (!is_numeric(part))
        return make_error(concat("invalid semantic version `", full, "`: `", part, "` is not a number"));
    if (part.size() > 1 && part[0] == '0')
        return make_error(concat("invalid semantic version `", full, "`: leading zero in `", part, "`"));
    uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The text is known to be nothing but digits by now, so overflow is the one failure left and
    // the message can name it.
    if (error != std::errc() || end != part.data() + part.size())
        return make_error(concat("invalid semantic version `", full, "`: `", part, "` is too large"));
    return value;
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    auto rest = text;
    // The build part is cut off first because it may contain "-": in "1.0.0+a-b" the dash belongs
    // to the build and must not start a pre-release. A second "+" stays in the build part and
    // fails there as an invalid character.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        TRY(check_identifiers(rest.substr(plus + 1), text, false));
        version.build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    // The core never holds a "-", so the first one starts the pre-release part (which may hold more).
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        // A text such as "-1.0.0" gets past this check with "1.0.0" as its pre-release, and is
        // refused below because the core left over is empty.
        TRY(check_identifiers(rest.substr(dash + 1), text, true));
        version.pre_release = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    auto first_dot = rest.find('.');
    // A missing first dot is passed on as npos, so the single test of second_dot below covers both
    // missing dots. The second half of that test refuses a third dot.
    auto second_dot = first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || rest.find('.', second_dot + 1) != std::string_view::npos)
        return make_error(concat("invalid semantic version `", text, "`: expected major.minor.patch"));
    version.major = TRY(parse_version_number(rest.substr(0, first_dot), text));
    // The length leaves out both dots: for "10.20.30" they are at 2 and 5, and 5 - 2 - 1 = 2
    // characters give "20".
    version.minor = TRY(parse_version_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), text));
    version.patch = TRY(parse_version_number(rest.substr(second_dot + 1), text));
    return version;
}

std::string hosted_origin()
{
    return BREVON_HOSTED_ORIGIN;
}

std::string application_identifier()
{
    return BREVON_APP_IDENTIFIER;
}

// Returns a copy, so changing it does not touch the record. A family that is absent and one stored
// with null look the same to the caller.
Json AppConfig::plugin_settings(const std::string& family) const
{
    auto found = plugins.find(family);
    if (found == plugins.end())
        return Json(nullptr);
    return found->second;
}

// The key must be the full one, such as "core:window". The pointer leads into this record's own
// map, so it must not be used after the record is gone; an unknown key gives nullptr.
const PermissionManifest* AppConfig::manifest(const std::string& key) const
{
    auto found = manifests.find(key);
    return found == manifests.end() ? nullptr : &found->second;
}

Result<AppConfig> build_app_config()
{
    AppConfig config;

    config.identity = Identity {
        .product_name = std::string(PRODUCT_NAME),
        .version = std::string(VERSION_TEXT),
        .identifier = application_identifier(),
        .main_binary_name = std::nullopt,
        .schema = std::nullopt,
    };

    // The version is parsed inside the initializer, and a failure there leaves build_app_config at
    // once.
    config.package = PackageInfo {
        .name = std::string(PRODUCT_NAME),
        .version = TRY(parse_semantic_version(VERSION_TEXT)),
        .authors = std::string(AUTHORS),
        .description = std::string(DESCRIPTION),
        .package_name = std::string(PACKAGE_NAME),
    };

    // The start page must be a real https address: a build whose origin does not make one would quietly load a local
    // path instead, so it fails here.
    auto start_url_text = hosted_origin() + std::string(START_PATH);
    auto start_url = TRY(parse_webview_url(start_url_text));
    if (start_url.kind != WebViewUrl::Kind::External)
        return make_error(concat("invalid start URL `", start_url_text, "`: not an http or https URL"));

    // start_url is moved from here and must not be read afterwards. Fields that are not named keep
    // the defaults of WindowSettings, and those named must follow its declaration order.
    config.app.windows.push_back(WindowSettings {
        .label = "main",
        .url = std::move(start_url),
        .center = true,
        .width = 1280,
        .height = 860,
        .min_width = 420,
        .min_height = 560,
        .title = std::string(PRODUCT_NAME),
        .background_color = Color { .red = 10, .green = 13, .blue = 24, .alpha = 255 },
    });
    config.app.security = SecuritySettings {};
    config.app.has_tray = false;
    config.app.macos_private_api = false;
    config.app.with_global_api = false;
    // While this is false, Application::create_main_loop gives GTK no application id, so each
    // start runs on its own. With true, a second start could pass its activation to the first and
    // end.
    config.app.use_identifier_as_gtk_application_id = false;

    config.build = BuildSection {
        .frontend_dist = "../dist",
        .dev_url = std::nullopt,
        .before_dev_command = std::nullopt,
        .before_build_command = std::nullopt,
        .before_bundle_command = std::nullopt,
        .features = std::nullopt,
        .remove_unused_commands = false,
        .additional_watch_folders = {},
    };

    // The two disk image icons sit at the same height and mirror each other: the application is
    // 180 from the left, and the folder is 660 - 480 = 180 from the right.
    config.bundle = PackagingSection {
        .icons = { "icons/icon.icns", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
            "icons/icon.ico" },
        .minimum_macos_version = "10.13",
        .minimum_ios_version = "14.0",
        .dmg_window_size = { 660, 400 },
        .dmg_app_position = { 180, 170 },
        .dmg_applications_folder_position = { 480, 170 },
        .release = "1",
    };

    // Every family is set up with null settings, so each applies its built-in defaults.
    config.plugins = {};

    for (auto const& source : MANIFEST_SOURCES)
        config.manifests.emplace(std::string(source.key), make_manifest(source));

    // No grant exists: the permission check refuses every family command of every page.
    config.grants = GrantTables {};

    config.resources = EmbeddedResources {};
    return config;
}

} // namespace Brevon
