// The measured side of the process benchmark: the whole program (Brevon::run_program) with the main window pointed at
// the benchmark page (argv[1], served by bench/run_process.py), "plugin:shell|spawn" granted to it with `sh` in its
// scope, and one extra family, "bench":
// - mark prints "mark <phase>" on standard output (the runner samples the program's memory between marks);
// - execute runs the process commands' "execute" (the same code as "plugin:shell|execute", here with `sh` in scope)
//   and prints "execute_built_ms <ms>", the time from the call's arrival to its reply being built;
// - direct_flood evaluates the flood's lines straight into the web view, as the bare program does (a diagnostic);
// - report prints "report <JSON>" and closes every window, so the program leaves through its normal exit path.

#include "bench/probe_support.h"
#include "program/program.h"
#include "shell/process_commands.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr std::string_view FAMILY = "bench";
constexpr std::string_view COMMANDS[] = { "mark", "execute", "report", "direct_flood" };
constexpr char const* SH_ENTRY = R"({"name": "sh", "cmd": "sh", "args": true})";


std::string page_pattern(const std::string& url)
{
    auto scheme_end = url.find("://");
    auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    return (path_start == std::string::npos ? url : url.substr(0, path_start)) + "/*";
}

Brevon::GrantEntry page_grant(const std::string& url, std::optional<uint64_t> scope_id)
{
    return Brevon::GrantEntry { .context = Brevon::GrantEntry::Context::Remote,
        .remote_url_pattern = page_pattern(url),
        .windows = { "main" },
        .webviews = {},
        .scope_id = scope_id };
}

WebKitWebView* find_web_view(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget))
        return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && !found; item = item->next)
        found = find_web_view(GTK_WIDGET(item->data));
    g_list_free(children);
    return found;
}

// A diagnostic beside the measurement: the same lines evaluated straight into this program's web view as the bare
// program does (one script per line posted to the main loop), bypassing the process commands and the page channel.
void direct_flood(unsigned lines)
{
    WebKitWebView* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !view; item = item->next)
        view = find_web_view(GTK_WIDGET(item->data));
    g_list_free(windows);
    if (!view)
        return;
    g_object_ref(view);
    std::thread([view, lines] {
        std::string const line(79, 'x');
        for (unsigned i = 0; i <= lines; ++i) {
            auto* script = new std::string(i == lines ? std::string("window.__bare_end()")
                                                       : "window.__bare_line({ message: {\"event\":\"Stdout\",\"payload\":\""
                                                           + line + "\\n\"}, index: " + std::to_string(i) + " })");
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    auto* pair = static_cast<std::pair<WebKitWebView*, std::string*>*>(data);
                    webkit_web_view_evaluate_javascript(pair->first, pair->second->c_str(),
                        static_cast<gssize>(pair->second->size()), nullptr, nullptr, nullptr, nullptr, nullptr);
                    return G_SOURCE_REMOVE;
                },
                new std::pair<WebKitWebView*, std::string*>(view, script), [](gpointer data) {
                    auto* pair = static_cast<std::pair<WebKitWebView*, std::string*>*>(data);
                    delete pair->second;
                    delete pair;
                });
        }
    }).detach();
}

void handle(const std::shared_ptr<Brevon::ProcessCommands>& processes, std::string_view command,
    Brevon::BridgeRequest request, Brevon::Responder responder)
{
    if (command == "mark") {
        printf("mark %s\n", request.payload.json.value("phase", std::string("?")).c_str());
        fflush(stdout);
        return std::move(responder).ok("null");
    }
    if (command == "execute") {
        request.scopes.allow = { Brevon::Json::parse(SH_ENTRY) };
        auto const arrived = std::chrono::steady_clock::now();
        auto timed = Brevon::Responder(
            [arrived, responder = std::make_shared<Brevon::Responder>(std::move(responder))](Brevon::BridgeReply reply) {
                std::chrono::duration<double, std::milli> const built = std::chrono::steady_clock::now() - arrived;
                printf("execute_built_ms %.3f\n", built.count());
                fflush(stdout);
                std::move(*responder).reply(std::move(reply));
            });
        return processes->handle("execute", std::move(request), std::move(timed));
    }
    if (command == "direct_flood") {
        direct_flood(request.payload.json.value("lines", 0u));
        return std::move(responder).ok("null");
    }
    if (command == "report")
        return Brevon::Bench::report_and_close(request.payload, std::move(responder), "report ");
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
        config.grants.command_scopes[1] = Brevon::ScopeValues { .allow = { Brevon::Json::parse(SH_ENTRY) }, .deny = {} };
        config.grants.allowed["plugin:shell|spawn"] = { page_grant(url, 1) };
        for (auto command : COMMANDS)
            config.grants.allowed["plugin:" + std::string(FAMILY) + "|" + std::string(command)] = { page_grant(url, {}) };
        return config;
    };
    options.extra_families = [] {
        auto processes = std::make_shared<Brevon::ProcessCommands>(Brevon::ProcessEnvironment {
            .event_sink = [](const std::string&, uint32_t) -> Brevon::EventSink {
                return [](std::string) { return Brevon::Delivery::Sent; };
            },
            .application_identifier = {},
            .external_programs = {},
            .executable_path = {},
        });
        std::vector<Brevon::CommandFamily> families;
        families.push_back(Brevon::CommandFamily {
            .name = std::string(FAMILY),
            .page_script = std::nullopt,
            .handler = [processes](std::string_view command, Brevon::BridgeRequest request,
                           Brevon::Responder responder) { handle(processes, command, std::move(request), std::move(responder)); },
            .setup = {},
            .event_hook = {},
        });
        return families;
    };
    return Brevon::run_program(argv[0], std::move(options));
}
