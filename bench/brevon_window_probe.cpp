// The measured side of the window-getter benchmark: the whole program (Brevon::run_program) with the main window
// pointed at the benchmark page (argv[1], an http://127.0.0.1 address served by bench/run_window.py). The page is
// granted the window family's inner_size and an extra family, "bench": ping answers null at once on the main thread
// (the small call of the bridge benchmark), report prints the page's results as one JSON line on standard output
// and closes every window, so the program leaves through its normal exit path with status 0.

#include "bench/probe_support.h"
#include "program/program.h"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace {


// "http://127.0.0.1:8123/window_bench.html" -> "http://127.0.0.1:8123/*"
std::string page_pattern(const std::string& url)
{
    auto scheme_end = url.find("://");
    auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    return (path_start == std::string::npos ? url : url.substr(0, path_start)) + "/*";
}

void handle(std::string_view command, Brevon::BridgeRequest request, Brevon::Responder responder)
{
    if (command == "ping")
        return std::move(responder).ok("null");
    if (command == "report")
        return Brevon::Bench::report_and_close(request.payload, std::move(responder));
    std::move(responder).error("unknown bench command");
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
        Brevon::Bench::point_main_window_at(config, url);
        for (auto const* command : { "plugin:bench|ping", "plugin:bench|report", "plugin:window|inner_size" }) {
            config.grants.allowed[command] = { Brevon::GrantEntry {
                .context = Brevon::GrantEntry::Context::Remote,
                .remote_url_pattern = page_pattern(url),
                .windows = { "main" },
                .webviews = {},
                .scope_id = std::nullopt,
            } };
        }
        return config;
    };
    options.extra_families = [] {
        std::vector<Brevon::CommandFamily> families;
        families.push_back(Brevon::CommandFamily {
            .name = "bench",
            .page_script = std::nullopt,
            .handler = handle,
            .setup = {},
            .event_hook = {},
        });
        return families;
    };
    return Brevon::run_program(argv[0], std::move(options));
}
