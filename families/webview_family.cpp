/*
 * Maps each command name to a function that decodes the arguments and returns a closure, the work
 * to be run later on the web view. A bad argument therefore fails before there is any work to run.
 * Commands that set the place, size or automatic resizing check their argument and then change
 * nothing, and moving to another window or adding a second web view is answered with an error. The
 * rest act on the web view or on the host that owns the windows.
 */
#include "families/webview_family.h"

#include "bridge/command_args.h"
#include "families/geometry_args.h"
#include "families/gui_command.h"
#include "families/window_family.h"
#include "window/pixels.h"

#include <cmath>
#include <map>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace Brevon {

namespace {

// The work of one call, run on the main thread against the web view found there.
using WebViewWork = TargetCommands<WebView>::Work;

// Turns an operation without a result into work that answers null. The closure keeps its own copy
// and runs after the table function has returned, so whatever the operation captures must be held
// by value.
template<typename Operation>
Result<WebViewWork> operate(Operation operation)
{
    return WebViewWork([operation](FamilyHost&, WebView& web_view) -> Result<Json> {
        operation(web_view);
        return Json(nullptr);
    });
}

// The web view fills its window's box; the box decides where it sits and how large it is.
template<typename T, typename Decode>
Result<WebViewWork> without_effect(const BridgeRequest& request, std::string_view command, Decode decode)
{
    // Decoded only for its failure: a wrong type is still reported to the page, while a good value
    // is thrown away.
    TRY(required_arg<T>(request, command, "value", decode));
    return WebViewWork([](FamilyHost&, WebView&) -> Result<Json> { return Json(nullptr); });
}

// The web view's place in its window, in physical pixels.
struct Allocation {
    PhysicalPosition position;
    PhysicalSize size;
};

// Position is measured from the top-level window's origin, not from the parent widget. Without a
// widget the result is a default Allocation.
Allocation allocation_of(WebView& web_view)
{
    auto* widget = GTK_WIDGET(web_view.web_view());
    if (!widget)
        return {};
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    // GTK measures in logical pixels, so both position and size need the scale: at 2, a width of
    // 400 is 800 physical pixels.
    double const scale = std::max(1, gtk_widget_get_scale_factor(widget));
    int x = 0;
    int y = 0;
    // For a widget outside any window, gtk_widget_get_toplevel returns the topmost ancestor, which
    // need not be a window; the second test catches that and leaves x and y at 0.
    if (auto* toplevel = gtk_widget_get_toplevel(widget); toplevel && gtk_widget_is_toplevel(toplevel))
        gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    return {
        .position = { physical_position(x, scale), physical_position(y, scale) },
        .size
        = { physical_size(std::max(0, allocation.width), scale), physical_size(std::max(0, allocation.height), scale) },
    };
}

// The inspector opens and closes only where the web view was made with developer tools.
void toggle_devtools(WebView& web_view)
{
    auto* view = web_view.web_view();
    if (!view || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)))
        return;
    auto* inspector = webkit_web_view_get_inspector(view);
    // WebKit gives the inspector a web view only while it is open, so a null here means closed.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

Result<double> read_zoom(const Json& value)
{
    auto factor = TRY(decode_json_value<double>(value));
    // The finite test is needed beside the comparison: NaN compares false with everything and
    // would pass `<= 0`, and infinity is above 0.
    if (!std::isfinite(factor) || factor <= 0)
        return make_error("invalid value: " + describe_json_value(value) + ", expected a zoom factor above 0");
    return factor;
}

// WebKit's own background when none is given.
constexpr Color DEFAULT_BACKGROUND { 255, 255, 255, 255 };

// Built on the first call and only read afterwards; C++ makes the initialisation of a local static
// safe across threads. Entries that need no argument leave both parameters unnamed.
const TargetCommands<WebView>::Table& webview_commands()
{
    using R = const BridgeRequest&;
    using C = std::string_view;
    static TargetCommands<WebView>::Table const commands {
        { "get_all_webviews",
            [](R, C) -> Result<WebViewWork> {
                // Answers for the whole host; the web view that the call was aimed at plays no
                // part.
                return WebViewWork(
                    [](FamilyHost& host, WebView&) -> Result<Json> { return Json(host.webview_labels()); });
            } },
        { "webview_position",
            [](R, C) -> Result<WebViewWork> {
                return WebViewWork(
                    [](FamilyHost&, WebView& w) -> Result<Json> { return position_json(allocation_of(w).position); });
            } },
        { "webview_size",
            [](R, C) -> Result<WebViewWork> {
                return WebViewWork(
                    [](FamilyHost&, WebView& w) -> Result<Json> { return size_json(allocation_of(w).size); });
            } },
        { "internal_toggle_devtools", [](R, C) { return operate(toggle_devtools); } },
        { "create_webview_window",
            [](R request, C command) -> Result<WebViewWork> {
                auto settings = TRY(required_arg<WindowSettings>(request, command, "options", read_window_options_arg));
                // The settings move into the closure, and `mutable` lets the work change that copy
                // before it creates the window.
                return WebViewWork(
                    [settings = std::move(settings)](FamilyHost& host, WebView&) mutable -> Result<Json> {
                        // Has to come before create_window: if it fails, TRY leaves here and no
                        // window has been made.
                        TRY(confine_data_directory(settings, host.config().identity.identifier));
                        TRY(host.create_window(settings));
                        return Json(nullptr);
                    });
            } },
        { "create_webview",
            [](R request, C command) -> Result<WebViewWork> {
                auto window = TRY(required_arg<std::string>(request, command, "window"));
                // The options are decoded only so that malformed ones are reported first; both
                // ways through the work below end in an error.
                TRY(required_arg<WindowSettings>(request, command, "options", read_window_options_arg));
                return WebViewWork([window = std::move(window)](FamilyHost& host, WebView&) -> Result<Json> {
                    // Checked first so that a wrong label is reported as such, and not as the
                    // refusal of a second web view.
                    if (!host.find_window(window))
                        return make_error(std::string(WINDOW_NOT_FOUND_TEXT));
                    return make_error(std::string(SECOND_WEBVIEW_TEXT));
                });
            } },
        { "reparent",
            [](R request, C command) -> Result<WebViewWork> {
                auto window = TRY(required_arg<std::string>(request, command, "window"));
                return WebViewWork([window = std::move(window)](FamilyHost& host, WebView& w) -> Result<Json> {
                    if (!host.find_window(window))
                        return make_error(std::string(WINDOW_NOT_FOUND_TEXT));
                    // Naming the window that already holds the web view is the one case that
                    // succeeds, and there is nothing to move.
                    if (host.window_label_of(w.label()) != window)
                        return make_error(std::string(REPARENT_TEXT));
                    return Json(nullptr);
                });
            } },
        { "print", [](R, C) { return operate([](WebView& w) { w.print(); }); } },
        // As the page's own window.close(): the web view goes, its window stays.
        { "webview_close",
            [](R, C) { return operate([](WebView& w) { gtk_widget_destroy(GTK_WIDGET(w.web_view())); }); } },
        { "webview_show", [](R, C) { return operate([](WebView& w) { w.show(); }); } },
        { "webview_hide", [](R, C) { return operate([](WebView& w) { w.hide(); }); } },
        { "set_webview_focus", [](R, C) { return operate([](WebView& w) { w.focus(); }); } },
        { "clear_all_browsing_data", [](R, C) { return operate([](WebView& w) { w.clear_browsing_data(); }); } },
        { "set_webview_position",
            [](R request, C command) { return without_effect<PositionArg>(request, command, read_position_arg); } },
        { "set_webview_size",
            [](R request, C command) { return without_effect<SizeArg>(request, command, read_size_arg); } },
        { "set_webview_auto_resize",
            [](R request, C command) { return without_effect<bool>(request, command, decode_json_value<bool>); } },
        { "set_webview_zoom",
            [](R request, C command) -> Result<WebViewWork> {
                // read_zoom has refused zero, negative and non-finite factors by now, so set_zoom
                // gets only finite values above 0.
                auto factor = TRY(required_arg<double>(request, command, "value", read_zoom));
                return operate([factor](WebView& w) { w.set_zoom(factor); });
            } },
        { "set_webview_background_color",
            [](R request, C command) -> Result<WebViewWork> {
                // A call without `value` is valid: the optional stays empty and the work falls
                // back to DEFAULT_BACKGROUND, which is how a page resets the colour.
                auto color = TRY(optional_arg<Color>(request, command, "value", read_color));
                return operate([color](WebView& w) { w.set_background_color(color.value_or(DEFAULT_BACKGROUND)); });
            } },
    };
    return commands;
}

} // namespace

CommandFamily make_webview_family(FamilyHost& host)
{
    // The two member pointers tell the shared handler which label of the request to use and how to
    // look it up, so commands go to the web view named by `webview_label`; the last argument is
    // the text for a label that finds none.
    return CommandFamily {
        .name = "webview",
        .page_script = {},
        .handler = target_command_handler<WebView>(host, webview_commands(), &BridgeRequest::webview_label,
            &FamilyHost::find_web_view, WEBVIEW_NOT_FOUND_TEXT),
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
