// Starts the program's library in a way named by the first argument: either one that fails, to check start-up's exit
// status and message for each failure, or ("exit") one that closes its window at once, to check the exit sequence.

#include "app/main_thread.h"
#include "program/program.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    using namespace Brevon;
    ProgramOptions options;
    char const* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "config")) {
        options.build_config = []() -> Result<AppConfig> { return make_error("the record is broken"); };
    } else if (!strcmp(mode, "reserved")) {
        options.extra_families = [] {
            return std::vector<CommandFamily> { CommandFamily {
                .name = "core", .page_script = {}, .handler = {}, .setup = {}, .event_hook = {} } };
        };
    } else if (!strcmp(mode, "setup")) {
        options.extra_families = [] {
            return std::vector<CommandFamily> { CommandFamily { .name = "broken",
                .page_script = {},
                .handler = {},
                .setup = [](const Json&) -> Result<void> { return make_error("no disk"); },
                .event_hook = {} } };
        };
    } else if (!strcmp(mode, "window")) {
        // A browsing-data directory that cannot be made stops the window's creation.
        options.build_config = []() -> Result<AppConfig> {
            auto config = TRY(build_app_config());
            config.app.windows.front().data_directory = "/proc/brevon-cannot-create-this";
            return config;
        };
    } else if (!strcmp(mode, "exit") && argc > 2) {
        // A blank page, browsing data in the directory given, and no network.
        std::string data_directory = argv[2];
        options.build_config = [data_directory]() -> Result<AppConfig> {
            auto config = TRY(build_app_config());
            auto& window = config.app.windows.front();
            window.url = TRY(parse_webview_url("about:blank"));
            window.data_directory = data_directory;
            return config;
        };
        // Two families that report their set-up and the exit event on standard output; the first one closes every
        // window as soon as the loop has made them.
        options.extra_families = [] {
            std::vector<CommandFamily> families;
            for (std::string name : { "first", "second" }) {
                families.push_back(CommandFamily {
                    .name = name,
                    .page_script = {},
                    .handler = {},
                    .setup = [name](const Json& settings) -> Result<void> {
                        printf("setup %s %s\n", name.c_str(), to_json_text(settings).c_str());
                        return {};
                    },
                    .event_hook =
                        [name](LifecycleEvent event) {
                            if (event == LifecycleEvent::Exit)
                                printf("exit %s\n", name.c_str());
                            if (event == LifecycleEvent::Ready && name == "first") {
                                post_to_main_loop([] {
                                    GList* windows = gtk_window_list_toplevels();
                                    for (GList* item = windows; item; item = item->next)
                                        gtk_widget_destroy(GTK_WIDGET(item->data));
                                    g_list_free(windows);
                                });
                            }
                        },
                });
            }
            return families;
        };
        // No flush here: the program itself must have written its output out before it returns.
        _exit(run_program(argv[0], std::move(options)));
    }
    return run_program(argv[0], std::move(options));
}
