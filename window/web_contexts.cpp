#include "window/web_contexts.h"

#include "app/main_thread.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace Brevon {

namespace {

constexpr const char* CONTEXT_STATE_KEY = "brevon-context-state";
constexpr std::string_view UNROUTED_REQUEST_MESSAGE = "no web view of this program answers this request";

// The handlers of one scheme on one context, by the web view whose page made the request.
struct SchemeRoutes {
    std::map<WebKitWebView*, std::function<void(WebKitURISchemeRequest*)>> handlers;
};

// What the program keeps about a web context; it lives as long as the context itself.
struct ContextState {
    std::map<std::string, std::shared_ptr<SchemeRoutes>, std::less<>> schemes;
    bool has_automation_web_view { false };
};

// Counts the contexts of this process: only the first may be driven by automation.
int s_context_count = 0;

ContextState& context_state(WebKitWebContext* context)
{
    auto* state = static_cast<ContextState*>(g_object_get_data(G_OBJECT(context), CONTEXT_STATE_KEY));
    if (!state) {
        state = new ContextState;
        g_object_set_data_full(G_OBJECT(context), CONTEXT_STATE_KEY, state,
            [](gpointer data) { delete static_cast<ContextState*>(data); });
    }
    return *state;
}

void apply_automation_setting(WebKitWebContext* context)
{
    auto const is_allowed
        = is_automation_allowed(g_getenv(AUTOMATION_ENVIRONMENT_VARIABLE.data()), s_context_count == 0);
    ++s_context_count;
    webkit_web_context_set_automation_allowed(context, is_allowed);
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto const& routes = **static_cast<std::shared_ptr<SchemeRoutes>*>(data);
    // The scheme is shared by every web view of the context; each page's requests go to its own web view's handler.
    auto* web_view = webkit_uri_scheme_request_get_web_view(request);
    auto route = web_view ? routes.handlers.find(web_view) : routes.handlers.end();
    if (route == routes.handlers.end()) {
        GUniquePtr<GError> error { g_error_new_literal(
            G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::string(UNROUTED_REQUEST_MESSAGE).c_str()) };
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // A copy: the handler may make or drop web views, which changes the table.
    auto handler = route->second;
    handler(request);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, WebKitWebView* web_view)
{
    std::unique_ptr<WebKitApplicationInfo, decltype(&webkit_application_info_unref)> info {
        webkit_application_info_new(), &webkit_application_info_unref
    };
    webkit_application_info_set_name(info.get(), AUTOMATION_APPLICATION_NAME.data());
    webkit_application_info_set_version(info.get(), AUTOMATION_APPLICATION_VERSION[0],
        AUTOMATION_APPLICATION_VERSION[1], AUTOMATION_APPLICATION_VERSION[2]);
    webkit_automation_session_set_application_info(session, info.get());
    // The session drives the existing web view instead of opening one of its own.
    g_signal_connect_object(session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, WebKitWebView* view) -> WebKitWebView* { return view; }), web_view,
        static_cast<GConnectFlags>(0));
}

} // namespace

std::string browsing_data_base_directory(const char* xdg_data_home, std::string_view home_directory)
{
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (xdg_data_home && xdg_data_home[0] == '/')
        return xdg_data_home;
    GUniquePtr<char> path { g_build_filename(std::string(home_directory).c_str(), ".local", "share", nullptr) };
    return path.get();
}

std::string browsing_data_directory(const WindowSettings& settings, const std::string& application_identifier)
{
    if (settings.data_directory)
        return *settings.data_directory;
    // Read on every call: GLib's own user data directory is cached at its first use and accepts relative values.
    auto base = browsing_data_base_directory(g_getenv("XDG_DATA_HOME"), g_get_home_dir());
    GUniquePtr<char> path { g_build_filename(base.c_str(), application_identifier.c_str(), nullptr) };
    return path.get();
}

Result<void> ensure_browsing_data_directory(const std::string& directory)
{
    if (directory.empty())
        return make_error("the browsing data directory is empty");
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        auto const code = errno;
        return make_error("could not create the browsing data directory " + directory + ": " + std::strerror(code));
    }
    return {};
}

bool is_automation_allowed(const char* environment_value, bool is_first_context)
{
    return is_first_context && environment_value && environment_value == AUTOMATION_ENABLED_VALUE;
}

WebKitWebContext* WebContexts::context_for_directory(const std::string& directory)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (auto found = m_contexts.find(directory); found != m_contexts.end())
        return found->second.get();

    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", directory.c_str(), "base-cache-directory", directory.c_str(), nullptr));
    GUniquePtr<char> cookie_file { g_build_filename(directory.c_str(), COOKIE_FILE_NAME.data(), nullptr) };
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        cookie_file.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);

    auto context = GObjectPtr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
    apply_automation_setting(context.get());
    auto* result = context.get();
    m_contexts.emplace(directory, std::move(context));
    return result;
}

GObjectPtr<WebKitWebContext> WebContexts::make_ephemeral_context()
{
    BREVON_ASSERT_MAIN_THREAD();
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    apply_automation_setting(context.get());
    return context;
}

void route_custom_scheme(WebKitWebContext* context, WebKitWebView* web_view, const CustomScheme& scheme)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto& state = context_state(context);
    auto found = state.schemes.find(scheme.name);
    if (found == state.schemes.end()) {
        auto routes = std::make_shared<SchemeRoutes>();
        found = state.schemes.emplace(scheme.name, routes).first;
        // Secure, so that pages on https may fetch from it without a mixed-content block.
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(context), scheme.name.c_str());
        webkit_web_context_register_uri_scheme(context, scheme.name.c_str(), answer_scheme_request,
            new std::shared_ptr<SchemeRoutes>(std::move(routes)),
            [](gpointer data) { delete static_cast<std::shared_ptr<SchemeRoutes>*>(data); });
    }
    found->second->handlers[web_view] = scheme.handler;
}

void unroute_custom_schemes(WebKitWebContext* context, WebKitWebView* web_view)
{
    BREVON_ASSERT_MAIN_THREAD();
    for (auto& [name, routes] : context_state(context).schemes)
        routes->handlers.erase(web_view);
}

void offer_web_view_to_automation(WebKitWebContext* context, WebKitWebView* web_view)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!webkit_web_context_is_automation_allowed(context))
        return;
    auto& state = context_state(context);
    if (std::exchange(state.has_automation_web_view, true))
        return;
    g_signal_connect_object(
        context, "automation-started", G_CALLBACK(automation_started), web_view, static_cast<GConnectFlags>(0));
}

} // namespace Brevon
