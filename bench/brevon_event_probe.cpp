// The measured side of the event benchmark: the whole program (Brevon::run_program) with the main window pointed at
// the benchmark page (argv[1], an http://127.0.0.1 address served by bench/run_events.py), the event family and one
// extra family, "evbench", granted to that page. The page listens through "plugin:event|listen" and emits through
// "plugin:event|emit", the program's own bridge and event channel.
//
// The extra family's commands run on the main thread: fire emits `count` events "bench-tick" (payload: their index)
// to every listener through the program's event channel, as the window layer emits its events; noop answers null (the
// page's burst of noop calls shows what the bridge alone costs per call); rss answers the
// process's resident set in KiB; report prints the page's results as one JSON line and closes every window, so the
// program leaves through its normal exit path.

#include "bench/probe_support.h"
#include "bridge/event_channel.h"
#include "program/program.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace {

constexpr std::string_view FAMILY = "evbench";
constexpr std::string_view COMMANDS[] = { "fire", "noop", "rss", "report" };
constexpr std::string_view EVENT_COMMANDS[] = { "listen", "unlisten", "emit", "emit_to" };

std::shared_ptr<Brevon::EventChannel> g_channel;


std::string page_pattern(const std::string& url)
{
    auto scheme_end = url.find("://");
    auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    return (path_start == std::string::npos ? url : url.substr(0, path_start)) + "/*";
}

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

void handle(std::string_view command, Brevon::BridgeRequest request, Brevon::Responder responder)
{
    if (command == "fire") {
        auto count = request.payload.json.value("count", 0);
        for (int index = 0; index < count; ++index) {
            if (auto emitted = g_channel->emit(Brevon::Emission::to_all(), "bench-tick", index); !emitted)
                return std::move(responder).error(emitted.error().message);
        }
        return std::move(responder).ok("null");
    }
    if (command == "noop")
        return std::move(responder).ok("null");
    if (command == "rss")
        return std::move(responder).ok(std::to_string(resident_kib()));
    if (command == "report")
        return Brevon::Bench::report_and_close(request.payload, std::move(responder));
    std::move(responder).error("unknown evbench command");
}

Brevon::GrantEntry page_grant(const std::string& url)
{
    return Brevon::GrantEntry {
        .context = Brevon::GrantEntry::Context::Remote,
        .remote_url_pattern = page_pattern(url),
        .windows = { "main" },
        .webviews = {},
        .scope_id = std::nullopt,
    };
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
        for (auto command : COMMANDS)
            config.grants.allowed["plugin:" + std::string(FAMILY) + "|" + std::string(command)] = { page_grant(url) };
        for (auto command : EVENT_COMMANDS)
            config.grants.allowed["plugin:event|" + std::string(command)] = { page_grant(url) };
        return config;
    };
    options.extra_families = [] {
        std::vector<Brevon::CommandFamily> families;
        families.push_back(Brevon::CommandFamily { .name = std::string(FAMILY),
            .page_script = std::nullopt,
            .handler = handle,
            .setup = {},
            .event_hook = {} });
        return families;
    };
    options.on_event_channel = [](std::shared_ptr<Brevon::EventChannel> channel) { g_channel = std::move(channel); };
    int status = Brevon::run_program(argv[0], std::move(options));
    g_channel.reset();
    return status;
}
