/*
 * Runs real web views in GTK windows against a small HTTP server and compares what the engine, the
 * page and the server each saw. The fixture builds a window, a box and a web view for each
 * request; the view's callbacks file IPC messages and load notifications under its label, and the
 * tests poll those lists while the main context spins. Server, engine callbacks and tests share
 * that main context, so a test must wait by spinning it and not by blocking. One data root and one
 * set of web contexts serve the whole suite, while views and windows are torn down after each
 * test.
 */
#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "tests/test_support.h"
#include "window/web_contexts.h"
#include "window/web_view.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace Brevon {
namespace {

using Test::wait_until;

// Names the last level of the browsing data directory. The fixture's data_directory() and the
// probe process are given this same value, and the cookie test depends on both ending up in one
// directory.
constexpr const char* TEST_IDENTIFIER = "ai.brevon.webview-test";
// Just the name and value, because a Cookie request header carries no attributes; the login page
// appends those itself. The cookie test also searches the cookie file for this pair with a tab
// between its halves, so the two spellings have to change together.
constexpr const char* SESSION_COOKIE = "brevon_session=abc123";

// A page server on 127.0.0.1 for one test: fixed pages by path, and a count of the requests for each path.
class PageServer {
public:
    // Port 0 lets the system pick a free port, so two servers can run side by side in one test.
    // The origin is therefore known only after listening has succeeded; when it fails, the test is
    // marked as failed, construction goes on and the origin stays empty.
    PageServer()
        : m_server(GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr)))
    {
        // The null path makes this the handler for all paths, so requests for unknown pages are
        // counted too. The server keeps a plain pointer to this object, which must therefore stay
        // at its address while the server runs.
        soup_server_add_handler(m_server.get(), nullptr, answer, this, nullptr);
        GUniqueOutPtr<GError> error;
        if (!soup_server_listen_local(m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error.out_ptr()))
            ADD_FAILURE() << "cannot listen: " << error->message;
        auto* uris = soup_server_get_uris(m_server.get());
        if (uris) {
            GUniquePtr<char> text { g_uri_to_string(static_cast<GUri*>(uris->data)) };
            m_origin = text.get();
            while (m_origin.ends_with('/'))
                m_origin.pop_back();
        }
        // The caller owns both the list and its addresses. An empty list is null, which this call
        // accepts, so it needs no place inside the condition above.
        g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
    }
    ~PageServer() { soup_server_disconnect(m_server.get()); }

    // "http://127.0.0.1:<port>"
    const std::string& origin() const { return m_origin; }
    std::string url(const std::string& path) const { return m_origin + path; }

    // A second call for the same path replaces the page, which lets a loop set up "/" afresh in
    // each pass. An empty set_cookie means that no Set-Cookie header is sent.
    void add_page(const std::string& path, std::string html, std::string set_cookie = {})
    {
        m_pages[path] = { std::move(html), std::move(set_cookie) };
    }
    // Counts requests answered with 404 as well. The path carries no query, so a request for
    // "/refused?q=%E9" is found under "/refused".
    int hits(const std::string& path) const
    {
        auto found = m_hits.find(path);
        return found == m_hits.end() ? 0 : found->second;
    }
    // The Cookie header of each request for the path, in arrival order.
    std::vector<std::string> cookies_sent(const std::string& path) const
    {
        auto found = m_cookies.find(path);
        return found == m_cookies.end() ? std::vector<std::string> {} : found->second;
    }

private:
    struct Page {
        std::string html;
        std::string set_cookie;
    };

    static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        auto& self = *static_cast<PageServer*>(data);
        // Counted before the page is looked up, so a test can also prove that a path without a
        // page was or was not requested.
        ++self.m_hits[path];
        auto const* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
        // A request without a cookie is stored as an empty string and not skipped. The list thus
        // has one entry for each hit, and comparing it with a one-element list also proves that
        // there was exactly one request.
        self.m_cookies[path].push_back(cookie ? cookie : "");
        auto found = self.m_pages.find(path);
        if (found == self.m_pages.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        if (!found->second.set_cookie.empty())
            soup_message_headers_append(
                soup_server_message_get_response_headers(message), "Set-Cookie", found->second.set_cookie.c_str());
        soup_server_message_set_status(message, 200, nullptr);
        // The server takes its own copy of the body, so replacing the page later cannot disturb a
        // response that is still being sent.
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
            found->second.html.data(), found->second.html.size());
    }

    GObjectPtr<SoupServer> m_server;
    std::string m_origin;
    std::map<std::string, Page> m_pages;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::vector<std::string>> m_cookies;
};

class RecordingSink final : public WindowEventSink {
public:
    struct Event {
        std::string label;
        std::string name;
        std::string payload;
    };
    // The event name arrives as a view and the payload as a reference, so both are turned into
    // strings of the sink's own that stay valid after the call returns.
    void emit_window_event(const std::string& label, std::string_view event, const Json& payload) override
    {
        events.push_back({ label, std::string(event), to_json_text(payload) });
    }
    void emit_to_all(std::string_view, const Json&) override { }
    bool has_close_listener(const std::string&) override { return false; }

    std::vector<Event> events;
};

// A posting helper that pages and evaluated scripts share.
constexpr const char* POST = "window.webkit.messageHandlers.ipc.postMessage";

std::string page(const std::string& body)
{
    return "<!doctype html><html><head><meta charset=utf-8></head><body style=\"margin:0\">" + body + "</body></html>";
}

// Owns everything a test makes. Tests hold plain pointers to views and windows, which stay valid
// until TearDown; a view closed by its page remains as an object here and merely reports a null
// widget. The data root and the contexts are static because they have to outlast the single tests
// that share them.
class WebViewPage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GUniqueOutPtr<GError> error;
        GUniquePtr<char> root { g_dir_make_tmp("brevon-webview-gui-XXXXXX", &error.out_ptr()) };
        ASSERT_TRUE(root) << error->message;
        s_root = new std::string(root.get());
        // The shared context of every test in this process: one browsing-data directory.
        s_contexts = new std::shared_ptr<WebContexts>(make_web_contexts());
    }
    static void TearDownTestSuite()
    {
        // A failure to delete the temporary directory is deliberately dropped, since it says
        // nothing about the code under test and should not fail the suite.
        std::error_code ignored;
        std::filesystem::remove_all(*s_root, ignored);
        delete std::exchange(s_root, nullptr);
        // The engine keeps its contexts to the end of the process; so do we.
    }

    void SetUp() override
    {
        // The old value is copied before the variable is overwritten, because the pointer may not
        // survive the change. An unset variable leaves the optional empty, so that TearDown can
        // tell it from one set to an empty string and unset it again.
        if (auto const* old = g_getenv("XDG_DATA_HOME"))
            m_old_xdg_data_home = old;
        // Nested and absent, so that the first web view has to make every level.
        g_setenv("XDG_DATA_HOME", (*s_root + "/xdg/data").c_str(), TRUE);
    }

    // Checks for leaks as well as cleaning up. Weak pointers are attached first, while the widgets
    // surely still exist; then the views go, then their windows. GObject sets a weak pointer to
    // null when its object goes away, and the wait gives references held by pending main loop work
    // time to be dropped.
    void TearDown() override
    {
        std::vector<gpointer*> watched;
        for (auto& view : m_views) {
            // A view whose page has closed it has no widget left to watch.
            if (auto* widget = view->web_view()) {
                // Each weak pointer has a heap cell of its own, because GObject remembers the
                // cell's address and a growing vector would move its elements.
                m_weak.push_back(std::make_unique<gpointer>(widget));
                g_object_add_weak_pointer(G_OBJECT(widget), m_weak.back().get());
            }
        }
        m_views.clear();
        for (auto* window : m_windows) {
            m_weak.push_back(std::make_unique<gpointer>(window));
            g_object_add_weak_pointer(G_OBJECT(window), m_weak.back().get());
            gtk_widget_destroy(window);
        }
        m_windows.clear();
        EXPECT_TRUE(wait_until([&] {
            for (auto const& pointer : m_weak) {
                if (*pointer)
                    return false;
            }
            return true;
        })) << "a window or web view outlived its test";
        // Reached with pointers still set only when the wait ran out. GObject must then forget the
        // cells, because it would otherwise write null into memory already freed with the fixture
        // once the late object finally goes.
        for (auto const& pointer : m_weak) {
            if (*pointer)
                g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer.get());
        }
        if (m_old_xdg_data_home)
            g_setenv("XDG_DATA_HOME", m_old_xdg_data_home->c_str(), TRUE);
        else
            g_unsetenv("XDG_DATA_HOME");
    }

    // Borrowed pointers: the fixture keeps the view and the window, and the box belongs to the
    // window. None of them may be used after TearDown.
    struct Made {
        WebView* view { nullptr };
        GtkWidget* window { nullptr };
        GtkBox* box { nullptr };
    };

    // A window of its own with a vertical box, and a web view in it.
    Result<Made> make_web_view(const std::string& start_url, std::vector<UserScript> scripts = {},
        std::vector<CustomScheme> schemes = {}, const std::function<void(WindowSettings&)>& adjust = {})
    {
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_widget_show_all(window);
        // Recorded before the view is created, so that the window is destroyed in TearDown even
        // when creation fails and the caller gets just an error.
        m_windows.push_back(window);

        // Each settings object is allocated separately, since its address is handed to the web
        // view and must not change when the vector grows for a second view.
        auto& settings = *m_settings.emplace_back(std::make_unique<WindowSettings>());
        settings.url = { WebViewUrl::Kind::External, start_url };
        settings.background_color = Color { 10, 13, 24, 255 };
        // Runs after the defaults are filled in, so a test can override the address and colour as
        // well as add settings.
        if (adjust)
            adjust(settings);
        // The number of views made so far gives "view-0", then "view-1". The lists of messages and
        // loads are keyed by this label, so it has to be unique within a test. A failed creation
        // adds no view, and the next attempt takes the same label again.
        auto const label = "view-" + std::to_string(m_views.size());
        auto made = WebView::create({
            .settings = &settings,
            .container = GTK_BOX(box),
            .label = label,
            .data_directory = browsing_data_directory(settings, TEST_IDENTIFIER),
            .contexts = *s_contexts,
            .scripts = std::move(scripts),
            .schemes = std::move(schemes),
            .on_ipc_message = [this](WebView& view, std::string_view text) { m_messages[view.label()].emplace_back(text); },
            .events = &m_sink,
            .on_load_started = [this, label](std::string uri) { m_loads[label].push_back("started " + uri); },
            .on_load_finished =
                [this, label](std::string uri) {
                    // Finished loads are recorded twice: here with a prefix, to check their order
                    // against the starts, and below as bare addresses that can be searched and
                    // counted.
                    m_loads[label].push_back("finished " + uri);
                    m_finished[label].push_back(uri);
                },
            .allow_navigation = m_allow_navigation,
        });
        if (!made)
            return std::unexpected(made.error());
        // Taken before the owner is moved into the vector. Moving the smart pointer does not move
        // the web view, so the plain pointer stays good.
        auto* view = made->get();
        m_views.push_back(std::move(*made));
        return Made { view, window, GTK_BOX(box) };
    }

    // A view that has sent nothing yet gets an empty list instead of an error. The reference stays
    // valid while further labels are added, since map elements do not move, so tests may hold it
    // across waits.
    std::vector<std::string>& messages(WebView* view) { return m_messages[view->label()]; }
    std::vector<std::string>& finished(WebView* view) { return m_finished[view->label()]; }
    // "started <uri>" and "finished <uri>", in the order the notifications came.
    std::vector<std::string>& loads(WebView* view) { return m_loads[view->label()]; }

    // Also true for a load that finished before the call. Waiting for the same address a second
    // time would return at once, which is why the reload test counts the entries instead.
    bool wait_for_finished_load(WebView* view, const std::string& uri)
    {
        return wait_until([&] {
            auto const& loads = finished(view);
            return std::find(loads.begin(), loads.end(), uri) != loads.end();
        });
    }
    // Waits for at least this many messages, so more may have come. Tests that must rule out extra
    // ones compare the complete list afterwards.
    bool wait_for_messages(WebView* view, size_t count)
    {
        return wait_until([&] { return messages(view).size() >= count; });
    }

    // Has to match the path that browsing_data_directory() derives from the XDG_DATA_HOME value
    // set in SetUp and the test identifier.
    static std::string data_directory() { return *s_root + "/xdg/data/" + TEST_IDENTIFIER; }
    static std::string root() { return *s_root; }

    PageServer m_server;
    RecordingSink m_sink;
    // Given to the web views made after it is set.
    std::function<bool(const std::string&)> m_allow_navigation;

private:
    static inline std::string* s_root { nullptr };
    static inline std::shared_ptr<WebContexts>* s_contexts { nullptr };

    std::optional<std::string> m_old_xdg_data_home;
    std::vector<std::unique_ptr<WindowSettings>> m_settings;
    std::vector<std::unique_ptr<WebView>> m_views;
    std::vector<GtkWidget*> m_windows;
    std::vector<std::unique_ptr<gpointer>> m_weak;
    std::map<std::string, std::vector<std::string>> m_messages;
    std::map<std::string, std::vector<std::string>> m_finished;
    std::map<std::string, std::vector<std::string>> m_loads;
};

// Gives an empty string when the file is missing, which lets a caller poll for content that the
// engine has yet to write.
std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(WebViewPage, KeepsItsCookiesInTheBrowsingDataDirectoryForTheNextRun)
{
    // Max-Age makes the cookie persistent. Without a lifetime it would be a session cookie, which
    // is not meant to outlive the process, and the second half of the test would have nothing to
    // find.
    m_server.add_page("/login", page("signed in"), std::string(SESSION_COOKIE) + "; Max-Age=3600; Path=/");
    m_server.add_page("/check", page("checked"));
    auto made = make_web_view(m_server.url("/login"));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(wait_for_finished_load(made->view, m_server.url("/login")));

    auto const directory = data_directory();
    ASSERT_TRUE(std::filesystem::is_directory(directory));
    // The mask leaves out the file type and compares all permission bits, so the directory must be
    // exactly 0700: full access for the owner, and not a single bit for group or others.
    EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    auto const cookie_file = directory + "/cookies";
    // The cookie is written some time after the page has loaded, so the file is polled. It must be
    // on disk before the probe starts, because the probe shares nothing with this process but the
    // directory.
    EXPECT_TRUE(wait_until([&] { return read_file(cookie_file).find("brevon_session\tabc123") != std::string::npos; }))
        << "cookies file: " << read_file(cookie_file);

    // A new process has a new web context on the same directory, as a restart of the program would.
    std::string const probe = Brevon::Test::binary_dir() + "/tests/brevon_webview_probe";
    ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
    GUniqueOutPtr<GError> error;
    auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    // Points the probe at the same data root as this process; together with the identifier in its
    // arguments this leads it to the same browsing data directory.
    g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", (root() + "/xdg/data").c_str(), TRUE);
    auto child = GObjectPtr<GSubprocess>::adopt(g_subprocess_launcher_spawn(
        launcher.get(), &error.out_ptr(), probe.c_str(), m_server.url("/check").c_str(), TEST_IDENTIFIER, nullptr));
    ASSERT_TRUE(child) << error->message;
    bool is_done = false;
    // The wait has to be asynchronous. The probe loads its page from the server in this process,
    // which answers from the main context; a blocking wait would stop those answers, and both
    // processes would wait for each other.
    g_subprocess_wait_async(
        child.get(), nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &is_done);
    ASSERT_TRUE(wait_until([&] { return is_done; }, std::chrono::seconds(30)));
    EXPECT_TRUE(g_subprocess_get_if_exited(child.get()));
    EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0);
    // Exactly one request, carrying the cookie that only the first process was given by "/login".
    EXPECT_EQ(m_server.cookies_sent("/check"), std::vector<std::string> { SESSION_COOKIE });
}

TEST_F(WebViewPage, FailsWhenTheBrowsingDataDirectoryCannotBeMade)
{
    auto const blocker = root() + "/not-a-directory";
    // A regular file stands where a parent directory is needed, so making "profile" below it fails
    // with "Not a directory" whatever rights the test runs with. The temporary stream closes at
    // the end of this statement, so the file is in place before the view is made.
    std::ofstream(blocker) << "x";
    auto made = make_web_view(
        m_server.url("/"), {}, {}, [&](WindowSettings& settings) { settings.data_directory = blocker + "/profile"; });
    ASSERT_FALSE(made);
    EXPECT_EQ(
        made.error().message, "could not create the browsing data directory " + blocker + "/profile: Not a directory");
    EXPECT_EQ(m_server.hits("/"), 0);
}

TEST_F(WebViewPage, AppliesTheProgramsEngineSettings)
{
    m_server.add_page("/", page("settings"));
    auto made = make_web_view(m_server.url("/"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view->web_view();
    ASSERT_TRUE(view);

    GdkRGBA background;
    webkit_web_view_get_background_color(view, &background);
    // The engine keeps the colour in single precision.
    EXPECT_FLOAT_EQ(background.red, 10 / 255.0f);
    EXPECT_FLOAT_EQ(background.green, 13 / 255.0f);
    EXPECT_FLOAT_EQ(background.blue, 24 / 255.0f);
    EXPECT_FLOAT_EQ(background.alpha, 1.0f);

    // The values are read back from the engine, so these checks hold whether the program sets a
    // value or relies on the engine's default. An engine update that changes such a default shows
    // up here.
    auto* settings = webkit_web_view_get_settings(view);
    EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
    EXPECT_TRUE(webkit_settings_get_enable_webaudio(settings));
    EXPECT_TRUE(webkit_settings_get_enable_page_cache(settings));
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
    EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_EQ(
        webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(view)), WEBKIT_AUTOPLAY_ALLOW);
    EXPECT_FALSE(webkit_web_view_is_ephemeral(view));
    EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(view));
    auto* context = webkit_web_view_get_context(view);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_FALSE(webkit_web_context_get_use_system_appearance_for_scrollbars(context));
#pragma GCC diagnostic pop
    EXPECT_FALSE(webkit_web_context_is_automation_allowed(context));
    // Browsing data and caches both live in the one directory.
    auto* manager = webkit_web_context_get_website_data_manager(context);
    EXPECT_STREQ(webkit_website_data_manager_get_base_data_directory(manager), data_directory().c_str());
    EXPECT_STREQ(webkit_website_data_manager_get_base_cache_directory(manager), data_directory().c_str());

    // Packed into the window's box, filling it.
    auto* list = gtk_container_get_children(GTK_CONTAINER(made->box));
    // Asserted and not merely expected, because an empty box gives a null list and the next check
    // reads its first element.
    ASSERT_EQ(g_list_length(list), 1u);
    EXPECT_EQ(list->data, view);
    g_list_free(list);
    gboolean expand = FALSE;
    gboolean fill = FALSE;
    gtk_container_child_get(GTK_CONTAINER(made->box), GTK_WIDGET(view), "expand", &expand, "fill", &fill, nullptr);
    EXPECT_TRUE(expand);
    EXPECT_TRUE(fill);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
    // The window's focus widget; whether the window itself is active is up to the window manager.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(made->window)), GTK_WIDGET(view));
}

// The handlers connected to the instance for the signal (with its detail, if any), the engine's own included.
unsigned handler_count(gpointer instance, const char* signal)
{
    // Splits a name such as "script-message-received::ipc" into the signal's id and the quark for
    // "ipc". A name without a detail leaves the quark at 0.
    guint id = 0;
    GQuark detail = 0;
    EXPECT_TRUE(g_signal_parse_name(signal, G_OBJECT_TYPE(instance), &id, &detail, TRUE)) << signal;
    // Each one found is blocked so that the next search finds another; all are unblocked afterwards.
    auto const mask
        = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_UNBLOCKED);
    std::vector<gulong> found;
    // The search returns one match at a time and has no way to continue from it. With two matching
    // handlers, each is blocked in turn, the third search returns 0 and the count is 2. Handlers
    // that were already blocked are not counted.
    while (auto handler = g_signal_handler_find(instance, mask, id, detail, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(instance, handler);
        found.push_back(handler);
    }
    for (auto handler : found)
        g_signal_handler_unblock(instance, handler);
    return found.size();
}

TEST_F(WebViewPage, ConnectsNoHandlerWhereTheEnginesDefaultApplies)
{
    // The engine connects some handlers of its own; a bare web view shows which.
    auto bare = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    struct Case {
        bool drag_drop_enabled;
    };
    for (auto const entry : { Case { true }, Case { false } }) {
        m_server.add_page("/", page("handlers"));
        auto made = make_web_view(m_server.url("/"), {}, {},
            [&](WindowSettings& settings) { settings.drag_drop_enabled = entry.drag_drop_enabled; });
        ASSERT_TRUE(made) << made.error().message;
        auto* view = made->view->web_view();
        // Subtracts what the engine connects by itself: one handler on the bare view and two on
        // the program's view give 1. The counts are unsigned, so a view with fewer handlers than
        // the bare one would give a huge number and fail the checks as well.
        auto added
            = [&](const char* signal) { return handler_count(view, signal) - handler_count(bare.get(), signal); };
        for (auto const* signal :
            { "close", "button-press-event", "button-release-event", "decide-policy", "load-changed" })
            EXPECT_EQ(added(signal), 1u) << signal;
        // The file drop takeover exists only while drag and drop is enabled; otherwise the engine handles drags.
        for (auto const* signal : { "drag-data-received", "drag-motion", "drag-leave", "drag-drop" })
            EXPECT_EQ(added(signal), entry.drag_drop_enabled ? 1u : 0u) << signal;
        for (auto const* signal : { "create", "notify::title", "permission-request", "script-dialog",
                 "run-file-chooser", "show-notification", "authenticate", "web-process-terminated" })
            EXPECT_EQ(added(signal), 0u) << signal;
        EXPECT_EQ(handler_count(webkit_web_view_get_context(view), "download-started"), 0u);
        // Compared with a fixed number and not with the bare view. If the two views of this loop
        // shared one content manager and each connected a handler, the second pass would count
        // two.
        EXPECT_EQ(handler_count(webkit_web_view_get_user_content_manager(view), "script-message-received::ipc"), 1u);
    }
    // The bare view was never put into a window, so the fixture's TearDown would not destroy it.
    gtk_widget_destroy(GTK_WIDGET(bare.get()));
}

TEST_F(WebViewPage, KeepsNoBrowsingDataWhenIncognito)
{
    m_server.add_page("/", page("private"));
    auto const unusable = root() + "/incognito-blocker";
    // The same kind of obstacle makes creation fail in the test for an unusable directory. Here
    // creation has to succeed, which shows that the incognito setting keeps the path from being
    // used.
    std::ofstream(unusable) << "x";
    auto made = make_web_view(m_server.url("/"), {}, {}, [&](WindowSettings& settings) {
        settings.incognito = true;
        // Never looked at: an incognito web view has no directory.
        settings.data_directory = unusable + "/profile";
    });
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(webkit_web_view_is_ephemeral(made->view->web_view()));
    ASSERT_TRUE(wait_for_finished_load(made->view, m_server.url("/")));
}

TEST_F(WebViewPage, SendsItsRequestsThroughTheConfiguredProxy)
{
    // The proxy is the test's own server; the address it is asked for does not exist anywhere.
    PageServer proxy;
    proxy.add_page("/through-proxy", page("proxied"));
    // Names ending in ".invalid" are reserved and never resolve, so the page can arrive only if
    // the request goes to the proxy. The proxy's handler looks pages up by path alone and so
    // serves it whatever host was asked for.
    auto made = make_web_view("http://brevon-proxy-test.invalid/through-proxy", {}, {}, [&](WindowSettings& settings) {
        // Incognito, so that the proxy stays on this web view's own data manager.
        settings.incognito = true;
        settings.proxy_url = proxy.origin();
    });
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(wait_for_finished_load(made->view, "http://brevon-proxy-test.invalid/through-proxy"));
    EXPECT_EQ(proxy.hits("/through-proxy"), 1);

    // The scheme is rejected while the view is being made, so it does not matter that the address
    // names no proxy.
    auto refused = make_web_view(m_server.url("/"), {}, {}, [&](WindowSettings& settings) {
        settings.incognito = true;
        settings.proxy_url = "https://127.0.0.1:1";
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "unsupported proxy scheme https (only http and socks5 are supported)");
}

TEST_F(WebViewPage, RunsScriptsEvaluatedBeforeTheFirstCommitOnceThePageHasCommitted)
{
    m_server.add_page("/start", page("start"));
    auto made = make_web_view(m_server.url("/start"), { { .source = "window.injected = 'at document start';" } });
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    // Both before any commit: they wait for the page, and keep their order.
    for (auto const* name : { "first", "second" })
        view->evaluate_script(std::string(POST) + "(['" + name + "', location.href, window.injected].join(' '));");
    ASSERT_TRUE(wait_for_messages(view, 2));
    // Each message shows where its script ran. In the empty document that precedes the load,
    // location.href would not be the start address and window.injected would be undefined, which
    // join() turns into an empty string, so a script run too early could not produce this tail.
    auto const expected_tail = " " + m_server.url("/start") + " at document start";
    EXPECT_EQ(messages(view), (std::vector<std::string> { "first" + expected_tail, "second" + expected_tail }));

    // Once committed, a script runs at once.
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/start")));
    view->evaluate_script(std::string(POST) + "('third ' + document.body.textContent);");
    ASSERT_TRUE(wait_for_messages(view, 3));
    EXPECT_EQ(messages(view)[2], "third start");
}

// Delivers a pointer event to the widget, as GDK would from the pointer, and frees it; true when a handler took it.
bool deliver(GtkWidget* widget, GdkEvent* event)
{
    // The event owns a reference to its window, and gdk_event_free() drops it, so one is added
    // here. The widget must be realized, since before that it has no window.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->any.send_event = TRUE;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    auto const handled = gtk_widget_event(widget, event);
    gdk_event_free(event);
    return handled;
}

// Sends a pointer motion to the widget.
bool send_motion(GtkWidget* widget, double x, double y)
{
    auto* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    return deliver(widget, event);
}

// Draws the window and what it holds, as for the screen.
void draw_window(GtkWidget* window)
{
    // gtk_widget_draw() runs the draw handlers of the window and its children before it returns,
    // so a test can compare its counters directly afterwards. The image is thrown away; only the
    // signals matter.
    auto* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window));
    auto* cairo = cairo_create(surface);
    gtk_widget_draw(window, cairo);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

// Until its first load has started, the view is laid out but not mapped; until that load has committed or failed,
// the engine gets none of the view's draws and pointer motions; then it gets them all, and the page its pointer
// events. The first page is loaded once, shown or not, and lays out at the view's size.
TEST_F(WebViewPage, LeavesDrawsAndPointerMotionsToTheEngineOnceItsFirstLoadHasCommittedOrFailed)
{
    struct Case {
        const char* name;
        bool fails;
        bool hides_window;
    };
    int index = 0;
    for (auto const& test : { Case { "committed", false, false }, Case { "failed", true, false },
             Case { "committed in a hidden window", false, true } }) {
        SCOPED_TRACE(test.name);
        // The request stays unanswered until the test answers it.
        GObjectPtr<WebKitURISchemeRequest> held;
        auto const url = "brevonheld://page/" + std::to_string(index++);
        auto made = make_web_view(
            url, {}, { CustomScheme { .name = "brevonheld", .handler = [&held](WebKitURISchemeRequest* request) {
                                         // Keeping a reference lets the handler return without
                                         // answering. The load then stays started but uncommitted
                                         // for as long as the test needs that state.
                                         held = GObjectPtr<WebKitURISchemeRequest>::retain(request);
                                     } } });
        ASSERT_TRUE(made) << made.error().message;
        auto* view = made->view;
        auto* widget = GTK_WIDGET(view->web_view());
        // Shown in a window on screen, yet not mapped while the load has not started.
        EXPECT_FALSE(gtk_widget_get_mapped(widget));
        // What reached the handlers the test adds: after the engine's own drawing, before its pointer handling. They
        // go with the case; the window stays to the end of the test.
        struct Counts {
            // The reference keeps the widget alive until the destructor has disconnected both
            // handlers, whose data is the address of this local object.
            GObjectPtr<GtkWidget> widget;
            int engine_draws { 0 };
            int motions { 0 };
            ~Counts() { g_signal_handlers_disconnect_by_data(widget.get(), this); }
        } counts { GObjectPtr<GtkWidget>::retain(widget) };
        // A draw handler that returns TRUE ends the signal's emission. This one therefore sees a
        // draw only when the handlers before it let it through, and returns FALSE so as not to
        // change the outcome itself.
        g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, Counts* seen) -> gboolean {
            ++seen->engine_draws;
            return FALSE;
        }),
            &counts);
        // Connected after the handlers that the web view added when it was made, so a count of
        // zero means that one of those took the motion. Returning FALSE leaves the motion to the
        // engine.
        g_signal_connect(widget, "motion-notify-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, Counts* seen) -> gboolean {
                ++seen->motions;
                return FALSE;
            }),
            &counts);
        if (test.hides_window)
            gtk_widget_hide(made->window);
        // The widget of a hidden window is not mapped, so that case waits for the held request
        // alone.
        ASSERT_TRUE(wait_until([&] { return held && (test.hides_window || gtk_widget_get_mapped(widget)); }));
        EXPECT_EQ(view->uri(), url);

        if (!test.hides_window) {
            draw_window(made->window);
            // True together with a motion count of zero shows that the motion was taken before it
            // got as far as the test's handler, and so did not reach the engine.
            EXPECT_TRUE(send_motion(widget, 10, 20));
            EXPECT_EQ(counts.engine_draws, 0);
            EXPECT_EQ(counts.motions, 0);
        }

        if (test.fails) {
            GUniquePtr<GError> error { g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "held and refused") };
            webkit_uri_scheme_request_finish_error(held.get(), error.get());
        } else {
            // The script reports the view's size and visibility while the page is still being
            // parsed, which catches a first layout at a wrong size. The block fills the view, and
            // the listener echoes the coordinates of each move the page receives.
            auto const html = page("<div style=\"position:absolute;inset:0\"></div><script>"
                                   "window.webkit.messageHandlers.ipc.postMessage('laid out ' + innerWidth + 'x' + "
                                   "innerHeight + ' ' + document.visibilityState);"
                                   "addEventListener('mousemove', (event) => window.webkit.messageHandlers.ipc"
                                   ".postMessage('move ' + event.clientX + ',' + event.clientY));</script>");
            // The stream gets its own copy of the text and the function to free it, because the
            // engine may read it after the local string is gone.
            auto stream = GObjectPtr<GInputStream>::adopt(
                g_memory_input_stream_new_from_data(g_strdup(html.c_str()), html.size(), g_free));
            webkit_uri_scheme_request_finish(held.get(), stream.get(), static_cast<gint64>(html.size()), "text/html");
        }
        held.reset();
        // A failed load ends with a "finished" notification too, so one condition serves all
        // cases.
        ASSERT_TRUE(wait_until([&] { return !loads(view).empty() && loads(view).back().starts_with("finished"); }));
        if (test.hides_window) {
            gtk_widget_show(made->window);
            ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(widget); }));
        }

        // The window may have been drawn for the screen meanwhile too.
        auto const drawn = counts.engine_draws;
        draw_window(made->window);
        EXPECT_EQ(counts.engine_draws, drawn + 1);
        auto const moved = counts.motions;
        send_motion(widget, 10, 20);
        EXPECT_EQ(counts.motions, moved + 1);
        if (!test.fails) {
            // The motion sent while the request was held had the same coordinates. Exactly one
            // "move 10,20" therefore also shows that the earlier one was not kept and delivered
            // late.
            ASSERT_TRUE(wait_until([&] { return std::ranges::count(messages(view), "move 10,20") == 1; }));
            if (!test.hides_window) {
                GtkAllocation allocation;
                gtk_widget_get_allocation(widget, &allocation);
                EXPECT_EQ(messages(view).front(), "laid out " + std::to_string(allocation.width) + "x"
                        + std::to_string(allocation.height) + " visible");
            }
            // A second load, which must not come, would have started by now.
            EXPECT_EQ(loads(view), (std::vector<std::string> { "started " + url, "finished " + url }));
        }
        EXPECT_EQ(view->uri(), url);
    }
}

TEST_F(WebViewPage, TellsWhenAnEvaluatedScriptHasRun)
{
    m_server.add_page("/start", page("start"));
    auto made = make_web_view(m_server.url("/start"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    // Queued before the first commit, then run in order with the others; a script that throws still ends.
    std::vector<std::string> finished;
    // The name is captured by value because the callback runs after this helper has returned. The
    // body follows the message, so a body that throws still leaves its name in the message list.
    auto const evaluate = [&](std::string name, std::string body) {
        view->evaluate_script(std::string(POST) + "('" + name + "'); " + body, [&finished, name] {
            finished.push_back(name);
        });
    };
    evaluate("early", "");
    view->evaluate_script(std::string(POST) + "('plain');");
    evaluate("throws", "throw new Error('listener failed');");
    // Two and not three, since the "plain" script was given no callback.
    ASSERT_TRUE(wait_until([&] { return finished.size() == 2; }));
    EXPECT_EQ(finished, (std::vector<std::string> { "early", "throws" }));
    // Messages and completion callbacks reach the test separately, so the end of the scripts does
    // not prove that their messages are in; they get a wait of their own.
    ASSERT_TRUE(wait_for_messages(view, 3));
    EXPECT_EQ(messages(view), (std::vector<std::string> { "early", "plain", "throws" }));

    // A closed web view runs nothing, and says so at once.
    view->evaluate_script("window.close();");
    ASSERT_TRUE(wait_until([&] { return view->web_view() == nullptr; }));
    bool is_told = false;
    view->evaluate_script("1;", [&] { is_told = true; });
    // Checked without spinning the main context in between: on a closed view the callback has to
    // run before evaluate_script() returns, or a caller waiting for it could wait for good.
    EXPECT_TRUE(is_told);
}

TEST_F(WebViewPage, PassesIpcMessagesOnAsText)
{
    m_server.add_page("/",
        page("<script>"
             "const post = (value) => window.webkit.messageHandlers.ipc.postMessage(value);"
             "post('plain text'); post({ cmd: 'x', args: [1, 'two'] }); post(42); post(null);"
             "post('with\\u0000nul');"
             "</script>"));
    auto made = make_web_view(m_server.url("/"));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(wait_for_messages(made->view, 5));
    auto const& texts = messages(made->view);
    ASSERT_EQ(texts.size(), 5u);
    // A string comes through without quotes, while other values come as JSON text. The receiver
    // therefore cannot tell the number 42 from the string "42".
    EXPECT_EQ(texts[0], "plain text");
    // Objects cross the engine's process boundary, which does not keep the key order.
    EXPECT_EQ(nlohmann::json::parse(texts[1]), nlohmann::json::parse(R"({"cmd":"x","args":[1,"two"]})")) << texts[1];
    EXPECT_EQ(texts[2], "42");
    EXPECT_EQ(texts[3], "null");
    // The length is given because the text contains a zero byte: 4 characters, the zero and 3 more
    // make 8. Built from the literal alone, the string would stop after "with".
    EXPECT_EQ(texts[4], std::string("with\0nul", 8));
}

TEST_F(WebViewPage, LetsThePageCloseItsWebViewWhileTheWindowStays)
{
    m_server.add_page("/", page("closing"));
    auto made = make_web_view(m_server.url("/"));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(wait_for_finished_load(made->view, m_server.url("/")));
    made->view->evaluate_script("window.close();");
    // A null widget is how a view shows that its page has closed it. The WebView object itself
    // lives on in the fixture, so the calls below are still valid.
    ASSERT_TRUE(wait_until([&] { return made->view->web_view() == nullptr; }));
    EXPECT_EQ(made->view->uri(), "");
    // Nothing happens on a closed web view.
    made->view->evaluate_script("1;");

    EXPECT_TRUE(gtk_widget_get_visible(made->window));
    auto* children = gtk_container_get_children(GTK_CONTAINER(made->box));
    // GLib represents an empty list as null, so this says that the box has no children left.
    EXPECT_EQ(children, nullptr);
    g_list_free(children);
}

TEST_F(WebViewPage, CarriesOutTheWebViewOperations)
{
    m_server.add_page("/", page("operations"));
    auto made = make_web_view(m_server.url("/"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    auto* widget = view->web_view();
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/")));

    view->set_zoom(1.5);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(widget), 1.5);

    view->set_background_color({ 51, 102, 204, 0 });
    GdkRGBA background;
    webkit_web_view_get_background_color(widget, &background);
    // The components are divided by 255: 51 gives 0.2, 102 gives 0.4 and 204 gives 0.8. Alpha 0
    // must come through as fully transparent and not be taken for a missing value.
    EXPECT_FLOAT_EQ(background.red, 0.2f);
    EXPECT_FLOAT_EQ(background.green, 0.4f);
    EXPECT_FLOAT_EQ(background.blue, 0.8f);
    EXPECT_FLOAT_EQ(background.alpha, 0.0f);

    view->hide();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(widget)));
    view->show();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(widget)));
    // A new view already holds the focus, so it is taken away first; otherwise the check would
    // pass even if focus() did nothing.
    gtk_window_set_focus(GTK_WINDOW(made->window), nullptr);
    view->focus();
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(made->window)), GTK_WIDGET(widget));

    view->reload();
    // One request from the first load and one from the reload, so the page was really fetched
    // again.
    EXPECT_TRUE(wait_until([&] { return m_server.hits("/") == 2; }));
    // The page closes itself once the reload has finished: a script sent while the reload is still under way may run
    // in the page that the reload then replaces.
    ASSERT_TRUE(wait_until([&] { return std::ranges::count(finished(view), m_server.url("/")) == 2; }));

    // A closed web view ignores them all.
    view->evaluate_script("window.close();");
    ASSERT_TRUE(wait_until([&] { return view->web_view() == nullptr; }));
    view->set_zoom(2);
    view->reload();
    view->set_background_color({});
    view->show();
    view->hide();
    view->focus();
    view->clear_browsing_data();
    view->print();
}

TEST_F(WebViewPage, FollowsNavigationToAnotherOriginButOpensNoNewWindow)
{
    PageServer other;
    other.add_page("/landing", page("elsewhere"));
    other.add_page("/popup", page("popup"));
    m_server.add_page("/", page("home"));
    auto made = make_web_view(m_server.url("/"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/")));

    // The addresses are written as JSON strings, which quotes and escapes them for use in a
    // script. A refused window.open() returns null, and String() turns that into the text "null"
    // which the test expects as its single message.
    view->evaluate_script(std::string(POST) + "(String(window.open(" + json_string_literal(other.url("/popup")) + ")));"
        + "location.href = " + json_string_literal(other.url("/landing")) + ";");
    ASSERT_TRUE(wait_for_finished_load(view, other.url("/landing")));
    EXPECT_EQ(view->uri(), other.url("/landing"));
    EXPECT_EQ(messages(view), std::vector<std::string> { "null" });
    // Looked at after the landing page has loaded. The popup was asked for before that navigation,
    // so a request for it had the time of a whole page load to arrive.
    EXPECT_EQ(other.hits("/popup"), 0);
}

TEST_F(WebViewPage, AsksTheNavigationCheckAndReportsLoadsForAddressesWithAnyEscapes)
{
    // Escapes that are not UTF-8 are still valid addresses: the check sees them and their loads are reported.
    auto const start = m_server.url("/start?q=%FF");
    auto const refused = m_server.url("/refused?q=%E9");
    m_server.add_page("/start", page("start"));
    m_server.add_page("/refused", page("refused"));
    std::vector<std::string> asked;
    // Has to be set before the view is made, because the fixture passes it on at creation. The
    // address is recorded before the answer is given, so refused ones are listed too.
    m_allow_navigation = [&](const std::string& uri) {
        asked.push_back(uri);
        return uri != refused;
    };
    auto made = make_web_view(start);
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    ASSERT_TRUE(wait_for_finished_load(view, start));
    EXPECT_EQ(loads(view), (std::vector<std::string> { "started " + start, "finished " + start }));

    view->evaluate_script("location.href = " + json_string_literal(refused) + ";");
    // Being asked is the sole sign of the refused navigation that the test can wait for, as no
    // load follows it. The marker sent next then reports which page is still there.
    ASSERT_TRUE(wait_until([&] { return std::find(asked.begin(), asked.end(), refused) != asked.end(); }));
    // Scripts run in order, so the marker comes after the refused navigation.
    view->evaluate_script(std::string(POST) + "('still ' + location.href);");
    ASSERT_TRUE(wait_for_messages(view, 1));
    EXPECT_EQ(messages(view), std::vector<std::string> { "still " + start });
    EXPECT_EQ(m_server.hits("/refused"), 0);
    // The whole list is compared, so the check must be asked once for each address, the very first
    // load included, and must see the escapes unchanged.
    EXPECT_EQ(asked, (std::vector<std::string> { start, refused }));
}

// Sends a press or release of a mouse button to the widget.
bool send_button(GtkWidget* widget, GdkEventType type, unsigned button, double x, double y)
{
    auto* event = gdk_event_new(type);
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = button;
    event->button.x = x;
    event->button.y = y;
    return deliver(widget, event);
}

// Posts type, button, pressed buttons, target and position for each press and release. With
// prevents_release the page cancels the release and replaces history.back() with a function that
// posts "back", so an attempt to go back through the page's history would show up as an extra
// message.
std::string mouse_page(bool prevents_release)
{
    return page(std::string("<div id=target style=\"position:absolute;inset:0\"></div><script>"
                            "const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text);"
                            "for (const type of ['mousedown', 'mouseup']) {"
                            "  document.getElementById('target').addEventListener(type, (event) => {"
                            "    post([event.type, event.button, event.buttons, event.target.id,"
                            "          event.clientX + ',' + event.clientY].join(' '));")
        + (prevents_release ? "    if (event.type === 'mouseup') event.preventDefault();"
                              "    history.back = () => post('back');"
                            : "")
        + "  });"
          "}"
          "</script>");
}

TEST_F(WebViewPage, ReplaysTheBackButtonToThePageAndGoesBack)
{
    m_server.add_page("/first", page("first"));
    m_server.add_page("/second", mouse_page(false));
    auto made = make_web_view(m_server.url("/first"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    // The first page has to be finished before moving on, so that the second one has a history
    // entry to go back to.
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/first")));
    view->evaluate_script("location.href = " + json_string_literal(m_server.url("/second")) + ";");
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/second")));

    auto* widget = GTK_WIDGET(view->web_view());
    // The left button stays the engine's: the page gets its own events for it.
    send_button(widget, GDK_BUTTON_PRESS, 1, 20, 30);
    send_button(widget, GDK_BUTTON_RELEASE, 1, 20, 30);
    ASSERT_TRUE(wait_for_messages(view, 2));

    EXPECT_TRUE(send_button(widget, GDK_BUTTON_PRESS, 8, 20, 30));
    EXPECT_TRUE(send_button(widget, GDK_BUTTON_RELEASE, 8, 20, 30));
    ASSERT_TRUE(wait_for_messages(view, 4));
    // GDK and the page number buttons differently. Left is 1 in GDK and 0 in the page, with bit 1
    // set while it is pressed. Back is 8 in GDK and 3 in the page, where its bit is 1 << 3 = 8.
    // After a release no button is down, which gives 0.
    EXPECT_EQ(messages(view),
        (std::vector<std::string> { "mousedown 0 1 target 20,30", "mouseup 0 0 target 20,30",
            "mousedown 3 8 target 20,30", "mouseup 3 0 target 20,30" }));
    ASSERT_TRUE(wait_until([&] { return view->uri() == m_server.url("/first"); }));
}

TEST_F(WebViewPage, StaysWhenThePageCancelsTheBackButtonsRelease)
{
    m_server.add_page("/cancels", mouse_page(true));
    auto made = make_web_view(m_server.url("/cancels"));
    ASSERT_TRUE(made) << made.error().message;
    auto* view = made->view;
    ASSERT_TRUE(wait_for_finished_load(view, m_server.url("/cancels")));

    auto* widget = GTK_WIDGET(view->web_view());
    EXPECT_TRUE(send_button(widget, GDK_BUTTON_PRESS, 8, 5, 6));
    EXPECT_TRUE(send_button(widget, GDK_BUTTON_RELEASE, 8, 5, 6));
    // Scripts run in order, so the marker comes after anything the release could have caused.
    view->evaluate_script(std::string(POST) + "('after');");
    ASSERT_TRUE(wait_for_messages(view, 3));
    // A "back" posted because of the release would stand before "after" and make the comparison
    // fail.
    EXPECT_EQ(
        messages(view), (std::vector<std::string> { "mousedown 3 8 target 5,6", "mouseup 3 0 target 5,6", "after" }));
    EXPECT_EQ(view->uri(), m_server.url("/cancels"));
}

TEST_F(WebViewPage, RoutesEachCustomSchemeRequestToTheWebViewThatMadeIt)
{
    std::map<std::string, std::vector<std::string>> requests;
    auto scheme_for = [&](std::string name) {
        // The name is copied into the handler, which outlives this call. It serves as the key for
        // the recorded requests and as the message in the served page, so a request routed wrongly
        // shows up on both sides.
        return CustomScheme { .name = "brevontest",
            .handler = [&requests, name](WebKitURISchemeRequest* request) {
                requests[name].push_back(webkit_uri_scheme_request_get_uri(request));
                auto html = page("<script>window.webkit.messageHandlers.ipc.postMessage('" + name + "');</script>");
                auto stream = GObjectPtr<GInputStream>::adopt(
                    g_memory_input_stream_new_from_data(g_strdup(html.c_str()), html.size(), g_free));
                webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(html.size()), "text/html");
            } };
    };
    auto one = make_web_view("brevontest://page/one", {}, { scheme_for("one") });
    ASSERT_TRUE(one) << one.error().message;
    // The second web view of the same context brings the same scheme again, and its own handler.
    auto two = make_web_view("brevontest://page/two", {}, { scheme_for("two"), scheme_for("ignored duplicate") });
    ASSERT_TRUE(two) << two.error().message;

    ASSERT_TRUE(wait_for_messages(one->view, 1));
    ASSERT_TRUE(wait_for_messages(two->view, 1));
    EXPECT_EQ(messages(one->view), std::vector<std::string> { "one" });
    EXPECT_EQ(messages(two->view), std::vector<std::string> { "two" });
    // One context per browsing-data directory.
    EXPECT_EQ(webkit_web_view_get_context(one->view->web_view()), webkit_web_view_get_context(two->view->web_view()));
    // If the handler of the first view answered for the whole context, the second address would be
    // listed here as well and "two" would have none.
    EXPECT_EQ(requests["one"], std::vector<std::string> { "brevontest://page/one" });
    EXPECT_EQ(requests["two"], std::vector<std::string> { "brevontest://page/two" });
    // When one view brings the same scheme twice, the first entry of its list is the one used.
    EXPECT_TRUE(requests["ignored duplicate"].empty());
}

} // namespace
} // namespace Brevon
