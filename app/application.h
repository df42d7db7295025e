#pragma once

#include "app/app_config.h"
#include "app/family_registry.h"
#include "app/glib_ptr.h"
#include "app/result.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtk/gtk.h>

namespace Brevon {

// The GTK application, its main loop and the set of open windows. Main thread only.
class Application {
public:
    // Called once the loop is ready, to make every configured window.
    using WindowMaker = std::function<Result<void>(Application&)>;

    Application(std::shared_ptr<const AppConfig>, std::shared_ptr<FamilyRegistry>, std::string bridge_key);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Starts making GIO's shared session-bus connection on a GLib worker thread, so that registering the GTK
    // application (create_main_loop) finds it made, or its failure known, instead of connecting only then. Any thread.
    static void start_session_bus_connection();

    // Initialises GTK with the program name only and registers a GTK application without an id.
    [[nodiscard]] Result<void> create_main_loop(const char* program_name);

    // Activates the application, makes the windows when the loop is ready and runs until the last window is gone.
    // Returns the exit status: 0 after a normal end, 1 when the default main context cannot be acquired.
    [[nodiscard]] int run(WindowMaker);

    const AppConfig& config() const { return *m_config; }
    std::shared_ptr<const AppConfig> shared_config() const { return m_config; }
    FamilyRegistry& families() { return *m_families; }
    // Secret: never log it.
    const std::string& bridge_key() const { return m_bridge_key; }
    GtkApplication* gtk_application() const { return m_gtk_application.get(); }
    bool did_run_setup() const { return m_did_run_setup; }

    // The window set: when the last window is removed, the loop is told to end with status 0.
    void add_window(const std::string& label);
    void remove_window(const std::string& label);
    const std::set<std::string>& windows() const { return m_windows; }

    // Called after the exit event has gone to every family, to release the windows' tables.
    void on_exit(std::function<void()> clear_resources) { m_clear_resources = std::move(clear_resources); }

private:
    std::shared_ptr<const AppConfig> m_config;
    std::shared_ptr<FamilyRegistry> m_families;
    std::string m_bridge_key;
    GObjectPtr<GtkApplication> m_gtk_application;
    std::set<std::string> m_windows;
    WindowMaker m_window_maker;
    std::function<void()> m_clear_resources;
    bool m_did_run_setup { false };
    bool m_should_exit { false };
    int m_exit_code { 0 };
    std::string m_setup_error;
};

} // namespace Brevon
