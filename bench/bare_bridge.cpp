// The baseline of the bridge benchmark: the least a GTK 3 + WebKitGTK 4.1 program needs to answer page calls
// through a custom scheme and through a script message handler. It loads argv[1] (the benchmark page, served over
// http://127.0.0.1 by bench/run_bridge.py), answers the page's calls, prints the results the page reports as one
// JSON line on standard output and exits with status 0 (1 when the page could not be loaded).
//
// The two transports, as small as they can honestly be:
// - custom scheme "ipc" (registered as secure, so that an http page may fetch it): the path names the command; the
//   POST body is read once into one buffer, and an echo hands that buffer to the response without another copy.
//   Every answer carries the two CORS headers and "Native-Response: ok".
// - script message handler "ipc": the page posts "<id> <command> <payload JSON>"; the answer is the script
//   window.__bare_reply(<id>, <JSON>), with the payload text spliced in unparsed.
//
// Commands: ping and sink answer null, echo answers the payload, source_raw answers SIZE raw bytes (as a JSON array of
// numbers through the message handler), source_json a JSON object of SIZE bytes; report (message handler) ends the
// run with its payload as the result.

#include "process_cpu.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

constexpr size_t SIZE = 10 * 1024 * 1024;
constexpr size_t FIRST_READ = 64 * 1024;
constexpr char DATA_DIRECTORY_NAME[] = "bare-bridge";
constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view BYTES_TYPE = "application/octet-stream";

struct State {
    GtkWidget* window { nullptr };
    WebKitWebView* web_view { nullptr };
    bool did_report { false };
    bool did_fail { false };
    std::vector<gint64> ping_times; // Monotonic microseconds.
    std::map<std::string, long long> cpu_at_reset;
};

// {"times": [...], "cpu_us": {...}}: the arrival times of the pings and the CPU time used since ping_reset.
std::string ping_times_json(const State& state)
{
    std::string json = "{\"times\":[";
    for (size_t i = 0; i < state.ping_times.size(); ++i) {
        if (i)
            json += ',';
        json += std::to_string(state.ping_times[i]);
    }
    return json + "],\"cpu_us\":" + BridgeBench::cpu_delta_json(state.cpu_at_reset, BridgeBench::process_cpu_us())
        + "}";
}

// Returns true when the command was one of the timing commands; the answer is null except for ping_times.
bool note_timing(State& state, std::string_view command)
{
    if (command == "ping") {
        state.ping_times.push_back(g_get_monotonic_time());
        return true;
    }
    if (command == "ping_reset") {
        state.ping_times.clear();
        state.ping_times.reserve(100000);
        state.cpu_at_reset = BridgeBench::process_cpu_us();
        return true;
    }
    return false;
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
    g_autofree char* path = g_dir_make_tmp("bare-bridge-XXXXXX", &error);
    if (!path) {
        fprintf(stderr, "bare_bridge: cannot make a data directory: %s\n", error->message);
        return {};
    }
    return path;
}

void quit(State& state)
{
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<State*>(data);
            if (self->window)
                gtk_widget_destroy(self->window);
            return G_SOURCE_REMOVE;
        },
        &state);
}

unsigned char source_byte(size_t index)
{
    return static_cast<unsigned char>((index * 131 + 7) & 0xff);
}

std::string source_json_text()
{
    std::string text = "{\"text\":\"";
    text.append(SIZE - text.size() - 2, 'x');
    text += "\"}";
    return text;
}

// The whole body in one buffer. The engine's body stream does not tell its length, so the buffer doubles as it
// fills; the stream reads straight into it, and g_realloc of a large block moves pages rather than bytes.
GBytes* read_body(WebKitURISchemeRequest* request)
{
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return g_bytes_new(nullptr, 0);
    gsize capacity = FIRST_READ;
    gsize used = 0;
    auto* data = static_cast<char*>(g_malloc(capacity));
    while (true) {
        if (used == capacity) {
            capacity *= 2;
            data = static_cast<char*>(g_realloc(data, capacity));
        }
        gssize read = g_input_stream_read(stream, data + used, capacity - used, nullptr, nullptr);
        if (read <= 0)
            break;
        used += static_cast<gsize>(read);
    }
    return g_bytes_new_take(data, used);
}

void finish(WebKitURISchemeRequest* request, GBytes* body, std::string_view content_type)
{
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    std::string type(content_type);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Native-Response");
    soup_message_headers_append(headers, "Native-Response", "ok");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

GBytes* text_bytes(std::string text)
{
    auto* copy = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, copy);
}

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto& state = *static_cast<State*>(user_data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with('/'))
        path.remove_prefix(1);
    note_timing(state, path);
    g_autoptr(GBytes) body = read_body(request);
    if (path == "echo") {
        auto* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
        return finish(request, body, type ? type : BYTES_TYPE);
    }
    if (path == "source_raw") {
        auto* data = static_cast<unsigned char*>(g_malloc(SIZE));
        for (size_t i = 0; i < SIZE; ++i)
            data[i] = source_byte(i);
        g_autoptr(GBytes) bytes = g_bytes_new_take(data, SIZE);
        return finish(request, bytes, BYTES_TYPE);
    }
    if (path == "source_json") {
        g_autoptr(GBytes) bytes = text_bytes(source_json_text());
        return finish(request, bytes, JSON_TYPE);
    }
    if (path == "ping_times") {
        g_autoptr(GBytes) bytes = text_bytes(ping_times_json(state));
        return finish(request, bytes, JSON_TYPE);
    }
    // ping, ping_reset, sink
    g_autoptr(GBytes) bytes = g_bytes_new_static("null", 4);
    finish(request, bytes, JSON_TYPE);
}

void reply_by_script(State& state, std::string_view id, std::string_view json)
{
    std::string script;
    script.reserve(json.size() + id.size() + 32);
    script += "window.__bare_reply(";
    script += id;
    script += ',';
    script += json;
    script += ')';
    webkit_web_view_evaluate_javascript(
        state.web_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void handle_message(State& state, WebKitJavascriptResult* result)
{
    g_autofree char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string_view message = text ? text : "";
    auto id_end = message.find(' ');
    auto command_end = id_end == std::string_view::npos ? id_end : message.find(' ', id_end + 1);
    if (command_end == std::string_view::npos) {
        fprintf(stderr, "bare_bridge: malformed message\n");
        return;
    }
    auto id = message.substr(0, id_end);
    auto command = message.substr(id_end + 1, command_end - id_end - 1);
    auto payload = message.substr(command_end + 1);
    if (note_timing(state, command))
        return reply_by_script(state, id, "null");

    if (command == "report") {
        if (state.did_report)
            return;
        state.did_report = true;
        fwrite(payload.data(), 1, payload.size(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
        return quit(state);
    }
    if (command == "echo")
        return reply_by_script(state, id, payload);
    if (command == "source_raw") {
        std::string array;
        array.reserve(SIZE * 4 + 2);
        array += '[';
        char number[8];
        for (size_t i = 0; i < SIZE; ++i) {
            int length = snprintf(number, sizeof(number), i ? ",%u" : "%u", source_byte(i));
            array.append(number, static_cast<size_t>(length));
        }
        array += ']';
        return reply_by_script(state, id, array);
    }
    if (command == "source_json")
        return reply_by_script(state, id, source_json_text());
    if (command == "ping_times")
        return reply_by_script(state, id, ping_times_json(state));
    reply_by_script(state, id, "null");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(nullptr, nullptr);

    auto data_directory = make_data_directory();
    if (data_directory.empty())
        return 1;

    State state;
    g_autoptr(WebKitWebsiteDataManager) data_manager
        = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
            data_directory.c_str(), "base-cache-directory", data_directory.c_str(), nullptr));
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);
    webkit_web_context_register_uri_scheme(context, "ipc", handle_scheme_request, &state, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "ipc");

    g_autoptr(WebKitUserContentManager) content_manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content_manager, "ipc");
    g_signal_connect_swapped(content_manager, "script-message-received::ipc",
        G_CALLBACK(+[](State* self, WebKitJavascriptResult* result) { handle_message(*self, result); }), &state);

    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(state.window), 1280, 860);
    g_signal_connect_swapped(state.window, "destroy", G_CALLBACK(+[](State* self) {
        self->window = nullptr;
        self->web_view = nullptr;
        gtk_main_quit();
    }),
        &state);

    auto* web_view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_manager, nullptr));
    state.web_view = WEBKIT_WEB_VIEW(web_view);
    gtk_container_add(GTK_CONTAINER(state.window), web_view);
    g_signal_connect_swapped(web_view, "load-failed",
        G_CALLBACK(+[](State* self, WebKitLoadEvent, const char* uri, GError* error) -> gboolean {
            fprintf(stderr, "bare_bridge: load of %s failed: %s\n", uri, error->message);
            self->did_fail = true;
            quit(*self);
            return FALSE;
        }),
        &state);

    webkit_web_view_load_uri(state.web_view, argv[1]);
    gtk_widget_show_all(state.window);
    gtk_main();
    return state.did_report && !state.did_fail ? 0 : 1;
}
