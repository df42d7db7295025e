// The baseline of the start-up benchmark: the least a GTK 3 program needs to show one page in a WebKitGTK web
// view. It loads argv[1] in a 1280 x 860 window, prints "loaded <CLOCK_REALTIME ns>" when the load finishes, keeps
// the window open for argv[2] more milliseconds (none when absent), so that it has painted the page, and exits with
// status 0 (1 when the load failed). Before that it prints "step <CLOCK_REALTIME ns> <name>" as it passes
// each of its steps, for the benchmark's timeline, and just before it exits "peak <KiB>", its own peak resident size
// (VmHWM).
//
// Browsing data goes to a directory of its own inside $XDG_DATA_HOME (or a fresh temporary directory), so that,
// like the program it is compared with, every run starts with an empty data store.

#include "own_peak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 860;
constexpr char DATA_DIRECTORY_NAME[] = "bare-webview";

struct State {
    GtkWidget* window { nullptr };
    unsigned settle_ms { 0 };
    bool did_fail { false };
    bool did_commit { false };
    bool did_finish { false };
    int status { 0 };
};

long long realtime_nanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void print_step(const char* name)
{
    printf("step %lld %s\n", realtime_nanoseconds(), name);
}

std::string make_data_directory()
{
    const char* base = g_getenv("XDG_DATA_HOME");
    if (base && base[0] == '/') {
        g_autofree char* path = g_build_filename(base, DATA_DIRECTORY_NAME, nullptr);
        if (g_mkdir_with_parents(path, 0700) == 0)
            return path;
    }
    g_autoptr(GError) error = nullptr;
    g_autofree char* path = g_dir_make_tmp("bare-webview-XXXXXX", &error);
    if (!path) {
        fprintf(stderr, "bare_webview: cannot make a data directory: %s\n", error->message);
        return {};
    }
    return path;
}

void quit(State& state)
{
    // Leave the load-changed emission before tearing the view down.
    g_timeout_add(
        state.settle_ms,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<State*>(data);
            if (self->window)
                gtk_widget_destroy(self->window);
            return G_SOURCE_REMOVE;
        },
        &state);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    print_step("main");
    gtk_init(nullptr, nullptr);
    print_step("GTK initialised");

    auto data_directory = make_data_directory();
    if (data_directory.empty())
        return 1;

    State state;
    if (argc > 2)
        state.settle_ms = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
    g_autoptr(WebKitWebsiteDataManager) data_manager
        = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
            data_directory.c_str(), "base-cache-directory", data_directory.c_str(), nullptr));
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);

    print_step("web context");
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(state.window), WINDOW_WIDTH, WINDOW_HEIGHT);
    g_signal_connect_swapped(state.window, "destroy", G_CALLBACK(+[](State* self) {
        self->window = nullptr;
        gtk_main_quit();
    }),
        &state);

    print_step("window");
    auto* web_view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(state.window), web_view);
    print_step("web view");
    g_signal_connect_swapped(web_view, "load-failed",
        G_CALLBACK(+[](State* self, WebKitLoadEvent, const char* uri, GError* error) -> gboolean {
            fprintf(stderr, "bare_webview: load of %s failed: %s\n", uri, error->message);
            self->did_fail = true;
            return FALSE;
        }),
        &state);
    g_signal_connect_swapped(web_view, "load-changed", G_CALLBACK(+[](State* self, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED && !self->did_commit) {
            self->did_commit = true;
            print_step("first commit");
        }
        if (event != WEBKIT_LOAD_FINISHED || self->did_finish)
            return;
        self->did_finish = true;
        if (self->did_fail) {
            self->status = 1;
        } else {
            printf("loaded %lld\n", realtime_nanoseconds());
            fflush(stdout);
        }
        quit(*self);
    }),
        &state);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), argv[1]);
    gtk_widget_show_all(state.window);
    print_step("shown");
    gtk_main();
    printf("peak %ld\n", Brevon::Bench::own_peak_kib());
    fflush(stdout);
    return state.status;
}
