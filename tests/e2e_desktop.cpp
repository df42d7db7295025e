// The program as the desktop sees it: its window matched to its launcher on X11 and on Wayland, and the page it
// shows when the hosted app cannot be reached.

#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the real program and the development host as child processes and judges them from
// outside, through Xlib, the Wayland protocol log on stderr and scripts run over WebDriver. The
// DesktopIdentity tests launch the program under one display system at a time and compare the
// identity it announces with the desktop entry's file name. The FailedLoad tests share a fixture
// in which start() must come before wait_for_failure_page(), since the latter polls the session
// that the former opens. Small socket helpers supply the failing addresses: a port with no
// listener, a server that talks nonsense and one that stays silent.
constexpr auto WINDOW_TIMEOUT = 30s;

// The value of a key in the desktop entry's main group.
std::optional<std::string> desktop_entry_value(const std::string& key)
{
    // The file is read from the top and the first matching line wins, so the same key in a later
    // group is not reached once the main group has it.
    std::istringstream lines(read_file(BREVON_DESKTOP_ENTRY_FOR_TESTS));
    for (std::string line; std::getline(lines, line);) {
        // The "=" is part of the match, so a longer key that merely begins with the same letters
        // does not count. For "Icon" the prefix is 5 characters long and the value starts at
        // offset 5.
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::map<std::string, std::string> program_environment(const std::string& home)
{
    // A throwaway HOME keeps the run away from the real user's files, and the second variable
    // turns off WebKitGTK's DMA-BUF renderer.
    return { { "HOME", home }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } };
}

TEST(DesktopIdentity, TheX11WindowClassIsTheDesktopEntryName)
{
    // stem() drops only the last extension, so a reverse-domain name keeps its inner dots:
    // "a.b.c.desktop" becomes "a.b.c".
    auto const entry_name = fs::path(BREVON_DESKTOP_ENTRY_FOR_TESTS).stem().string();
    EXPECT_EQ(entry_name, BREVON_APP_IDENTIFIER_FOR_TESTS);
    // A missing key comes back as an empty optional, which compares unequal and fails the check
    // without ending the test.
    EXPECT_EQ(desktop_entry_value("StartupWMClass"), entry_name);
    EXPECT_EQ(desktop_entry_value("Icon"), entry_name);

    // Locals are destroyed in reverse order, so the program goes before the X11 session and the
    // home folder it uses.
    TemporaryDirectory home;
    X11Session x11;
    // Without WAYLAND_DISPLAY the program is steered to X11 even when the tests run inside a
    // Wayland session.
    Process program(Launch { .program = BREVON_PROGRAM,
        .arguments = {},
        .environment = program_environment(home.path()),
        .unset = { "XDG_DATA_HOME", "NATIVE_WEBVIEW_AUTOMATION", "WAYLAND_DISPLAY" },
        .stderr_path = home.path() + "/stderr.txt" });
    auto window = x11.wait_for_window(program.pid(), WINDOW_TIMEOUT);
    ASSERT_TRUE(window) << read_file(home.path() + "/stderr.txt");

    auto* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XClassHint hint {};
    // Xlib allocates both strings of the hint. They are copied into std::string first and then
    // released with XFree, and a null one is read as empty.
    ASSERT_TRUE(XGetClassHint(display, *window, &hint));
    std::string const name = hint.res_name ? hint.res_name : "";
    std::string const window_class = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    XCloseDisplay(display);
    EXPECT_EQ(name, entry_name);
    EXPECT_EQ(window_class, entry_name);

    // Exit code 0 shows that closing the window ends the program in the normal way, not just that
    // the window disappears.
    x11.request_close(*window);
    EXPECT_EQ(program.wait_for_exit(30s), 0);
}

// A program found on PATH, or its bare name.
std::string program_on_path(const std::string& name)
{
    char const* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin alone.
    std::istringstream folders(path ? path : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        auto const candidate = fs::path(folder) / name;
        // An empty PATH element, as in "/a::/b", is skipped, so the current folder is not searched
        // by accident.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

// A headless Wayland compositor of the test's own, on a private runtime directory.
class HeadlessWeston {
public:
    HeadlessWeston()
        : m_socket("brevon-test-" + std::to_string(getpid()))
    {
        // The XDG rules want the runtime directory open to its owner alone, so the mode is set to
        // 0700 before the compositor starts in it.
        fs::permissions(m_runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
        // With both display variables removed, weston cannot attach to the session the tests run
        // in. An idle time of 0 turns off its idle timeout.
        m_weston = std::make_unique<Process>(Launch {
            .program = program_on_path("weston"),
            .arguments = { "--backend=headless-backend.so", "--socket=" + m_socket, "--idle-time=0" },
            .environment = { { "XDG_RUNTIME_DIR", m_runtime.path() } },
            .unset = { "WAYLAND_DISPLAY", "DISPLAY" },
            .stderr_path = m_runtime.path() + "/weston.log",
        });
        // Waits up to 200 x 50 ms, about 10 seconds, for the socket to appear. The constructor
        // reports no failure itself, so a test has to ask is_ready() before it starts a client.
        for (int attempt = 0; attempt < 200 && !fs::exists(m_runtime.path() + "/" + m_socket); ++attempt)
            std::this_thread::sleep_for(50ms);
    }
    bool is_ready() const { return fs::exists(m_runtime.path() + "/" + m_socket); }
    std::map<std::string, std::string> client_environment() const
    {
        return { { "XDG_RUNTIME_DIR", m_runtime.path() }, { "WAYLAND_DISPLAY", m_socket }, { "GDK_BACKEND", "wayland" } };
    }
    std::string log() const { return read_file(m_runtime.path() + "/weston.log"); }

private:
    // The directory is declared first and the process last, so the process object is destroyed
    // while its socket and log folder still exist.
    TemporaryDirectory m_runtime;
    std::string m_socket;
    std::unique_ptr<Process> m_weston;
};

// The last values the program sent for each of the xdg_toplevel requests it makes, as WAYLAND_DEBUG logs them.
struct ToplevelRequests {
    // An empty string or an empty optional means that the request has not been logged yet.
    std::string app_id, title;
    std::optional<std::pair<int, int>> min_size;
    std::optional<std::array<int, 4>> window_geometry;
};

ToplevelRequests read_toplevel_requests(const std::string& log)
{
    ToplevelRequests requests;
    // The patterns are static because the log is parsed again on each poll, and building a
    // std::regex is costly. The "->" restricts the match to requests sent by the client, leaving
    // out events that come from the compositor.
    static std::regex const app_id(R"re(-> xdg_toplevel@\d+\.set_app_id\("([^"]*)"\))re");
    static std::regex const title(R"re(-> xdg_toplevel@\d+\.set_title\("([^"]*)"\))re");
    static std::regex const min_size(R"re(-> xdg_toplevel@\d+\.set_min_size\((\d+), (\d+)\))re");
    // The geometry is set on the xdg_surface, not on the toplevel. Only digits are accepted, so a
    // line with a negative offset is passed over.
    static std::regex const geometry(R"re(-> xdg_surface@\d+\.set_window_geometry\((\d+), (\d+), (\d+), (\d+)\))re");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, app_id))
            requests.app_id = match[1];
        else if (std::regex_search(line, match, title))
            requests.title = match[1];
        else if (std::regex_search(line, match, min_size))
            requests.min_size = std::pair { std::stoi(match[1]), std::stoi(match[2]) };
        else if (std::regex_search(line, match, geometry))
            requests.window_geometry
                = std::array { std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]) };
    }
    return requests;
}

TEST(DesktopIdentity, TheWaylandAppIdIsTheDesktopEntryNameAndTheMinimumHolds)
{
    HeadlessWeston weston;
    ASSERT_TRUE(weston.is_ready()) << weston.log();
    TemporaryDirectory home;
    auto environment = program_environment(home.path());
    // merge() keeps the entries already present. The two maps share no key, so the result is their
    // union.
    environment.merge(weston.client_environment());
    // This makes libwayland write the client's protocol traffic to stderr, which is why the
    // program's stderr file is the log that gets parsed.
    environment["WAYLAND_DEBUG"] = "client";
    auto const log_path = home.path() + "/wayland.log";
    Process program(Launch { .program = BREVON_PROGRAM,
        .arguments = {},
        .environment = environment,
        .unset = { "XDG_DATA_HOME", "NATIVE_WEBVIEW_AUTOMATION", "DISPLAY" },
        .stderr_path = log_path });

    // The size limits follow the first allocation, which follows the first configure from the compositor.
    ToplevelRequests requests;
    // Rereads the whole log and leaves the latest values in requests, so the checks after the loop
    // judge the last reading even if the wait ran out.
    auto const settled = [&] {
        requests = read_toplevel_requests(read_file(log_path));
        return requests.min_size == std::pair { 420, 560 } && requests.window_geometry
            && requests.app_id == BREVON_APP_IDENTIFIER_FOR_TESTS;
    };
    // Waits about 30 seconds (600 x 50 ms) at most, and stops early if the program has ended and
    // no more lines can come.
    for (int attempt = 0; attempt < 600 && !settled() && program.is_running(); ++attempt)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests.app_id, BREVON_APP_IDENTIFIER_FOR_TESTS);
    EXPECT_EQ(fs::path(BREVON_DESKTOP_ENTRY_FOR_TESTS).stem().string(), requests.app_id);
    EXPECT_EQ(requests.title, "Brevon AI");
    // The window itself (header bar included; the shadow outside) may not be made smaller than 420 x 560.
    ASSERT_TRUE(requests.min_size);
    EXPECT_EQ(*requests.min_size, (std::pair { 420, 560 }));
    ASSERT_TRUE(requests.window_geometry);
    // Client-side decorations: the window sits inside its shadow, at its configured size.
    auto const [x, y, width, height] = *requests.window_geometry;
    EXPECT_GT(x, 0);
    EXPECT_GT(y, 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 860);
    EXPECT_TRUE(program.is_running());
}

// A TCP socket on a port of 127.0.0.1 that the kernel picks, bound without address reuse, so that no other socket
// can take the port while it is open. Connections to it are refused until it listens.
struct LoopbackSocket {
    int fd { -1 };
    int port { 0 };
};

LoopbackSocket bind_loopback_socket()
{
    LoopbackSocket bound { .fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(bound.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound.port = ntohs(address.sin_port);
    return bound;
}

// A port that refuses connections, held until it is released (a port found free and given up at once could be taken
// by a test running beside this one).
class RefusingPort {
public:
    RefusingPort() = default;
    ~RefusingPort() { release(); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_socket.port; }
    void release()
    {
        if (m_socket.fd >= 0)
            close(std::exchange(m_socket.fd, -1));
    }

private:
    LoopbackSocket m_socket { bind_loopback_socket() };
};

// Channels run from 0 to 255, as CSS reports them. contrast() does the scaling.
struct Rgb {
    double red, green, blue;
};

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as the engine reports a computed colour.
std::optional<Rgb> parse_css_color(const std::string& text)
{
    // Group 4 is the optional alpha part with its comma and group 5 the number in it. "rgb(255,
    // 255, 255)" gives {255, 255, 255}, while "rgba(0, 0, 0, 0.5)" is turned down below. A missing
    // alpha counts as opaque.
    static std::regex const pattern(R"(rgba?\((\d+), (\d+), (\d+)(, ([\d.]+))?\))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    if (match[5].matched && std::stod(match[5]) < 1)
        return std::nullopt; // A see-through colour has no contrast of its own.
    return Rgb { std::stod(match[1]), std::stod(match[2]), std::stod(match[3]) };
}

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal colours
// to 21 for white on black: (1 + 0.05) / (0 + 0.05).
double contrast(Rgb a, Rgb b)
{
    auto const luminance = [](Rgb c) {
        // Undoes the sRGB transfer curve, since luminance must be summed in linear light. A
        // channel of 128 becomes about 0.216, not 0.5.
        auto const linear = [](double v) {
            v /= 255;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    };
    double const la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The development host on an address of our choosing, driven through WebDriver.
class FailedLoad : public testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
    void start(const std::string& url)
    {
        m_driver = std::make_unique<WebDriver>(BREVON_DEVHOST,
            std::map<std::string, std::string> { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
                { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
            std::vector<std::string> { "--url", url }, m_home.path() + "/stderr.txt");
        ASSERT_TRUE(m_driver->start_session(60s));
    }

    // Waits for the failed-load page; its texts by element id.
    std::optional<nlohmann::json> wait_for_failure_page(int attempts = 400)
    {
        // The default of 400 rounds with 50 ms pauses gives about 20 seconds. The silent-server
        // test asks for 1200, about 60 seconds, to outlast the program's own wait.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            auto const result = m_driver->execute(R"(
                const retry = document.getElementById("retry");
                if (!retry) return null;
                const text = id => document.getElementById(id).textContent;
                const style = element => getComputedStyle(element);
                return { product: text("product"), sentence: text("sentence"), address: text("address"),
                    href: location.href, title: document.title,
                    body: { color: style(document.body).color, background: style(document.body).backgroundColor },
                    quiet: style(document.getElementById("address")).color,
                    button: { color: style(retry).color, background: style(retry).backgroundColor } };)");
            // The script returns null until the retry button exists. No result at all, as may
            // happen while a page is being replaced, is also just a reason to try again.
            if (result && *result != "null")
                return nlohmann::json::parse(*result);
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Declared before the driver, so the driver is destroyed first, while its home folder is still
    // there.
    TemporaryDirectory m_home;
    std::unique_ptr<WebDriver> m_driver;
};

TEST_F(FailedLoad, AnAddressThatCannotResolveShowsAReadablePage)
{
    // The .invalid top-level domain is reserved and never resolves, so the failure does not depend
    // on the network the tests run in.
    std::string const address = "http://brevon-e2e-test.invalid/login";
    start(address);
    auto const page = wait_for_failure_page();
    ASSERT_TRUE(page) << read_file(m_home.path() + "/stderr.txt");
    EXPECT_EQ((*page)["product"], "Brevon AI");
    EXPECT_EQ((*page)["title"], "Brevon AI");
    EXPECT_EQ((*page)["sentence"],
        "The address brevon-e2e-test.invalid could not be found. Check that this computer is online.");
    EXPECT_EQ((*page)["address"], address);
    // The web view still reports the address that failed.
    EXPECT_EQ((*page)["href"], address);

    auto const text = parse_css_color((*page)["body"]["color"]);
    auto const background = parse_css_color((*page)["body"]["background"]);
    auto const quiet = parse_css_color((*page)["quiet"]);
    auto const button_text = parse_css_color((*page)["button"]["color"]);
    auto const button = parse_css_color((*page)["button"]["background"]);
    // An unparsed or see-through colour stops the test here, before the optionals are
    // dereferenced.
    ASSERT_TRUE(text && background && quiet && button_text && button) << page->dump();
    // 7.0 is the WCAG AAA threshold for normal text, and 4.5 below is the AA one.
    EXPECT_GE(contrast(*text, *background), 7.0) << page->dump();
    EXPECT_GE(contrast(*quiet, *background), 4.5) << page->dump();
    EXPECT_GE(contrast(*button_text, *button), 4.5) << page->dump();
    // Not the navy of the window behind it with black text on top.
    EXPECT_GT(contrast(*background, Rgb { 0, 0, 0 }), 1.5) << page->dump();
}

TEST_F(FailedLoad, RetryReachesAServerThatCameUpAfterTheFailure)
{
    RefusingPort refusing;
    int const port = refusing.port();
    std::string const address = "http://127.0.0.1:" + std::to_string(port) + "/";
    start(address);
    auto const page = wait_for_failure_page();
    ASSERT_TRUE(page) << read_file(m_home.path() + "/stderr.txt");
    EXPECT_EQ((*page)["sentence"], "127.0.0.1 refused the connection.");
    EXPECT_EQ((*page)["href"], address);

    refusing.release();
    HttpServer server({ { "/", { "<!doctype html><title>came up</title>", {} } } }, port);
    ASSERT_EQ(server.port(), port);
    ASSERT_TRUE(m_driver->execute("document.getElementById('retry').click(); return true"));
    bool arrived = false;
    for (int attempt = 0; attempt < 400 && !arrived; ++attempt) {
        arrived = m_driver->execute("return document.title") == "\"came up\"";
        if (!arrived)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(m_driver->execute("return location.href"), "\"" + address + "\"");
}

// A server on 127.0.0.1 that answers every connection with the same bytes and closes it: not HTTP at all.
class GarbageServer {
public:
    explicit GarbageServer(std::string answer)
        : m_answer(std::move(answer))
    {
        auto const bound = bind_loopback_socket();
        m_fd = bound.fd;
        m_port = bound.port;
        listen(m_fd, 16);
        m_thread = std::jthread([this] {
            for (;;) {
                int const client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                char request[4096];
                (void)!recv(client, request, sizeof request, 0);
                (void)!send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }
    ~GarbageServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
    }
    int port() const { return m_port; }

private:
    std::string m_answer;
    int m_fd { -1 };
    int m_port { 0 };
    // Declared last, so its destructor joins the thread before m_answer, which the thread reads,
    // is destroyed.
    std::jthread m_thread;
};

TEST_F(FailedLoad, AnAnswerThatIsNotHttpOrATlsHandshakeWithAPlainServerShowsThePage)
{
    GarbageServer garbage("\x01\x02garbage\r\n\r\n\xff\xfe");
    // A plain HTTP server that answers whatever arrives first, the TLS client's greeting included.
    GarbageServer plain("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!doctype html><title>plain</title>");
    struct Case {
        std::string address;
        std::string sentence;
    };
    // The first case is a reply that breaks HTTP itself. In the second the server's text arrives
    // where the client expects a TLS handshake, so the connection fails before any HTTP is
    // exchanged.
    Case const cases[] = {
        { "http://127.0.0.1:" + std::to_string(garbage.port()) + "/", "127.0.0.1 sent an answer that could not be read." },
        { "https://127.0.0.1:" + std::to_string(plain.port()) + "/", "A secure connection to 127.0.0.1 could not be made." },
    };
    // Each a start address of its own: the page stands in only for the start address's origin.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        // The first round has no driver yet. Later rounds end the old session before start()
        // launches a new host.
        if (m_driver) {
            m_driver->end_session();
            m_driver.reset();
        }
        start(c.address);
        auto const page = wait_for_failure_page();
        ASSERT_TRUE(page);
        EXPECT_EQ((*page)["address"], c.address);
        EXPECT_EQ((*page)["sentence"], c.sentence) << page->dump();
        EXPECT_EQ((*page)["href"], c.address);
    }
}

TEST_F(FailedLoad, AServerThatNeverAnswersGetsThePageInsteadOfABlankWindow)
{
    // Connections are taken by the kernel and then left alone: the request is never answered.
    auto const [fd, port] = bind_loopback_socket();
    ASSERT_EQ(listen(fd, 16), 0);
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/login";
    start(url);
    // The program waits 30 seconds for an answer.
    auto const page = wait_for_failure_page(1200);
    close(fd);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["sentence"], "127.0.0.1 took too long to answer.");
    EXPECT_EQ((*page)["address"], url);
    EXPECT_EQ((*page)["href"], url);
}

} // namespace
} // namespace Brevon::Test
