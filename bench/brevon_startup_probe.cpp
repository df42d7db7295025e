// The measured side of the start-up benchmark: the whole program, with the main window pointed at argv[1]. It prints
// "loaded <CLOCK_REALTIME ns>" when the first page load finishes and then closes every window, so the program leaves
// through its normal exit path with status 0.
//
// Browsing data goes where the program always puts it ($XDG_DATA_HOME/<identifier>); the benchmark points
// XDG_DATA_HOME at a fresh directory for every run.

#include "program/program.h"

#include <cstdio>
#include <string>
#include <time.h>

#include <gtk/gtk.h>

namespace {

long long realtime_nanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Brevon::WebViewUrl start_url(const std::string& text)
{
    // file:, data: and the program's own schemes are loaded as given; only http(s) is an external address.
    auto kind = text.starts_with("http://") || text.starts_with("https://") ? Brevon::WebViewUrl::Kind::External
                                                                            : Brevon::WebViewUrl::Kind::CustomScheme;
    return Brevon::WebViewUrl { .kind = kind, .text = text };
}

void close_every_window()
{
    // Closing from an idle callback keeps the teardown out of the web view's load-changed emission.
    g_idle_add(
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            g_list_foreach(
                windows, [](gpointer window, gpointer) { g_object_ref(window); }, nullptr);
            for (GList* item = windows; item; item = item->next)
                gtk_widget_destroy(GTK_WIDGET(item->data));
            g_list_free_full(windows, g_object_unref);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];

    Brevon::ProgramOptions options;
    options.build_config = [url]() -> Brevon::Result<Brevon::AppConfig> {
        auto config = TRY(Brevon::build_app_config());
        for (auto& window : config.app.windows) {
            if (window.label == "main")
                window.url = start_url(url);
        }
        return config;
    };
    bool did_report = false;
    options.on_load_finished = [did_report](const std::string&, const std::string&) mutable {
        if (did_report)
            return;
        did_report = true;
        printf("loaded %lld\n", realtime_nanoseconds());
        fflush(stdout);
        close_every_window();
    };
    return Brevon::run_program(argv[0], std::move(options));
}
