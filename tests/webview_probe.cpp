// A second process for the web view tests: opens a web view on the browsing-data directory of the given
// application identifier, loads one address and exits 0 once the load has finished (1 on failure, 2 on time-out).
// It lets a test see what a restarted program would find in that directory.

#include "app/main_thread.h"
#include "window/web_view.h"

#include <cstdio>

#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    using namespace Brevon;
    if (argc != 3) {
        fprintf(stderr, "usage: %s <url> <application identifier>\n", argv[0]);
        return 1;
    }
    mark_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);

    WindowSettings settings;
    settings.url = { WebViewUrl::Kind::External, argv[1] };
    auto* loop = g_main_loop_new(nullptr, FALSE);
    int status = 2;
    auto view = WebView::create({
        .settings = &settings,
        .container = GTK_BOX(box),
        .label = "probe",
        .data_directory = browsing_data_directory(settings, argv[2]),
        .contexts = make_web_contexts(),
        .scripts = {},
        .schemes = {},
        .on_ipc_message = {},
        .events = nullptr,
        .on_load_started = {},
        .on_load_finished =
            [&](std::string) {
                status = 0;
                g_main_loop_quit(loop);
            },
        .allow_navigation = {},
    });
    if (!view) {
        fprintf(stderr, "%s\n", view.error().message.c_str());
        return 1;
    }
    g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    view->reset();
    gtk_widget_destroy(window);
    g_main_loop_unref(loop);
    return status;
}
