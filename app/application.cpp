#include "app/application.h"

#include "app/main_thread.h"

#include <cstdio>

namespace Brevon {

Application::Application(
    std::shared_ptr<const AppConfig> config, std::shared_ptr<FamilyRegistry> families, std::string bridge_key)
    : m_config(std::move(config))
    , m_families(std::move(families))
    , m_bridge_key(std::move(bridge_key))
{
}

Application::~Application()
{
    if (m_gtk_application)
        g_signal_handlers_disconnect_by_data(m_gtk_application.get(), this);
}

void Application::start_session_bus_connection()
{
    // GIO keeps one shared session-bus connection while someone holds it: the pending call holds it until its answer
    // is taken on the main loop, by which time the registered application holds it too.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // A failure is the registration's to meet: without a bus the application is registered without one.
            GUniqueOutPtr<GError> error;
            auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error.out_ptr()));
        },
        nullptr);
}

Result<void> Application::create_main_loop(const char* program_name)
{
    BREVON_ASSERT_MAIN_THREAD();
    // GTK sees only the program name, so its own command-line options have no effect.
    char* arguments[] = { const_cast<char*>(program_name), nullptr };
    char** argv = arguments;
    int argc = 1;
    if (!g_main_context_acquire(g_main_context_default()))
        return make_error("Failed to initialize gtk backend!: Failed to acquire default main context");
    if (!gtk_init_check(&argc, &argv))
        return make_error("Failed to initialize gtk backend!: Failed to initialize GTK");

    // No application id, so every start is an independent process with its own window.
    char const* id
        = m_config->app.use_identifier_as_gtk_application_id ? m_config->identity.identifier.c_str() : nullptr;
    m_gtk_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect_swapped(m_gtk_application.get(), "startup", G_CALLBACK(+[](Application*) {}), this);
    GUniqueOutPtr<GError> error;
    if (!g_application_register(G_APPLICATION(m_gtk_application.get()), nullptr, &error.out_ptr()))
        return make_error(std::string("Failed to initialize gtk backend!: ") + error->message);
    return {};
}

int Application::run(WindowMaker window_maker)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto* context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return 1;
    g_main_context_push_thread_default(context);

    m_window_maker = std::move(window_maker);
    g_signal_connect_swapped(m_gtk_application.get(), "activate", G_CALLBACK(+[](Application* self) {
        if (self->m_did_run_setup)
            return;
        // The loop is ready: make the configured windows.
        self->m_did_run_setup = true;
        self->m_families->notify(LifecycleEvent::Ready);
        if (auto made = self->m_window_maker(*self); !made) {
            self->m_setup_error = made.error().message;
            self->m_should_exit = true;
        }
    }),
        this);

    auto* application = G_APPLICATION(m_gtk_application.get());
    g_application_activate(application);
    // A remote instance (only possible with an application id) took the activation: this process ends.
    if (g_application_get_is_remote(application))
        m_should_exit = true;

    while (!m_should_exit)
        g_main_context_iteration(context, TRUE);

    int status = m_exit_code;
    if (!m_setup_error.empty()) {
        fprintf(stderr, "Failed to setup app: %s\n", m_setup_error.c_str());
        status = 101;
    }

    // Exit: the event goes to every family in registry order, then every table is released.
    m_families->notify(LifecycleEvent::Exit);
    if (m_clear_resources)
        m_clear_resources();
    m_families->clear();
    m_windows.clear();
    g_main_context_pop_thread_default(context);
    g_main_context_release(context);
    fflush(stdout);
    return status;
}

void Application::add_window(const std::string& label)
{
    m_windows.insert(label);
}

void Application::remove_window(const std::string& label)
{
    m_windows.erase(label);
    if (m_windows.empty()) {
        // Nothing in this program prevents the exit request.
        m_exit_code = 0;
        m_should_exit = true;
        g_main_context_wakeup(g_main_context_default());
    }
}

} // namespace Brevon
