/*
 * Takes the application from preparing the process to the end of its main loop, and keeps the
 * objects behind its open windows. run_program() goes through its numbered steps in order, and a
 * step that fails before the loop starts prints its message and yields the startup failure status.
 * The configuration is built on a separate thread and then shared as a const record with the
 * application. Program makes the windows from inside Application::run() and holds them by label; a
 * window leaves that map through a task posted to the main loop, or together with the rest on
 * exit.
 */
#include "app/program.h"

#include "app/application.h"
#include "app/bridge_key.h"
#include "app/family_registry.h"
#include "app/main_thread.h"
#include "app/process_setup.h"
#include "bridge/core_families.h"
#include "shell/shell_family.h"
#include "window/main_window.h"
#include "window/native_scheme.h"
#include "window/web_view.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>

namespace Brevon {

namespace {

// The thread creation error message in build_config_on_thread() spells this size out as text, so
// the two have to change together.
constexpr size_t CONFIG_THREAD_STACK_SIZE = 8 * 1024 * 1024;
constexpr int STARTUP_FAILURE_STATUS = 101;

int fail(const std::string& message)
{
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stderr);
    return STARTUP_FAILURE_STATUS;
}

// The configuration record is built by one large routine on a thread of its own with an 8 MiB stack.
Result<AppConfig> build_config_on_thread(const std::function<Result<AppConfig>()>& build)
{
    // The job lives on the caller's stack and is shared with the thread by pointer. The caller
    // reads the result only after pthread_join(), so no lock is needed.
    struct Job {
        const std::function<Result<AppConfig>()>* build;
        std::optional<Result<AppConfig>> result;
    } job { &build, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONFIG_THREAD_STACK_SIZE);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        // An exception that left the thread's entry function would end the whole process, so it is
        // turned into an error result here.
        try {
            job->result = (*job->build)();
        } catch (const std::exception& exception) {
            job->result = make_error(exception.what());
        }
        return nullptr;
    };
    int error = pthread_create(&thread, &attributes, entry, &job);
    pthread_attr_destroy(&attributes);
    if (error)
        return make_error(std::string("unable to create thread with 8MiB stack: ") + strerror(error));
    pthread_join(thread, nullptr);
    // The optional tells whether the thread stored anything, the Result inside it whether the
    // build succeeded. Only in the second case is there a message to append after the colon.
    if (!job.result || !*job.result)
        return make_error(std::string("building the configuration failed during creation")
            + (job.result ? ": " + job.result->error().message : std::string()));
    return std::move(*job.result);
}

// Window events go nowhere until a page can listen to them.
class SilentEventSink final : public WindowEventSink {
public:
    void emit_window_event(const std::string&, std::string_view, const Json&) override { }
    void emit_to_all(std::string_view, const Json&) override { }
    bool has_close_listener(const std::string&) override { return false; }
};

// What the program holds for each open window.
struct OpenWindow {
    // Members are destroyed in reverse order, so the web view goes before the window whose
    // container it was created in.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebView> web_view;
};

class Program {
public:
    Program(Application& application)
        : m_application(application)
        , m_contexts(make_web_contexts())
    {
    }

    Result<void> make_windows()
    {
        // Stops at the first window that fails; the ones made before it stay in m_windows.
        for (auto const& settings : m_application.config().app.windows) {
            if (settings.create)
                TRY(make_window(settings));
        }
        return {};
    }

    void clear() { m_windows.clear(); }

private:
    Result<void> make_window(const WindowSettings& settings)
    {
        auto const& config = m_application.config();
        auto window = TRY(MainWindow::create({
            .application = m_application.gtk_application(),
            .settings = &settings,
            .icon = config.resources.default_window_icon(),
            .events = &m_events,
            .on_destroyed = [this](const std::string& label) { window_destroyed(label); },
        }));
        m_events.emit_to_all("native://window-created", Json { { "label", settings.label } });

        std::vector<CustomScheme> schemes;
        schemes.push_back(make_native_scheme(m_application.shared_config(), window_origin(settings.url)));
        auto web_view = TRY(WebView::create({
            .settings = &settings,
            .container = window->container(),
            .label = settings.label,
            .data_directory = browsing_data_directory(settings, config.identity.identifier),
            .contexts = m_contexts,
            .scripts = {},
            .schemes = std::move(schemes),
            .on_ipc_message = {},
            .events = &m_events,
        }));
        m_events.emit_to_all("native://webview-created", Json { { "label", settings.label } });

        // The label is registered only once both the window and its web view exist. An earlier
        // failure returns with neither the application nor m_windows knowing the label.
        m_application.add_window(settings.label);
        m_windows[settings.label] = OpenWindow { std::move(window), std::move(web_view) };
        return {};
    }

    void window_destroyed(const std::string& label)
    {
        // The window's objects go once GTK has finished with the destroy signal.
        post_to_main_loop([this, label] {
            // The task holds its own copy of the label, as the caller's reference may be gone when
            // it runs. Erasing a label that clear() has already removed does nothing.
            m_windows.erase(label);
            m_application.remove_window(label);
        });
    }

    Application& m_application;
    std::shared_ptr<WebContexts> m_contexts;
    SilentEventSink m_events;
    // Declared last and so destroyed first: the windows were given pointers to m_events and share
    // m_contexts.
    std::map<std::string, OpenWindow> m_windows;
};

} // namespace

int run_program(const char* program_name, ProgramOptions options)
{
    // 1. Process preparation, before anything else.
    prepare_process();
    mark_main_thread();

    // 2. The per-run bridge key.
    auto key = make_bridge_key();
    if (!key)
        return fail("fatal error: " + key.error().message);

    // 3. The shell family is the first registry entry.
    auto families = std::make_shared<FamilyRegistry>();
    // Only registered here, since there is no configuration yet to set it up with; setup_all()
    // follows once the record exists.
    if (auto registered = families->register_family(make_shell_family()); !registered)
        return fail(registered.error().message);

    // 4. The configuration record, on its own thread.
    auto config = build_config_on_thread(options.build_config);
    if (!config)
        return fail(config.error().message);
    auto shared_config = std::make_shared<const AppConfig>(std::move(*config));

    // 5. The main loop, the GTK application and the core families.
    Application application(shared_config, families, std::move(*key));
    if (auto created = application.create_main_loop(program_name); !created)
        return fail(created.error().message);
    for (auto& family : make_core_families()) {
        if (auto registered = families->register_and_setup(std::move(family), *shared_config); !registered) {
            auto const& message = registered.error().message;
            // A message starting with "valid plugin" is printed as it is; others get the general
            // prefix.
            return fail(message.starts_with("valid plugin") ? message : "error while running Brevon: " + message);
        }
    }
    if (auto set_up = families->setup_all(*shared_config); !set_up)
        return fail("error while running Brevon: " + set_up.error().message);

    // 6. Run until the last window is gone.
    Program program(application);
    // Both callbacks refer to program, which is destroyed before application because it is
    // declared after it. They must therefore not be called once run_program() has returned.
    application.on_exit([&program] { program.clear(); });
    return application.run([&program](Application&) { return program.make_windows(); });
}

} // namespace Brevon
