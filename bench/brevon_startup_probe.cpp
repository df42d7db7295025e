// The measured side of the start-up benchmark: the whole program, with the main window pointed at argv[1]. It prints
// "loaded <CLOCK_REALTIME ns>" when the first page load finishes, keeps the window open for argv[2] more milliseconds
// (none when absent), so that it has painted the page, and then closes every window, so the program leaves through
// its normal exit path with status 0. Before that it prints "step <CLOCK_REALTIME ns> <name>" as start-up
// passes each of its steps, for the benchmark's timeline, and once the program has returned "peak <KiB>", the
// process's own peak resident size (VmHWM).
//
// Browsing data goes where the program always puts it ($XDG_DATA_HOME/<identifier>); the benchmark points
// XDG_DATA_HOME at a fresh directory for every run.

#include "bench/probe_support.h"
#include "program/program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

void print_step(const char* name)
{
    printf("step %lld %s\n", realtime_nanoseconds(), name);
}

// The first commit of the main window's web view: found once the program has made it.
void watch_first_commit()
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        // The web view may sit inside a container of the window's own.
        while (child && !WEBKIT_IS_WEB_VIEW(child) && GTK_IS_BIN(child))
            child = gtk_bin_get_child(GTK_BIN(child));
        if (child && !WEBKIT_IS_WEB_VIEW(child) && GTK_IS_CONTAINER(child)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* inner = children; inner; inner = inner->next) {
                if (WEBKIT_IS_WEB_VIEW(inner->data))
                    child = GTK_WIDGET(inner->data);
            }
            g_list_free(children);
        }
        if (!child || !WEBKIT_IS_WEB_VIEW(child))
            continue;
        static bool s_did_commit = false;
        g_signal_connect(child, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
            if (event != WEBKIT_LOAD_COMMITTED || s_did_commit)
                return;
            s_did_commit = true;
            print_step("first commit");
        }),
            nullptr);
    }
    g_list_free(windows);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];
    unsigned const settle_ms = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 0;
    print_step("main");

    Brevon::ProgramOptions options;
    options.build_config = [url]() -> Brevon::Result<Brevon::AppConfig> {
        print_step("configuration thread running");
        auto config = TRY(Brevon::build_app_config());
        for (auto& window : config.app.windows) {
            if (window.label == "main")
                window.url = start_url(url);
        }
        return config;
    };
    options.on_startup_step = [](const char* name) {
        print_step(name);
        if (std::string_view(name) == "web view")
            watch_first_commit();
    };
    bool did_report = false;
    options.on_load_finished = [did_report, settle_ms](const std::string&, const std::string&) mutable {
        if (did_report)
            return;
        did_report = true;
        printf("loaded %lld\n", realtime_nanoseconds());
        fflush(stdout);
        g_timeout_add(
            settle_ms,
            [](gpointer) -> gboolean {
                Brevon::Bench::close_every_window();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    };
    auto const status = Brevon::run_program(argv[0], std::move(options));
    printf("peak %ld\n", Brevon::Bench::own_peak_kib());
    fflush(stdout);
    return status;
}
