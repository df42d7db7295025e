#pragma once

#include "app/embedded_resources.h"
#include "app/result.h"
#include "app/window_settings.h"
#include "window/window_events.h"

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

namespace Brevon {

// One native top-level window made from a window entry. Main thread only. The GtkWindow belongs to GTK; this object
// forgets it in "destroy" and then calls on_destroyed (after emitting "native://destroyed").
class MainWindow {
public:
    struct Options {
        GtkApplication* application { nullptr };
        const WindowSettings* settings { nullptr };
        Icon icon;
        WindowEventSink* events { nullptr };
        std::function<void(const std::string& label)> on_destroyed;
    };

    // Placement, creation and the deferred requests of a new window.
    [[nodiscard]] static Result<std::unique_ptr<MainWindow>> create(Options);
    ~MainWindow();

    const std::string& label() const;
    // Null once the window has been destroyed.
    GtkWindow* gtk_window() const;
    // The vertical box that holds the web view.
    GtkBox* container() const;

private:
    MainWindow() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Brevon
