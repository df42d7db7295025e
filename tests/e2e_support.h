#pragma once

// Helpers for driving the real programs from outside: launching them, finding their X11 windows, a small HTTP
// server on 127.0.0.1 and a WebDriver client.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

namespace Brevon::Test {

// A temporary directory, removed with its contents at destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment; // Added to (or replacing) the test's own.
    std::vector<std::string> unset;                  // Removed from the environment.
    bool close_standard_descriptors { false };
    std::string stderr_path;                          // Where standard error goes, when not closed.
};

// A child process; killed at destruction if still running.
class Process {
public:
    explicit Process(const Launch&);
    ~Process();
    pid_t pid() const { return m_pid; }
    // The exit status once the process has ended, waiting at most the timeout; -1 for a signal, nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool is_running();

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

struct WindowGeometry {
    int x { 0 }, y { 0 };
    unsigned width { 0 }, height { 0 };
    int min_width { -1 }, min_height { -1 };
    unsigned screen_width { 0 }, screen_height { 0 };
    std::string title;
};

// The X11 display of the test; finds top-level windows by the process that owns them.
class X11Session {
public:
    X11Session();
    ~X11Session();
    // The first mapped top-level window of that process, waiting at most the timeout.
    std::optional<unsigned long> wait_for_window(pid_t, std::chrono::milliseconds timeout);
    std::optional<unsigned long> find_window(pid_t);
    // Every top-level window: id, map state, owner's pid, size and title (for failure reports).
    std::string describe_windows();
    std::optional<WindowGeometry> geometry(unsigned long window);
    // Asks the window to close, as a window manager's close button does.
    void request_close(unsigned long window);

private:
    void* m_display { nullptr };
};

struct HttpResponse {
    std::string body;
    std::vector<std::string> headers; // "Name: value"
};

// One request as the server saw it: when (steady clock), the request line, and whether it was answered.
struct SeenRequest {
    std::chrono::steady_clock::time_point at;
    std::string line;
};

// A small HTTP/1.0 server on 127.0.0.1 with one fixed answer per path, on its own thread; each connection is answered
// on a thread of its own. On a free port, or on the port given.
class HttpServer {
public:
    explicit HttpServer(std::map<std::string, HttpResponse> routes, int port = 0);
    ~HttpServer();
    int port() const { return m_port; }
    std::string url(const std::string& path) const;
    // Every request line so far, with its time relative to the server's start (for failure reports).
    std::string requests_seen();

private:
    void serve();
    void answer(int client, std::stop_token);
    std::map<std::string, HttpResponse> m_routes;
    std::chrono::steady_clock::time_point m_started { std::chrono::steady_clock::now() };
    std::mutex m_seen_mutex;
    std::vector<SeenRequest> m_seen;
    int m_listen_fd { -1 };
    int m_port { 0 };
    std::jthread m_thread;
};

// With BREVON_E2E_DIAGNOSTICS naming a directory, writes the description there with the stacks of the process's
// threads and of its children's (through gdb); does nothing otherwise.
void record_diagnostics(pid_t, const std::string& what);

// The whole content of a file, or empty.
std::string read_file(const std::string& path);

// The children of a process (as listed by /proc).
std::vector<pid_t> child_processes(pid_t);

// A WebDriver session against WebKitWebDriver; every call blocks.
class WebDriver {
public:
    // The program's standard error goes to the file, when given.
    WebDriver(const std::string& program, std::map<std::string, std::string> environment,
        std::vector<std::string> arguments = {}, std::string stderr_path = "/dev/null");
    ~WebDriver();
    bool start_session(std::chrono::milliseconds timeout);
    // The driver's navigation command; true when the driver answered success. The engine can drop a navigation
    // made while the program's own start page is still loading (the answer is success all the same): a test of the
    // shipped program first waits for that load to end (wait_for_start_page_to_fail), then navigates once.
    bool navigate(const std::string& url);
    // Waits until the shipped program's start load has ended in its failed-load page (the hosted origin cannot be
    // reached here), fully loaded. Fails, saying what it waited for and what is shown, when it does not by then.
    testing::AssertionResult wait_for_start_page_to_fail(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The JSON text of the script's value, or nothing on error.
    std::optional<std::string> execute(const std::string& script);
    // The same for a script that finishes by calling its last argument (arguments[arguments.length - 1]).
    std::optional<std::string> execute_async(const std::string& script);
    void end_session();
    pid_t browser_pid();
    // The raw JSON answer to a GET of a path inside the session ("/url", "/window/handles").
    std::string session_get(const std::string& path);

private:
    std::optional<std::string> run_script(const char* mode, const std::string& script);
    std::optional<std::string> request(const char* method, const std::string& path, const std::string& body,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string m_program;
    std::vector<std::string> m_arguments;
    int m_port { 0 };
    std::unique_ptr<Process> m_driver;
    std::string m_session;
};

} // namespace Brevon::Test
