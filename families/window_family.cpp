/*
 * Answers the "window" commands a page sends, such as reading a size, setting a title or opening
 * another window. A command is looked up by name in one table, whose entry first reads and checks
 * the arguments and returns either an error or a piece of work. That work runs later on the main
 * thread with the host and the window found for the call, and its JSON result is the answer. Small
 * builders (query, operate, set_value and their variants) wrap the common shapes of work, while
 * the readers at the end turn page spellings into typed values. Window state is touched only
 * inside the work, so bad arguments fail before any window is changed.
 */
#include "families/window_family.h"

#include "app/main_thread.h"
#include "bridge/command_args.h"
#include "families/geometry_args.h"
#include "families/gui_command.h"
#include "window/page_scripts.h"
#include "window/web_view.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include <gtk/gtk.h>

namespace Brevon {

namespace {

// Describes in words what is_label_character accepts, plus the ban on an empty label in
// read_window_options_arg. A change to the accepted characters has to be made in both places.
constexpr std::string_view LABEL_RULE_TEXT
    = "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
// The one answer for every refusal in confine_data_directory: an empty path, a leading `/`, a `..`
// part or a NUL character.
constexpr std::string_view CONFINED_DATA_DIRECTORY_TEXT
    = "a window opened by a page keeps its browsing data inside the application's data directory: `dataDirectory` "
      "must be a relative path without `..`";

// The window work of one call, run on the main thread against the window found there.
using WindowWork = TargetCommands<MainWindow>::Work;

// Reads a text that must be one of `names`; the index of the match.
template<size_t N>
Result<size_t> read_variant(const Json& value, const std::array<std::string_view, N>& names)
{
    // Checked first because get_ref below raises a type error when the JSON value does not hold a
    // string.
    if (!value.is_string())
        return make_error(invalid_type_message(value, "a string"));
    // A reference into `value`, so nothing is copied for the comparison; it is valid only while
    // `value` lives.
    auto const& text = value.get_ref<const std::string&>();
    // The comparison is exact, including case, so "Light" does not match "light". Callers use the
    // returned index to pick from a parallel array, which makes the order of `names` part of their
    // meaning.
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == text)
            return i;
    }
    std::string expected;
    // Joins the names with commas and puts "or" before the last: three names give "`visible`,
    // `transparent` or `overlay`", two give "`light` or `dark`". Testing for the first name before
    // the last keeps a one-name list free of a separator.
    for (size_t i = 0; i < N; ++i)
        expected += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + ("`" + std::string(names[i]) + "`");
    return make_error("unknown variant `" + text + "`, expected " + expected);
}

// Page cursor names, in the order of the display names in CURSOR_ICON_NAMES.
constexpr std::array<std::string_view, CURSOR_ICON_NAMES.size()> PAGE_CURSOR_NAMES { "default", "crosshair", "hand",
    "arrow", "move", "text", "wait", "help", "progress", "notAllowed", "contextMenu", "cell", "verticalText", "alias",
    "copy", "noDrop", "grab", "grabbing", "allScroll", "zoomIn", "zoomOut", "eResize", "nResize", "neResize",
    "nwResize", "sResize", "seResize", "swResize", "wResize", "ewResize", "nsResize", "neswResize", "nwseResize",
    "colResize", "rowResize" };

// Spelled out as ASCII ranges rather than with isalnum, which depends on the locale and is
// undefined for negative char values. Each byte of a non-ASCII UTF-8 letter falls outside the
// ranges, so such letters are refused. "main-2" passes; "my window" fails on the space.
bool is_label_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
        || c == ':' || c == '_';
}

// The scale used for converting between physical and logical units. Raising it to at least 1 means
// callers may divide by it without a zero check.
double window_scale(const MainWindow& window)
{
    return static_cast<double>(std::max(1, window.scale_factor()));
}

// A query: its answer as JSON.
template<typename Query>
Result<WindowWork> query(Query query)
{
    // Captures the callable by value because the work runs after this function has returned.
    // Whatever the callable returns must convert to Json: a bool, a number, a string or ready-made
    // Json.
    return WindowWork([query](FamilyHost&, MainWindow& window) -> Result<Json> { return Json(query(window)); });
}

// An operation without a value.
template<typename Operation>
Result<WindowWork> operate(Operation operation)
{
    // Like query, but the callable's own result is dropped and the page receives null, so an
    // operation has no way to report a failure through this builder.
    return WindowWork([operation](FamilyHost&, MainWindow& window) -> Result<Json> {
        operation(window);
        return Json(nullptr);
    });
}

// An operation on the required `value`, read by `decode`.
template<typename T, typename Decode, typename Operation>
Result<WindowWork> set_value(const BridgeRequest& request, std::string_view command, Decode decode, Operation operation)
{
    // Decoding happens here, before the work exists: a missing or malformed value returns its
    // error at once and no window operation runs.
    auto value = TRY(required_arg<T>(request, command, "value", decode));
    // The lambda is mutable because it moves the stored value into the operation. The work
    // therefore delivers its value once; a second run would pass on a moved-from string.
    return WindowWork([value = std::move(value), operation](FamilyHost&, MainWindow& window) mutable -> Result<Json> {
        operation(window, std::move(value));
        return Json(nullptr);
    });
}

// Shorthand for types that need no reader of their own, such as bool and plain strings:
// decode_json_value does the decoding.
template<typename T, typename Operation>
Result<WindowWork> set_value(const BridgeRequest& request, std::string_view command, Operation operation)
{
    return set_value<T>(request, command, decode_json_value<T>, operation);
}

// An operation on the optional `value` (absent or null: none).
template<typename T, typename Decode, typename Operation>
Result<WindowWork> set_optional_value(
    const BridgeRequest& request, std::string_view command, Decode decode, Operation operation)
{
    // An absent value is not an error here. It reaches the operation as an empty optional, and the
    // operation passes that on to the window's setter. A value that is present must still decode.
    auto value = TRY(optional_arg<T>(request, command, "value", decode));
    return WindowWork([value = std::move(value), operation](FamilyHost&, MainWindow& window) mutable -> Result<Json> {
        operation(window, std::move(value));
        return Json(nullptr);
    });
}

// A setting GTK has no counterpart for: the value is checked, the window looked up, and nothing else happens.
template<typename T>
Result<WindowWork> without_effect(const BridgeRequest& request, std::string_view command)
{
    // The decoded value is discarded; the call is made for its error alone, so a page that sends a
    // wrong type is told so even though the setting does nothing.
    TRY(required_arg<T>(request, command, "value"));
    return WindowWork([](FamilyHost&, MainWindow&) -> Result<Json> { return Json(nullptr); });
}

// Lets a page tell "no such monitor" from a failed call: an empty optional becomes a JSON null in
// a successful answer.
Json monitor_or_null(const std::optional<MonitorInfo>& monitor)
{
    return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// Reads the state and changes it within one piece of work on the main thread, so the decision
// rests on the state at that moment and not on what the page last saw.
void toggle_maximize(MainWindow& window)
{
    if (window.is_maximized())
        window.unmaximize();
    else
        window.maximize();
}

// Asks GDK for the state of the underlying window instead of remembering the last request. A
// widget that is not realised has no GDK window yet, and the answer is then false.
bool is_fullscreen(const MainWindow& window)
{
    auto* gtk_window = window.gtk_window();
    auto* gdk_window = gtk_window ? gtk_widget_get_window(GTK_WIDGET(gtk_window)) : nullptr;
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
}

// A missing bound is passed as the widest value, which gives GTK the same hints as no bound in that dimension.
void apply_size_constraints(MainWindow& window, const SizeConstraints& limits)
{
    // The fill-in for one missing bound. With only min_width 400 given, the minimum becomes 400 by
    // -2147483648, so the height stays unrestricted. When both bounds of a pair are missing,
    // nullopt is passed instead.
    constexpr double LOWEST = std::numeric_limits<int32_t>::min();
    constexpr double HIGHEST = std::numeric_limits<int32_t>::max();
    if (limits.min_width || limits.min_height)
        window.set_min_size(LogicalSize { limits.min_width.value_or(LOWEST), limits.min_height.value_or(LOWEST) });
    else
        window.set_min_size(std::nullopt);
    // Handled apart from the minimum, and both setters are called every time. A command that names
    // only minimum bounds thus also passes nullopt for the maximum.
    if (limits.max_width || limits.max_height)
        window.set_max_size(LogicalSize { limits.max_width.value_or(HIGHEST), limits.max_height.value_or(HIGHEST) });
    else
        window.set_max_size(std::nullopt);
}

// Maps command names to entries with two stages. The outer function gets the request and command
// name and may fail on arguments; the function it returns gets the host and window. Anything that
// depends on the window, such as its scale, belongs in the second stage.
const TargetCommands<MainWindow>::Table& window_commands()
{
    using R = const BridgeRequest&;
    using C = std::string_view;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. C++ guarantees that this first initialisation happens once even when several
    // threads arrive together.
    static TargetCommands<MainWindow>::Table const commands {
        { "create",
            [](R request, C command) -> Result<WindowWork> {
                // The label rule is checked here along with the other options. Entries that use
                // TRY directly spell out their return type, since the error return and the
                // WindowWork return have different types and could not be deduced together.
                auto settings = TRY(required_arg<WindowSettings>(request, command, "options", read_window_options_arg));
                return WindowWork(
                    [settings = std::move(settings)](FamilyHost& host, MainWindow&) mutable -> Result<Json> {
                        // Must come before create_window because it rewrites data_directory in
                        // `settings`, turning the page's relative path into one below the
                        // application's directory. That in-place change is why the lambda is
                        // mutable. If it fails, no window is created.
                        TRY(confine_data_directory(settings, host.config().identity.identifier));
                        TRY(host.create_window(settings));
                        return Json(nullptr);
                    });
            } },
        { "get_all_windows",
            [](R, C) -> Result<WindowWork> {
                // The labels come from the host and not from the target window, so query, which
                // hands over only the window, does not fit here.
                return WindowWork(
                    [](FamilyHost& host, MainWindow&) -> Result<Json> { return Json(host.window_labels()); });
            } },
        { "scale_factor",
            [](R, C) { return query([](MainWindow& w) { return static_cast<double>(w.scale_factor()); }); } },
        { "inner_position",
            [](R, C) { return query([](MainWindow& w) { return position_json(w.inner_position()); }); } },
        { "outer_position",
            [](R, C) { return query([](MainWindow& w) { return position_json(w.outer_position()); }); } },
        { "inner_size", [](R, C) { return query([](MainWindow& w) { return size_json(w.inner_size()); }); } },
        { "outer_size", [](R, C) { return query([](MainWindow& w) { return size_json(w.outer_size()); }); } },
        { "is_fullscreen", [](R, C) { return query([](MainWindow& w) { return is_fullscreen(w); }); } },
        { "is_minimized", [](R, C) { return query([](MainWindow& w) { return w.is_minimized(); }); } },
        { "is_maximized", [](R, C) { return query([](MainWindow& w) { return w.is_maximized(); }); } },
        { "is_focused", [](R, C) { return query([](MainWindow& w) { return w.is_focused(); }); } },
        { "is_decorated", [](R, C) { return query([](MainWindow& w) { return w.is_decorated(); }); } },
        { "is_resizable", [](R, C) { return query([](MainWindow& w) { return w.is_resizable(); }); } },
        // GTK can always maximise and minimise a window (set_maximizable and set_minimizable have no effect here).
        { "is_maximizable", [](R, C) { return query([](MainWindow&) { return true; }); } },
        { "is_minimizable", [](R, C) { return query([](MainWindow&) { return true; }); } },
        { "is_closable", [](R, C) { return query([](MainWindow& w) { return w.is_closable(); }); } },
        { "is_visible", [](R, C) { return query([](MainWindow& w) { return w.is_visible(); }); } },
        { "is_enabled", [](R, C) { return query([](MainWindow& w) { return w.is_enabled(); }); } },
        { "is_always_on_top", [](R, C) { return query([](MainWindow& w) { return w.is_always_on_top(); }); } },
        { "title", [](R, C) { return query([](MainWindow& w) { return w.title(); }); } },
        { "theme",
            [](R, C) {
                // Only two names can come out: every theme other than Dark is reported as "light".
                return query([](MainWindow& w) { return std::string(w.theme() == Theme::Dark ? "dark" : "light"); });
            } },
        { "current_monitor",
            [](R, C) { return query([](MainWindow& w) { return monitor_or_null(w.current_monitor()); }); } },
        { "primary_monitor",
            [](R, C) { return query([](MainWindow& w) { return monitor_or_null(w.primary_monitor()); }); } },
        { "available_monitors",
            [](R, C) {
                return query([](MainWindow& w) {
                    // Starts as an explicit array so that an empty monitor list is answered with
                    // [] rather than null.
                    auto list = Json::array();
                    for (auto const& monitor : w.available_monitors())
                        list.push_back(monitor_json(monitor));
                    return list;
                });
            } },
        { "monitor_from_point",
            [](R request, C command) -> Result<WindowWork> {
                // The point is in physical pixels, like every position a page receives.
                auto x = TRY(required_arg<double>(request, command, "x"));
                auto y = TRY(required_arg<double>(request, command, "y"));
                return WindowWork([x, y](FamilyHost&, MainWindow& w) -> Result<Json> {
                    // The scale is known only once the window is at hand, so the division waits
                    // for the work. At scale 2 the physical point (3000, 1000) is looked up as
                    // (1500, 500).
                    auto const scale = window_scale(w);
                    return monitor_or_null(w.monitor_from_point(x / scale, y / scale));
                });
            } },
        { "cursor_position",
            [](R, C) { return query([](MainWindow& w) { return position_json(w.cursor_position()); }); } },
        { "internal_toggle_maximize", [](R, C) { return operate(toggle_maximize); } },
        { "toggle_maximize", [](R, C) { return operate(toggle_maximize); } },
        { "center", [](R, C) { return operate([](MainWindow& w) { w.center(); }); } },
        { "maximize", [](R, C) { return operate([](MainWindow& w) { w.maximize(); }); } },
        { "unmaximize", [](R, C) { return operate([](MainWindow& w) { w.unmaximize(); }); } },
        { "minimize", [](R, C) { return operate([](MainWindow& w) { w.minimize(); }); } },
        { "unminimize", [](R, C) { return operate([](MainWindow& w) { w.unminimize(); }); } },
        { "show", [](R, C) { return operate([](MainWindow& w) { w.show(); }); } },
        { "hide", [](R, C) { return operate([](MainWindow& w) { w.hide(); }); } },
        { "close", [](R, C) { return operate([](MainWindow& w) { w.close(); }); } },
        { "destroy", [](R, C) { return operate([](MainWindow& w) { w.destroy(); }); } },
        { "set_focus", [](R, C) { return operate([](MainWindow& w) { w.focus(); }); } },
        { "start_dragging", [](R, C) { return operate([](MainWindow& w) { w.start_dragging(); }); } },
        { "request_user_attention",
            [](R request, C command) {
                // An absent or null value hands the window an empty optional instead of one of the
                // two kinds.
                return set_optional_value<UserAttention>(request, command, read_user_attention_arg,
                    [](MainWindow& w, std::optional<UserAttention> kind) { w.request_user_attention(kind); });
            } },
        { "set_title",
            [](R request, C command) {
                return set_value<std::string>(
                    request, command, [](MainWindow& w, std::string title) { w.set_title(title); });
            } },
        { "set_resizable",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_resizable(on); });
            } },
        { "set_closable",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_closable(on); });
            } },
        { "set_decorations",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_decorations(on); });
            } },
        { "set_always_on_top",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_always_on_top(on); });
            } },
        { "set_always_on_bottom",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_always_on_bottom(on); });
            } },
        { "set_visible_on_all_workspaces",
            [](R request, C command) {
                return set_value<bool>(
                    request, command, [](MainWindow& w, bool on) { w.set_visible_on_all_workspaces(on); });
            } },
        { "set_focusable",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_focusable(on); });
            } },
        { "set_enabled",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_enabled(on); });
            } },
        { "set_skip_taskbar",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_skip_taskbar(on); });
            } },
        { "set_cursor_visible",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_cursor_visible(on); });
            } },
        { "set_ignore_cursor_events",
            [](R request, C command) {
                return set_value<bool>(
                    request, command, [](MainWindow& w, bool on) { w.set_ignore_cursor_events(on); });
            } },
        { "set_fullscreen",
            [](R request, C command) {
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_fullscreen(on); });
            } },
        // Without a menu bar or dock to hide there is nothing simpler than full screen.
        { "set_simple_fullscreen",
            [](R request, C command) {
                // Makes the same call as set_fullscreen, so either command can undo the other and
                // is_fullscreen covers both.
                return set_value<bool>(request, command, [](MainWindow& w, bool on) { w.set_fullscreen(on); });
            } },
        { "set_maximizable", [](R request, C command) { return without_effect<bool>(request, command); } },
        { "set_minimizable", [](R request, C command) { return without_effect<bool>(request, command); } },
        { "set_shadow", [](R request, C command) { return without_effect<bool>(request, command); } },
        { "set_content_protected", [](R request, C command) { return without_effect<bool>(request, command); } },
        { "set_cursor_grab", [](R request, C command) { return without_effect<bool>(request, command); } },
        { "set_effects",
            [](R request, C command) -> Result<WindowWork> {
                // The value may be left out, which without_effect would refuse. It is read as
                // plain Json, so its inner shape is not examined here.
                TRY(optional_arg<Json>(request, command, "value"));
                return WindowWork([](FamilyHost&, MainWindow&) -> Result<Json> { return Json(nullptr); });
            } },
        { "set_title_bar_style",
            [](R request, C command) -> Result<WindowWork> {
                // Written out because without_effect takes no reader, and the style name has to be
                // checked against the known three.
                TRY(required_arg<TitleBarStyle>(request, command, "value", read_title_bar_style_arg));
                return WindowWork([](FamilyHost&, MainWindow&) -> Result<Json> { return Json(nullptr); });
            } },
        { "set_background_color",
            [](R request, C command) {
                return set_optional_value<Color>(request, command, read_color,
                    [](MainWindow& w, std::optional<Color> color) { w.set_background_color(color); });
            } },
        { "set_theme",
            [](R request, C command) {
                return set_optional_value<Theme>(request, command, read_theme_arg,
                    [](MainWindow& w, std::optional<Theme> theme) { w.set_theme(theme); });
            } },
        { "set_size",
            [](R request, C command) {
                // The conversion is left to the work because the scale belongs to the window and
                // may change, for instance when it moves to another monitor, before the work runs.
                return set_value<SizeArg>(request, command, read_size_arg,
                    [](MainWindow& w, SizeArg size) { w.set_size(size.to_logical(window_scale(w))); });
            } },
        { "set_min_size",
            [](R request, C command) {
                return set_optional_value<SizeArg>(
                    request, command, read_size_arg, [](MainWindow& w, std::optional<SizeArg> size) {
                        // The explicit std::optional gives both arms of the conditional a common
                        // type; a bare size and nullopt have none. An absent value passes nullopt
                        // on to the setter.
                        w.set_min_size(size ? std::optional(size->to_logical(window_scale(w))) : std::nullopt);
                    });
            } },
        { "set_max_size",
            [](R request, C command) {
                return set_optional_value<SizeArg>(
                    request, command, read_size_arg, [](MainWindow& w, std::optional<SizeArg> size) {
                        w.set_max_size(size ? std::optional(size->to_logical(window_scale(w))) : std::nullopt);
                    });
            } },
        { "set_size_constraints",
            [](R request, C command) {
                return set_value<SizeConstraints>(request, command, read_size_constraints,
                    [](MainWindow& w, SizeConstraints limits) { apply_size_constraints(w, limits); });
            } },
        { "set_position",
            [](R request, C command) {
                return set_value<PositionArg>(request, command, read_position_arg,
                    [](MainWindow& w, PositionArg position) { w.set_position(position.to_logical(window_scale(w))); });
            } },
        { "set_cursor_position",
            [](R request, C command) {
                return set_value<PositionArg>(
                    request, command, read_position_arg, [](MainWindow& w, PositionArg position) {
                        // Converted with the target window's scale at the time the work runs, as
                        // for set_position.
                        w.set_cursor_position(position.to_logical(window_scale(w)));
                    });
            } },
        { "set_cursor_icon",
            [](R request, C command) {
                // The stored string is already the display name from CURSOR_ICON_NAMES, not the
                // spelling the page sent, because the reader translates it before the work is
                // made.
                return set_value<std::string>(request, command, read_cursor_icon_arg,
                    [](MainWindow& w, std::string name) { w.set_cursor_icon(name); });
            } },
        { "start_resize_dragging",
            [](R request, C command) {
                return set_value<ResizeDirection>(request, command, read_resize_direction_arg,
                    [](MainWindow& w, ResizeDirection direction) { w.start_resize_dragging(direction); });
            } },
        { "set_progress_bar",
            [](R request, C command) {
                return set_value<ProgressBarArg>(
                    request, command, read_progress_bar_arg, [](MainWindow& w, ProgressBarArg bar) {
                        // `bar` is the lambda's own copy, so its file name can be moved out.
                        w.set_progress_bar(bar.progress, bar.status, std::move(bar.desktop_file_name));
                    });
            } },
        { "set_badge_count",
            [](R request, C command) {
                // The decoder is named explicitly because set_optional_value, unlike set_value,
                // has no shorthand without one.
                return set_optional_value<int64_t>(request, command, decode_json_value<int64_t>,
                    [](MainWindow& w, std::optional<int64_t> count) { w.set_badge_count(count); });
            } },
    };
    return commands;
}

} // namespace

// An unknown name leaves through TRY before the comparison, so the second arm is reached only for
// "dark". Swapping the two names would swap the themes.
Result<Theme> read_theme_arg(const Json& value)
{
    constexpr std::array<std::string_view, 2> NAMES { "light", "dark" };
    return TRY(read_variant(value, NAMES)) == 0 ? Theme::Light : Theme::Dark;
}

// These names are capitalised, unlike the theme names, and matching is exact: "critical" is
// refused.
Result<UserAttention> read_user_attention_arg(const Json& value)
{
    constexpr std::array<std::string_view, 2> NAMES { "Critical", "Informational" };
    return TRY(read_variant(value, NAMES)) == 0 ? UserAttention::Critical : UserAttention::Informational;
}

Result<ResizeDirection> read_resize_direction_arg(const Json& value)
{
    // Paired by position with DIRECTIONS: "NorthEast" is found at index 2 and selects the third
    // direction. A new entry has to go into both arrays at the same place.
    constexpr std::array<std::string_view, 8> NAMES { "East", "North", "NorthEast", "NorthWest", "South", "SouthEast",
        "SouthWest", "West" };
    constexpr std::array<ResizeDirection, 8> DIRECTIONS { ResizeDirection::East, ResizeDirection::North,
        ResizeDirection::NorthEast, ResizeDirection::NorthWest, ResizeDirection::South, ResizeDirection::SouthEast,
        ResizeDirection::SouthWest, ResizeDirection::West };
    return DIRECTIONS[TRY(read_variant(value, NAMES))];
}

Result<std::string> read_cursor_icon_arg(const Json& value)
{
    // Translates by position: "hand" is index 2 of the page names and yields entry 2 of
    // CURSOR_ICON_NAMES. Both lists must keep the same order, since the shared size alone would
    // not reveal two swapped names.
    return std::string(CURSOR_ICON_NAMES[TRY(read_variant(value, PAGE_CURSOR_NAMES))]);
}

Result<TitleBarStyle> read_title_bar_style_arg(const Json& value)
{
    constexpr std::array<std::string_view, 3> NAMES { "visible", "transparent", "overlay" };
    // Follows the order of NAMES, whose index selects the style.
    constexpr std::array<TitleBarStyle, 3> STYLES { TitleBarStyle::Visible, TitleBarStyle::Transparent,
        TitleBarStyle::Overlay };
    return STYLES[TRY(read_variant(value, NAMES))];
}

// Builds the value member by member, so a member the page leaves out keeps the default that
// ProgressBarArg gives it, and {} is accepted. The first bad member ends the reading with an
// error, and no partly filled value is returned.
Result<ProgressBarArg> read_progress_bar_arg(const Json& value)
{
    if (!value.is_object())
        return make_error(invalid_type_message(value, "a map with `status`, `progress` and `desktopFilename`"));
    ProgressBarArg bar;
    for (auto const& [key, member] : value.items()) {
        // A null member counts as left out and keeps its default. This comes before the key is
        // examined, so it holds whatever the key is.
        if (member.is_null())
            continue;
        if (key == "status") {
            constexpr std::array<std::string_view, 5> NAMES { "none", "normal", "indeterminate", "paused", "error" };
            // Paired by position with NAMES: "paused" is index 3 and selects
            // ProgressStatus::Paused.
            constexpr std::array<ProgressStatus, 5> STATUSES { ProgressStatus::None, ProgressStatus::Normal,
                ProgressStatus::Indeterminate, ProgressStatus::Paused, ProgressStatus::Error };
            bar.status = STATUSES[TRY(read_variant(member, NAMES))];
        } else if (key == "progress") {
            bar.progress = TRY(decode_json_value<uint64_t>(member));
        } else if (key == "desktopFilename") {
            // "app.desktop" is accepted, while "app" lacks the ending and "dir/app.desktop"
            // contains a slash. The ending is compared with its case.
            auto name = TRY(decode_json_value<std::string>(member));
            // The launcher looks the entry up by this name; it is a file name, never a path.
            if (!name.ends_with(".desktop") || name.find('/') != std::string::npos)
                return make_error("invalid value: string " + to_json_text(member) + ", expected a desktop file name");
            bar.desktop_file_name = std::move(name);
        } else {
            return make_error("unknown field `" + key + "`, expected one of `status`, `progress`, `desktopFilename`");
        }
    }
    return bar;
}

Result<WindowSettings> read_window_options_arg(const Json& value)
{
    // all_of is true for an empty range, so the empty label needs its own test below.
    auto settings = TRY(read_window_settings(value));
    if (settings.label.empty() || !std::ranges::all_of(settings.label, is_label_character))
        return make_error(std::string(LABEL_RULE_TEXT));
    return settings;
}

// Rewrites settings.data_directory in place on success and leaves it untouched on failure. Without
// a directory there is nothing to confine and the settings stay as they are. The check works on
// the text alone and does not look at the file system.
Result<void> confine_data_directory(WindowSettings& settings, const std::string& application_identifier)
{
    if (!settings.data_directory)
        return {};
    // Views the string held in `settings`, so that string must not be changed until the new path
    // has been built.
    std::string_view const relative = *settings.data_directory;
    bool is_confined = !relative.empty() && relative.front() != '/';
    // Walks the parts between slashes and stops at the first bad one. For "a/../b" it sees "a",
    // then ".." and ends. For "cache/" the second part starts at 6, the length of the text, and is
    // empty, which is allowed; the next start, 7, ends the loop before substr could be called out
    // of range.
    for (size_t start = 0; is_confined && start <= relative.size();) {
        auto end = std::min(relative.find('/', start), relative.size());
        auto part = relative.substr(start, end - start);
        // Compares whole parts, so names such as "..a" or "a..b" remain usable. A NUL is refused
        // because C path functions stop there: a part of ".." followed by NUL would differ from
        // ".." here yet be read as ".." by them.
        is_confined = part != ".." && part.find('\0') == std::string_view::npos;
        start = end + 1;
    }
    if (!is_confined)
        return make_error(std::string(CONFINED_DATA_DIRECTORY_TEXT));
    // Fresh settings are used so that the base directory depends on the application identifier
    // alone and not on anything the page supplied.
    WindowSettings defaults;
    auto base = browsing_data_directory(defaults, application_identifier);
    // The right-hand side is complete before the assignment replaces the text `relative` looks at.
    // With "profiles/a" the result is the base directory followed by "/profiles/a".
    settings.data_directory = base + "/" + std::string(relative);
    return {};
}

// Ties the table to its target: window_label picks the label from the request, find_window
// resolves it on the host, and WINDOW_NOT_FOUND_TEXT is the message supplied for a label without a
// window. The family needs neither a setup step nor an event hook, so both are left empty.
CommandFamily make_window_family(FamilyHost& host)
{
    return CommandFamily {
        .name = "window",
        // Presses on drag regions move the window, double presses toggle its maximised state.
        .page_script = drag_region_script(),
        .handler = target_command_handler<MainWindow>(
            host, window_commands(), &BridgeRequest::window_label, &FamilyHost::find_window, WINDOW_NOT_FOUND_TEXT),
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
