// The failed-load page in a live web view: it comes back by itself when the desktop reports the network back, and it
// follows the window's theme while it shows. The desktop's network is watched only once a load has failed.

#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "tests/test_support.h"
#include "window/web_contexts.h"
#include "window/web_view.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace Brevon {
namespace {

    using Test::wait_until;

    // A port on 127.0.0.1 that refuses connections: a socket holds it bound, without listening and without address
    // reuse, so no other socket can take it meanwhile (a port found free and released could be taken by a test
    // running beside this one).
    GObjectPtr<GSocket> refusing_socket()
    {
        auto socket = GObjectPtr<GSocket>::adopt(
            g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
        auto any = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(any.get(), 0));
        EXPECT_TRUE(g_socket_bind(socket.get(), address.get(), FALSE, nullptr));
        return socket;
    }

    int local_port(GSocket* socket)
    {
        auto bound = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket, nullptr));
        return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    }

    // A page served on 127.0.0.1, every request answered with it and counted.
    struct ServedPage {
        std::string html;
        int hits { 0 };
    };

    // Serves the page at the port (0: any free one); the page must outlive the server.
    GObjectPtr<SoupServer> serve_page(ServedPage& page, guint port)
    {
        auto server = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
        soup_server_add_handler(
            server.get(), nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
                auto& served = *static_cast<ServedPage*>(data);
                ++served.hits;
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(
                    message, "text/html", SOUP_MEMORY_COPY, served.html.data(), served.html.size());
            },
            &page, nullptr);
        GUniqueOutPtr<GError> error;
        EXPECT_TRUE(soup_server_listen_local(server.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error.out_ptr()))
            << error->message;
        return server;
    }

    // The kernel routing-message sockets this process holds: the desktop's network monitor keeps one open, and the
    // main loop waits on it in every iteration.
    int netlink_sockets()
    {
        int count = 0;
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int domain = 0;
            socklen_t size = sizeof domain;
            auto const fd = std::stoi(entry.path().filename().string());
            if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_NETLINK)
                ++count;
        }
        return count;
    }

    // A shown window with a web view of the address on the web, in a browsing session of its own.
    struct WindowWithView {
        explicit WindowWithView(const std::string& address)
            : window(gtk_window_new(GTK_WINDOW_TOPLEVEL))
        {
            gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
            auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_container_add(GTK_CONTAINER(window), box);
            gtk_widget_show_all(window);
            settings.url = { WebViewUrl::Kind::External, address };
            settings.incognito = true;
            settings.background_color = Color { 10, 13, 24, 255 };
            WebView::Options options;
            options.settings = &settings;
            options.container = GTK_BOX(box);
            options.label = "main";
            auto made = WebView::create(std::move(options));
            if (made)
                view = std::move(*made);
            else
                ADD_FAILURE() << made.error().message;
        }
        WindowWithView(const WindowWithView&) = delete;
        WindowWithView& operator=(const WindowWithView&) = delete;
        ~WindowWithView()
        {
            view.reset();
            gtk_widget_destroy(window);
        }

        GtkWidget* window;
        WindowSettings settings;
        std::unique_ptr<WebView> view;
    };

    TEST(NetworkWatch, WaitsForAFailedLoad)
    {
        if (netlink_sockets() != 0)
            GTEST_SKIP() << "an earlier test in this process watches the network already";
        ServedPage page { .html = "<!doctype html><title>up</title>" };
        auto server = serve_page(page, 0);
        auto* uris = soup_server_get_uris(server.get());
        ASSERT_TRUE(uris);
        GUniquePtr<char> address { g_uri_to_string(static_cast<GUri*>(uris->data)) };
        g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
        {
            WindowWithView shown(address.get());
            ASSERT_TRUE(shown.view);
            EXPECT_TRUE(wait_until([&] {
                auto const* title = webkit_web_view_get_title(shown.view->web_view());
                return title && std::string(title) == "up";
            }));
            EXPECT_EQ(netlink_sockets(), 0);
        }
        soup_server_disconnect(server.get());
    }

    class FailedLoadView : public testing::Test {
    protected:
        void SetUp() override
        {
            m_refusing = refusing_socket();
            m_port = local_port(m_refusing.get());
            m_address = "http://127.0.0.1:" + std::to_string(m_port) + "/";
            m_shown.emplace(m_address);
            ASSERT_TRUE(m_shown->view);
            m_view = m_shown->view.get();
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &m_old_prefers_dark, nullptr);
        }

        void TearDown() override
        {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", m_old_prefers_dark, nullptr);
            m_shown.reset();
            if (m_server)
                soup_server_disconnect(m_server.get());
        }

        // The value of an expression in the page, as JSON text; nothing when it could not be run in time.
        std::optional<std::string> evaluate(const std::string& expression)
        {
            // Shared by evaluate() and its callback, because the callback may run after the wait
            // has given up and evaluate() has returned.
            struct Outcome {
                bool done { false };
                std::optional<std::string> json;
            };
            auto outcome = std::make_shared<Outcome>();
            // The callback takes its data as a plain pointer, so its share of the outcome travels
            // in a heap-allocated shared_ptr. The unique_ptr in the callback deletes that holder.
            auto* holder = new std::shared_ptr<Outcome>(outcome);
            webkit_web_view_evaluate_javascript(
                m_view->web_view(), expression.c_str(), -1, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
                    auto value = GObjectPtr<JSCValue>::adopt(
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
                    // A script that throws gives no value. The JSON then stays empty, but done is
                    // set all the same, so the wait ends at once.
                    if (value) {
                        GUniquePtr<char> json { jsc_value_to_json(value.get(), 0) };
                        if (json)
                            (*held)->json = json.get();
                    }
                    (*held)->done = true;
                },
                holder);
            // The result of the wait is not needed: after a timeout the JSON is still empty, which
            // is how failure is reported.
            wait_until([&] { return outcome->done; });
            return outcome->json;
        }

        bool wait_for_page_class(const std::string& theme)
        {
            // The element "retry" tells the failed-load page from other pages. Without it the
            // expression gives an empty string, which matches no theme. The result is JSON text,
            // so the class light arrives with its quotes, as "light". An evaluation that fails
            // compares unequal and is tried again until the wait runs out.
            return wait_until([&] {
                return evaluate("document.getElementById('retry') ? document.documentElement.className : ''")
                    == "\"" + theme + "\"";
            });
        }

        void start_server()
        {
            // The port is given up only now, for the server to take at once.
            g_socket_close(m_refusing.get(), nullptr);
            m_refusing.reset();
            m_server = serve_page(m_page, static_cast<guint>(m_port));
        }

        int m_port { 0 };
        GObjectPtr<GSocket> m_refusing;
        std::string m_address;
        std::optional<WindowWithView> m_shown;
        WebView* m_view { nullptr };
        ServedPage m_page { .html = "<!doctype html><title>back</title>" };
        GObjectPtr<SoupServer> m_server;
        gboolean m_old_prefers_dark { FALSE };
    };

    TEST_F(FailedLoadView, TriesAgainWhenTheNetworkComesBack)
    {
        ASSERT_TRUE(wait_for_page_class("light"));
        EXPECT_EQ(m_view->uri(), m_address);
        EXPECT_GT(netlink_sockets(), 0);
        start_server();
        // Losing the network changes nothing; getting it back loads the address again.
        g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", FALSE);
        wait_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(m_page.hits, 0);
        g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
        EXPECT_TRUE(wait_until([&] {
            auto const* title = webkit_web_view_get_title(m_view->web_view());
            return title && std::string(title) == "back";
        }));
        EXPECT_EQ(m_page.hits, 1);
        EXPECT_EQ(m_view->uri(), m_address);
        // Once the page is gone, network changes are no reason to load anything.
        g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
        wait_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(m_page.hits, 1);
    }

    TEST_F(FailedLoadView, FollowsTheWindowsThemeWhileItShows)
    {
        // Starts from the light theme whatever the desktop prefers, so that the next change really
        // is a change.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
        ASSERT_TRUE(wait_for_page_class("light"));
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        EXPECT_TRUE(wait_for_page_class("dark"));
        EXPECT_EQ(m_view->uri(), m_address);
        // Both colours come from one evaluation, as a JSON array of two strings. The background is
        // the one set in SetUp(), and it is kept in the dark theme.
        auto const colours = evaluate("[getComputedStyle(document.body).color, getComputedStyle(document.body).backgroundColor]");
        EXPECT_EQ(colours, "[\"rgb(246, 248, 252)\",\"rgb(10, 13, 24)\"]");
    }

} // namespace
} // namespace Brevon
