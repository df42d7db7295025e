// The baseline of the process benchmark: the least a GTK 3 + WebKitGTK 4.1 program needs to stream a child's lines to
// a page. It loads argv[1] (bench/process_bench.html?bare, served by bench/run_process.py). The page posts through
// the script message handler "bench": "start <shell command>" starts `sh -c <command>`, whose standard output a
// thread reads in 8192-byte reads and cuts at line feeds; each line is evaluated in the page as
// window.__bare_line(<JSON string>), and the end of output as window.__bare_end(). "mark <phase>" prints that line
// on standard output; "report <JSON>" prints it and quits (exit status 0).

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

WebKitWebView* g_view = nullptr;

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out + "\"";
}

void evaluate_on_main(std::string script)
{
    auto* copy = new std::string(std::move(script));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* text = static_cast<std::string*>(data);
            webkit_web_view_evaluate_javascript(g_view, text->c_str(), static_cast<gssize>(text->size()), nullptr,
                nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        copy, [](gpointer data) { delete static_cast<std::string*>(data); });
}

void start_child(const std::string& command)
{
    const char* argv[] = { "sh", "-c", command.c_str(), nullptr };
    GPid pid;
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            &pid, nullptr, &out, nullptr, &error)) {
        fprintf(stderr, "spawn failed: %s\n", error->message);
        exit(2);
    }
    std::thread([out, pid] {
        char buffer[8192];
        std::string pending;
        unsigned index = 0;
        while (true) {
            auto count = read(out, buffer, sizeof buffer);
            if (count <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(count));
            size_t start = 0;
            for (auto end = pending.find('\n', start); end != std::string::npos; end = pending.find('\n', start)) {
                // The same page work as the program's: one script per line carrying the event object and its index.
                evaluate_on_main("window.__bare_line({ message: {\"event\":\"Stdout\",\"payload\":"
                    + json_string(std::string_view(pending).substr(start, end + 1 - start))
                    + "}, index: " + std::to_string(index++) + " })");
                start = end + 1;
            }
            pending.erase(0, start);
        }
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        evaluate_on_main("window.__bare_end()");
    }).detach();
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    if (message.starts_with("start ")) {
        start_child(message.substr(6));
    } else if (message.starts_with("mark ")) {
        printf("%s\n", message.c_str());
        fflush(stdout);
    } else if (message.starts_with("report ")) {
        printf("%s\n", message.c_str());
        fflush(stdout);
        gtk_main_quit();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "bench");
    g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
