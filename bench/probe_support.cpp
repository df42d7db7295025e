/*
 * Helpers shared by the probes: one rewrites the main window's address in the configuration, the
 * others print the page's results and end the run.
 */
#include "bench/probe_support.h"

#include "app/json.h"

#include <cstdio>

#include <gtk/gtk.h>

namespace Brevon::Bench {

void point_main_window_at(AppConfig& config, const std::string& url)
{
    for (auto& window : config.app.windows) {
        if (window.label == "main")
            window.url = WebViewUrl { .kind = WebViewUrl::Kind::External, .text = url };
    }
}

void close_every_window()
{
    g_idle_add(
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            // The list holds no references, and destroying one window may destroy another further
            // along, so each is kept alive until the walk ends.
            g_list_foreach(
                windows, [](gpointer window, gpointer) { g_object_ref(window); }, nullptr);
            for (GList* item = windows; item; item = item->next)
                gtk_widget_destroy(GTK_WIDGET(item->data));
            g_list_free_full(windows, g_object_unref);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void report_and_close(const Payload& payload, Responder responder, std::string_view prefix)
{
    auto line = payload.is_bytes ? std::string("{\"error\":\"report arrived as bytes\"}") : to_json_text(payload.json);
    printf("%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(), line.c_str());
    // Standard output into a pipe is block-buffered, so the line is pushed out before the teardown
    // starts.
    fflush(stdout);
    std::move(responder).ok("null");
    close_every_window();
}

} // namespace Brevon::Bench
