// Starts the program's library in a way that fails, named by the one argument, to check start-up's exit status and
// message for each failure.

#include "app/program.h"

#include <cstring>

int main(int argc, char** argv)
{
    using namespace Brevon;
    ProgramOptions options;
    char const* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "config")) {
        options.build_config = []() -> Result<AppConfig> { return make_error("the record is broken"); };
    } else if (!strcmp(mode, "reserved")) {
        options.extra_families = [] {
            return std::vector<CommandFamily> { CommandFamily { .name = "core", .page_script = {}, .handler = {},
                .setup = {}, .event_hook = {} } };
        };
    } else if (!strcmp(mode, "setup")) {
        options.extra_families = [] {
            return std::vector<CommandFamily> { CommandFamily { .name = "broken", .page_script = {}, .handler = {},
                .setup = [](const Json&) -> Result<void> { return make_error("no disk"); }, .event_hook = {} } };
        };
    } else if (!strcmp(mode, "window")) {
        // A browsing-data directory that cannot be made stops the window's creation.
        options.build_config = []() -> Result<AppConfig> {
            auto config = TRY(build_app_config());
            config.app.windows.front().data_directory = "/proc/brevon-cannot-create-this";
            return config;
        };
    }
    return run_program(argv[0], std::move(options));
}
