/*
 * Opens one GTK top-level window and carries out the operations asked of it. MainWindow is a thin
 * handle over a shared State: GTK signal handlers get a bare pointer to it, while work posted for
 * later turns holds a weak one and gives up when State or its window is gone. Configure and state
 * events fill State's cached geometry, which the position and size getters convert to physical
 * pixels; setters go straight to GTK. However the window ends, forget_window first cuts the
 * handlers and clears the pointers, after which most methods return early. Methods that touch the
 * window belong on the main thread.
 */
#include "window/main_window.h"

#include "app/glib_ptr.h"
#include "app/build_settings.h"
#include "app/main_thread.h"
#include "window/theme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace Brevon {

namespace {

    // The two layouts differ only in the maximise button, so a window of fixed size does not offer
    // it.
    constexpr char const* HEADER_BAR_LAYOUT_RESIZABLE = "menu:minimize,maximize,close";
    constexpr char const* HEADER_BAR_LAYOUT_FIXED = "menu:minimize,close";
    constexpr int MAXIMIZE_LATER_PRIORITY = POST_PRIORITY;

    // In a build without GDK's Wayland backend the type check does not exist and the answer is
    // false, so callers can branch on this without a preprocessor test.
    bool is_wayland_display(GdkDisplay* display)
    {
#ifdef GDK_WINDOWING_WAYLAND
        return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
        (void)display;
        return false;
#endif
    }

    GdkWindowEdge gdk_edge(ResizeDirection direction)
    {
        switch (direction) {
        case ResizeDirection::East:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeDirection::North:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeDirection::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeDirection::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeDirection::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeDirection::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeDirection::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeDirection::West:
            return GDK_WINDOW_EDGE_WEST;
        }
        // Reached only by a value outside the enumeration. With no default case in the switch, a
        // compiler can warn when a new direction is not handled.
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    GObjectPtr<GdkPixbuf> make_pixbuf(const Icon& icon)
    {
        // Four bytes a pixel and no padding between rows: 32 by 32 needs 4096 bytes. Widening to
        // size_t comes first, so the product is not computed in a narrower type. The limit of
        // INT32_MAX / 4 on the width is there because width * 4 is handed on as an int row stride.
        size_t const expected = size_t { icon.width } * icon.height * 4;
        if (!icon.width || !icon.height || icon.rgba.size() != expected || icon.width > INT32_MAX / 4
            || icon.height > INT32_MAX)
            return nullptr;
        // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so the
        // icon need not outlive this call.
        GUniquePtr<GBytes> bytes { g_bytes_new(icon.rgba.data(), icon.rgba.size()) };
        return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    }

    // The two 32-bit halves of the centring arithmetic, saturating instead of overflowing.
    int32_t centred(int64_t work_origin, int64_t work_extent, int64_t window_extent)
    {
        auto const to_i32 = [](int64_t value) -> int64_t { return round_to_position(static_cast<double>(value)); };
        // A work area 1920 wide at 0 and a window 800 wide give (1920 - 800) / 2 + 0 = 560. A
        // window wider than the area gets a position before the area's origin: 2000 gives -40.
        return to_i32((to_i32(work_extent) - to_i32(window_extent)) / 2 + to_i32(work_origin));
    }

    // A window that is not realized has no GDK window to locate, so the primary monitor is taken.
    // A display may have no primary one either, so callers must expect null.
    GdkMonitor* monitor_of_window(GtkWindow* window)
    {
        auto* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkMonitor* monitor = nullptr;
        if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
            monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display);
        return monitor;
    }

    // The device belongs to GDK and must not be released. Callers treat null, for a display
    // without a seat or pointer, as nothing to do.
    GdkDevice* default_pointer(GdkDisplay* display)
    {
        auto* seat = gdk_display_get_default_seat(display);
        return seat ? gdk_seat_get_pointer(seat) : nullptr;
    }

} // namespace

std::string background_color_css(Color color)
{
    // Alpha as the shortest decimal that reads back as alpha / 255: "1" for 255, "0" for 0.
    char alpha[32];
    // to_chars ignores the locale, so the decimal separator is the point CSS demands; alpha 51
    // gives "0.2". It writes no terminating null, which is why the string below is built from the
    // written range.
    auto const written = std::to_chars(alpha, alpha + sizeof alpha, color.alpha / 255.0);
    return "window { background-color: rgba(" + std::to_string(color.red) + "," + std::to_string(color.green) + ","
        + std::to_string(color.blue) + "," + std::string(alpha, written.ptr) + "); }";
}

std::vector<MonitorDescription> describe_monitors(GdkDisplay* display, std::optional<size_t>* primary_index)
{
    BREVON_ASSERT_MAIN_THREAD();
    std::vector<MonitorDescription> monitors;
    // Cleared before the first return, so that a caller never reads an old index when there is no
    // display or no primary monitor.
    if (primary_index)
        *primary_index = std::nullopt;
    if (!display)
        return monitors;
    auto* primary = gdk_display_get_primary_monitor(display);
    int const count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        GdkRectangle work_area;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work_area);
        // Taken before the push, so the present size is the index this monitor is about to get.
        if (monitor == primary && primary_index)
            *primary_index = monitors.size();
        // These values stay in GDK's logical pixels, unlike those of describe_monitor, which
        // converts to physical ones.
        monitors.push_back({
            .geometry = { geometry.x, geometry.y, geometry.width, geometry.height },
            .work_area = { work_area.x, work_area.y, work_area.width, work_area.height },
            .scale_factor = gdk_monitor_get_scale_factor(monitor),
        });
    }
    return monitors;
}

// Precondition: monitor is not null. GDK answers in logical pixels, and each value is converted
// with this monitor's own scale factor rather than the window's, so the result does not depend on
// where the window is.
MonitorInfo describe_monitor(GdkMonitor* monitor)
{
    GdkRectangle geometry;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    int const scale = gdk_monitor_get_scale_factor(monitor);
    MonitorInfo info;
    // A monitor may report no model; the name then keeps its default.
    if (auto const* model = gdk_monitor_get_model(monitor))
        info.name = model;
    info.position = { physical_position(geometry.x, scale), physical_position(geometry.y, scale) };
    info.size = { physical_size(geometry.width, scale), physical_size(geometry.height, scale) };
    info.work_area_position = { physical_position(work_area.x, scale), physical_position(work_area.y, scale) };
    info.work_area_size = { physical_size(work_area.width, scale), physical_size(work_area.height, scale) };
    info.scale_factor = scale;
    return info;
}

// Held by shared_ptr apart from MainWindow, which gives the signal handlers an address that does
// not move and lets posted work check by weak pointer whether it is still there. State can outlast
// its GTK window: window is then null, while the label, the id and the last known geometry can
// still be read.
struct MainWindow::State : std::enable_shared_from_this<MainWindow::State> {
    // These three widgets are owned by GTK, not by State; forget_window sets them to null
    // together.
    GtkWindow* window { nullptr };
    GtkBox* container { nullptr };
    GtkWidget* header_bar { nullptr };
    unsigned id { 0 };
    std::string label;
    // Not owned and possibly null. A sink that is given has to outlive the window, which reports
    // to it until the end.
    WindowEventSink* events { nullptr };
    // Runs when GTK destroys the window, but not when the destructor of MainWindow does, since the
    // destroy handler is disconnected by then.
    std::function<void(const std::string&)> on_destroyed;

    // Tracked from the window's own events, in logical pixels. The frame's extents cost the display a few round
    // trips, so a configure event only marks them stale; the first query after it asks the display.
    int inner_x { 0 }, inner_y { 0 }, inner_width { 0 }, inner_height { 0 };
    int outer_x { 0 }, outer_y { 0 }, outer_width { 0 }, outer_height { 0 };
    bool is_outer_stale { false };

    void refresh_outer()
    {
        // The mark is cleared along with the test, so one configure event costs at most one query.
        // If there is no GDK window to ask, the last known values stand.
        if (!std::exchange(is_outer_stale, false))
            return;
        auto* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (!gdk_window)
            return;
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        outer_x = frame.x;
        outer_y = frame.y;
        outer_width = frame.width;
        outer_height = frame.height;
    }
    // The state GDK last reported. The queries for maximised, minimised and always on top read it,
    // so a request shows there only once its event has arrived.
    GdkWindowState window_state { static_cast<GdkWindowState>(0) };
    int scale { 1 };

    // Empty when neither the window entry nor the desktop named a theme, or after set_theme was
    // called without one; theme() then asks the desktop each time.
    std::optional<Theme> theme;
    // The resizability the window should have outside a maximise sequence.
    bool resizable { true };
    std::optional<double> min_width, min_height, max_width, max_height;
    // On Wayland, the width and height of the client-side shadow around the window, which GTK takes out of the size
    // limits it hands to the compositor; the limits are widened by them, so that the window itself keeps them.
    bool is_wayland { false };
    int shadow_width { 0 }, shadow_height { 0 };
    // The pending measurement, or 0 for none. Its callback holds a bare pointer to State, so the
    // source has to be removed before State can go.
    guint shadow_check_source { 0 };

    GObjectPtr<GtkCssProvider> background_provider;
    GObjectPtr<GtkIMContext> input_method;
    GObjectPtr<GdkCursor> cursor;
    bool is_cursor_visible { true };
    // The name of the edge cursor last shown, so that the cursor is set anew only when the pointer
    // reaches another edge or leaves the band.
    char const* edge_cursor { nullptr };
    gulong first_draw_handler { 0 };

    void emit(std::string_view event, const Json& payload)
    {
        if (events)
            events->emit_window_event(label, event, payload);
    }

    GdkWindow* gdk_window() const { return window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr; }

    // Builds the hints afresh each time from the stored limits, so every change of a limit or of
    // the shadow has to be followed by this call. A limit missing from the mask is lifted, which
    // is how clearing both sides removes it. Needs a live window.
    void apply_size_constraints()
    {
        GdkGeometry geometry {};
        int mask = 0;
        // The mask covers width and height together, so when only one is limited the other gets
        // the value passed as absent. A limit of 800 with a shadow of 52 becomes 852; a limit so
        // near the int32 maximum that the sum would overflow is left as it is.
        auto const bound = [](std::optional<double> value, int32_t absent, int shadow) {
            if (!value)
                return absent;
            int32_t const limit = round_to_position(*value);
            return limit > std::numeric_limits<int32_t>::max() - shadow ? limit : limit + shadow;
        };
        if (min_width || min_height) {
            mask |= GDK_HINT_MIN_SIZE;
            geometry.min_width = bound(min_width, std::numeric_limits<int32_t>::min(), shadow_width);
            geometry.min_height = bound(min_height, std::numeric_limits<int32_t>::min(), shadow_height);
        }
        if (max_width || max_height) {
            mask |= GDK_HINT_MAX_SIZE;
            geometry.max_width = bound(max_width, std::numeric_limits<int32_t>::max(), shadow_width);
            geometry.max_height = bound(max_height, std::numeric_limits<int32_t>::max(), shadow_height);
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }

    // The shadow is what the window's allocation holds beyond its title bar and content; it changes when the window
    // is maximised or tiled (no shadow), so it is measured after every allocation.
    void measure_shadow()
    {
        // Off Wayland the shadow stays 0 and the limits pass unchanged. An unmapped window has no
        // settled allocation to measure.
        if (!window || !is_wayland || !gtk_widget_get_mapped(GTK_WIDGET(window)))
            return;
        GtkAllocation whole;
        gtk_widget_get_allocation(GTK_WIDGET(window), &whole);
        GdkRectangle frame {};
        bool has_frame = false;
        // The union of the mapped parts is the window as the user sees it. A missing or unmapped
        // title bar is left out, so content alone will do.
        for (auto* part : { gtk_window_get_titlebar(window), gtk_bin_get_child(GTK_BIN(window)) }) {
            if (!part || !gtk_widget_get_mapped(part))
                continue;
            GtkAllocation allocation;
            gtk_widget_get_allocation(part, &allocation);
            if (has_frame)
                gdk_rectangle_union(&frame, &allocation, &frame);
            else
                frame = allocation;
            has_frame = true;
        }
        // Only a settled allocation, with title bar and content inside the window, says where the shadow is.
        if (!has_frame || frame.x < 0 || frame.y < 0 || frame.x + frame.width > whole.width
            || frame.y + frame.height > whole.height)
            return;
        // Both sides together: an allocation 852 wide around parts 800 wide gives a shadow of 52.
        int const width = whole.width - frame.width;
        int const height = whole.height - frame.height;
        // New limits can bring a new allocation, and each allocation leads to another measurement;
        // stopping at an unchanged shadow is what ends that circle.
        if (width == shadow_width && height == shadow_height)
            return;
        shadow_width = width;
        shadow_height = height;
        apply_size_constraints();
    }

    // GTK does not maximise a window that is not resizable, so the window is made resizable for the moment of the
    // request, on three idle turns.
    void schedule_maximize(int priority)
    {
        // Belongs to the idle source, whose destroy notification deletes it whether the sequence
        // finishes or stops early.
        struct Sequence {
            std::weak_ptr<State> state;
            int step { 0 };
        };
        auto run = [](gpointer data) -> gboolean {
            auto* sequence = static_cast<Sequence*>(data);
            // The window may be closed between two turns. The lock also keeps State alive for the
            // length of this step.
            auto state = sequence->state.lock();
            if (!state || !state->window)
                return G_SOURCE_REMOVE;
            // One step a turn: make resizable, maximise, restore. G_SOURCE_CONTINUE brings the
            // next step on a later turn, which lets GTK act on the change before the following one
            // is made.
            switch (sequence->step++) {
            case 0:
                gtk_window_set_resizable(state->window, TRUE);
                return G_SOURCE_CONTINUE;
            case 1:
                gtk_window_maximize(state->window);
                return G_SOURCE_CONTINUE;
            default:
                // Reads the wanted value now and not when the sequence began, so a set_resizable
                // call made in between is respected.
                gtk_window_set_resizable(state->window, state->resizable);
                return G_SOURCE_REMOVE;
            }
        };
        g_idle_add_full(priority, run, new Sequence { weak_from_this() },
            [](gpointer data) { delete static_cast<Sequence*>(data); });
    }

    void set_background_color(std::optional<Color> color)
    {
        auto* context = gtk_widget_get_style_context(GTK_WIDGET(window));
        // The old provider has to go first, or each change would leave one more style on the
        // window. Without a new colour the theme's own background shows again.
        if (background_provider) {
            gtk_style_context_remove_provider(context, GTK_STYLE_PROVIDER(background_provider.get()));
            background_provider.reset();
        }
        if (!color)
            return;
        auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        auto const css = background_color_css(*color);
        // If the style does not load, the window is left without a background of its own, as the
        // previous one is already removed.
        if (!gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr))
            return;
        gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider.get()), BACKGROUND_PROVIDER_PRIORITY);
        background_provider = std::move(provider);
    }

    // Has no effect until the window has a GDK window. The chosen cursor is kept while the pointer
    // is hidden, so making it visible again brings the same one back.
    void apply_cursor()
    {
        auto* target = gdk_window();
        if (!target)
            return;
        if (is_cursor_visible) {
            // With no cursor chosen this passes null, which GDK takes as the default cursor.
            gdk_window_set_cursor(target, cursor.get());
            return;
        }
        auto blank = GObjectPtr<GdkCursor>::adopt(
            gdk_cursor_new_for_display(gtk_widget_get_display(GTK_WIDGET(window)), GDK_BLANK_CURSOR));
        gdk_window_set_cursor(target, blank.get());
    }

    // The close request: a page listening for it keeps the window open; otherwise it goes.
    void request_close()
    {
        if (!window)
            return;
        // Asked before the event goes out, so a listener that unregisters while handling it still
        // keeps the window open.
        bool const is_prevented = events && events->has_close_listener(label);
        emit(CLOSE_REQUESTED_EVENT, nullptr);
        // The window is tested again because handling the event may already have destroyed it.
        if (!is_prevented && window)
            gtk_widget_destroy(GTK_WIDGET(window));
    }

    // Called on both ways out, by the destroy handler and by the destructor, always before State
    // can be freed. Afterwards the window operations find a null window and return.
    void forget_window(GtkWidget* widget)
    {
        // Nothing of ours may run on the dying window, whatever happens to this object in on_destroyed.
        g_signal_handlers_disconnect_by_data(widget, this);
        // The input context stays in State beyond the window, so it has to let go of the GDK
        // window.
        if (input_method)
            gtk_im_context_set_client_window(input_method.get(), nullptr);
        // Otherwise the measurement could run with a pointer to a State that no longer exists.
        if (shadow_check_source)
            g_source_remove(std::exchange(shadow_check_source, 0));
        window = nullptr;
        container = nullptr;
        header_bar = nullptr;
    }

    // Within the border band of an undecorated, resizable, unmaximised window: the edge under the pointer.
    std::optional<ResizeDirection> edge_at(double x_root, double y_root)
    {
        if (!window || gtk_window_get_decorated(window) || !gtk_window_get_resizable(window)
            || (window_state & GDK_WINDOW_STATE_MAXIMIZED))
            return std::nullopt;
        auto* target = gdk_window();
        if (!target)
            return std::nullopt;
        GdkRectangle frame;
        gdk_window_get_frame_extents(target, &frame);
        double const band = RESIZE_BAND_WIDTH * gtk_widget_get_scale_factor(GTK_WIDGET(window));
        // All in root coordinates, with right and bottom one past the last pixel: a frame at 100
        // that is 800 wide ends at 900. The conversion to double comes before the sum, which
        // therefore cannot overflow an int.
        return classify_resize_edge(x_root, y_root,
            { .left = static_cast<double>(frame.x),
                .top = static_cast<double>(frame.y),
                .right = static_cast<double>(frame.x) + frame.width,
                .bottom = static_cast<double>(frame.y) + frame.height },
            band);
    }

    void connect_tracking();
    void wire_events();
};

// Keeps the stored geometry, window state and scale factor current; these handlers never stop an event.
void MainWindow::State::connect_tracking()
{
    g_signal_connect_swapped(window, "configure-event",
        G_CALLBACK(+[](State* self, GdkEventConfigure* event, GtkWidget* widget) -> gboolean {
            self->inner_x = event->x;
            self->inner_y = event->y;
            self->inner_width = event->width;
            self->inner_height = event->height;
            if (gtk_widget_get_window(widget)) {
                // Only marked here: a drag sends many of these events, and the display is asked
                // when somebody wants the answer.
                self->is_outer_stale = true;
            } else {
                // Without a GDK window there is no frame to ask about, so the content's rectangle
                // serves as the outer one too.
                self->outer_x = event->x;
                self->outer_y = event->y;
                self->outer_width = event->width;
                self->outer_height = event->height;
            }
            return FALSE;
        }),
        this);
    g_signal_connect_swapped(window, "window-state-event",
        G_CALLBACK(+[](State* self, GdkEventWindowState* event) -> gboolean {
            // The whole state is replaced and not merged, as the event carries all the flags now
            // in force.
            self->window_state = event->new_window_state;
            return FALSE;
        }),
        this);
    g_signal_connect_swapped(window, "notify::scale-factor",
        G_CALLBACK(
            +[](State* self, GParamSpec*, GtkWidget* widget) { self->scale = gtk_widget_get_scale_factor(widget); }),
        this);
}

// The handlers that report to pages and drive undecorated resizing; wired one main-loop turn after creation.
void MainWindow::State::wire_events()
{
    auto* widget = GTK_WIDGET(window);
    // GDK delivers only the kinds of event a window has asked for, so the motion and press
    // handlers below depend on this mask.
    gtk_widget_add_events(widget,
        GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_FOCUS_CHANGE_MASK
            | GDK_STRUCTURE_MASK | GDK_SCROLL_MASK | GDK_TOUCH_MASK);

    // GTK never closes the window by itself: the close request decides.
    g_signal_connect_swapped(widget, "delete-event", G_CALLBACK(+[](State* self, GdkEvent*) -> gboolean {
        self->request_close();
        return TRUE;
    }),
        this);
    // Every configure event is reported, changed or not: the frame's root origin, then the size.
    g_signal_connect_swapped(widget, "configure-event",
        G_CALLBACK(+[](State* self, GdkEventConfigure* event, GtkWidget* configured) -> gboolean {
            int const factor = gtk_widget_get_scale_factor(configured);
            int x = event->x;
            int y = event->y;
            // The root origin is the frame's: asked of the display once, for this report and the queries after it.
            if (gtk_widget_get_window(configured)) {
                // The tracking handler was connected earlier and so runs first for the same event;
                // it has just set the stale mark that makes this call ask the display.
                self->refresh_outer();
                x = self->outer_x;
                y = self->outer_y;
            }
            self->emit(
                MOVE_EVENT, Json { { "x", physical_position(x, factor) }, { "y", physical_position(y, factor) } });
            self->emit(RESIZE_EVENT,
                Json { { "width", physical_size(event->width, factor) },
                    { "height", physical_size(event->height, factor) } });
            return FALSE;
        }),
        this);
    g_signal_connect_swapped(widget, "focus-in-event", G_CALLBACK(+[](State* self, GdkEvent*) -> gboolean {
        self->emit(FOCUS_EVENT, nullptr);
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(widget, "focus-out-event", G_CALLBACK(+[](State* self, GdkEvent*) -> gboolean {
        self->emit(BLUR_EVENT, nullptr);
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(widget, "notify::scale-factor",
        G_CALLBACK(+[](State* self, GParamSpec*, GtkWidget* changed) {
            int const factor = gtk_widget_get_scale_factor(changed);
            int width = 0;
            int height = 0;
            // GTK's size is in logical pixels. Converting it with the factor just read gives the
            // page a size and a factor that belong together.
            gtk_window_get_size(GTK_WINDOW(changed), &width, &height);
            self->emit(SCALE_CHANGE_EVENT,
                Json { { "scaleFactor", static_cast<double>(factor) },
                    { "size",
                        Json { { "width", physical_size(width, factor) },
                            { "height", physical_size(height, factor) } } } });
        }),
        this);

    // Undecorated windows have no frame to grab, so their border band resizes them.
    g_signal_connect_swapped(widget, "motion-notify-event",
        G_CALLBACK(+[](State* self, GdkEventMotion* event) -> gboolean {
            // A decorated window is resized by its frame, so its cursor is left alone here.
            if (!self->window || gtk_window_get_decorated(self->window))
                return FALSE;
            auto const edge = self->edge_at(event->x_root, event->y_root);
            auto const* name = resize_cursor_name(edge);
            // Motion events come in quick succession, so the cursor changes only with the edge.
            // Names are compared by address, which spares work as long as resize_cursor_name
            // returns the same constant for the same edge.
            if (self->edge_cursor != name) {
                self->edge_cursor = name;
                auto shown = GObjectPtr<GdkCursor>::adopt(
                    gdk_cursor_new_from_name(gtk_widget_get_display(GTK_WIDGET(self->window)), name));
                if (auto* gdk_window = self->gdk_window())
                    gdk_window_set_cursor(gdk_window, shown.get());
            }
            return FALSE;
        }),
        this);
    g_signal_connect_swapped(widget, "button-press-event",
        G_CALLBACK(+[](State* self, GdkEventButton* event) -> gboolean {
            // GDK sends double and triple clicks as types of their own after the plain presses, so
            // only a plain press of the first button starts a resize.
            if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
                return FALSE;
            auto const edge = self->edge_at(event->x_root, event->y_root);
            if (!edge)
                return FALSE;
            gtk_window_begin_resize_drag(self->window, gdk_edge(*edge), 1, static_cast<int>(event->x_root),
                static_cast<int>(event->y_root), event->time);
            // TRUE ends the handling of a press that began a resize; the other paths return FALSE,
            // so an ordinary click goes on to the content.
            return TRUE;
        }),
        this);

    // Pointer, scroll and key input reach no page; key events always go on to the web view.
    g_signal_connect_swapped(
        widget, "scroll-event", G_CALLBACK(+[](State*, GdkEvent*) -> gboolean { return FALSE; }), this);
    g_signal_connect_swapped(
        widget, "button-release-event", G_CALLBACK(+[](State*, GdkEvent*) -> gboolean { return FALSE; }), this);
    input_method = GObjectPtr<GtkIMContext>::adopt(gtk_im_context_simple_new());
    gtk_im_context_set_client_window(input_method.get(), gdk_window());
    g_signal_connect_swapped(input_method.get(), "commit", G_CALLBACK(+[](State*, char const*) {}), this);
    auto const key_handler = +[](State* self, GdkEventKey* event) -> gboolean {
        if (self->input_method)
            gtk_im_context_filter_keypress(self->input_method.get(), event);
        return FALSE;
    };
    g_signal_connect_swapped(widget, "key-press-event", G_CALLBACK(key_handler), this);
    g_signal_connect_swapped(widget, "key-release-event", G_CALLBACK(key_handler), this);
}

// Fails only before anything is made: without an application, an entry or a display. After that
// the steps run in a fixed order, since later ones use what earlier ones stored, such as the scale
// for the size. The handle is returned before the event handlers are wired, so the caller has it
// by the time pages can hear of this window.
Result<std::unique_ptr<MainWindow>> MainWindow::create(Options options)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!options.application || !options.settings)
        return make_error("a window needs an application and a window entry");
    auto const& settings = *options.settings;
    auto* display = gdk_display_get_default();
    if (!display)
        return make_error("no display to open a window on");

    // Placement comes first: it decides the size and position the window is made with.
    std::optional<size_t> primary;
    auto const monitors = describe_monitors(display, &primary);
    auto const placement = place_window(settings, monitors, primary);

    // A plain new, as the constructor may not be open to std::make_unique.
    std::unique_ptr<MainWindow> main_window(new MainWindow);
    main_window->m_state = std::make_shared<State>();
    auto& state = *main_window->m_state;
    state.label = settings.label;
    state.events = options.events;
    state.on_destroyed = std::move(options.on_destroyed);
    state.resizable = settings.resizable;
    state.min_width = settings.min_width;
    state.min_height = settings.min_height;
    state.max_width = settings.max_width;
    state.max_height = settings.max_height;

    // 1. The window; a window that must not take focus now or ever is told so from the start.
    bool const accepts_focus = settings.focus && settings.focusable;
    auto* widget = GTK_WIDGET(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "application", options.application,
        "accept-focus", accepts_focus ? TRUE : FALSE, nullptr));
    // GTK itself keeps a top-level window alive until it is destroyed, so State needs no reference
    // of its own.
    state.window = GTK_WINDOW(widget);
    g_signal_connect_swapped(widget, "destroy", G_CALLBACK(+[](State* self, GtkWidget* destroyed) {
        // Copies: on_destroyed may end this object.
        auto const label = self->label;
        auto const on_destroyed = self->on_destroyed;
        auto* events = self->events;
        // Comes before the reports, so that code reacting to them finds the window gone and its
        // operations without effect. From here on only the local copies are used.
        self->forget_window(destroyed);
        if (events)
            events->emit_window_event(label, DESTROYED_EVENT, nullptr);
        if (on_destroyed)
            on_destroyed(label);
    }),
        &state);
    // The desktop matches the window to its launcher by the application identifier: the desktop entry's name and
    // its StartupWMClass. On X11 that is WM_CLASS; on Wayland the app id, which GTK takes from the program name
    // when it makes the surface's role at map time, and which is replaced right after that, before anything is
    // drawn.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(state.window, BREVON_APP_IDENTIFIER, BREVON_APP_IDENTIFIER);
    G_GNUC_END_IGNORE_DEPRECATIONS
#ifdef GDK_WINDOWING_WAYLAND
    if (is_wayland_display(display)) {
        g_signal_connect_after(widget, "map", G_CALLBACK(+[](GtkWidget* mapped) {
            if (auto* gdk_window = gtk_widget_get_window(mapped))
                gdk_wayland_window_set_application_id(gdk_window, BREVON_APP_IDENTIFIER);
        }),
            nullptr);
    }
#endif

    // 2. Wayland has no server-side frame here: a client-side title bar with its own buttons.
    if (is_wayland_display(display)) {
        auto* header_bar = gtk_header_bar_new();
        g_object_set(header_bar, "show-close-button", TRUE, "decoration-layout", HEADER_BAR_LAYOUT_RESIZABLE, "title",
            settings.title.c_str(), nullptr);
        auto* event_box = gtk_event_box_new();
        gtk_event_box_set_above_child(GTK_EVENT_BOX(event_box), TRUE);
        gtk_widget_set_visible(event_box, TRUE);
        gtk_widget_set_can_focus(event_box, FALSE);
        gtk_container_add(GTK_CONTAINER(event_box), header_bar);
        gtk_window_set_titlebar(state.window, event_box);
        // Kept so that the button layout can follow the window's resizability.
        state.header_bar = header_bar;
        state.is_wayland = true;
        // Measured once the allocation is done, never from inside it.
        g_signal_connect_swapped(widget, "size-allocate", G_CALLBACK(+[](State* self, GdkRectangle*) {
            // Several allocations may come before the idle turn; one pending check serves them
            // all.
            if (self->shadow_check_source)
                return;
            self->shadow_check_source = g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                [](gpointer data) -> gboolean {
                    auto* measured = static_cast<State*>(data);
                    // Cleared before measuring, as this source ends here: an allocation caused by
                    // the new limits can then schedule a fresh check, and forget_window will not
                    // remove a source that is already gone.
                    measured->shadow_check_source = 0;
                    measured->measure_shadow();
                    return G_SOURCE_REMOVE;
                },
                self, nullptr);
        }),
            &state);
        // Listens to the property and not to set_resizable, so the layout also follows the brief
        // resizable phase of a maximise sequence.
        g_signal_connect_swapped(widget, "notify::resizable",
            G_CALLBACK(+[](State* self, GParamSpec*, GtkWindow* window) {
                if (self->header_bar)
                    g_object_set(self->header_bar, "decoration-layout",
                        gtk_window_get_resizable(window) ? HEADER_BAR_LAYOUT_RESIZABLE : HEADER_BAR_LAYOUT_FIXED,
                        nullptr);
            }),
            &state);
    }

    // 3. The id by which window operations find the window.
    state.id = gtk_application_window_get_id(GTK_APPLICATION_WINDOW(widget));
    state.scale = gtk_widget_get_scale_factor(widget);

    // 4. The inner size.
    auto const size = placement.inner_size.value_or(LogicalSize { settings.width, settings.height });
    // The size goes to physical pixels and back, so fractions are settled at the window's scale.
    // GTK refuses a resize to less than 1, hence the lower bound.
    int const width = std::max(1, logical_size(size.width * state.scale, state.scale));
    int const height = std::max(1, logical_size(size.height * state.scale, state.scale));
    gtk_window_set_default_size(state.window, 1, 1);
    gtk_window_resize(state.window, width, height);
    // No configure event has come yet, so the cached sizes start from the request; queries made
    // before the first event answer with it.
    state.inner_width = state.outer_width = width;
    state.inner_height = state.outer_height = height;

    // 5. and 6.
    if (settings.maximized)
        state.schedule_maximize(MAXIMIZE_AT_CREATION_PRIORITY);
    else
        gtk_window_set_resizable(state.window, settings.resizable);
    gtk_window_set_deletable(state.window, settings.closable);

    // 7. Size limits.
    state.apply_size_constraints();

    // 8. Position, given or computed.
    std::optional<LogicalPosition> position = placement.position;
    // The entry's own coordinates count only as a pair, and only when placement has not chosen a
    // position.
    if (!position && settings.x && settings.y)
        position = LogicalPosition { *settings.x, *settings.y };
    if (position) {
        int const x = round_to_position(position->x);
        int const y = round_to_position(position->y);
        gtk_window_move(state.window, x, y);
        state.inner_x = state.outer_x = x;
        state.inner_y = state.outer_y = y;
    }

    // 9. Transparency needs an RGBA visual and a window that lets its content paint the background.
    if (settings.transparent) {
        // A widget's visual has to be set before it is realized, so this must stay ahead of
        // showing the window. A screen without an RGBA visual keeps the usual one.
        if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
    }

    // 10. The box the web view goes into.
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    state.container = GTK_BOX(box);

    // 11. to 13.
    gtk_window_set_title(state.window, settings.title.c_str());
    if (settings.fullscreen)
        gtk_window_fullscreen(state.window);
    gtk_widget_set_visible(widget, settings.visible);
    gtk_window_set_decorated(state.window, settings.decorations);
    if (settings.always_on_bottom)
        gtk_window_set_keep_below(state.window, TRUE);
    if (settings.always_on_top)
        gtk_window_set_keep_above(state.window, TRUE);
    if (settings.visible_on_all_workspaces)
        gtk_window_stick(state.window);

    // 14. The light or dark preference: the entry's own, else the desktop's.
    if (settings.theme) {
        // Stored so that theme() can answer without asking the desktop. If neither source names a
        // theme, it stays empty and GTK's preference is not touched.
        state.theme = settings.theme;
        apply_prefer_dark(*settings.theme == Theme::Dark);
    } else if ((state.theme = options.read_desktop_theme ? options.read_desktop_theme() : read_portal_theme())) {
        apply_prefer_dark(*state.theme == Theme::Dark);
    }

    // 15.
    if (settings.visible)
        gtk_widget_show_all(widget);
    else
        gtk_widget_hide(widget);

    // 16. A window that may take focus but should not take it now accepts focus once it has been drawn.
    if (settings.focusable && !settings.focus) {
        state.first_draw_handler = g_signal_connect_swapped(widget, "draw",
            G_CALLBACK(+[](State* self, cairo_t*, GtkWidget* drawn) -> gboolean {
                gtk_window_set_accept_focus(GTK_WINDOW(drawn), TRUE);
                // Runs once: the handler removes itself on the first draw and clears its id. FALSE
                // lets the drawing go on as usual.
                g_signal_handler_disconnect(drawn, std::exchange(self->first_draw_handler, 0));
                return FALSE;
            }),
            &state);
    }

    // 17. and 18.
    state.connect_tracking();
    // An icon that make_pixbuf refuses leaves the window with GTK's default icon.
    if (auto pixbuf = make_pixbuf(options.icon))
        gtk_window_set_icon(state.window, pixbuf.get());

    // 19. Event wiring, the taskbar hints and the background wait for the next main-loop turns, in this order.
    std::weak_ptr<State> weak = main_window->m_state;
    // The window may be closed before its turn comes, so each callback takes a weak pointer and
    // checks the window as well.
    post_to_main_loop([weak] {
        if (auto alive = weak.lock(); alive && alive->window)
            alive->wire_events();
    });
    post_to_main_loop([weak, skip = settings.skip_taskbar] {
        if (auto alive = weak.lock(); alive && alive->window) {
            gtk_window_set_skip_taskbar_hint(alive->window, skip);
            gtk_window_set_skip_pager_hint(alive->window, skip);
        }
    });
    post_to_main_loop([weak, color = settings.background_color] {
        if (auto alive = weak.lock(); alive && alive->window)
            alive->set_background_color(color);
    });
    return main_window;
}

// forget_window comes before the destruction, so the destroy handler no longer runs: neither the
// sink nor on_destroyed hears of a window that ends together with its owner.
MainWindow::~MainWindow()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!m_state)
        return;
    if (auto* window = m_state->window) {
        m_state->forget_window(GTK_WIDGET(window));
        gtk_widget_destroy(GTK_WIDGET(window));
    }
    // forget_window disconnects only the window's handlers. The one on the input context also
    // holds a bare pointer to State and is cut here, in case something else still refers to the
    // context.
    if (m_state->input_method)
        g_signal_handlers_disconnect_by_data(m_state->input_method.get(), m_state.get());
}

const std::string& MainWindow::label() const
{
    return m_state->label;
}

// Borrowed from GTK and null once the window is destroyed; container() follows the same rule.
GtkWindow* MainWindow::gtk_window() const
{
    return m_state->window;
}

GtkBox* MainWindow::container() const
{
    return m_state->container;
}

unsigned MainWindow::id() const
{
    return m_state->id;
}

// Opens a method: checks the thread, declares window and widget, and returns when the window is
// gone. The argument is the value to return, empty for void methods. It expands to several
// statements and declarations, so it has to stand at the top level of a method and not as the body
// of an if.
#define BREVON_WINDOW_OR_RETURN(...)   \
    BREVON_ASSERT_MAIN_THREAD();       \
    auto* window = m_state->window;    \
    if (!window)                       \
        return __VA_ARGS__;            \
    auto* widget = GTK_WIDGET(window); \
    (void)widget

void MainWindow::set_title(const std::string& title)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_title(window, title.c_str());
}

// Takes the same path as a click on the close button, so a page that listens for the request can
// keep the window open.
void MainWindow::close()
{
    BREVON_WINDOW_OR_RETURN();
    m_state->request_close();
}

// Skips the close request, so no page can prevent it. The destroy handler still reports the end
// and calls on_destroyed.
void MainWindow::destroy()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_widget_destroy(widget);
}

void MainWindow::set_position(LogicalPosition position)
{
    BREVON_WINDOW_OR_RETURN();
    // Only a request: the cached position changes when the configure event arrives, so
    // outer_position may give the old one until then.
    gtk_window_move(window, round_to_position(position.x), round_to_position(position.y));
}

void MainWindow::set_size(LogicalSize size)
{
    BREVON_WINDOW_OR_RETURN();
    // The size is already logical, so the scale is 1. A width or height that comes out as 0 is
    // raised to 1, the least GTK accepts.
    gtk_window_resize(window, std::max(1, logical_size(size.width, 1)), std::max(1, logical_size(size.height, 1)));
}

// Both sides are replaced together, and no size removes both; the maximum limits stay as they are.
void MainWindow::set_min_size(std::optional<LogicalSize> size)
{
    BREVON_WINDOW_OR_RETURN();
    m_state->min_width = size ? std::optional(size->width) : std::nullopt;
    m_state->min_height = size ? std::optional(size->height) : std::nullopt;
    m_state->apply_size_constraints();
}

void MainWindow::set_max_size(std::optional<LogicalSize> size)
{
    BREVON_WINDOW_OR_RETURN();
    m_state->max_width = size ? std::optional(size->width) : std::nullopt;
    m_state->max_height = size ? std::optional(size->height) : std::nullopt;
    m_state->apply_size_constraints();
}

void MainWindow::show()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_widget_show_all(widget);
}

void MainWindow::hide()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_widget_hide(widget);
}

void MainWindow::focus()
{
    BREVON_WINDOW_OR_RETURN();
    // 0 is GDK_CURRENT_TIME, used because there is no input event here to take a time from.
    gtk_window_present_with_time(window, 0);
}

void MainWindow::set_resizable(bool resizable)
{
    BREVON_WINDOW_OR_RETURN();
    // Stored as well as applied, since a maximise sequence under way restores this value in its
    // last step.
    m_state->resizable = resizable;
    gtk_window_set_resizable(window, resizable);
}

void MainWindow::set_closable(bool closable)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_deletable(window, closable);
}

void MainWindow::set_focusable(bool focusable)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_accept_focus(window, focusable);
}

void MainWindow::set_enabled(bool enabled)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_widget_set_sensitive(widget, enabled);
}

// Without a theme the stored one is cleared, so theme() asks the desktop again, while the
// comparison is false and GTK's dark preference is switched off.
void MainWindow::set_theme(std::optional<Theme> theme)
{
    BREVON_WINDOW_OR_RETURN();
    m_state->theme = theme;
    apply_prefer_dark(theme == Theme::Dark);
}

void MainWindow::minimize()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_iconify(window);
}

void MainWindow::unminimize()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_deiconify(window);
}

// Returns before the window is maximised; the requests go out on later idle turns, and
// is_maximized changes after the state event.
void MainWindow::maximize()
{
    BREVON_WINDOW_OR_RETURN();
    m_state->schedule_maximize(MAXIMIZE_LATER_PRIORITY);
}

void MainWindow::unmaximize()
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_unmaximize(window);
}

void MainWindow::start_dragging()
{
    BREVON_WINDOW_OR_RETURN();
    auto* pointer = default_pointer(gtk_widget_get_display(widget));
    if (!pointer)
        return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes the move over from the pointer's present position, with the first
    // button taken as the one held down. No input event is at hand, so the time is 0.
    gtk_window_begin_move_drag(window, 1, x, y, 0);
}

void MainWindow::start_resize_dragging(ResizeDirection direction)
{
    BREVON_WINDOW_OR_RETURN();
    auto* pointer = default_pointer(gtk_widget_get_display(widget));
    if (!pointer)
        return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Works as in start_dragging, except that the edge is given by the caller and not found from
    // the pointer.
    gtk_window_begin_resize_drag(window, gdk_edge(direction), 1, x, y, 0);
}

void MainWindow::set_fullscreen(bool fullscreen, std::optional<std::string> monitor_name)
{
    BREVON_WINDOW_OR_RETURN();
    if (!fullscreen) {
        gtk_window_unfullscreen(window);
        return;
    }
    if (monitor_name) {
        auto* display = gtk_widget_get_display(widget);
        int const count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            auto const* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
            // The name is compared with the monitor's model and the first match wins, so of two
            // equal models the one listed earlier is used. With no match the plain request below
            // is made instead of failing.
            if (model && *monitor_name == model) {
                gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(widget), i);
                return;
            }
        }
    }
    gtk_window_fullscreen(window);
}

void MainWindow::set_decorations(bool decorated)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_decorated(window, decorated);
}

void MainWindow::set_always_on_bottom(bool on_bottom)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_keep_below(window, on_bottom);
}

void MainWindow::set_always_on_top(bool on_top)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_keep_above(window, on_top);
}

void MainWindow::set_icon(const Icon& icon)
{
    BREVON_WINDOW_OR_RETURN();
    auto pixbuf = make_pixbuf(icon);
    // Here a refused icon passes null, which removes the window's own icon and leaves GTK to fall
    // back on the default.
    gtk_window_set_icon(window, pixbuf.get());
}

void MainWindow::request_user_attention(std::optional<UserAttention> attention)
{
    BREVON_WINDOW_OR_RETURN();
    // GTK has a single urgency hint, so the kinds of attention are not told apart: any value sets
    // it and none clears it.
    gtk_window_set_urgency_hint(window, attention.has_value());
}

void MainWindow::set_skip_taskbar(bool skip)
{
    BREVON_WINDOW_OR_RETURN();
    gtk_window_set_skip_taskbar_hint(window, skip);
    gtk_window_set_skip_pager_hint(window, skip);
}

void MainWindow::set_cursor_icon(std::string_view name)
{
    BREVON_WINDOW_OR_RETURN();
    // A name unknown to the cursor theme gives null, which shows the default cursor. While the
    // pointer is hidden the new cursor is only stored.
    m_state->cursor = GObjectPtr<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gtk_widget_get_display(widget), std::string(name).c_str()));
    m_state->apply_cursor();
}

void MainWindow::set_cursor_visible(bool visible)
{
    BREVON_WINDOW_OR_RETURN();
    m_state->is_cursor_visible = visible;
    m_state->apply_cursor();
}

void MainWindow::set_cursor_position(LogicalPosition position)
{
    BREVON_WINDOW_OR_RETURN();
    auto* pointer = default_pointer(gtk_widget_get_display(widget));
    if (!pointer)
        return;
    gdk_device_warp(
        pointer, gtk_widget_get_screen(widget), round_to_position(position.x), round_to_position(position.y));
}

void MainWindow::set_ignore_cursor_events(bool ignore)
{
    BREVON_WINDOW_OR_RETURN();
    if (!ignore) {
        // A null region removes the shape, and the whole window takes input again.
        gtk_widget_input_shape_combine_region(widget, nullptr);
        return;
    }
    // Input is accepted only in this one corner pixel; elsewhere clicks pass to whatever lies
    // beneath the window. The region is ours to destroy once the shape is set.
    cairo_rectangle_int_t const pixel { 0, 0, 1, 1 };
    auto* region = cairo_region_create_rectangle(&pixel);
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);
}

void MainWindow::set_visible_on_all_workspaces(bool visible)
{
    BREVON_WINDOW_OR_RETURN();
    if (visible)
        gtk_window_stick(window);
    else
        gtk_window_unstick(window);
}

void MainWindow::set_background_color(std::optional<Color> color)
{
    BREVON_WINDOW_OR_RETURN();
    m_state->set_background_color(color);
}

void MainWindow::center()
{
    BREVON_WINDOW_OR_RETURN();
    auto* monitor = monitor_of_window(window);
    if (!monitor)
        return;
    int const scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    auto const outer = outer_size();
    // The arithmetic is done in physical pixels, as outer_size gives those, and converted back for
    // GTK at the end. Widening to 64 bits comes before the multiplication, so a large scale cannot
    // overflow it.
    int32_t const x = centred(int64_t { work_area.x } * scale, int64_t { work_area.width } * scale, outer.width);
    int32_t const y = centred(int64_t { work_area.y } * scale, int64_t { work_area.height } * scale, outer.height);
    gtk_window_move(window, logical_position(x, scale), logical_position(y, scale));
}

void MainWindow::set_progress_bar(std::optional<uint64_t> progress, std::optional<ProgressStatus> status,
    std::optional<std::string> desktop_file_name)
{
    BREVON_WINDOW_OR_RETURN();
    // The value goes to the launcher entry and not to the window, so each window calling this
    // writes to the same one. The window matters only in that a destroyed one no longer reports.
    LauncherEntry::the().set_progress(progress, status, std::move(desktop_file_name));
}

void MainWindow::set_badge_count(std::optional<int64_t> count, std::optional<std::string> desktop_file_name)
{
    BREVON_WINDOW_OR_RETURN();
    LauncherEntry::the().set_badge_count(count, std::move(desktop_file_name));
}

// Answers from the cached values without asking for a live window, so after the window's end it
// still gives the last known position. inner_size works the same way.
PhysicalPosition MainWindow::inner_position() const
{
    return { physical_position(m_state->inner_x, m_state->scale), physical_position(m_state->inner_y, m_state->scale) };
}

PhysicalPosition MainWindow::outer_position() const
{
    // May query the display when a configure event has come since the last call, and so updates
    // State although the method is const.
    m_state->refresh_outer();
    return { physical_position(m_state->outer_x, m_state->scale), physical_position(m_state->outer_y, m_state->scale) };
}

PhysicalSize MainWindow::inner_size() const
{
    return { physical_size(m_state->inner_width, m_state->scale),
        physical_size(m_state->inner_height, m_state->scale) };
}

PhysicalSize MainWindow::outer_size() const
{
    m_state->refresh_outer();
    return { physical_size(m_state->outer_width, m_state->scale),
        physical_size(m_state->outer_height, m_state->scale) };
}

int MainWindow::scale_factor() const
{
    return m_state->scale;
}

bool MainWindow::is_maximized() const
{
    return m_state->window_state & GDK_WINDOW_STATE_MAXIMIZED;
}

bool MainWindow::is_minimized() const
{
    return m_state->window_state & GDK_WINDOW_STATE_ICONIFIED;
}

bool MainWindow::is_always_on_top() const
{
    return m_state->window_state & GDK_WINDOW_STATE_ABOVE;
}

// Asked of GTK directly, not of the cached state. Like the yes-or-no queries that follow, it
// answers false once the window is gone.
bool MainWindow::is_focused() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_window_is_active(window);
}

bool MainWindow::is_visible() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_widget_is_visible(widget);
}

bool MainWindow::is_decorated() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_window_get_decorated(window);
}

// Gives GTK's present value, which is briefly true during a maximise sequence even for a window
// meant to have a fixed size.
bool MainWindow::is_resizable() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_window_get_resizable(window);
}

bool MainWindow::is_closable() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_window_get_deletable(window);
}

bool MainWindow::is_enabled() const
{
    BREVON_WINDOW_OR_RETURN(false);
    return gtk_widget_is_sensitive(widget);
}

std::string MainWindow::title() const
{
    BREVON_WINDOW_OR_RETURN(std::string());
    auto const* title = gtk_window_get_title(window);
    // GTK gives null for a window whose title was never set.
    return title ? title : "";
}

Theme MainWindow::theme()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (m_state->theme)
        return *m_state->theme;
    // The desktop's answer is not stored, so a later change there shows in the next call. Light is
    // the answer when the desktop has none.
    return read_portal_theme().value_or(Theme::Light);
}

std::optional<MonitorInfo> MainWindow::current_monitor() const
{
    BREVON_WINDOW_OR_RETURN(std::nullopt);
    auto* monitor = monitor_of_window(window);
    if (!monitor)
        return std::nullopt;
    return describe_monitor(monitor);
}

std::optional<MonitorInfo> MainWindow::primary_monitor() const
{
    BREVON_WINDOW_OR_RETURN(std::nullopt);
    auto* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(widget));
    if (!monitor)
        return std::nullopt;
    return describe_monitor(monitor);
}

std::vector<MonitorInfo> MainWindow::available_monitors() const
{
    BREVON_WINDOW_OR_RETURN({});
    auto* display = gtk_widget_get_display(widget);
    std::vector<MonitorInfo> monitors;
    int const count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    return monitors;
}

std::optional<MonitorInfo> MainWindow::monitor_from_point(double x, double y) const
{
    BREVON_WINDOW_OR_RETURN(std::nullopt);
    // GDK answers with a nearby monitor for a point outside all of them, so a result does not
    // prove that the point lies on a screen.
    auto* monitor
        = gdk_display_get_monitor_at_point(gtk_widget_get_display(widget), round_to_position(x), round_to_position(y));
    if (!monitor)
        return std::nullopt;
    return describe_monitor(monitor);
}

PhysicalPosition MainWindow::cursor_position() const
{
    BREVON_WINDOW_OR_RETURN({});
    auto* display = gtk_widget_get_display(widget);
    // Wayland does not tell clients where the pointer is outside their own surfaces.
    if (is_wayland_display(display))
        return {};
    auto* pointer = default_pointer(display);
    if (!pointer)
        return {};
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    // The pointer can be anywhere on the display, so the factor comes from the display's default
    // group window and not from this window; 1 is used if there is none.
    auto* group = gdk_display_get_default_group(display);
    int const scale = group ? gdk_window_get_scale_factor(group) : 1;
    return { physical_position(x, scale), physical_position(y, scale) };
}

#undef BREVON_WINDOW_OR_RETURN

} // namespace Brevon
