// The shipped program, driven from outside as a user and a window manager would.

#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto WINDOW_TIMEOUT = 30s;
constexpr auto EXIT_TIMEOUT = 30s;

std::string data_directory_under(const std::string& home)
{
    return home + "/.local/share/" BREVON_APP_IDENTIFIER_FOR_TESTS;
}

class ShippedProgram : public testing::Test {
protected:
    Launch launch_in_home(bool close_standard_descriptors = false)
    {
        return Launch {
            .program = BREVON_PROGRAM,
            .arguments = {},
            .environment = { { "HOME", m_home.path() }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
            .unset = { "XDG_DATA_HOME", "NATIVE_WEBVIEW_AUTOMATION" },
            .close_standard_descriptors = close_standard_descriptors,
            .stderr_path = m_home.path() + "/stderr.txt",
        };
    }

    TemporaryDirectory m_home;
    X11Session m_x11;
};

TEST_F(ShippedProgram, OpensItsCentredWindowAndExitsZeroWhenItIsClosed)
{
    Process program(launch_in_home());
    auto window = m_x11.wait_for_window(program.pid(), WINDOW_TIMEOUT);
    ASSERT_TRUE(window) << "no window appeared; stderr: " << read_file(m_home.path() + "/stderr.txt");
    // Without a window manager the window may be mapped before GTK has moved it: wait for the move to land.
    auto centred = [](const WindowGeometry& g) {
        return g.x == (static_cast<int>(g.screen_width) - 1280) / 2 && g.y == (static_cast<int>(g.screen_height) - 860) / 2;
    };
    auto geometry = m_x11.geometry(*window);
    for (int attempt = 0; attempt < 100 && geometry && !centred(*geometry); ++attempt) {
        std::this_thread::sleep_for(50ms);
        geometry = m_x11.geometry(*window);
    }
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->title, "Brevon AI");
    EXPECT_EQ(geometry->width, 1280u);
    EXPECT_EQ(geometry->height, 860u);
    EXPECT_EQ(geometry->min_width, 420);
    EXPECT_EQ(geometry->min_height, 560);
    // Without a window manager the work area is the whole screen.
    EXPECT_EQ(geometry->x, (static_cast<int>(geometry->screen_width) - 1280) / 2);
    EXPECT_EQ(geometry->y, (static_cast<int>(geometry->screen_height) - 860) / 2);
    // The window may be mapped before the web view (and its data directory) has been made.
    for (int attempt = 0; attempt < 200 && !fs::is_directory(data_directory_under(m_home.path())); ++attempt)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::is_directory(data_directory_under(m_home.path())));

    m_x11.request_close(*window);
    EXPECT_EQ(program.wait_for_exit(EXIT_TIMEOUT), 0);
    EXPECT_EQ(read_file(m_home.path() + "/stderr.txt").find("Failed"), std::string::npos);
}

TEST_F(ShippedProgram, StartsWithClosedStandardDescriptors)
{
    Process program(launch_in_home(true));
    auto window = m_x11.wait_for_window(program.pid(), WINDOW_TIMEOUT);
    ASSERT_TRUE(window);
    m_x11.request_close(*window);
    EXPECT_EQ(program.wait_for_exit(EXIT_TIMEOUT), 0);
}

TEST_F(ShippedProgram, TwoStartsAreIndependentProcesses)
{
    // One start after the other, both on the same browsing data.
    Process first(launch_in_home());
    auto first_window = m_x11.wait_for_window(first.pid(), WINDOW_TIMEOUT);
    Process second(launch_in_home());
    auto second_window = m_x11.wait_for_window(second.pid(), WINDOW_TIMEOUT);
    ASSERT_TRUE(first_window && second_window) << "running: " << first.is_running() << second.is_running()
                                                << "; stderr: " << read_file(m_home.path() + "/stderr.txt");
    EXPECT_NE(*first_window, *second_window);
    m_x11.request_close(*first_window);
    EXPECT_EQ(first.wait_for_exit(EXIT_TIMEOUT), 0);
    EXPECT_TRUE(second.is_running());
    m_x11.request_close(*second_window);
    EXPECT_EQ(second.wait_for_exit(EXIT_TIMEOUT), 0);
}

// The automation session drives the program's own web view against a local server.
class AutomatedProgram : public ShippedProgram {
protected:
    std::map<std::string, std::string> driver_environment()
    {
        return { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } };
    }

    // Where a driver's standard error goes, the program's included (the driver starts it).
    std::string driver_log(const char* name) const { return m_home.path() + "/" + name + ".txt"; }

    // Navigates once and waits until the page with that title is the one shown.
    //
    // The program's own start page is on the hosted origin, whose name does not resolve here: its load stays
    // provisional until the lookup fails. A navigation asked for in that time (from the driver or from the page) can
    // be dropped by the engine: the driver still answers success, but the request never leaves. So the navigation
    // waits until the start load has ended in the program's failed-load page. With `Through::Page` the page itself
    // replaces its document (location.replace), which keeps the history at one entry.
    enum class Through { Driver, Page };
    testing::AssertionResult open_page(
        WebDriver& driver, const std::string& url, const std::string& title, Through through = Through::Driver)
    {
        if (auto start_page_failed = driver.wait_for_start_page_to_fail(); !start_page_failed)
            return start_page_failed;
        auto started = std::chrono::steady_clock::now();
        if (through == Through::Driver && !driver.navigate(url))
            return testing::AssertionFailure() << "the navigation to " << url << " failed";
        if (through == Through::Page) // Its answer may be lost to the navigation it starts.
            driver.execute("location.replace(" + nlohmann::json(url).dump() + ")");
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (driver.execute("return document.title") == "\"" + title + "\"")
                return testing::AssertionSuccess();
            std::this_thread::sleep_for(50ms);
        }
        auto shown = driver.execute("return [document.title, location.href, document.readyState]").value_or("(none)");
        record_diagnostics(driver.browser_pid(),
            "navigated to " + url + ", shown: " + shown + "\nnavigation began "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count())
                + " (steady ms)\nurl: " + driver.session_get("/url") + "\nhandles: " + driver.session_get("/window/handles")
                + "\nserver (ms from its start; its start at steady "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                    m_server_started.time_since_epoch()).count())
                + "):\n" + m_server.requests_seen());
        return testing::AssertionFailure() << "navigated to " << url << " but the page shown is " << shown;
    }

    std::chrono::steady_clock::time_point m_server_started { std::chrono::steady_clock::now() };
    HttpServer m_server { {
        { "/sign-in", { "<!doctype html><title>signed in</title>", { "Set-Cookie: brevon_session=signed-in; Max-Age=86400; Path=/" } } },
        { "/", { "<!doctype html><title>home</title>", {} } },
    } };
};

TEST_F(AutomatedProgram, KeepsACookieAcrossARestart)
{
    {
        WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, driver_log("first-driver"));
        ASSERT_TRUE(driver.start_session(60s));
        ASSERT_TRUE(open_page(driver, m_server.url("/sign-in"), "signed in"));
        EXPECT_EQ(driver.execute("return document.cookie"), "\"brevon_session=signed-in\"");
        // Close the window as a user would, so that the program writes its cookies out and exits by itself.
        auto pid = driver.browser_pid();
        ASSERT_GT(pid, 0);
        auto window = m_x11.wait_for_window(pid, WINDOW_TIMEOUT);
        ASSERT_TRUE(window);
        m_x11.request_close(*window);
        for (auto deadline = std::chrono::steady_clock::now() + EXIT_TIMEOUT;
             fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(50ms);
    }
    auto cookies = read_file(data_directory_under(m_home.path()) + "/cookies");
    EXPECT_NE(cookies.find("brevon_session"), std::string::npos) << cookies;

    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, driver_log("second-driver"));
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    EXPECT_EQ(driver.execute("return document.cookie"), "\"brevon_session=signed-in\"");
}

TEST_F(AutomatedProgram, PageCloseLeavesTheWindowOpen)
{
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, driver_log("driver"));
    ASSERT_TRUE(driver.start_session(60s));
    // The engine lets a page close itself only while its history holds one entry: replace the start page.
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home", Through::Page));
    ASSERT_EQ(driver.execute("return history.length"), "1");
    auto pid = driver.browser_pid();
    auto window = m_x11.wait_for_window(pid, WINDOW_TIMEOUT);
    ASSERT_TRUE(window);
    driver.execute("window.close()");
    // The web view is gone: the session can no longer evaluate anything in it.
    bool web_view_gone = false;
    for (int attempt = 0; attempt < 100 && !web_view_gone; ++attempt) {
        web_view_gone = !driver.execute("return 1");
        if (!web_view_gone)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(web_view_gone);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_EQ(m_x11.find_window(pid), window);
    m_x11.request_close(*window);
}

TEST_F(AutomatedProgram, RefusesFamilyCommandsButFetchesChannelData)
{
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, driver_log("driver"));
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    auto outcome = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
        const internals = window.__NATIVE_INTERNALS__;
        (async () => {
            const open = await settle(internals.invoke('plugin:shell|open', { path: 'https://example.com/' }));
            const fetch = await settle(internals.invoke('plugin:__NATIVE_CHANNEL__|fetch', null,
                { headers: { 'Native-Channel-Id': '4000000' } }));
            const plain = await settle(internals.invoke('version'));
            done(JSON.stringify({ open, fetch, plain }));
        })();
    )");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome,
        R"("{\"open\":{\"error\":\"Command plugin:shell|open not allowed by ACL\"},)"
        R"(\"fetch\":{\"error\":\"data not found\"},\"plain\":{\"error\":\"Command version not allowed by ACL\"}}")");
}

} // namespace
} // namespace Brevon::Test
