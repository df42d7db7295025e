// The window and webview command families from granted pages of the development host, checked against what the X
// server shows; and the same commands refused in the shipped program.

#include "tests/e2e_support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

// Xlib defines macros (None, Bool...) that clash with the test library's names: it comes last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Longer than eventually()'s default of 20 s, for waits that also cover the start of the program:
// its first window, or a start page that must load and open another window.
constexpr auto WINDOW_TIMEOUT = 30s;

// Asks the condition every 50 ms until it holds or the time is up. The condition may run many
// times, and callers use it to store what they found. The deadline is checked only between two
// calls, so a slow condition, such as a page script, can overrun the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One more try after the deadline: a condition that became true during the last sleep still
    // counts, and even a zero timeout asks once.
    return condition();
}

// Every mapped top-level window of a process, with both of its title properties.
class TopLevels {
public:
    TopLevels()
        : m_display(XOpenDisplay(nullptr))
    {
        // Xlib's default handler ends the process on a protocol error. A window may vanish between
        // being listed and being queried, which raises BadWindow; with this handler the query
        // reports failure instead. The handler belongs to the whole process, not to this
        // connection.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~TopLevels()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Looks at the direct children of the root window only. That is enough without a window
    // manager; one that reparents would put its own frames there. The result is in stacking order,
    // bottom first, so an index says nothing about which window was created first. A failed query
    // looks the same as a process without windows.
    std::vector<Window> of(pid_t pid)
    {
        std::vector<Window> found;
        Window root = DefaultRootWindow(m_display), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // IsViewable leaves out hidden windows, which the hide and show checks depend on. The
            // process id is compared as decimal text because property() returns it so; a window
            // without _NET_WM_PID gives an empty string and matches no process.
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable
                && property(children[i], "_NET_WM_PID", XA_CARDINAL) == std::to_string(pid))
                found.push_back(children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    // _NET_WM_NAME, and WM_NAME as the X server holds it.
    std::pair<std::string, std::string> titles(Window window)
    {
        // The type is part of the request: a _NET_WM_NAME stored as anything but UTF8_STRING reads
        // as empty.
        auto net_name = property(window, "_NET_WM_NAME", XInternAtom(m_display, "UTF8_STRING", False));
        XTextProperty text {};
        std::string wm_name;
        // The bytes are taken as stored, without converting from the property's encoding, so the
        // two titles can be compared directly for ASCII text. Without a WM_NAME the call returns
        // zero and the second title stays empty.
        if (XGetWMName(m_display, window, &text) && text.value) {
            wm_name.assign(reinterpret_cast<char*>(text.value), text.nitems);
            XFree(text.value);
        }
        return { net_name, wm_name };
    }

    // Matches _NET_WM_NAME exactly. An empty result means "not yet" to the callers, which poll
    // this until a page has renamed its window.
    std::optional<Window> titled(pid_t pid, const std::string& title)
    {
        for (auto window : of(pid)) {
            if (titles(window).first == title)
                return window;
        }
        return std::nullopt;
    }

private:
    // A text property as text, a cardinal as its decimal value.
    std::string property(Window window, const char* name, Atom type)
    {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string value;
        // The length is counted in 32-bit units, so at most 4096 bytes are read and a longer text
        // is cut. A property that is missing or of another type yields no items, which leaves the
        // value empty.
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 1024, False, type, &actual,
                &format, &count, &after, &data)
                == Success
            && data) {
            // Xlib hands out 32-bit items as an array of long, 8 bytes each on 64-bit Linux, hence
            // the cast to unsigned long and not to a 32-bit type.
            if (type == XA_CARDINAL && format == 32 && count == 1)
                value = std::to_string(*reinterpret_cast<unsigned long*>(data));
            else if (format == 8)
                value.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return value;
    }

    Display* m_display { nullptr };
};

// Calls set_title without a label, so the command applies to the window the page is in. Once a
// window has the title "second has the bridge", its page has loaded, found the bridge, been
// granted the command and been routed to its own window. The document title "second" differs, so
// it cannot be mistaken for that.
constexpr char const* SECOND_PAGE = R"(<!doctype html><title>second</title><script>
    addEventListener('load', () => window.__NATIVE_INTERNALS__.invoke('plugin:window|set_title',
        { value: 'second has the bridge' }));
</script>)";

// Runs page script that settles each call into { ok } or { error } and hands back the JSON it built.
constexpr char const* SETTLE = R"(
    const done = arguments[arguments.length - 1];
    const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
    const invoke = window.__NATIVE_INTERNALS__.invoke;
)";

std::string capabilities_granting(std::initializer_list<const char*> permissions)
{
    json list = json::array();
    for (auto const* permission : permissions)
        list.push_back(permission);
    // In these nested braces, a list made up of pairs that start with a string becomes an object;
    // a list of plain strings, such as the two labels, stays an array.
    return json::array({ { { "identifier", "e2e-window" }, { "windows", { "main", "second" } }, { "local", false },
                           { "remote", { { "urls", { "http://127.0.0.1:*/*" } } } }, { "permissions", list } } })
        .dump();
}

// Each test gets a new instance, and so its own home directory, server and X connection. A
// WebDriver or Process local to a test body is destroyed before these members, while the server
// and the directory still exist.
class WindowCommands : public testing::Test {
protected:
    // Runs the body inside an async function, after the SETTLE helpers. The body has to call
    // done() with JSON text; if it throws first, for instance by awaiting a refused call without
    // settle(), done() is never reached. JSON.stringify drops undefined values, so an expected {
    // "ok": null } also proves that the command answered null.
    std::optional<json> run(WebDriver& driver, const std::string& body)
    {
        auto outcome = driver.execute_async(std::string(SETTLE) + "(async () => {" + body + "})();");
        if (!outcome)
            return std::nullopt;
        // Parsed twice: the driver returns the script's result as JSON, and that result is itself
        // a string of JSON. The outer parse turns "{\"ok\":null}" into the text {"ok":null}, the
        // inner one turns that into an object.
        return json::parse(json::parse(*outcome).get<std::string>());
    }

    // Waits for the document's title, not the window's. execute() returns JSON text, so bridge is
    // compared as "bridge" with its quotes; a title that needs escaping in JSON would not match.
    static bool wait_for_title(WebDriver& driver, const std::string& title)
    {
        return eventually([&] { return driver.execute("return document.title") == "\"" + title + "\""; });
    }

    // Declared before the two paths because members are initialised in order and both are built
    // from it.
    TemporaryDirectory m_home;
    std::string m_capabilities { m_home.path() + "/capabilities.json" };
    std::string m_stderr { m_home.path() + "/stderr.txt" };
    HttpServer m_server { {
        { "/", { "<!doctype html><title>bridge</title>", {} } },
        { "/second", { SECOND_PAGE, {} } },
    } };
    TopLevels m_x11;
};

// One long session whose steps depend on each other: the size set in step 2 is the one zoomed in
// step 6, and the label "second" is created, destroyed and created again. A step moved or removed
// changes the state the later ones start from.
TEST_F(WindowCommands, ActOnRealWindowsFromAGrantedPage)
{
    // The tray and set_icon permissions are granted although both calls must fail: with the grant
    // in place, the error has to come from the lookup of the command and not from the access
    // check. The temporary stream closes at the end of the statement, so the file is complete
    // before the host starts and reads it.
    std::ofstream(m_capabilities) << capabilities_granting({ "core:window:allow-set-title", "core:window:allow-title",
        "core:window:allow-inner-size", "core:window:allow-outer-size", "core:window:allow-inner-position",
        "core:window:allow-set-size", "core:window:allow-set-position", "core:window:allow-scale-factor",
        "core:window:allow-create", "core:window:allow-get-all-windows", "core:window:allow-destroy",
        "core:window:allow-set-icon", "core:window:allow-is-visible", "core:window:allow-available-monitors",
        "core:tray:allow-new", "core:webview:allow-webview-size", "core:webview:allow-get-all-webviews",
        "core:webview:allow-set-webview-zoom", "core:webview:allow-webview-close", "core:window:allow-hide",
        "core:window:allow-show", "core:window:allow-set-shadow", "core:window:allow-primary-monitor" });
    WebDriver driver(BREVON_DEVHOST,
        { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        { "--url", m_server.url("/"), "--capabilities", m_capabilities }, m_stderr);
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(wait_for_title(driver, "bridge"));
    auto const pid = driver.browser_pid();
    ASSERT_GT(pid, 0);
    // Exactly one window is required here, which makes front() unambiguous despite the stacking
    // order.
    ASSERT_TRUE(eventually([&] { return m_x11.of(pid).size() == 1; }, WINDOW_TIMEOUT));
    auto const main_window = m_x11.of(pid).front();

    // 1. Titles, routing and argument texts.
    auto texts = run(driver, R"(
        const renamed = await settle(invoke('plugin:window|set_title', { value: 'Renamed by the page' }));
        const title = await settle(invoke('plugin:window|title'));
        const unknownLabel = await settle(invoke('plugin:window|set_title', { label: 'nowhere', value: 'x' }));
        const missing = await settle(invoke('plugin:window|set_title', {}));
        const bytes = await settle(invoke('plugin:window|set_title', new Uint8Array([104, 105])));
        const buffer = await settle(invoke('plugin:window|set_title', new Uint8Array([104, 105]).buffer));
        const tray = await settle(invoke('plugin:tray|new', {}));
        const unanswered = await settle(invoke('plugin:window|set_icon', { value: [] }));
        const webviewLabel = await settle(invoke('plugin:webview|webview_size', { label: 'nowhere' }));
        done(JSON.stringify({ renamed, title, unknownLabel, missing, bytes, buffer, tray, unanswered, webviewLabel }));
    )");
    ASSERT_TRUE(texts);
    // Expected for both the Uint8Array and its ArrayBuffer: either one arrives as a bytes payload,
    // which has no keys to look up `value` in.
    auto const bytes_text = "invalid args `value` for command `set_title`: command set_title expected a value for key "
                            "value but the IPC call used a bytes payload";
    EXPECT_EQ(*texts,
        json({
            { "renamed", { { "ok", nullptr } } },
            { "title", { { "ok", "Renamed by the page" } } },
            { "unknownLabel", { { "error", "window not found" } } },
            { "missing",
                { { "error",
                    "invalid args `value` for command `set_title`: command set_title missing required key value" } } },
            { "bytes", { { "error", bytes_text } } },
            { "buffer", { { "error", bytes_text } } },
            { "tray", { { "error", "plugin tray not found" } } },
            { "unanswered", { { "error", "Command set_icon not found" } } },
            { "webviewLabel", { { "error", "webview not found" } } },
        }));
    // The answer to set_title may reach the page before the X server has the new property, so this
    // polls.
    EXPECT_TRUE(eventually([&] { return m_x11.titles(main_window).first == "Renamed by the page"; }));
    // The wait above looked at _NET_WM_NAME only; this also checks the older WM_NAME.
    EXPECT_EQ(m_x11.titles(main_window),
        std::make_pair(std::string("Renamed by the page"), std::string("Renamed by the page")));

    // 2. Getters agree with the X server, before and after a resize in physical pixels.
    auto const geometry_script = R"(
        const inner = await invoke('plugin:window|inner_size');
        const outer = await invoke('plugin:window|outer_size');
        const position = await invoke('plugin:window|inner_position');
        const scale = await invoke('plugin:window|scale_factor');
        const webview = await invoke('plugin:webview|webview_size');
        done(JSON.stringify({ inner, outer, position, scale, webview }));
    )";
    X11Session session;
    // A failed ASSERT in this lambda leaves only the lambda; the test goes on with its next step.
    auto check_geometry = [&](unsigned width, unsigned height) {
        std::optional<json> answers;
        // The tracked size follows the window's configure events, which come after the X server has resized it.
        eventually([&] {
            // The last answer is kept and the result of eventually() is not used: after a timeout
            // the checks below fail and print the sizes actually reported.
            answers = run(driver, geometry_script);
            return answers && (*answers)["inner"] == json({ { "width", width }, { "height", height } });
        });
        ASSERT_TRUE(answers);
        auto geometry = session.geometry(main_window);
        ASSERT_TRUE(geometry);
        EXPECT_EQ((*answers)["inner"], json({ { "width", geometry->width }, { "height", geometry->height } }));
        EXPECT_EQ(geometry->width, width);
        EXPECT_EQ(geometry->height, height);
        // No window manager runs, so the window has no frame.
        EXPECT_EQ((*answers)["outer"], (*answers)["inner"]);
        // Both are measured from the corner of the screen, so without a frame the program's
        // position and the X server's must be identical.
        EXPECT_EQ((*answers)["position"], json({ { "x", geometry->x }, { "y", geometry->y } }));
        // At scale 1 physical and logical pixels are the same, which lets the page's numbers be
        // compared with X geometry unconverted.
        EXPECT_EQ((*answers)["scale"], 1);
        EXPECT_EQ((*answers)["webview"], (*answers)["inner"]);
    };
    // The size the window opens with, before any command has changed it.
    check_geometry(1280, 860);
    auto resized = run(driver, R"(
        done(JSON.stringify(await settle(invoke('plugin:window|set_size',
            { value: { Physical: { width: 700, height: 640 } } }))));
    )");
    // Compares the optional itself: an empty one equals no JSON value, so a script without an
    // answer fails here and is not dereferenced.
    EXPECT_EQ(resized, json({ { "ok", nullptr } }));
    check_geometry(700, 640);
    auto moved = run(driver, R"(
        const moved = await settle(invoke('plugin:window|set_position', { value: { Physical: { x: 120, y: 90 } } }));
        for (let i = 0; i < 400; ++i) {
            const position = await invoke('plugin:window|inner_position');
            if (position.x === 120 && position.y === 90)
                break;
            await new Promise((resolve) => setTimeout(resolve, 25));
        }
        done(JSON.stringify({ moved, position: await invoke('plugin:window|inner_position') }));
    )");
    // The script polls for up to 400 times 25 ms, about 10 s, then reads the position once more.
    // If the move never arrives, this shows where the window really was.
    EXPECT_EQ(moved, json({ { "moved", { { "ok", nullptr } } }, { "position", { { "x", 120 }, { "y", 90 } } } }));
    auto moved_geometry = session.geometry(main_window);
    ASSERT_TRUE(moved_geometry);
    EXPECT_EQ(std::make_pair(moved_geometry->x, moved_geometry->y), std::make_pair(120, 90));

    // Monitors, visibility and a setting without effect here.
    auto states = run(driver, R"(
        const monitors = await invoke('plugin:window|available_monitors');
        const primary = await invoke('plugin:window|primary_monitor');
        const shadow = await settle(invoke('plugin:window|set_shadow', { value: false }));
        await invoke('plugin:window|hide');
        const hidden = await invoke('plugin:window|is_visible');
        done(JSON.stringify({ monitors, primary, shadow, hidden }));
    )");
    ASSERT_TRUE(states);
    // Has to stop the test on failure, since the first element is used right after.
    ASSERT_EQ((*states)["monitors"].size(), 1u);
    auto const& monitor = (*states)["monitors"][0];
    // With a single monitor, its size has to be that of the whole X screen.
    EXPECT_EQ(monitor["size"],
        json({ { "width", moved_geometry->screen_width }, { "height", moved_geometry->screen_height } }));
    EXPECT_EQ(monitor["position"], json({ { "x", 0 }, { "y", 0 } }));
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_TRUE(monitor.contains("name") && monitor["workArea"].contains("size")) << monitor;
    // Xvfb may name no primary output; when GDK has one, it is that monitor.
    if (!(*states)["primary"].is_null()) {
        EXPECT_EQ((*states)["primary"], monitor);
    }
    EXPECT_EQ((*states)["shadow"], json({ { "ok", nullptr } }));
    // The key "hidden" holds the answer of is_visible, so false is the expected value.
    EXPECT_EQ((*states)["hidden"], false);
    // The window still exists but is no longer viewable, so of() skips it. Its page goes on
    // running scripts, which is how the next call can show it again.
    EXPECT_TRUE(eventually([&] { return m_x11.of(pid).empty(); }));
    EXPECT_EQ(
        run(driver,
            "await invoke('plugin:window|show'); done(JSON.stringify(await invoke('plugin:window|is_visible')));"),
        true);
    EXPECT_TRUE(eventually([&] { return m_x11.of(pid).size() == 1; }));

    // 3. A second window with its own web view, page scripts and label.
    auto created = run(driver,
        "done(JSON.stringify(await settle(invoke('plugin:window|create', { options: { label: 'second', title: "
        "'Second window', url: '"
            + m_server.url("/second") + "' } }))));");
    EXPECT_EQ(created, json({ { "ok", nullptr } }));
    std::optional<Window> second;
    // The window is created with the title "Second window", so the title waited for can only come
    // from its page calling set_title.
    EXPECT_TRUE(eventually([&] { return (second = m_x11.titled(pid, "second has the bridge")).has_value(); }))
        << "the second window's page did not rename its window";
    EXPECT_EQ(m_x11.of(pid).size(), 2u);
    auto lists = run(driver, R"(
        const windows = await invoke('plugin:window|get_all_windows');
        const webviews = await invoke('plugin:webview|get_all_webviews');
        const again = await settle(invoke('plugin:window|create', { options: { label: 'second' } }));
        const visible = await invoke('plugin:window|is_visible', { label: 'second' });
        done(JSON.stringify({ windows, webviews, again, visible }));
    )");
    // Arrays compare in order: main has to come before second. The refused second creation must
    // not have added an entry.
    EXPECT_EQ(lists,
        json({ { "windows", { "main", "second" } }, { "webviews", { "main", "second" } },
            { "again", { { "error", "a window with the label `second` already exists" } } }, { "visible", true } }));

    // 4. Calls racing the destruction of their window answer with a result or "window not found".
    auto racing = run(driver, R"(
        const size = () => invoke('plugin:window|inner_size', { label: 'second' });
        const calls = [invoke('plugin:window|destroy', { label: 'second' })];
        for (let i = 0; i < 10; ++i)
            calls.unshift(size());
        for (let i = 0; i < 10; ++i)
            calls.push(size());
        const outcomes = await Promise.all(calls.map(settle));
        const after = await settle(invoke('plugin:window|title', { label: 'second' }));
        const windows = await invoke('plugin:window|get_all_windows');
        done(JSON.stringify({ outcomes, after, windows }));
    )");
    ASSERT_TRUE(racing);
    auto const& outcomes = (*racing)["outcomes"];
    // Ten size calls, the destroy call, ten size calls. Promise.all keeps the order of the array,
    // not of sending: destroy is sent first, and unshift() then moves it back to index 10. It also
    // waits for all 21, so a single call left unanswered would keep done() from being reached.
    ASSERT_EQ(outcomes.size(), 21u);
    EXPECT_EQ(outcomes[10], json({ { "ok", nullptr } }));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (i == 10)
            continue;
        // Either answer is right for a size call, depending on whether it was handled before or
        // after the window went away.
        EXPECT_TRUE(outcomes[i] == json({ { "error", "window not found" } }) || outcomes[i]["ok"].is_object())
            << outcomes[i];
    }
    EXPECT_EQ((*racing)["after"], json({ { "error", "window not found" } }));
    EXPECT_EQ((*racing)["windows"], json({ "main" }));
    // Waits until the old window has left the screen, so that a window found by the same title in
    // the next step must be the new one.
    EXPECT_TRUE(eventually([&] { return m_x11.of(pid).size() == 1; }));

    // 5. The label is free again at once.
    auto reopened = run(driver,
        "const created = await settle(invoke('plugin:window|create', { options: { label: 'second', url: '"
            + m_server.url("/second")
            + "' } }));"
              "done(JSON.stringify({ created, windows: await invoke('plugin:window|get_all_windows') }));");
    EXPECT_EQ(reopened, json({ { "created", { { "ok", nullptr } } }, { "windows", { "main", "second" } } }));
    // Also makes sure the new page is up before the next step closes its web view.
    EXPECT_TRUE(eventually([&] { return m_x11.titled(pid, "second has the bridge").has_value(); }));

    // 6. Web view commands: zoom scales the page's CSS pixels; closing a web view leaves its window open.
    auto webviews = run(driver, R"(
        const zoomed = await settle(invoke('plugin:webview|set_webview_zoom', { value: 2 }));
        const { width } = await invoke('plugin:webview|webview_size');
        for (let i = 0; i < 400 && window.innerWidth !== width / 2; ++i)
            await new Promise((resolve) => setTimeout(resolve, 25));
        const zoomedWidth = window.innerWidth * 2 === width;
        await invoke('plugin:webview|set_webview_zoom', { value: 1 });
        const closed = await settle(invoke('plugin:webview|webview_close', { label: 'second' }));
        const views = await invoke('plugin:webview|get_all_webviews');
        const windows = await invoke('plugin:window|get_all_windows');
        const gone = await settle(invoke('plugin:webview|webview_size', { label: 'second' }));
        done(JSON.stringify({ zoomed, zoomedWidth, closed, views, windows, gone }));
    )");
    // The view is 700 pixels wide since step 2, so at zoom 2 the page should see an innerWidth of
    // 350, and 350 * 2 === 700 sets zoomedWidth. The zoom change reaches the page later than the
    // command's answer, hence the loop in the script.
    EXPECT_EQ(webviews,
        json({ { "zoomed", { { "ok", nullptr } } }, { "zoomedWidth", true }, { "closed", { { "ok", nullptr } } },
            { "views", { "main" } }, { "windows", { "main", "second" } },
            { "gone", { { "error", "webview not found" } } } }));
    // The window without a web view is not only still listed by the program but also still mapped.
    EXPECT_EQ(m_x11.of(pid).size(), 2u);
}

// Closes the windows one at a time through X: the program has to survive the first close and end
// by itself, with status 0, after the last.
TEST_F(WindowCommands, TheProgramEndsWithItsLastWindow)
{
    // The start page opens the second window itself; nothing drives the program but the X server.
    auto const opener = R"(<!doctype html><title>opener</title><script>
        addEventListener('load', () => window.__NATIVE_INTERNALS__.invoke('plugin:window|create',
            { options: { label: 'second', url: location.origin + '/second' } }));
    </script>)";
    // The fixture's own server has a start page that opens nothing, so this test serves another
    // one at "/".
    HttpServer server { { { "/", { opener, {} } }, { "/second", { SECOND_PAGE, {} } } } };
    // One permission for each page: the opener creates the window, the second page renames it.
    std::ofstream(m_capabilities) << capabilities_granting(
        { "core:window:allow-create", "core:window:allow-set-title" });
    // Started directly and not through a WebDriver. The automation variable is unset because the
    // program would otherwise inherit it from the environment the tests run in.
    Process program(Launch {
        .program = BREVON_DEVHOST,
        .arguments = { "--url", server.url("/"), "--capabilities", m_capabilities },
        .environment = { { "HOME", m_home.path() }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        .unset = { "NATIVE_WEBVIEW_AUTOMATION" },
        .close_standard_descriptors = false,
        .stderr_path = m_stderr,
    });
    std::optional<Window> second;
    ASSERT_TRUE(eventually(
        [&] { return (second = m_x11.titled(program.pid(), "second has the bridge")).has_value(); }, WINDOW_TIMEOUT))
        << read_file(m_stderr);
    auto windows = m_x11.of(program.pid());
    ASSERT_EQ(windows.size(), 2u);
    // Picks the other window by comparison, as the stacking order does not tell which of the two
    // is the opener.
    auto const first = windows[0] == *second ? windows[1] : windows[0];

    X11Session session;
    session.request_close(*second);
    // Comparing the whole list checks two things at once: the second window is gone and the first
    // is still mapped.
    EXPECT_TRUE(eventually([&] { return m_x11.of(program.pid()) == std::vector<Window> { first }; }));
    EXPECT_TRUE(program.is_running());
    session.request_close(first);
    EXPECT_EQ(program.wait_for_exit(30s), 0) << read_file(m_stderr);
}

// Loads the same page from the same server as the granted test, but passes no capability file. The
// bridge itself has to be present, since the script needs invoke() to get any answer.
TEST_F(WindowCommands, AreRefusedInTheShippedProgram)
{
    WebDriver driver(BREVON_PROGRAM,
        { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } });
    ASSERT_TRUE(driver.start_session(60s));
    // The shipped start page (unreachable here) has to finish failing first, or its failed-load page may replace ours.
    ASSERT_TRUE(driver.wait_for_start_page_to_fail());
    ASSERT_TRUE(driver.navigate(m_server.url("/")));
    ASSERT_TRUE(wait_for_title(driver, "bridge"))
        << driver.execute("return location.href + ' ' + document.readyState + ' ' + document.title").value_or("?");
    auto refused = run(driver, R"(
        const title = await settle(invoke('plugin:window|set_title', { value: 'x' }));
        const size = await settle(invoke('plugin:webview|webview_size'));
        done(JSON.stringify({ title, size }));
    )");
    // These refusals name the full command with its plugin prefix, unlike the lookup error
    // "Command set_icon not found", so the two causes cannot be confused. Reading a size is
    // refused just like changing a title.
    EXPECT_EQ(refused,
        json({ { "title", { { "error", "Command plugin:window|set_title not allowed by ACL" } } },
            { "size", { { "error", "Command plugin:webview|webview_size not allowed by ACL" } } } }));
}

} // namespace
} // namespace Brevon::Test
