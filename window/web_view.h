#pragma once

#include "app/result.h"
#include "app/window_settings.h"
#include "window/window_events.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace Brevon {

struct UserScript {
    std::string source;
    bool top_frame_only { true };
};

// A custom scheme answered by the program; the handler runs on the main thread for each request.
struct CustomScheme {
    std::string name;
    std::function<void(WebKitURISchemeRequest*)> handler;
};

// The browsing-data directory for a window entry: its own data directory, else $XDG_DATA_HOME (only when absolute)
// or ~/.local/share, joined with the application identifier.
[[nodiscard]] std::string browsing_data_directory(const WindowSettings&, const std::string& application_identifier);

// The web context of each browsing-data directory, made once and shared. Main thread only.
class WebContexts;

// The web view of a window. Main thread only.
class WebView {
public:
    struct Options {
        const WindowSettings* settings { nullptr };
        GtkBox* container { nullptr };
        std::string label;
        std::string data_directory; // Ignored for incognito web views.
        std::shared_ptr<WebContexts> contexts;
        std::vector<UserScript> scripts;
        std::vector<CustomScheme> schemes;
        // A message posted to the "ipc" script message handler, as text.
        // The text lives only as long as the call.
        std::function<void(WebView&, std::string_view message)> on_ipc_message;
        WindowEventSink* events { nullptr };
        // Page-load notifications with the web view's URI: "started" at the committed stage, "finished" at the
        // finished stage. A URI that cannot be read or parsed is not reported.
        std::function<void(std::string uri)> on_load_started;
        std::function<void(std::string uri)> on_load_finished;
        // The application's navigation check for a top-level or frame navigation to a parsable URI; false refuses
        // it. Unset allows every navigation.
        std::function<bool(const std::string& uri)> allow_navigation;
    };

    [[nodiscard]] static Result<std::unique_ptr<WebView>> create(Options);
    ~WebView();

    const std::string& label() const;
    // Null once the page has closed it (window.close()) or its window is gone.
    WebKitWebView* web_view() const;
    // The current URI, or empty.
    std::string uri() const;

    // Runs a script in the page; before the first commit, it is queued and run at commit. Results are ignored.
    void evaluate_script(std::string script);
    // The same, calling `done` on the main thread once the engine has run the script, or failed to (a script that
    // throws, a page that went away). Gone already: called at once. Dropped uncalled only when the web view goes
    // before its first commit.
    void evaluate_script(std::string script, std::move_only_function<void()> done);

    // The operations of the web view command family. Each does nothing once the page has closed the web view.
    void set_zoom(double factor);
    void reload();
    // Shows the print dialog, with no parent window.
    void print();
    // Every kind of browsing data of the web view's context, of all time.
    void clear_browsing_data();
    // Each component divided by 255.
    void set_background_color(const Color&);
    void show();
    void hide();
    void focus();

private:
    WebView() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

std::shared_ptr<WebContexts> make_web_contexts();

// The first URI a web view loads: an address as written, or a local content path under "native://localhost/". Pure.
[[nodiscard]] std::string start_uri(const WebViewUrl&);

// The engine's proxy URI for a configured proxy URL: scheme "://" host ":" port, for the schemes "http" and "socks5"
// only. Pure.
[[nodiscard]] Result<std::string> proxy_uri(std::string_view proxy_url);

} // namespace Brevon
