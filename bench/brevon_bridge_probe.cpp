// The measured side of the bridge benchmark: the whole program (Brevon::run_program) with the main window pointed at
// the benchmark page (argv[1], an http://127.0.0.1 address served by bench/run_bridge.py) and one extra family,
// "bench", granted to that page. The page calls it through the program's own bridge; its "report" command prints the
// page's results as one JSON line on standard output and closes every window, so the program leaves through its
// normal exit path with status 0.
//
// The family's commands (the page, bench/bridge_bench.html, names them "plugin:bench|<command>"):
// ping answers null and notes when it arrived (ping_reset forgets, ping_times answers the times, monotonic
// microseconds, and the CPU time used since ping_reset); sink answers null; echo answers the payload as it arrived (raw
// bytes as raw bytes, JSON as JSON text); source_raw answers SIZE raw bytes, source_json a JSON object of SIZE bytes;
// report ends the run.

#include "bench/probe_support.h"
#include "program/program.h"
#include "process_cpu.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace {

constexpr size_t SIZE = 10 * 1024 * 1024;
constexpr std::string_view FAMILY = "bench";
constexpr std::string_view COMMANDS[]
    = { "ping", "ping_reset", "ping_times", "echo", "sink", "source_raw", "source_json", "report", "memory_reset",
          "memory" };

// When each ping arrived (monotonic microseconds). The family's commands run on the main thread.
std::vector<gint64> g_ping_times;
// The memory commands: a 5 ms ticker on the main loop and the longest gap between its ticks.
guint g_ticker = 0;
gint64 g_last_tick = 0;
gint64 g_longest_gap = 0;
std::map<std::string, long long> g_cpu_at_reset;


// "http://127.0.0.1:8123/bridge_bench.html?x" -> "http://127.0.0.1:8123/*"
std::string page_pattern(const std::string& url)
{
    auto scheme_end = url.find("://");
    auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    return (path_start == std::string::npos ? url : url.substr(0, path_start)) + "/*";
}

std::string source_json_text()
{
    std::string text = "{\"text\":\"";
    text.append(SIZE - text.size() - 2, 'x');
    text += "\"}";
    return text;
}

// The UI process's resident size and its peak, in KiB, from /proc/self/status.
std::pair<long, long> resident_kib()
{
    long rss = -1;
    long hwm = -1;
    if (FILE* status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            sscanf(line, "VmRSS: %ld", &rss);
            sscanf(line, "VmHWM: %ld", &hwm);
        }
        fclose(status);
    }
    return { rss, hwm };
}

void handle(std::string_view command, Brevon::BridgeRequest request, Brevon::Responder responder)
{
    auto& payload = request.payload;
    if (command == "ping") {
        g_ping_times.push_back(g_get_monotonic_time());
        return std::move(responder).ok("null");
    }
    if (command == "ping_reset") {
        g_ping_times.clear();
        g_ping_times.reserve(100000);
        g_cpu_at_reset = BridgeBench::process_cpu_us();
        return std::move(responder).ok("null");
    }
    if (command == "ping_times") {
        auto cpu = BridgeBench::cpu_delta_json(g_cpu_at_reset, BridgeBench::process_cpu_us());
        return std::move(responder).ok(
            "{\"times\":" + Brevon::to_json_text(Brevon::Json(g_ping_times)) + ",\"cpu_us\":" + cpu + "}");
    }
    if (command == "sink")
        return std::move(responder).ok("null");
    if (command == "memory_reset") {
        // Writing 5 to clear_refs resets the peak resident size to the current one.
        if (FILE* clear = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", clear);
            fclose(clear);
        }
        if (g_ticker)
            g_source_remove(g_ticker);
        g_last_tick = g_get_monotonic_time();
        g_longest_gap = 0;
        g_ticker = g_timeout_add(5, [](gpointer) -> gboolean {
            auto const now = g_get_monotonic_time();
            g_longest_gap = std::max(g_longest_gap, now - g_last_tick);
            g_last_tick = now;
            return G_SOURCE_CONTINUE;
        }, nullptr);
        return std::move(responder).ok("{\"rss_kib\":" + std::to_string(resident_kib().first) + "}");
    }
    if (command == "memory") {
        if (g_ticker)
            g_source_remove(g_ticker);
        g_ticker = 0;
        auto const [rss, hwm] = resident_kib();
        return std::move(responder).ok("{\"rss_kib\":" + std::to_string(rss) + ",\"hwm_kib\":" + std::to_string(hwm)
            + ",\"max_gap_ms\":" + std::to_string(g_longest_gap / 1000) + "}");
    }
    if (command == "echo") {
        if (payload.is_bytes)
            return std::move(responder).ok_bytes(std::move(payload.bytes));
        return std::move(responder).ok(Brevon::to_json_text(payload.json));
    }
    if (command == "source_raw") {
        std::string bytes(SIZE, '\0');
        for (size_t i = 0; i < SIZE; ++i)
            bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
        return std::move(responder).ok_bytes(std::move(bytes));
    }
    if (command == "source_json")
        return std::move(responder).ok(source_json_text());
    if (command == "report")
        return Brevon::Bench::report_and_close(payload, std::move(responder));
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
        // An http page on 127.0.0.1 is a remote caller: grant it the bench family in the main window only.
        for (auto command : COMMANDS) {
            config.grants.allowed["plugin:" + std::string(FAMILY) + "|" + std::string(command)] = { Brevon::GrantEntry {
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
            .name = std::string(FAMILY),
            .page_script = std::nullopt,
            .handler = handle,
            .setup = {},
            .event_hook = {},
        });
        return families;
    };
    return Brevon::run_program(argv[0], std::move(options));
}
