#pragma once

#include "app/embedded_resources.h"
#include "app/result.h"
#include "app/window_settings.h"
#include "window/launcher_entry.h"
#include "window/pixels.h"
#include "window/placement.h"
#include "window/resize_edge.h"
#include "window/window_events.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace Brevon {

// Window event names, as pages receive them.
constexpr char const* RESIZE_EVENT = "native://resize";
constexpr char const* MOVE_EVENT = "native://move";
constexpr char const* CLOSE_REQUESTED_EVENT = "native://close-requested";
constexpr char const* DESTROYED_EVENT = "native://destroyed";
constexpr char const* FOCUS_EVENT = "native://focus";
constexpr char const* BLUR_EVENT = "native://blur";
constexpr char const* SCALE_CHANGE_EVENT = "native://scale-change";
constexpr char const* THEME_CHANGED_EVENT = "native://theme-changed";

// Priority of the style provider that carries a window's background colour (GTK_STYLE_PROVIDER_PRIORITY_APPLICATION).
constexpr int BACKGROUND_PROVIDER_PRIORITY = 600;

// The cursor names a window can be given.
constexpr std::array<char const*, 35> CURSOR_ICON_NAMES
    = { "default", "crosshair", "pointer", "arrow", "move", "text", "wait", "help", "progress", "not-allowed",
          "context-menu", "cell", "vertical-text", "alias", "copy", "no-drop", "grab", "grabbing", "all-scroll",
          "zoom-in", "zoom-out", "e-resize", "n-resize", "ne-resize", "nw-resize", "s-resize", "se-resize", "sw-resize",
          "w-resize", "ew-resize", "ns-resize", "nesw-resize", "nwse-resize", "col-resize", "row-resize" };

enum class UserAttention { Critical, Informational };

// A monitor as pages see it: physical pixels.
struct MonitorInfo {
    std::optional<std::string> name; // The model, when GDK knows it.
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    int scale_factor { 1 };
    bool operator==(const MonitorInfo&) const = default;
};

// The CSS rule that paints a window's background: "window { background-color: rgba(R,G,B,A); }", A = alpha / 255.
[[nodiscard]] std::string background_color_css(Color);

// GDK's monitors, for placement (logical pixels) and for pages (physical pixels). Main thread only.
[[nodiscard]] std::vector<MonitorDescription> describe_monitors(GdkDisplay*, std::optional<size_t>* primary_index);
[[nodiscard]] MonitorInfo describe_monitor(GdkMonitor*);

// One native top-level window made from a window entry. Main thread only. The GtkWindow belongs to GTK; this object
// forgets it in "destroy" and then calls on_destroyed (after emitting "native://destroyed"). Operations and queries on
// a window that is gone do nothing and answer defaults. Destroying this object destroys a window still open, without
// events.
class MainWindow {
public:
    struct Options {
        GtkApplication* application { nullptr };
        const WindowSettings* settings { nullptr };
        Icon icon;
        WindowEventSink* events { nullptr };
        std::function<void(const std::string& label)> on_destroyed;
        // Asks for the desktop's light or dark preference when the entry names no theme; empty: read_portal_theme.
        // Start-up hands the first window the answer it asked for while GTK started.
        std::function<std::optional<Theme>()> read_desktop_theme {};
    };

    // Placement, creation and the deferred requests of a new window.
    [[nodiscard]] static Result<std::unique_ptr<MainWindow>> create(Options);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const;
    // Null once the window has been destroyed.
    GtkWindow* gtk_window() const;
    // The vertical box that holds the web view.
    GtkBox* container() const;
    // GTK's application-window id, by which window operations find the window.
    unsigned id() const;

    // Operations.
    void set_title(const std::string&);
    // Asks to close, exactly as the window manager's close button does.
    void close();
    // Destroys the window at once, without a close request.
    void destroy();
    void set_position(LogicalPosition);
    void set_size(LogicalSize);
    // Each bound is optional: a missing one is no bound.
    void set_min_size(std::optional<LogicalSize>);
    void set_max_size(std::optional<LogicalSize>);
    void show();
    void hide();
    void focus();
    void set_resizable(bool);
    void set_closable(bool);
    void set_focusable(bool);
    void set_enabled(bool);
    // Application-wide; no window event follows.
    void set_theme(std::optional<Theme>);
    void minimize();
    void unminimize();
    // Maximises even a window that is not resizable, which stays not resizable.
    void maximize();
    void unmaximize();
    void start_dragging();
    void start_resize_dragging(ResizeDirection);
    // Full screen on the monitor of that model when given and found, else on the current one.
    void set_fullscreen(bool, std::optional<std::string> monitor_name = std::nullopt);
    void set_decorations(bool);
    void set_always_on_bottom(bool);
    void set_always_on_top(bool);
    void set_icon(const Icon&);
    void request_user_attention(std::optional<UserAttention>);
    void set_skip_taskbar(bool);
    // One of CURSOR_ICON_NAMES; a name the display lacks gives the parent's cursor.
    void set_cursor_icon(std::string_view name);
    void set_cursor_visible(bool);
    void set_cursor_position(LogicalPosition);
    void set_ignore_cursor_events(bool);
    void set_visible_on_all_workspaces(bool);
    void set_background_color(std::optional<Color>);
    // Centres the window on the work area of its monitor.
    void center();
    void set_progress_bar(std::optional<uint64_t> progress, std::optional<ProgressStatus>,
        std::optional<std::string> desktop_file_name = std::nullopt);
    void set_badge_count(std::optional<int64_t> count, std::optional<std::string> desktop_file_name = std::nullopt);

    // Queries, in physical pixels where they are sizes or positions.
    PhysicalPosition inner_position() const;
    PhysicalPosition outer_position() const;
    PhysicalSize inner_size() const;
    PhysicalSize outer_size() const;
    int scale_factor() const;
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_always_on_top() const;
    bool is_focused() const;
    bool is_visible() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_closable() const;
    bool is_enabled() const;
    std::string title() const;
    // The theme read at creation or set since, else a fresh read of the desktop's, else light.
    Theme theme();
    std::optional<MonitorInfo> current_monitor() const;
    std::optional<MonitorInfo> primary_monitor() const;
    std::vector<MonitorInfo> available_monitors() const;
    // The monitor at a point in GDK's (logical) coordinates.
    std::optional<MonitorInfo> monitor_from_point(double x, double y) const;
    PhysicalPosition cursor_position() const;

private:
    MainWindow() = default;
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace Brevon
