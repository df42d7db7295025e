/*
 * Gives end-to-end tests what they need to run a real program and look at it from outside. Process
 * forks and execs a program in its own process group, X11Session finds that program's window by
 * pid, HttpServer serves fixed pages to it, and WebDriver starts a driver through Process and
 * controls the browser by JSON over loopback HTTP. Waiting is done by polling against a
 * steady-clock deadline, and a time-out comes back as an empty or failed result, not an exception.
 * The constructors start the processes and threads and the destructors end them, so an object has
 * to outlive the work that depends on it.
 */
#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace Brevon::Test {

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp creates the directory and overwrites the six X's in place, so it needs a writable
    // buffer; pattern holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "brevon-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        abort();
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // With BREVON_E2E_KEEP_FAILED set, a failed test's directory (its programs' and drivers' logs) is kept.
    if (getenv("BREVON_E2E_KEEP_FAILED") && testing::Test::HasFailure()) {
        fprintf(stderr, "kept for the failed test: %s\n", m_path.c_str());
        return;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the test program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// All strings and pointer arrays are built before fork. The child then makes only
// async-signal-safe calls: a thread of the test, such as an HttpServer one, may have held the heap
// lock at the moment of the fork, and an allocation in the child could then hang.
Process::Process(const Launch& launch)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        // Splits at the first '=', so "A=b=c" becomes name "A" with value "b=c"; an entry without
        // '=' is dropped.
        if (equals != std::string_view::npos)
            environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    // Removal comes before the additions, so a name that is in both unset and environment ends up
    // set.
    for (auto const& name : launch.unset)
        environment.erase(name);
    for (auto const& [name, value] : launch.environment)
        environment[name] = value;

    std::vector<std::string> env_strings;
    for (auto const& [name, value] : environment)
        env_strings.push_back(name + "=" + value);
    // Pointers are taken only once env_strings is complete. Growing the vector afterwards could
    // move the strings and leave the pointers dangling; the same holds for args below.
    std::vector<char*> envp;
    for (auto& text : env_strings)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // The program is also argv[0]. execve does not search PATH, so launch.program has to be a
    // path.
    std::vector<std::string> args { launch.program };
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& text : args)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The file is opened before the fork and stays -1 when no path was given or the open failed;
    // the child then uses /dev/null. O_CLOEXEC covers this descriptor only, since the copy dup2
    // makes on descriptor 2 stays open across execve.
    int stderr_fd = -1;
    if (!launch.close_standard_descriptors && !launch.stderr_path.empty())
        stderr_fd = open(launch.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    m_pid = fork();
    if (m_pid == 0) {
        // An ignored signal stays ignored across execve, so a test runner that ignores SIGPIPE
        // would otherwise pass that on to the program.
        signal(SIGPIPE, SIG_DFL);
        // A group of its own, so that the whole tree (a driver's browser, the web engine's processes) can be ended.
        setpgid(0, 0);
        if (launch.close_standard_descriptors) {
            close(0);
            close(1);
            close(2);
        } else {
            // The test runner waits for whoever holds the test's output: children never get it.
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(stderr_fd >= 0 ? stderr_fd : null_fd, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. 127 is the shell's code for a command it cannot find,
        // and wait_for_exit reports it as such. _exit skips the exit handlers and stdio buffers
        // copied from the test, which would otherwise run or be written twice.
        _exit(127);
    }
    if (stderr_fd >= 0)
        close(stderr_fd);
}

Process::~Process()
{
    // After a failed fork m_pid is -1, and negating it below would signal process 1; a 0 would
    // signal the test's own group.
    if (m_pid <= 0)
        return;
    // Whatever the process started is ended with it.
    kill(-m_pid, SIGKILL);
    // A child can be reaped only once. If wait_for_exit has already stored a status, there is
    // nothing left to wait for.
    if (!m_status) {
        int status;
        waitpid(m_pid, &status, 0);
    }
}

// Polls with WNOHANG every 20 ms and keeps the result in m_status, so later calls answer from
// there without another waitpid. The deadline is tested after the check, so even a zero timeout
// looks once.
std::optional<int> Process::wait_for_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit with code 3 gives 3; an end by SIGKILL gives -1.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
}

// A single non-blocking check. It also reaps a child that has ended and stores its status for
// later calls.
bool Process::is_running()
{
    return !wait_for_exit(std::chrono::milliseconds(0));
}

namespace {

Display* display_of(void* display)
{
    return static_cast<Display*>(display);
}

// Reads one 32-bit item of type CARDINAL. A property that is absent, of another type or of another
// format gives nothing.
std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name)
{
    Atom atom = XInternAtom(display, name, False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands out format-32 items as unsigned long whatever its size, so on 64-bit Linux each
    // one takes eight bytes in data.
    if (count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

// The length limit counts 32-bit units, so 1024 means at most 4096 bytes of text and a longer
// value is cut there. An absent property gives an empty string.
std::string utf8_property(Display* display, Window window, const char* name)
{
    Atom atom = XInternAtom(display, name, False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success
        && data) {
        text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

} // namespace

// A failed connection leaves m_display null, which find_window, describe_windows and geometry turn
// into an empty result or a message. The error handler set at the end applies to the whole process
// and replaces Xlib's default, which exits the program; failures then show only in the return
// values of the calls.
X11Session::X11Session()
    : m_display(XOpenDisplay(nullptr))
{
    if (!m_display) {
        // Copied at once, because the calls that build the message may change errno.
        auto error = errno;
        auto const* name = getenv("DISPLAY");
        record_diagnostics(0, std::string("XOpenDisplay(") + (name ? name : "(unset)") + ") failed: " + strerror(error)
            + "\n");
        // The pattern [X]vfb matches "Xvfb" but not grep's own command line, which contains the
        // brackets.
        if (getenv("BREVON_E2E_DIAGNOSTICS"))
            (void)!system(("ls -la /tmp/.X11-unix/ /tmp/.X*-lock >>'" + std::string(getenv("BREVON_E2E_DIAGNOSTICS"))
                + "/x11-sockets.txt' 2>&1; ps -eo pid,ppid,stat,etime,cmd | grep '[X]vfb' >>'"
                + std::string(getenv("BREVON_E2E_DIAGNOSTICS")) + "/x11-sockets.txt'")
                    .c_str());
    }
    // Other tests' windows come and go between our requests: such errors only mean "not that window".
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

X11Session::~X11Session()
{
    if (m_display)
        XCloseDisplay(display_of(m_display));
}

// Looks only at direct children of the root window. That fits a display without a window manager
// that reparents windows into frames, where the program's window would sit one level deeper.
std::optional<unsigned long> X11Session::find_window(pid_t pid)
{
    auto* display = display_of(m_display);
    if (!display)
        return std::nullopt;
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window may have been destroyed since XQueryTree listed it; the call then returns zero
        // and the window is passed over.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        // An empty optional never equals a value, so windows without the property are skipped here
        // too.
        if (cardinal_property(display, children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Looks every 50 ms. On time-out the diagnostics are recorded before returning, while the caller's
// process is still there to be inspected.
std::optional<unsigned long> X11Session::wait_for_window(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = find_window(pid))
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    record_diagnostics(pid, "no window of pid " + std::to_string(pid) + "\n" + describe_windows());
    return std::nullopt;
}

std::string X11Session::describe_windows()
{
    auto* display = display_of(m_display);
    if (!display)
        return "no display connection\n";
    std::ostringstream text;
    text << "display " << DisplayString(display) << "; top-level windows:\n";
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return text.str() + "XQueryTree failed\n";
    for (unsigned i = 0; i < count; ++i) {
        // Zeroed so that a window that vanished is printed as 0x0 with map_state -1. A normal line
        // reads like: 0x400003 map_state 2 pid 1234 1280x800 "Title", where 2 is IsViewable.
        XWindowAttributes attributes {};
        bool has_attributes = XGetWindowAttributes(display, children[i], &attributes);
        auto pid = cardinal_property(display, children[i], "_NET_WM_PID");
        text << "  0x" << std::hex << children[i] << std::dec << " map_state "
             << (has_attributes ? attributes.map_state : -1) << " pid " << (pid ? std::to_string(*pid) : "-") << " "
             << attributes.width << "x" << attributes.height << " \"" << utf8_property(display, children[i], "_NET_WM_NAME")
             << "\"\n";
    }
    if (children)
        XFree(children);
    return text.str();
}

std::optional<WindowGeometry> X11Session::geometry(unsigned long window)
{
    auto* display = display_of(m_display);
    XWindowAttributes attributes;
    if (!display || !XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    WindowGeometry geometry;
    Window child;
    // The x and y in the attributes are relative to the parent window, so the window's corner (0,
    // 0) is translated to root coordinates instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y, &child);
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    geometry.screen_width = DisplayWidth(display, DefaultScreen(display));
    geometry.screen_height = DisplayHeight(display, DefaultScreen(display));
    XSizeHints hints {};
    long supplied = 0;
    // The hints count only if the program set a minimum size; otherwise min_width and min_height
    // keep their -1.
    if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
        geometry.min_width = hints.min_width;
        geometry.min_height = hints.min_height;
    }
    geometry.title = utf8_property(display, window, "_NET_WM_NAME");
    return geometry;
}

void X11Session::request_close(unsigned long window)
{
    auto* display = display_of(m_display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. No reply is awaited, so the XFlush below is what gets the request out of Xlib's
    // buffer.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

HttpServer::HttpServer(std::map<std::string, HttpResponse> routes, int port)
    : m_routes(std::move(routes))
{
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a given port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    int const reuse = 1;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // With port 0 the kernel chooses one at bind, and this reads it back: a request for 0 may end
    // with m_port 41873.
    getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Listening starts before the constructor returns, so a client that connects right away is
    // queued even if the thread has not reached accept4 yet.
    listen(m_listen_fd, 16);
    m_thread = std::jthread([this] { serve(); });
}

HttpServer::~HttpServer()
{
    // The order matters: on Linux shutdown wakes a thread blocked in accept4, which close alone
    // does not. serve then returns, and destroying its connection threads asks each to stop and
    // joins it, so the join below covers them as well.
    shutdown(m_listen_fd, SHUT_RDWR);
    close(m_listen_fd);
    m_thread.join();
}

// The path has to begin with '/', like the keys of the routes, which are compared with the
// request's path as it was sent.
std::string HttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpServer::serve()
{
    // Each connection is answered on a thread of its own: the engine opens connections ahead of need (and keeps idle
    // ones), and one that never sends a request must not hold up the one that does.
    std::vector<std::jthread> connections;
    for (;;) {
        int client = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // std::jthread passes its own stop token as the first argument; that is how a waiting
        // answer learns that the server is ending.
        connections.emplace_back([this, client](std::stop_token stop) { answer(client, stop); });
    }
}

std::string HttpServer::requests_seen()
{
    // The connection threads append to m_seen while a test reads it.
    std::lock_guard lock(m_seen_mutex);
    std::ostringstream text;
    for (auto const& seen : m_seen)
        text << std::chrono::duration_cast<std::chrono::milliseconds>(seen.at - m_started).count() << " ms: "
             << seen.line << "\n";
    return text.str();
}

void HttpServer::answer(int client, std::stop_token stop)
{
    std::string request;
    char buffer[4096];
    // A connection that stays silent is given up after a while, or at once when the server ends.
    for (int waited_ms = 0; request.find("\r\n\r\n") == std::string::npos && waited_ms < 30000 && !stop.stop_requested();) {
        // Waiting in slices of 100 ms lets a stop request be noticed within one slice. Only silent
        // slices are counted, so 300 of them make up the 30 seconds.
        pollfd waiting { client, POLLIN, 0 };
        int ready = poll(&waiting, 1, 100);
        if (ready < 0)
            break;
        if (ready == 0) {
            waited_ms += 100;
            continue;
        }
        auto n = read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, n);
    }
    // The connection closed, failed or stayed silent before the blank line that ends the headers;
    // it is dropped and not listed in requests_seen.
    if (request.find("\r\n\r\n") == std::string::npos) {
        close(client);
        return;
    }
    {
        // The block limits the lock to the append, so a slow client does not hold up the others
        // while its answer is written.
        std::lock_guard lock(m_seen_mutex);
        m_seen.push_back({ std::chrono::steady_clock::now(), request.substr(0, request.find("\r\n")) });
    }
    // "GET /a?x=1 HTTP/1.1" gives method "GET" and target "/a?x=1", and the route looked up is
    // "/a". The method plays no part in the choice.
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    auto path = target.substr(0, target.find('?'));
    std::string answer;
    if (auto route = m_routes.find(path); route != m_routes.end()) {
        answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n";
        for (auto const& header : route->second.headers)
            answer += header + "\r\n";
        answer += "Content-Length: " + std::to_string(route->second.body.size()) + "\r\n\r\n" + route->second.body;
    } else {
        answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    (void)!write(client, answer.data(), answer.size());
    close(client);
}

void record_diagnostics(pid_t pid, const std::string& what)
{
    // Only when asked (.ci/e2e-loop asks): a description of the failure and every thread's stack of the process.
    auto const* directory = getenv("BREVON_E2E_DIAGNOSTICS");
    if (!directory || !*directory)
        return;
    // The test's pid and this counter name the files, as in "4711-2-what.txt", so several test
    // processes can share one directory.
    static int s_count = 0;
    auto base = std::string(directory) + "/" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
    // The temporary stream is closed at the end of the statement, so the description is on disk
    // before the slower commands below begin.
    std::ofstream(base + "-what.txt") << what;
    // X11Session passes 0 when it has no display and thus no process to inspect.
    if (pid <= 0)
        return;
    // Who listens on the inspector port the process was given, and every socket of the process.
    std::istringstream environment(read_file("/proc/" + std::to_string(pid) + "/environ"));
    std::string entry;
    // The entries in /proc/<pid>/environ are separated by NUL bytes, not newlines.
    while (std::getline(environment, entry, '\0')) {
        if (entry.starts_with("WEBKIT_INSPECTOR_SERVER=")) {
            // A value ending in ":5000" gives port "5000"; the \b in the pattern below keeps it
            // from matching 50001.
            auto port = entry.substr(entry.rfind(':') + 1);
            auto listeners = "(echo '" + entry + "'; ss -tanp | grep -E ':" + port + "\\b') >'" + base
                + "-inspector-port.txt' 2>&1";
            (void)!system(listeners.c_str());
        }
    }
    // -batch makes gdb detach and exit after the command, so the process goes on running; -nx
    // skips the user's gdb start-up files.
    auto command = "gdb -batch -nx -p " + std::to_string(pid) + " -ex 'thread apply all bt' >'" + base
        + "-stacks.txt' 2>&1 </dev/null";
    (void)!system(command.c_str());
    for (auto child : child_processes(pid)) {
        auto child_command = "gdb -batch -nx -p " + std::to_string(child) + " -ex 'thread apply all bt' >'" + base
            + "-child-" + std::to_string(child) + "-stacks.txt' 2>&1 </dev/null";
        (void)!system(child_command.c_str());
    }
}

// Reads to the end of the stream without asking for a size, which matters for /proc files because
// they report a size of 0. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The kernel lists children per thread, under the thread that created them, so all of the
// process's tasks are visited. For a process that is gone, the error_code makes the iteration
// empty.
std::vector<pid_t> child_processes(pid_t pid)
{
    std::vector<pid_t> children;
    auto directory = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (auto const& task : std::filesystem::directory_iterator(directory, error)) {
        std::ifstream file(task.path() / "children");
        pid_t child;
        while (file >> child)
            children.push_back(child);
    }
    return children;
}

namespace {

// Binding to port 0 makes the kernel pick a port. The socket is closed before returning so that
// the driver can bind the number it gets on its command line.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// Returns as soon as the driver is forked, without waiting for it to listen; start_session does
// that waiting.
WebDriver::WebDriver(const std::string& program, std::map<std::string, std::string> environment,
    std::vector<std::string> arguments, std::string stderr_path)
    : m_program(program)
    , m_arguments(std::move(arguments))
    , m_port(free_port())
{
    m_driver = std::make_unique<Process>(Launch {
        .program = "/usr/bin/WebKitWebDriver",
        .arguments = { "--port=" + std::to_string(m_port), "--host=127.0.0.1" },
        .environment = std::move(environment),
        .unset = {},
        .close_standard_descriptors = false,
        .stderr_path = std::move(stderr_path),
    });
}

WebDriver::~WebDriver()
{
    // Runs before m_driver is destroyed, so the DELETE still reaches a live driver; the Process
    // destructor then kills the driver's group.
    end_session();
}

// Opens one connection per call and returns the body only. The HTTP status is not examined:
// callers recognise errors from the JSON. Nothing is returned if the connection fails or the
// headers never arrive complete.
std::optional<std::string> WebDriver::request(const char* method, const std::string& path, const std::string& body,
    std::chrono::milliseconds timeout)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    auto text = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(fd, text.data(), text.size());
    std::string answer;
    char buffer[8192];
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed on each round, so the timeout bounds the whole answer and not each single
        // read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting { fd, POLLIN, 0 };
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            break;
        auto n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, n);
        // Stop once the whole body announced by Content-Length is in.
        auto header_end = answer.find("\r\n\r\n");
        if (header_end == std::string::npos)
            continue;
        auto length_at = answer.find("Content-Length: ");
        // A match behind the headers belongs to the body, so the lower-case spelling is tried as
        // well. Both spellings are 16 characters long including the space, hence the 16 below.
        if (length_at == std::string::npos || length_at > header_end)
            length_at = answer.find("content-length: ");
        if (length_at != std::string::npos && length_at < header_end) {
            auto length = std::strtoul(answer.c_str() + length_at + 16, nullptr, 10);
            // With the blank line at offset 100 and a length of 50, the answer is complete at 154
            // bytes.
            if (answer.size() >= header_end + 4 + length)
                break;
        }
    }
    close(fd);
    auto header_end = answer.find("\r\n\r\n");
    if (header_end == std::string::npos)
        return std::nullopt;
    return answer.substr(header_end + 4);
}

bool WebDriver::start_session(std::chrono::milliseconds timeout)
{
    // The nested lists become the object {"capabilities": {"alwaysMatch":
    // {"webkitgtk:browserOptions": {"binary": ..., "args": [...]}}}}.
    nlohmann::json capabilities = { { "capabilities",
        { { "alwaysMatch", { { "webkitgtk:browserOptions", { { "binary", m_program }, { "args", m_arguments } } } } } } } };
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The driver takes a moment to listen.
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto answer = request("POST", "/session", capabilities.dump(), left);
        // Only a missing answer is retried. Once the driver has answered, that answer decides, so
        // a refused session fails at once instead of at the deadline.
        if (!answer) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // With false as the third argument bad JSON gives a discarded value instead of an
        // exception, and is_object is false for that.
        auto reply = nlohmann::json::parse(*answer, nullptr, false);
        if (reply.is_object() && reply["value"].is_object() && reply["value"].contains("sessionId")) {
            m_session = reply["value"]["sessionId"].get<std::string>();
            return true;
        }
        return false;
    }
    return false;
}

bool WebDriver::navigate(const std::string& url)
{
    auto answer = request("POST", "/session/" + m_session + "/url", nlohmann::json { { "url", url } }.dump());
    if (!answer)
        return false;
    auto reply = nlohmann::json::parse(*answer, nullptr, false);
    // Success is a "value" of null, while an error puts an object there. contains has to come
    // first, because operator[] would add a missing key as null and make the reply look like
    // success.
    return reply.is_object() && reply.contains("value") && reply["value"].is_null();
}

testing::AssertionResult WebDriver::wait_for_start_page_to_fail(std::chrono::milliseconds timeout)
{
    // Every element of the failed-load page, in a document that has finished loading: the start load has ended,
    // and the page that stands in for it is no longer loading either.
    constexpr auto const* FAILED_LOAD_PAGE_IS_SHOWN = R"(return document.readyState === 'complete'
        && ['product', 'sentence', 'address', 'retry'].every((id) => document.getElementById(id) !== null))";
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // execute returns JSON text, so the script's boolean arrives as the string "true". A call
        // that failed is an empty optional, which compares unequal and leads to another try.
        if (execute(FAILED_LOAD_PAGE_IS_SHOWN) == "true")
            return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure()
        << "waited " << timeout.count() << " ms for the start load to end in the failed-load page (#product, "
        << "#sentence, #address and #retry in a loaded document); shown [title, address, readyState]: "
        << execute("return [document.title, location.href, document.readyState]").value_or("(no answer)");
}

std::optional<std::string> WebDriver::execute(const std::string& script)
{
    return run_script("sync", script);
}

std::optional<std::string> WebDriver::execute_async(const std::string& script)
{
    return run_script("async", script);
}

std::optional<std::string> WebDriver::run_script(const char* mode, const std::string& script)
{
    // No arguments are passed, so in async mode the callback that the driver appends is
    // arguments[0] and the last one as well.
    auto answer = request("POST", "/session/" + m_session + "/execute/" + mode,
        nlohmann::json { { "script", script }, { "args", nlohmann::json::array() } }.dump());
    if (!answer)
        return std::nullopt;
    auto reply = nlohmann::json::parse(*answer, nullptr, false);
    if (!reply.is_object() || !reply.contains("value"))
        return std::nullopt;
    // The driver reports errors as an object with an "error" key. A script that itself returns
    // such an object therefore also gives nothing.
    if (reply["value"].is_object() && reply["value"].contains("error"))
        return std::nullopt;
    // The result stays JSON: a script returning the string abc gives "abc" with its quotes, and
    // null gives the text null.
    return reply["value"].dump();
}

void WebDriver::end_session()
{
    if (m_session.empty())
        return;
    request("DELETE", "/session/" + m_session, "", std::chrono::seconds(10));
    // Cleared so that the destructor sends no second DELETE after an explicit call.
    m_session.clear();
}

std::string WebDriver::session_get(const std::string& path)
{
    return request("GET", "/session/" + m_session + path, "", std::chrono::seconds(10)).value_or("(no answer)");
}

// Compares each child's /proc exe link with the canonical program path, because that link has its
// symlinks resolved. canonical throws if the program does not exist.
pid_t WebDriver::browser_pid()
{
    // The driver's child that runs the program (the driver may have started others).
    auto const program = std::filesystem::canonical(m_program);
    // 100 tries 50 ms apart give the driver roughly five seconds to start the program.
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (auto child : child_processes(m_driver->pid())) {
            std::error_code error;
            // A child may exit between being listed and being looked at; the error then just rules
            // it out for this round.
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
            if (!error && exe == program)
                return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

} // namespace Brevon::Test
