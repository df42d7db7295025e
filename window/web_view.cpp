#include "window/web_view.h"

#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "window/drag_drop.h"
#include "window/load_failure.h"
#include "window/mouse_navigation.h"
#include "window/web_contexts.h"

#include <optional>
#include <set>
#include <utility>

namespace Brevon {

namespace {

constexpr std::string_view IPC_MESSAGE_HANDLER = "ipc";
constexpr std::string_view LOCAL_CONTENT_PREFIX = "native://localhost/";
// GTK sends "drag-leave" right before "drag-drop"; a leave reported from an idle at this priority can still be
// cancelled by the drop that follows it.
constexpr int DRAG_LEAVE_PRIORITY = G_PRIORITY_DEFAULT_IDLE;
constexpr char const* PRODUCT_NAME = "Brevon AI";
// A top-level load of the start address's origin that has not committed by then gets the failed-load page: the
// engine itself waits for an answer without end.
constexpr unsigned NO_ANSWER_TIMEOUT_SECONDS = 30;

void run_script(WebKitWebView* web_view, const std::string& script, const char* source_uri)
{
    // The results are not wanted, so no callback holds the web view.
    webkit_web_view_evaluate_javascript(
        web_view, script.data(), static_cast<gssize>(script.size()), nullptr, source_uri, nullptr, nullptr, nullptr);
}

// Calls `done` once the engine has run the script (or failed to); the script's value is dropped.
void run_script_then(WebKitWebView* web_view, const std::string& script, std::move_only_function<void()> done)
{
    using Done = std::move_only_function<void()>;
    webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> finished(static_cast<Done*>(data));
            GUniqueOutPtr<GError> error;
            auto value = GObjectPtr<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.out_ptr()));
            if (*finished)
                (*finished)();
        },
        new Done(std::move(done)));
}

bool is_parsable_uri(const char* uri)
{
    // Still encoded and relaxed about escapes: GLib's plain flags decode the text and then refuse any escape that is
    // not UTF-8 ("?q=%FF", "#%E9"), which a browser parses without complaint.
    return uri && g_uri_is_valid(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
}

// A posted message's text, held where the engine's conversion put it: a large message is not copied again.
class ScriptMessageText {
public:
    explicit ScriptMessageText(WebKitJavascriptResult* result)
    {
        auto* value = webkit_javascript_result_get_js_value(result);
        if (jsc_value_is_string(value)) {
            // As bytes, so that a message with a NUL character arrives whole.
            m_bytes.reset(jsc_value_to_string_as_bytes(value));
            gsize size = 0;
            auto* data = static_cast<const char*>(g_bytes_get_data(m_bytes.get(), &size));
            m_text = std::string_view(data ? data : "", size);
            return;
        }
        m_json.reset(jsc_value_to_json(value, 0));
        // undefined and values JSON cannot express have no JSON text.
        m_text = m_json ? std::string_view(m_json.get()) : std::string_view("null");
    }

    std::string_view text() const { return m_text; }

private:
    GUniquePtr<GBytes> m_bytes;
    GUniquePtr<char> m_json;
    std::string_view m_text;
};

} // namespace

std::shared_ptr<WebContexts> make_web_contexts()
{
    return std::make_shared<WebContexts>();
}

std::string start_uri(const WebViewUrl& url)
{
    if (url.kind != WebViewUrl::Kind::LocalPath)
        return url.text;
    std::string_view path = url.text;
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return std::string(LOCAL_CONTENT_PREFIX) + std::string(path);
}

Result<std::string> proxy_uri(std::string_view proxy_url)
{
    GUniqueOutPtr<GError> error;
    GUniquePtr<GUri> uri { g_uri_parse(std::string(proxy_url).c_str(), G_URI_FLAGS_NONE, &error.out_ptr()) };
    if (!uri)
        return make_error("invalid proxy URL " + std::string(proxy_url) + ": " + error->message);
    std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "socks5")
        return make_error("unsupported proxy scheme " + scheme + " (only http and socks5 are supported)");
    auto const* host = g_uri_get_host(uri.get());
    if (!host || !*host)
        return make_error("the proxy URL " + std::string(proxy_url) + " has no host");
    auto port = g_uri_get_port(uri.get());
    if (port < 0 && scheme == "http")
        port = 80;
    if (port < 0)
        return make_error("the proxy URL " + std::string(proxy_url) + " has no port");
    std::string host_text = host;
    if (host_text.find(':') != std::string::npos)
        host_text = "[" + host_text + "]";
    return scheme + "://" + host_text + ":" + std::to_string(port);
}

struct WebView::State {
    WebView* owner { nullptr };
    std::string label;
    std::shared_ptr<WebContexts> contexts;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content_manager;
    GObjectPtr<WebKitWebView> web_view;
    bool is_destroyed { false };

    bool has_committed { false };
    struct PendingScript {
        std::string script;
        std::move_only_function<void()> done; // Empty when nobody waits for it.
    };
    std::vector<PendingScript> pending_scripts; // Run in order at the first commit.

    std::function<void(WebView&, std::string_view)> on_ipc_message;
    std::function<void(std::string)> on_load_started;
    std::function<void(std::string)> on_load_finished;
    std::function<bool(const std::string&)> allow_navigation;
    WindowEventSink* events { nullptr };
    bool is_drag_drop_enabled { true };

    DragDropState drag;
    guint drag_leave_source { 0 };
    NavigationButtons navigation_buttons;

    // The failed-load page stands in for a top-level load of the start address's origin that failed for a network
    // reason; the web view keeps the failed address, so a reload fetches it again.
    std::string failure_origin; // The start address, when it is on the web; empty: no failed-load page.
    struct ShownFailure {
        std::string uri;
        LoadError error;
    };
    std::optional<ShownFailure> failure; // The failure the page shows or is about to show.
    bool is_failure_page_loading { false };
    bool is_failure_page_shown { false };
    // Watched from the first failure on: the desktop's network monitor keeps a socket in the main loop's every wait.
    GObjectPtr<GNetworkMonitor> network_monitor;
    GObjectPtr<GtkSettings> gtk_settings;
    guint no_answer_source { 0 };

    // Until its first load has committed or ended, the view has no page: the engine gets none of its draws and pointer
    // crossings and motions, and the window's background shows. While the new web process starts, a draw of the view
    // makes the engine block the main thread waiting for that process, and the pointer over the window as it appears
    // holds up the first load; either can delay the first page by half a second.
    bool is_waiting_for_first_page { true };
    // Until that load has started, the view is laid out but not mapped (its child-visible flag, which the box leaves
    // alone). A page that the new web process makes for a view already on screen paints its empty document first,
    // and the first commit then waits while the main thread takes in that frame (several milliseconds for a
    // window-sized image).
    bool is_unmapped_until_first_load { true };

    void cancel_no_answer_timeout()
    {
        if (no_answer_source)
            g_source_remove(std::exchange(no_answer_source, 0));
    }

    // A failure the page shows; false when it is not one for the page.
    bool show_failure(char const* failing_uri, LoadError error)
    {
        if (!failing_uri || !is_same_origin(failing_uri, failure_origin) || !is_network_failure(error))
            return false;
        cancel_no_answer_timeout();
        watch_network();
        failure.emplace();
        failure->uri = failing_uri;
        failure->error = std::move(error);
        show_failure_page();
        return true;
    }

    void show_failure_page()
    {
        gboolean prefers_dark = FALSE;
        if (gtk_settings)
            g_object_get(gtk_settings.get(), "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
        auto const& shown = *failure;
        auto const page = load_failure_page(prefers_dark ? Theme::Dark : Theme::Light, PRODUCT_NAME,
            load_failure_sentence(shown.error, uri_host(shown.uri)), shown.uri, shown.error.message);
        is_failure_page_loading = true;
        webkit_web_view_load_alternate_html(web_view.get(), page.c_str(), shown.uri.c_str(), shown.uri.c_str());
    }

    // The desktop is online again: the failed load is tried again by itself.
    void watch_network()
    {
        if (network_monitor)
            return;
        network_monitor = GObjectPtr<GNetworkMonitor>::retain(g_network_monitor_get_default());
        g_signal_connect_swapped(network_monitor.get(), "network-changed",
            G_CALLBACK(+[](State* self, gboolean is_available) {
                if (is_available)
                    self->retry_failed_load();
            }),
            this);
    }

    // Loads the failed address again, when the page is showing and nothing else is loading.
    void retry_failed_load()
    {
        if (is_destroyed || !is_failure_page_shown || webkit_web_view_is_loading(web_view.get()))
            return;
        webkit_web_view_reload(web_view.get());
    }

    // A top-level load of the failure origin that never gets an answer: the page stands in after a while.
    void track_no_answer(WebKitLoadEvent event)
    {
        cancel_no_answer_timeout();
        if (failure_origin.empty() || event != WEBKIT_LOAD_STARTED || is_failure_page_loading)
            return;
        no_answer_source = g_timeout_add_seconds(
            NO_ANSWER_TIMEOUT_SECONDS,
            [](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                state->no_answer_source = 0;
                auto const* uri = webkit_web_view_get_uri(state->web_view.get());
                std::string const address = uri ? uri : "";
                LoadError error;
                error.domain = G_IO_ERROR;
                error.code = G_IO_ERROR_TIMED_OUT;
                error.message = "No answer within " + std::to_string(NO_ANSWER_TIMEOUT_SECONDS) + " seconds";
                // Loading the page in its place cancels the waiting load.
                state->show_failure(address.c_str(), std::move(error));
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void connect_failure_handlers();

    void report(const DragNotification& notification)
    {
        if (events)
            events->emit_window_event(label, drag_event_name(notification.kind), drag_event_payload(notification));
    }

    void report_load(const std::function<void(std::string)>& callback)
    {
        if (!callback)
            return;
        auto const* uri = webkit_web_view_get_uri(web_view.get());
        if (!is_parsable_uri(uri))
            return;
        // A copy: the callback may drop this web view.
        auto call = callback;
        call(uri);
    }

    void connect_handlers();
    void connect_drag_handlers();
};

void WebView::State::connect_handlers()
{
    auto* view = web_view.get();

    // The page's window.close() removes the web view; its window stays open.
    g_signal_connect_swapped(view, "close", G_CALLBACK(+[](State* self) {
        if (!self->is_destroyed)
            gtk_widget_destroy(GTK_WIDGET(self->web_view.get()));
    }),
        this);
    // These run before the engine's own handlers, and TRUE keeps the draw or event from the engine (see
    // is_waiting_for_first_page).
    auto const hold_until_first_page
        = G_CALLBACK(+[](State* self) -> gboolean { return self->is_waiting_for_first_page; });
    for (auto const* signal : { "draw", "motion-notify-event", "enter-notify-event", "leave-notify-event" })
        g_signal_connect_swapped(view, signal, hold_until_first_page, this);
    g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](State* self) {
        self->is_destroyed = true;
        // Those waiting for a script that will never run hear of it now.
        self->pending_scripts.clear();
        self->cancel_no_answer_timeout();
        unroute_custom_schemes(self->context.get(), self->web_view.get());
        if (self->drag_leave_source)
            g_source_remove(std::exchange(self->drag_leave_source, 0));
    }),
        this);

    gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON1_MOTION_MASK);
    // The engine is never given the back and forward buttons: the page gets a replay of them instead.
    auto navigation_button = +[](State* self, GdkEventButton* event) -> gboolean {
        if (!dom_navigation_button(event->button))
            return FALSE;
        auto const is_press = event->type != GDK_BUTTON_RELEASE;
        self->navigation_buttons.update(event->button, is_press);
        auto const click_count = event->type == GDK_2BUTTON_PRESS ? 2 : event->type == GDK_3BUTTON_PRESS ? 3 : 1;
        NavigationButtonEvent replay {
            .is_press = is_press,
            .gdk_button = event->button,
            .x = static_cast<long>(event->x),
            .y = static_cast<long>(event->y),
            .click_count = click_count,
            .is_left_held = (event->state & GDK_BUTTON1_MASK) != 0,
            .is_right_held = (event->state & GDK_BUTTON3_MASK) != 0,
            .is_middle_held = (event->state & GDK_BUTTON2_MASK) != 0,
            .is_back_held = self->navigation_buttons.is_back_held(),
            .is_forward_held = self->navigation_buttons.is_forward_held(),
            .ctrl_key = (event->state & GDK_CONTROL_MASK) != 0,
            .shift_key = (event->state & GDK_SHIFT_MASK) != 0,
            .alt_key = (event->state & GDK_MOD1_MASK) != 0,
            .meta_key = (event->state & GDK_SUPER_MASK) != 0,
        };
        run_script(self->web_view.get(), mouse_navigation_script(replay), MOUSE_NAVIGATION_SCRIPT_URI.data());
        return TRUE;
    };
    g_signal_connect_swapped(view, "button-press-event", G_CALLBACK(navigation_button), this);
    g_signal_connect_swapped(view, "button-release-event", G_CALLBACK(navigation_button), this);

    g_signal_connect_swapped(view, "decide-policy",
        G_CALLBACK(+[](State* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            // New-window actions and responses keep the engine's default.
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                return FALSE;
            auto* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            auto const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (!uri)
                return FALSE;
            auto is_allowed = true;
            if (is_parsable_uri(uri) && self->allow_navigation) {
                auto check = self->allow_navigation;
                is_allowed = check(uri);
            }
            if (is_allowed)
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        this);

    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](State* self, WebKitLoadEvent event) {
        if (std::exchange(self->is_unmapped_until_first_load, false))
            gtk_widget_set_child_visible(GTK_WIDGET(self->web_view.get()), TRUE);
        if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
            self->is_waiting_for_first_page = false;
        self->track_no_answer(event);
        if (event == WEBKIT_LOAD_COMMITTED) {
            self->is_failure_page_shown = std::exchange(self->is_failure_page_loading, false);
            if (!std::exchange(self->has_committed, true)) {
                for (auto& pending : std::exchange(self->pending_scripts, {})) {
                    if (pending.done)
                        run_script_then(self->web_view.get(), pending.script, std::move(pending.done));
                    else
                        run_script(self->web_view.get(), pending.script, nullptr);
                }
            }
            self->report_load(self->on_load_started);
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->report_load(self->on_load_finished);
        }
    }),
        this);

    g_signal_connect_swapped(content_manager.get(), "script-message-received::ipc",
        G_CALLBACK(+[](State* self, WebKitJavascriptResult* result) {
            if (!self->on_ipc_message)
                return;
            auto call = self->on_ipc_message;
            ScriptMessageText const message(result);
            call(*self->owner, message.text());
        }),
        this);

    // Without these handlers the engine's own drag and drop applies, file drops included.
    if (is_drag_drop_enabled)
        connect_drag_handlers();

    if (!failure_origin.empty())
        connect_failure_handlers();

    offer_web_view_to_automation(context.get(), view);
}

void WebView::State::connect_failure_handlers()
{
    auto* view = web_view.get();
    g_signal_connect_swapped(view, "load-failed",
        G_CALLBACK(+[](State* self, WebKitLoadEvent, char const* failing_uri, GError* error) -> gboolean {
            if (!error)
                return FALSE;
            LoadError load_error;
            load_error.domain = error->domain;
            load_error.code = error->code;
            load_error.message = error->message;
            return self->show_failure(failing_uri, std::move(load_error));
        }),
        this);
    // The page follows the window's theme while it shows.
    gtk_settings = GObjectPtr<GtkSettings>::retain(gtk_settings_get_default());
    if (gtk_settings) {
        g_signal_connect_swapped(gtk_settings.get(), "notify::gtk-application-prefer-dark-theme",
            G_CALLBACK(+[](State* self) {
                if (!self->is_destroyed && self->is_failure_page_shown && self->failure
                    && !webkit_web_view_is_loading(self->web_view.get()))
                    self->show_failure_page();
            }),
            this);
    }
}

void WebView::State::connect_drag_handlers()
{
    auto* view = web_view.get();
    g_signal_connect_swapped(view, "drag-data-received",
        G_CALLBACK(+[](State* self, GdkDragContext*, gint x, gint y, GtkSelectionData* data) {
            GUniquePtr<char*> uris { gtk_selection_data_get_uris(data) };
            if (!uris)
                return;
            std::vector<std::string> list;
            for (auto** uri = uris.get(); *uri; ++uri)
                list.emplace_back(*uri);
            self->report(self->drag.data_received(drop_uris_to_paths(list), { x, y }));
        }),
        this);
    g_signal_connect_swapped(view, "drag-motion", G_CALLBACK(+[](State* self, GdkDragContext*, gint x, gint y) {
        if (auto notification = self->drag.motion({ x, y }))
            self->report(*notification);
        // The page follows the drag too.
        return FALSE;
    }),
        this);
    g_signal_connect_swapped(view, "drag-leave", G_CALLBACK(+[](State* self) {
        if (!self->drag.leave())
            return;
        self->drag_leave_source = g_idle_add_full(
            DRAG_LEAVE_PRIORITY,
            [](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                state->drag_leave_source = 0;
                if (auto notification = state->drag.deferred_leave())
                    state->report(*notification);
                return G_SOURCE_REMOVE;
            },
            self, nullptr);
    }),
        this);
    g_signal_connect_swapped(view, "drag-drop",
        G_CALLBACK(+[](State* self, GdkDragContext* drag_context, gint x, gint y, guint time) -> gboolean {
            auto notification = self->drag.drop({ x, y });
            if (!notification)
                return FALSE;
            // The program takes the files; the page gets no drop of its own.
            gdk_drop_finish(drag_context, TRUE, time);
            self->report(*notification);
            return TRUE;
        }),
        this);
}

Result<std::unique_ptr<WebView>> WebView::create(Options options)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!options.settings || !options.container)
        return make_error("a web view needs its window entry and its container");
    auto const& settings = *options.settings;

    // Checked before anything is made, so that a bad entry leaves nothing behind.
    std::optional<std::string> proxy;
    if (settings.proxy_url)
        proxy = TRY(proxy_uri(*settings.proxy_url));

    auto result = std::unique_ptr<WebView>(new WebView);
    result->m_state = std::make_unique<State>();
    auto& state = *result->m_state;
    state.owner = result.get();
    state.label = std::move(options.label);
    state.contexts = std::move(options.contexts);
    state.on_ipc_message = std::move(options.on_ipc_message);
    state.on_load_started = std::move(options.on_load_started);
    state.on_load_finished = std::move(options.on_load_finished);
    state.allow_navigation = std::move(options.allow_navigation);
    state.events = options.events;
    state.is_drag_drop_enabled = settings.drag_drop_enabled;
    if (auto const start = start_uri(settings.url); start.starts_with("https://") || start.starts_with("http://"))
        state.failure_origin = start;

    // 1. The context: ephemeral, or the one of the browsing-data directory, which must exist first.
    if (settings.incognito) {
        state.context = WebContexts::make_ephemeral_context();
    } else {
        if (!state.contexts)
            return make_error("a persistent web view needs the program's web contexts");
        TRY(ensure_browsing_data_directory(options.data_directory));
        state.context
            = GObjectPtr<WebKitWebContext>::retain(state.contexts->context_for_directory(options.data_directory));
    }
    auto* context = state.context.get();

    // 2. The proxy.
    if (proxy) {
        std::unique_ptr<WebKitNetworkProxySettings, decltype(&webkit_network_proxy_settings_free)> proxy_settings {
            webkit_network_proxy_settings_new(proxy->c_str(), nullptr), &webkit_network_proxy_settings_free
        };
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings.get());
    }

    // 3. The web view with its own user content manager.
    state.content_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    state.web_view = GObjectPtr<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", state.content_manager.get(),
            "is-controlled-by-automation", webkit_web_context_is_automation_allowed(context), "website-policies",
            policies.get(), "web-context", context, nullptr)));
    auto* view = state.web_view.get();

    // 4. The background, shown before and under the page.
    if (settings.transparent) {
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    } else if (settings.background_color) {
        auto const& color = *settings.background_color;
        GdkRGBA rgba { color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0 };
        webkit_web_view_set_background_color(view, &rgba);
    }

    // 5. Input methods commit text without showing a pre-edit string in the page.
    if (auto* input_method = webkit_web_view_get_input_method_context(view))
        webkit_input_method_context_set_enable_preedit(input_method, FALSE);

        // 6. Page scrollbars are drawn by the engine, not in the GTK theme's style. Deprecated in the engine, but still
        // the switch that decides it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
#pragma GCC diagnostic pop

    // 7. Engine settings.
    auto* engine_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(engine_settings, TRUE);
    webkit_settings_set_enable_webaudio(engine_settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(engine_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(engine_settings, FALSE);
    webkit_settings_set_enable_page_cache(engine_settings, TRUE);
    webkit_settings_set_user_agent(engine_settings, settings.user_agent ? settings.user_agent->c_str() : nullptr);
    webkit_settings_set_enable_developer_extras(engine_settings, settings.devtools.value_or(false));
    webkit_settings_set_enable_javascript(engine_settings, !settings.javascript_disabled);

    // 8. Handlers, and the "ipc" message channel of the bridge.
    if (!webkit_user_content_manager_register_script_message_handler(
            state.content_manager.get(), IPC_MESSAGE_HANDLER.data()))
        return make_error("could not register the ipc script message handler");
    state.connect_handlers();

    // 9.
    gtk_box_pack_start(options.container, GTK_WIDGET(view), TRUE, TRUE, 0);

    // 10. Page scripts, at document start.
    for (auto const& script : options.scripts) {
        std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> user_script {
            webkit_user_script_new(script.source.c_str(),
                script.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
            &webkit_user_script_unref
        };
        webkit_user_content_manager_add_script(state.content_manager.get(), user_script.get());
    }

    // 11. Custom schemes; when a name comes twice, the first registration wins.
    std::set<std::string, std::less<>> scheme_names;
    for (auto const& scheme : options.schemes) {
        if (scheme.name.empty() || !scheme.handler)
            return make_error("the custom scheme \"" + scheme.name + "\" has no name or no handler");
        if (!scheme_names.insert(scheme.name).second)
            continue;
        route_custom_scheme(context, view, scheme);
    }

    // 12. The view gets its size but no map until the load has started (see is_unmapped_until_first_load).
    gtk_widget_set_child_visible(GTK_WIDGET(view), FALSE);
    webkit_web_view_load_uri(view, start_uri(settings.url).c_str());

    // 13.
    gtk_widget_show_all(GTK_WIDGET(view));
    if (settings.focus)
        gtk_widget_grab_focus(GTK_WIDGET(view));

    return result;
}

WebView::~WebView()
{
    if (!m_state)
        return;
    BREVON_ASSERT_MAIN_THREAD();
    auto& state = *m_state;
    if (state.drag_leave_source)
        g_source_remove(std::exchange(state.drag_leave_source, 0));
    state.cancel_no_answer_timeout();
    if (state.network_monitor)
        g_signal_handlers_disconnect_by_data(state.network_monitor.get(), &state);
    if (state.gtk_settings)
        g_signal_handlers_disconnect_by_data(state.gtk_settings.get(), &state);
    if (state.content_manager) {
        g_signal_handlers_disconnect_by_data(state.content_manager.get(), &state);
        webkit_user_content_manager_unregister_script_message_handler(
            state.content_manager.get(), IPC_MESSAGE_HANDLER.data());
    }
    if (state.web_view) {
        g_signal_handlers_disconnect_by_data(state.web_view.get(), &state);
        unroute_custom_schemes(state.context.get(), state.web_view.get());
        // Whoever drops this object is done with the page; the widget goes with it.
        if (!state.is_destroyed)
            gtk_widget_destroy(GTK_WIDGET(state.web_view.get()));
    }
}

const std::string& WebView::label() const
{
    return m_state->label;
}

WebKitWebView* WebView::web_view() const
{
    return m_state->is_destroyed ? nullptr : m_state->web_view.get();
}

std::string WebView::uri() const
{
    auto* view = web_view();
    auto const* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

void WebView::evaluate_script(std::string script)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto& state = *m_state;
    if (state.is_destroyed)
        return;
    if (!state.has_committed) {
        state.pending_scripts.push_back({ .script = std::move(script), .done = {} });
        return;
    }
    run_script(state.web_view.get(), script, nullptr);
}

void WebView::evaluate_script(std::string script, std::move_only_function<void()> done)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto& state = *m_state;
    if (state.is_destroyed) {
        if (done)
            done();
        return;
    }
    if (!state.has_committed) {
        state.pending_scripts.push_back({ .script = std::move(script), .done = std::move(done) });
        return;
    }
    run_script_then(state.web_view.get(), script, std::move(done));
}

void WebView::set_zoom(double factor)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto* view = web_view())
        webkit_web_view_set_zoom_level(view, factor);
}

void WebView::reload()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto* view = web_view())
        webkit_web_view_reload(view);
}

void WebView::print()
{
    BREVON_ASSERT_MAIN_THREAD();
    auto* view = web_view();
    if (!view)
        return;
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    webkit_print_operation_run_dialog(operation.get(), nullptr);
}

void WebView::clear_browsing_data()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!web_view())
        return;
    // The outcome is not reported to anyone, so no callback is needed.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(m_state->context.get()),
        WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
}

void WebView::set_background_color(const Color& color)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto* view = web_view();
    if (!view)
        return;
    GdkRGBA rgba { color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0 };
    webkit_web_view_set_background_color(view, &rgba);
}

void WebView::show()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto* view = web_view())
        gtk_widget_show_all(GTK_WIDGET(view));
}

void WebView::hide()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto* view = web_view())
        gtk_widget_hide(GTK_WIDGET(view));
}

void WebView::focus()
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto* view = web_view())
        gtk_widget_grab_focus(GTK_WIDGET(view));
}

} // namespace Brevon
