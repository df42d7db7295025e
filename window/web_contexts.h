#pragma once

#include "app/glib_ptr.h"
#include "app/result.h"
#include "window/web_view.h"

#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace Brevon {

// The environment variable that lets a WebDriver session drive the program, and the only value that does.
constexpr std::string_view AUTOMATION_ENVIRONMENT_VARIABLE = "NATIVE_WEBVIEW_AUTOMATION";
constexpr std::string_view AUTOMATION_ENABLED_VALUE = "true";

// How the web view layer introduces itself to an automation session.
constexpr std::string_view AUTOMATION_APPLICATION_NAME = "brevon-webview";
constexpr int AUTOMATION_APPLICATION_VERSION[3] = { 0, 1, 0 };

// The cookie file inside a browsing-data directory.
constexpr std::string_view COOKIE_FILE_NAME = "cookies";

// The user data base directory: $XDG_DATA_HOME when it is set, non-empty and absolute, else the home directory's
// ".local/share". Pure.
[[nodiscard]] std::string browsing_data_base_directory(const char* xdg_data_home, std::string_view home_directory);

// Creates the directory with every missing parent (mode 0700). Fails with a message naming the directory.
[[nodiscard]] Result<void> ensure_browsing_data_directory(const std::string& directory);

// Whether automation may be allowed on the next context, given the environment variable's value (null when unset)
// and whether a context was already made in this process. Pure.
[[nodiscard]] bool is_automation_allowed(const char* environment_value, bool is_first_context);

// The web context of each browsing-data directory: made on first use with its persistent data manager and cookie
// store, and reused by every later web view of that directory. Main thread only.
class WebContexts {
public:
    // The directory's context. The directory must exist.
    WebKitWebContext* context_for_directory(const std::string& directory);

    // A new ephemeral context, for one incognito web view.
    static GObjectPtr<WebKitWebContext> make_ephemeral_context();

private:
    std::map<std::string, GObjectPtr<WebKitWebContext>> m_contexts;
};

// Registers the scheme on the context unless it already is (the engine accepts each name only once per context),
// and routes the scheme's requests made by this web view to the handler. Main thread only.
void route_custom_scheme(WebKitWebContext*, WebKitWebView*, const CustomScheme&);

// Forgets the web view's handlers on every scheme of the context; its requests are refused from then on.
void unroute_custom_schemes(WebKitWebContext*, WebKitWebView*);

// When automation is allowed on the context and no web view was offered to a session yet, sessions get this one.
void offer_web_view_to_automation(WebKitWebContext*, WebKitWebView*);

} // namespace Brevon
