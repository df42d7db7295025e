// Events between the desktop side and the page: window events reaching page listeners, a page keeping its window
// open on a close request, and pages emitting to each other's listeners.

#include "tests/e2e_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;

// Exercises events in both directions between the host's window and a page, with X11 acting as the
// user. The fixture starts the host, installs recording helpers in the loaded page and finds the
// window that belongs to its process. Scripts passed to run_async() register a listener, wait
// until it is registered, and only then does the test cause the event and read what was recorded
// under the listener's tag. The long test ends by destroying the window, so its steps depend on
// their order. The last test uses the shipped program and expects listening to be refused.
constexpr auto WINDOW_TIMEOUT = 30s;

// Page helpers, installed once per page: listeners that record what they receive by tag, and a listener object that
// records each time a dispatch call looks up an event by name (the page may define it before its first listener).
constexpr char const* PAGE_HELPERS = R"(
    const internals = window.__NATIVE_INTERNALS__;
    const raw = Object.create(null);
    window.lookups = [];
    window.__internal_unstable_listeners_object_id__ = new Proxy(raw, {
        get(target, key, receiver) { window.lookups.push(String(key)); return Reflect.get(target, key, receiver); },
    });
    // The dispatch function hands every listener of one event the same object, setting its id before each call:
    // keep a copy.
    window.seen = {};
    window.registered = (event, id) => raw[event] !== undefined && raw[event][id] !== undefined;
    window.listen = (event, target, tag) => internals.invoke('plugin:event|listen', { event, target,
        handler: internals.transformCallback((data) => { (window.seen[tag] ||= []).push({ ...data }); }) });
    window.waitFor = (condition) => new Promise((resolve) => {
        const poll = () => (condition() ? resolve() : setTimeout(poll, 10));
        poll();
    });
    return true;
)";

// Wraps body in an async function, so it may use await and must return a value that JSON can
// express. The value travels as a JSON string inside the WebDriver result, hence the two parses. A
// thrown error or a missing answer becomes an object with a "failed" key, so callers see a
// readable mismatch.
nlohmann::json run_async(WebDriver& driver, const std::string& body)
{
    auto outcome = driver.execute_async("const done = arguments[arguments.length - 1];"
                                        "const internals = window.__NATIVE_INTERNALS__;"
                                        "(async () => { "
        + body
        + " })().then((value) => done(JSON.stringify(value)),"
          " (error) => done(JSON.stringify({ failed: String(error) })));");
    if (!outcome)
        return nlohmann::json { { "failed", "no answer from the page" } };
    return nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
}

class EventsThroughDevelopmentHost : public testing::Test {
protected:
    void SetUp() override
    {
        // The stream is closed at the end of the statement, before the host is given the path. The
        // permissions cover the event commands and destroying the window, which the last step of
        // the long test needs.
        std::ofstream(m_capabilities) << R"([{"identifier": "e2e-events", "windows": ["main"], "local": false,
            "remote": {"urls": ["http://127.0.0.1:*/*"]}, "permissions": ["core:event:default", "core:window:allow-destroy"]}])";
        m_driver = std::make_unique<WebDriver>(BREVON_DEVHOST,
            std::map<std::string, std::string> { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
                { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
            std::vector<std::string> { "--url", m_server.url("/"), "--capabilities", m_capabilities }, m_stderr);
        ASSERT_TRUE(m_driver->start_session(60s));
        for (int attempt = 0; attempt < 200 && m_driver->execute("return document.title") != "\"events\""; ++attempt)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(m_driver->execute("return document.title"), "\"events\"");
        // The helpers live on the window object of this document, so they go in after the right
        // page has loaded and would be lost on a navigation. "true" is the script's closing return
        // value.
        ASSERT_EQ(m_driver->execute(PAGE_HELPERS), "true");
        // The process id is what ties the WebDriver session to an X11 window. Both are kept,
        // because later steps address the window directly and look it up again by process.
        m_pid = m_driver->browser_pid();
        ASSERT_GT(m_pid, 0);
        auto window = m_x11.wait_for_window(m_pid, WINDOW_TIMEOUT);
        ASSERT_TRUE(window);
        m_window = *window;
    }

    TemporaryDirectory m_home;
    std::string m_capabilities { m_home.path() + "/capabilities.json" };
    std::string m_stderr { m_home.path() + "/stderr.txt" };
    HttpServer m_server { { { "/", { "<!doctype html><title>events</title>", {} } } } };
    std::unique_ptr<WebDriver> m_driver;
    // Constructed with the fixture, so the session already exists when SetUp() starts the host.
    X11Session m_x11;
    pid_t m_pid { -1 };
    unsigned long m_window { 0 };
};

TEST_F(EventsThroughDevelopmentHost, WindowEventsAndPageEmissionsReachTheListenersThatMatch)
{
    // A resize made through X11 reaches a listener on the window, with the new size in physical pixels.
    auto resize = run_async(*m_driver, R"(
        const id = await window.listen('native://resize', { kind: 'Window', label: 'main' }, 'resize');
        await window.waitFor(() => window.registered('native://resize', id));
        return { id };
    )");
    // On failure run_async() returns an object without "id", and its text says why.
    ASSERT_TRUE(resize.contains("id")) << resize.dump();
    // The resize comes from a separate X11 client, so the event has to travel from the window
    // system through the host to the page.
    auto const command = "xdotool windowsize " + std::to_string(m_window) + " 700 650";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Other sizes may have been recorded before this one, so the script looks for an event with
    // exactly 700 x 650 and does not take the first.
    auto resized = run_async(*m_driver, R"(
        const fits = (event) => event.payload.width === 700 && event.payload.height === 650;
        await window.waitFor(() => (window.seen.resize || []).some(fits));
        return window.seen.resize.find(fits);
    )");
    // The whole event is compared, including the id, which must be the one listen returned. With
    // id 5 the expected text ends in "id":5}.
    EXPECT_EQ(resized,
        nlohmann::json::parse(
            R"({"event":"native://resize","payload":{"width":700,"height":650},"id":)" + resize["id"].dump() + "}"));

    // A web view whose listeners for a name all miss still gets the dispatch call, which finds no listener to run.
    auto missed = run_async(*m_driver, R"(
        const id = await window.listen('probe', { kind: 'Window', label: 'elsewhere' }, 'probe');
        await window.waitFor(() => window.registered('probe', id));
        window.lookups.length = 0;
        await internals.invoke('plugin:event|emit_to', { target: { kind: 'Webview', label: 'main' }, event: 'probe',
            payload: 1 });
        await window.waitFor(() => window.lookups.includes('probe'));
        return { lookups: window.lookups.filter((key) => key === 'probe').length, seen: window.seen.probe || [] };
    )");
    // The lookup list is emptied after registration, so the single entry comes from the dispatch
    // call. The listener is bound to the label "elsewhere", while the event goes to "main", so
    // nothing is recorded.
    EXPECT_EQ(missed, nlohmann::json::parse(R"({"lookups":1,"seen":[]})"));

    // emit reaches every listener; emit_to only those whose target matches; a flood of unawaited emits arrives
    // whole (concurrent calls run as concurrent tasks, so not necessarily in order).
    auto chat = run_async(*m_driver, R"(
        const ids = {
            any: await window.listen('chat', { kind: 'Any' }, 'any'),
            webview: await window.listen('chat', { kind: 'Webview', label: 'main' }, 'webview'),
            app: await window.listen('chat', { kind: 'App' }, 'app'),
            flood: await window.listen('flood', { kind: 'AnyLabel', label: 'main' }, 'flood'),
        };
        const emit = (payload) => internals.invoke('plugin:event|emit', { event: 'chat', payload });
        const emitTo = (target, payload) => internals.invoke('plugin:event|emit_to', { target, event: 'chat',
            payload });
        const replies = [await emit({ n: 1 }), await emitTo({ kind: 'Window', label: 'main' }, { n: 2 }),
            await emitTo({ kind: 'App' }, { n: 3 }), await emitTo({ kind: 'Any' }, 'end')];
        const flood = [];
        for (let n = 0; n < 2000; ++n)
            flood.push(internals.invoke('plugin:event|emit', { event: 'flood', payload: n }));
        await Promise.all(flood);
        await window.waitFor(() => (window.seen.any || []).some((event) => event.payload === 'end'));
        await window.waitFor(() => (window.seen.flood || []).length >= 2000);
        const payloads = (tag) => window.seen[tag].map((event) => event.payload);
        const idsSeen = (tag) => [...new Set(window.seen[tag].map((event) => event.id))];
        const floodWhole = new Set(payloads('flood')).size === 2000 && payloads('flood').every((n) => n >= 0 && n < 2000);
        return { replies, any: payloads('any'), webview: payloads('webview'), app: payloads('app'),
            idsRight: idsSeen('any')[0] === ids.any && idsSeen('webview')[0] === ids.webview
                && idsSeen('app')[0] === ids.app && idsSeen('any').length === 1,
            flood: window.seen.flood.length, floodWhole };
    )");
    // Traced by target: n 1 is a plain emit and reaches all three listeners; n 2 goes to a window
    // and reaches only "any"; n 3 goes to the app and reaches "any" and "app"; "end" is sent to
    // Any and reaches all three again. Each of these calls is awaited before the next, so their
    // order is fixed. The flood is checked by count and by distinct values, since its order is
    // not.
    EXPECT_EQ(chat, nlohmann::json::parse(R"({"replies":[null,null,null,null],
        "any":[{"n":1},{"n":2},{"n":3},"end"], "webview":[{"n":1},"end"], "app":[{"n":1},{"n":3},"end"],
        "idsRight":true, "flood":2000, "floodWhole":true})"));

    // A listener for the close request on the window keeps it open, and hears the request.
    auto close = run_async(*m_driver, R"(
        const id = await window.listen('native://close-requested', { kind: 'Window', label: 'main' }, 'close');
        await window.waitFor(() => window.registered('native://close-requested', id));
        return { id };
    )");
    // The listener must be registered before the close request is sent, or the window would have
    // nothing holding it open.
    ASSERT_TRUE(close.contains("id")) << close.dump();
    m_x11.request_close(m_window);
    auto heard = run_async(*m_driver, R"(
        await window.waitFor(() => (window.seen.close || []).length > 0);
        return window.seen.close;
    )");
    EXPECT_EQ(heard,
        nlohmann::json::parse(
            R"([{"event":"native://close-requested","payload":null,"id":)" + close["id"].dump() + "}]"));
    // Three signs that the close request was held back: the process is alive, the same window is
    // still found for it, and the page still answers scripts.
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(m_pid)));
    EXPECT_EQ(m_x11.find_window(m_pid), m_window);
    EXPECT_EQ(m_driver->execute("return document.title"), "\"events\"");

    // The page that kept its window open ends it itself; with its last window gone, the program ends.
    m_driver->execute("window.__NATIVE_INTERNALS__.invoke('plugin:window|destroy'); return true");
    // The script's own answer is not checked, because the window may be gone before it arrives.
    // The window's disappearance, awaited for about 10 seconds, decides the result.
    bool is_gone = false;
    for (int attempt = 0; attempt < 200 && !is_gone; ++attempt) {
        is_gone = !m_x11.find_window(m_pid);
        if (!is_gone)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(is_gone) << "the window outlived plugin:window|destroy";
}

TEST(EventsInTheShippedProgram, ListeningIsRefused)
{
    TemporaryDirectory home;
    HttpServer server { { { "/", { "<!doctype html><title>home</title>", {} } } } };
    // No capability file is passed here, in contrast to the development host above.
    WebDriver driver(BREVON_PROGRAM,
        { { "HOME", home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } });
    ASSERT_TRUE(driver.start_session(60s));
    // The program begins with a start page of its own. The test lets that load come to its end
    // before navigating, so the two loads do not overlap.
    ASSERT_TRUE(driver.wait_for_start_page_to_fail());
    ASSERT_TRUE(driver.navigate(server.url("/")));
    for (int attempt = 0; attempt < 200 && driver.execute("return document.title") != "\"home\""; ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(driver.execute("return document.title"), "\"home\"");
    // The error is caught and returned as the value, so a refusal arrives as a plain string and
    // not under the "failed" key. If listening were allowed, the result would be "listened" and
    // the comparison would fail.
    auto refused = run_async(driver, R"(
        try {
            await window.__NATIVE_INTERNALS__.invoke('plugin:event|listen', { event: 'native://resize',
                target: { kind: 'Window', label: 'main' }, handler: 1 });
            return 'listened';
        } catch (error) {
            return error;
        }
    )");
    EXPECT_EQ(refused, "Command plugin:event|listen not allowed by ACL");
}

} // namespace
} // namespace Brevon::Test
