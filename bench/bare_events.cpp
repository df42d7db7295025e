// The baseline of the event benchmark: the least a GTK 3 + WebKitGTK 4.1 program needs to deliver events to page
// listeners. It injects the program's own dispatch function (scripts/event_init.js, read at start) at document
// start, loads argv[1] (the benchmark page, served over http://127.0.0.1 by bench/run_events.py) and evaluates the
// same dispatch call the program evaluates, directly, with the listener ids the page registered for itself.
//
// The page posts objects to the script message handler "bench":
// - {cmd: "fire", count}: evaluates `count` dispatch calls for "bench-tick" (payload: their index, ids [1]);
// - {cmd: "emit", payload}: evaluates one dispatch call for "bench-burst" with the payload (ids [2]);
// - {cmd: "rss"}: answers the resident set in KiB through window.__bare_rss(<KiB>);
// - {cmd: "report", payload}: prints the payload (a JSON text) as one line and exits with status 0.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char DATA_DIRECTORY_NAME[] = "bare-events";

struct State {
    GtkWidget* window { nullptr };
    WebKitWebView* web_view { nullptr };
    bool did_report { false };
    bool did_fail { false };
};

std::string make_data_directory()
{
    const char* base = g_getenv("XDG_DATA_HOME");
    if (base && base[0] == '/') {
        g_autofree char* path = g_build_filename(base, DATA_DIRECTORY_NAME, nullptr);
        if (g_mkdir_with_parents(path, 0700) == 0)
            return path;
    }
    g_autoptr(GError) error = nullptr;
    g_autofree char* path = g_dir_make_tmp("bare-events-XXXXXX", &error);
    if (!path) {
        fprintf(stderr, "bare_events: cannot make a data directory: %s\n", error->message);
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

void evaluate(State& state, const std::string& script)
{
    webkit_web_view_evaluate_javascript(
        state.web_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The dispatch call, in the same form as the program's.
std::string dispatch_script(std::string_view event, std::string_view payload, std::string_view ids)
{
    std::string script = "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({"
                         "event: '";
    script += event;
    script += "', payload: ";
    script += payload;
    script += "}, [";
    script += ids;
    script += "]) })()";
    return script;
}

void handle_message(State& state, WebKitJavascriptResult* result)
{
    auto* message = webkit_javascript_result_get_js_value(result);
    g_autoptr(JSCValue) command_value = jsc_value_object_get_property(message, "cmd");
    g_autofree char* command_text = jsc_value_to_string(command_value);
    std::string_view command = command_text ? command_text : "";
    if (command == "fire") {
        g_autoptr(JSCValue) count = jsc_value_object_get_property(message, "count");
        int const total = jsc_value_to_int32(count);
        for (int index = 0; index < total; ++index)
            evaluate(state, dispatch_script("bench-tick", std::to_string(index), "1"));
        return;
    }
    if (command == "emit") {
        g_autoptr(JSCValue) payload = jsc_value_object_get_property(message, "payload");
        g_autofree char* json = jsc_value_to_json(payload, 0);
        evaluate(state, dispatch_script("bench-burst", json ? json : "null", "2"));
        return;
    }
    if (command == "rss") {
        evaluate(state, "window.__bare_rss(" + std::to_string(resident_kib()) + ")");
        return;
    }
    if (command == "report") {
        if (state.did_report)
            return;
        state.did_report = true;
        g_autoptr(JSCValue) payload = jsc_value_object_get_property(message, "payload");
        g_autofree char* text = jsc_value_to_string(payload);
        printf("%s\n", text ? text : "{}");
        fflush(stdout);
        quit(state);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(nullptr, nullptr);

    std::ifstream script_file(BARE_EVENTS_DISPATCH_SCRIPT);
    std::stringstream dispatch_function;
    dispatch_function << script_file.rdbuf();
    if (!script_file || dispatch_function.str().empty()) {
        fprintf(stderr, "bare_events: cannot read %s\n", BARE_EVENTS_DISPATCH_SCRIPT);
        return 1;
    }

    auto data_directory = make_data_directory();
    if (data_directory.empty())
        return 1;

    State state;
    g_autoptr(WebKitWebsiteDataManager) data_manager
        = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
            data_directory.c_str(), "base-cache-directory", data_directory.c_str(), nullptr));
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);

    g_autoptr(WebKitUserContentManager) content_manager = webkit_user_content_manager_new();
    g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(dispatch_function.str().c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, user_script);
    webkit_user_content_manager_register_script_message_handler(content_manager, "bench");
    g_signal_connect_swapped(content_manager, "script-message-received::bench",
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
            fprintf(stderr, "bare_events: load of %s failed: %s\n", uri, error->message);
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
