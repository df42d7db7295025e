#include "program/program.h"

#include "app/application.h"
#include "app/bridge_key.h"
#include "app/family_registry.h"
#include "app/main_thread.h"
#include "app/process_setup.h"
#include "bridge/bridge_transport.h"
#include "bridge/channels.h"
#include "bridge/event_channel.h"
#include "families/core_families.h"
#include "families/family_host.h"
#include "bridge/permissions.h"
#include "shell/shell_family.h"
#include "window/main_window.h"
#include "window/native_scheme.h"
#include "window/page_scripts.h"
#include "window/theme.h"
#include "window/web_view.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace Brevon {

namespace {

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
    struct Job {
        const std::function<Result<AppConfig>()>* build;
        std::optional<Result<AppConfig>> result;
    } job { &build, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONFIG_THREAD_STACK_SIZE);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        auto* running = static_cast<Job*>(data);
        try {
            running->result = (*running->build)();
        } catch (const std::exception& exception) {
            running->result = make_error(exception.what());
        }
        return nullptr;
    };
    int error = pthread_create(&thread, &attributes, entry, &job);
    pthread_attr_destroy(&attributes);
    if (error)
        return make_error(std::string("unable to create thread with 8MiB stack: ") + strerror(error));
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        return make_error(std::string("building the configuration failed during creation")
            + (job.result ? ": " + job.result->error().message : std::string()));
    return std::move(*job.result);
}

// What start-up asks the desktop on a thread of its own while GTK starts: the colour-scheme watcher's subscription,
// then the current scheme for the first window. Subscribed first, so that a change made after the read is never
// missed.
struct DesktopTheme {
    std::unique_ptr<ThemeSubscription> subscription;
    std::optional<Theme> theme;
};

std::future<DesktopTheme> ask_desktop_theme()
{
    auto promise = std::make_shared<std::promise<DesktopTheme>>();
    auto answer = promise->get_future();
    auto ask = [promise] {
        DesktopTheme theme;
        theme.subscription = subscribe_to_theme_changes();
        theme.theme = read_portal_theme();
        promise->set_value(std::move(theme));
    };
    try {
        std::thread(ask).detach();
    } catch (const std::system_error&) {
        // No thread could start: asked here and now, so that start-up never waits for a thread that never comes.
        ask();
    }
    return answer;
}

// What the program holds for each open window. Members go in reverse order: the web view, then the window, then the
// entry both point into.
struct OpenWindow {
    std::unique_ptr<const WindowSettings> owned_settings; // For windows opened by a page.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebView> web_view;
    uint64_t serial { 0 }; // Tells this window from a later one of the same label.
};

class Program final : public BridgeHost, public FamilyHost {
public:
    Program(Application& application, std::shared_ptr<ChannelQueue> channels, std::string bridge_script,
        std::function<void(const std::string&, const std::string&)> on_load_finished,
        std::function<void(const char*)> on_startup_step = {})
        : m_application(application)
        , m_contexts(make_web_contexts())
        , m_permissions(application.config().grants)
        , m_bridge_script(std::move(bridge_script))
        , m_on_load_finished(std::move(on_load_finished))
        , m_on_startup_step(std::move(on_startup_step))
        , m_events(std::make_shared<EventChannel>([this](const std::string& label, std::string script) {
            auto* web_view = find_web_view(label);
            if (!web_view)
                return false;
            web_view->evaluate_script(std::move(script));
            return true;
        }))
        , m_transport({
              .invoke_key = application.bridge_key(),
              .registry = &application.families(),
              .permissions = &m_permissions,
              .channels = std::move(channels),
              .host = this,
          })
    {
    }

    Result<void> make_windows()
    {
        for (auto const& settings : m_application.config().app.windows) {
            if (settings.create)
                TRY(make_window(settings, nullptr));
        }
        return {};
    }

    ~Program() override { m_events->close(); }

    // The desktop's preference as start-up read it: the first window made without a theme of its own takes it, later
    // ones read afresh.
    void set_first_desktop_theme(std::optional<Theme> theme) { m_first_desktop_theme = theme; }

    void clear() { m_windows.clear(); }

    std::shared_ptr<EventChannel> event_channel() override { return m_events; }

    WebView* find_web_view(const std::string& label) override
    {
        auto window = m_windows.find(label);
        if (window == m_windows.end() || !window->second.web_view || !window->second.web_view->web_view())
            return nullptr;
        return window->second.web_view.get();
    }

    // Each window holds one web view of the same label.
    std::string window_label_of(const std::string& webview_label) override { return webview_label; }

    const AppConfig& config() const override { return m_application.config(); }

    Channel page_channel(std::string webview_label, uint32_t id) const
    {
        return m_transport.page_channel(std::move(webview_label), id);
    }

    MainWindow* find_window(const std::string& label) override
    {
        auto window = m_windows.find(label);
        if (window == m_windows.end() || !window->second.window || !window->second.window->gtk_window())
            return nullptr;
        return window->second.window.get();
    }

    std::vector<std::string> window_labels() override
    {
        std::vector<std::string> labels;
        for (auto const& label : m_creation_order) {
            if (find_window(label))
                labels.push_back(label);
        }
        return labels;
    }

    std::vector<std::string> webview_labels() override
    {
        std::vector<std::string> labels;
        for (auto const& label : m_creation_order) {
            if (find_web_view(label))
                labels.push_back(label);
        }
        return labels;
    }

    Result<void> create_window(const WindowSettings& settings) override
    {
        BREVON_ASSERT_MAIN_THREAD();
        // A window that is gone but not yet forgotten gives its label up at once.
        if (find_window(settings.label))
            return make_error("a window with the label `" + settings.label + "` already exists");
        auto owned = std::make_unique<const WindowSettings>(settings);
        auto const& kept = *owned;
        return make_window(kept, std::move(owned));
    }

private:
    void step(const char* name)
    {
        if (m_on_startup_step)
            m_on_startup_step(name);
    }

    // Opens a window with its web view. `owned` is the entry of a window opened by a page (null for configured ones,
    // whose entries live in the configuration); the window and its web view keep pointers into it.
    Result<void> make_window(const WindowSettings& settings, std::unique_ptr<const WindowSettings> owned)
    {
        auto const& config = m_application.config();
        auto const serial = ++m_last_serial;
        auto window = TRY(MainWindow::create({
            .application = m_application.gtk_application(),
            .settings = &settings,
            .icon = config.resources.default_window_icon(),
            .events = m_events.get(),
            .on_destroyed = [this, serial](const std::string& label) { window_destroyed(label, serial); },
            .read_desktop_theme = [this]() -> std::optional<Theme> {
                if (auto first = std::exchange(m_first_desktop_theme, std::nullopt))
                    return *first;
                return read_portal_theme();
            },
        }));
        m_first_desktop_theme.reset();
        step("window");
        m_events->emit_to_all("native://window-created", Json { { "label", settings.label } });

        std::vector<CustomScheme> schemes;
        schemes.push_back(make_native_scheme(m_application.shared_config(), window_origin(settings.url)));
        schemes.push_back(m_transport.ipc_scheme(settings.label));
        auto scripts = build_page_scripts({
            .window_label = settings.label,
            .webview_label = settings.label,
            .bridge_script = m_bridge_script,
            .freeze_prototype = config.app.security.freeze_prototype,
            .use_https_scheme = settings.use_https_scheme,
            .zoom_hotkeys_enabled = settings.zoom_hotkeys_enabled,
            .family_scripts = m_application.families().page_scripts(),
        });
        WebView::Options options {
            .settings = &settings,
            .container = window->container(),
            .label = settings.label,
            .data_directory = browsing_data_directory(settings, config.identity.identifier),
            .contexts = m_contexts,
            .scripts = std::move(scripts),
            .schemes = std::move(schemes),
            .on_ipc_message = [this](WebView& web_view, std::string_view message) {
                m_transport.on_message(web_view, message);
            },
            .events = m_events.get(),
            .on_load_started = {},
            .on_load_finished = {},
            .allow_navigation = {},
        };
        if (m_on_load_finished) {
            options.on_load_finished = [this, label = settings.label](std::string uri) {
                m_on_load_finished(label, uri);
            };
        }
        auto web_view = TRY(WebView::create(std::move(options)));
        step("web view");
        m_events->emit_to_all("native://webview-created", Json { { "label", settings.label } });

        m_application.add_window(settings.label);
        // An entry left by a destroyed window of the same label is replaced; its own clean-up then finds a newer
        // serial and leaves the new window alone.
        m_windows.insert_or_assign(
            settings.label, OpenWindow { std::move(owned), std::move(window), std::move(web_view), serial });
        std::erase(m_creation_order, settings.label);
        m_creation_order.push_back(settings.label);
        return {};
    }

    void window_destroyed(const std::string& label, uint64_t serial)
    {
        // The window's objects go once GTK has finished with the destroy signal. When the last window is gone, the
        // program exits.
        post_to_main_loop([this, label, serial] {
            auto entry = m_windows.find(label);
            if (entry == m_windows.end() || entry->second.serial != serial)
                return;
            m_events->forget_webview(label);
            m_windows.erase(entry);
            std::erase(m_creation_order, label);
            m_application.remove_window(label);
        });
    }

    Application& m_application;
    std::shared_ptr<WebContexts> m_contexts;
    PermissionAuthority m_permissions;
    std::string m_bridge_script; // Holds the bridge key: never log it.
    std::function<void(const std::string&, const std::string&)> m_on_load_finished;
    std::function<void(const char*)> m_on_startup_step;
    std::shared_ptr<EventChannel> m_events;
    BridgeTransport m_transport;
    std::map<std::string, OpenWindow> m_windows;
    std::vector<std::string> m_creation_order;
    uint64_t m_last_serial { 0 };
    std::optional<std::optional<Theme>> m_first_desktop_theme; // Until the first window has read it.
};

} // namespace

int run_program(const char* program_name, ProgramOptions options)
{
    // 1. Process preparation, before anything else.
    prepare_process();
    mark_main_thread();
    auto step = [&options](const char* name) {
        if (options.on_startup_step)
            options.on_startup_step(name);
    };
    step("process prepared");
    // Asked for now and answered while the configuration is built and GTK starts: GIO's session-bus connection, on
    // which the GTK application registers, and the desktop's colour scheme.
    Application::start_session_bus_connection();
    auto desktop_theme = ask_desktop_theme();

    // 2. The per-run bridge key, and the transport script that carries it.
    auto key = make_bridge_key();
    if (!key)
        return fail("fatal error: " + key.error().message);
    auto bridge_script = make_bridge_script(*key);

    // 3. The shell family is the first registry entry.
    auto families = std::make_shared<FamilyRegistry>();
    auto shell_services = std::make_shared<ShellServices>();
    if (auto registered = families->register_family(make_shell_family(shell_services)); !registered)
        return fail(registered.error().message);

    // 4. The configuration record, on its own thread.
    step("configuration thread started");
    auto config = build_config_on_thread(options.build_config);
    if (!config)
        return fail(config.error().message);
    step("configuration built");
    auto shared_config = std::make_shared<const AppConfig>(std::move(*config));

    // 5. The main loop, the GTK application and the core families.
    Application application(shared_config, families, std::move(*key));
    if (auto created = application.create_main_loop(program_name); !created)
        return fail(created.error().message);
    step("GTK initialised");
    auto channels = std::make_shared<ChannelQueue>();
    Program program(application, channels, std::move(bridge_script), std::move(options.on_load_finished),
        options.on_startup_step);
    if (options.on_event_channel)
        options.on_event_channel(program.event_channel());
    shell_services->application_identifier = shared_config->identity.identifier;
    shell_services->page_channel
        = [&program](std::string webview_label, uint32_t id) { return program.page_channel(std::move(webview_label), id); };
    auto core_families = make_core_families(shared_config, channels, program);
    if (options.extra_families) {
        for (auto& family : options.extra_families())
            core_families.push_back(std::move(family));
    }
    for (auto& family : core_families) {
        if (auto registered = families->register_and_setup(std::move(family), *shared_config); !registered) {
            auto const& message = registered.error().message;
            return fail(message.starts_with("valid plugin") ? message : "error while running Brevon: " + message);
        }
    }
    if (auto set_up = families->setup_all(*shared_config); !set_up)
        return fail("error while running Brevon: " + set_up.error().message);

    // The desktop's light or dark preference is followed while the program runs.
    auto desktop = desktop_theme.get();
    auto theme_watcher = start_theme_watcher(std::move(desktop.subscription));
    program.set_first_desktop_theme(desktop.theme);
    step("families ready");

    // 6. Run until the last window is gone.
    application.on_exit([&program] { program.clear(); });
    return application.run([&program](Application&) { return program.make_windows(); });
}

} // namespace Brevon
