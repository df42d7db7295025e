// The path, image, resources, app and menu families end to end: the development host grants them to a test page,
// which calls them through the bridge; the shipped program refuses them.

#include "tests/e2e_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;

// Runs in the page through execute_async, whose last argument is the function that ends the call.
// settle turns a rejection into {error}, so an expected refusal is recorded and the script carries
// on; calls made without it return ids that later steps need. Order matters: the image is read,
// closed and then asked for its size again, and the window height is taken before the menu is set,
// so that the two heights can be compared.
constexpr char const* CALLS = R"(
    const done = arguments[arguments.length - 1];
    const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
    const invoke = window.__NATIVE_INTERNALS__.invoke;
    (async () => {
        const result = {};
        result.join = await settle(invoke('plugin:path|join', { paths: ['a', '..', 'b', 'c.txt'] }));
        result.appData = await settle(invoke('plugin:path|resolve_directory', { directory: 'AppData', path: 'notes' }));
        result.dirname = await settle(invoke('plugin:path|dirname', { path: '/' }));
        result.badImage = await settle(invoke('plugin:image|new', { rgba: [1, 2, 3], width: 1, height: 1 }));
        const image = await invoke('plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 });
        result.rgba = await settle(invoke('plugin:image|rgba', { rid: image }));
        result.size = await settle(invoke('plugin:image|size', { rid: image }));
        result.close = await settle(invoke('plugin:resources|close', { rid: image }));
        result.afterClose = await settle(invoke('plugin:image|size', { rid: image }));
        result.image = image;
        const icon = await invoke('plugin:app|default_window_icon');
        result.iconSize = await settle(invoke('plugin:image|size', { rid: icon }));
        result.version = await settle(invoke('plugin:app|version'));

        const before = window.innerHeight;
        const menu = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
            { text: 'File', items: [{ item: 'Quit' }] }, { text: 'About', id: 'about' }] } });
        result.setMenu = await settle(invoke('plugin:menu|set_as_window_menu', { rid: menu.rid }));
        const items = await invoke('plugin:menu|items', { rid: menu.rid, kind: 'Menu' });
        result.items = items.map((item) => [item.kind, item.id === 'about' ? 'about' : 'generated']);
        result.text = await settle(invoke('plugin:menu|text', { rid: items[1].rid, kind: 'MenuItem' }));
        result.notAChild = await settle(invoke('plugin:menu|remove', { rid: menu.rid, kind: 'Menu',
            item: { rid: menu.rid, kind: 'Menu' } }));
        // The menu bar takes its height from the web view.
        for (let i = 0; i < 100 && window.innerHeight >= before; ++i)
            await new Promise((resolve) => setTimeout(resolve, 50));
        result.webViewShrank = window.innerHeight < before;
        done(JSON.stringify(result));
    })();
)";

// Writes a grant file, starts the development host on the test page, runs the script once and then
// checks each recorded answer. Both the successful values and the exact error texts are part of
// what is tested.
TEST(CatalogueFamilies, AnswerAGrantedPage)
{
    TemporaryDirectory home;
    HttpServer server { { { "/", { "<!doctype html><title>catalogue</title>", {} } } } };
    auto const capabilities = home.path() + "/capabilities.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host starts and reads it. The grant covers remote pages only, with a wildcard for the port
    // because the server's address is known only at run time. The window icon permission is listed
    // in addition to the app family's default set.
    std::ofstream(capabilities) << R"([{"identifier": "catalogue", "windows": ["main"], "local": false,
        "remote": {"urls": ["http://127.0.0.1:*/*"]}, "permissions": ["core:path:default", "core:image:default",
        "core:resources:default", "core:menu:default", "core:app:default", "core:app:allow-default-window-icon"]}])";
    auto const stderr_path = home.path() + "/stderr.txt";
    // Handed to the host as XDG_DATA_HOME, which gives the AppData answer a known path to be
    // compared with.
    auto const data_home = home.path() + "/data";
    // The host opens the test page itself through --url, so no navigation is needed here, unlike
    // in the test of the shipped program.
    WebDriver driver(BREVON_DEVHOST,
        { { "HOME", home.path() }, { "XDG_DATA_HOME", data_home }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        { "--url", server.url("/"), "--capabilities", capabilities }, stderr_path);
    ASSERT_TRUE(driver.start_session(60s));
    // Waits up to 200 times 50 ms, about 10 seconds. execute returns the value as JSON text, which
    // is why the expected title carries its own quotes.
    for (int attempt = 0; attempt < 200 && driver.execute("return document.title") != "\"catalogue\""; ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(driver.execute("return document.title"), "\"catalogue\"");

    auto outcome = driver.execute_async(CALLS);
    ASSERT_TRUE(outcome);
    // Parsed twice because the script passes a string made by JSON.stringify, and the driver
    // returns that string encoded as JSON once more. The first parse yields the string, the second
    // the object.
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    using nlohmann::json;
    // The ".." cancels the "a" before it, so a, .., b, c.txt becomes b/c.txt.
    EXPECT_EQ(result["join"], json({ { "ok", "b/c.txt" } }));
    // The identifier macro must be a string literal: it is joined with the "/" and "/notes" beside
    // it at compile time.
    EXPECT_EQ(result["appData"], json({ { "ok", data_home + "/" BREVON_APP_IDENTIFIER_FOR_TESTS "/notes" } }));
    EXPECT_EQ(result["dirname"], json({ { "error", "path does not have a parent" } }));
    // Three bytes cannot form whole pixels of four bytes each, so no image is made.
    EXPECT_EQ(result["badImage"],
        json({ { "error",
            "The length of the `rgba` argument (3) isn't divisible by 4, making it impossible to interpret as 32bpp "
            "RGBA pixels." } }));
    EXPECT_EQ(result["rgba"], json({ { "ok", { 1, 2, 3, 4 } } }));
    EXPECT_EQ(result["size"], json({ { "ok", { { "width", 1 }, { "height", 1 } } } }));
    // A command that returns nothing resolves to null in the page, so success shows as an "ok" key
    // holding null.
    EXPECT_EQ(result["close"], json({ { "ok", nullptr } }));
    // The id is assigned at run time, so the expected message is built from the one the script
    // reported.
    EXPECT_EQ(
        result["afterClose"], json({ { "error", "The resource id " + result["image"].dump() + " is invalid." } }));
    EXPECT_EQ(result["iconSize"], json({ { "ok", { { "width", 32 }, { "height", 32 } } } }));
    EXPECT_EQ(result["version"], json({ { "ok", "0.1.0" } }));
    EXPECT_EQ(result["setMenu"], json({ { "ok", nullptr } }));
    // Generated ids are not predictable, so the script maps every id other than "about" to
    // "generated". The entry with nested items comes back as a Submenu, the plain one as a
    // MenuItem, in the order given.
    EXPECT_EQ(result["items"],
        json::array({ json::array({ "Submenu", "generated" }), json::array({ "MenuItem", "about" }) }));
    EXPECT_EQ(result["text"], json({ { "ok", "About" } }));
    // The script asks the menu to remove itself from itself, which names a valid menu that is not
    // among its own children.
    EXPECT_EQ(result["notAChild"],
        json({ { "error", "menu error: This menu item is not a child of this `Menu` or `Submenu`" } }));
    // The script polls for up to 100 times 50 ms, as the layout may change only after the menu
    // call has been answered.
    EXPECT_EQ(result["webViewShrank"], true);
}

// The counterpart of the test above: the shipped program gets no options, loads a page from the
// same kind of server and must reject a path call that the granted page could make.
TEST(CatalogueFamilies, AreRefusedByTheShippedProgram)
{
    TemporaryDirectory home;
    HttpServer server { { { "/", { "<!doctype html><title>home</title>", {} } } } };
    WebDriver driver(BREVON_PROGRAM,
        { { "HOME", home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } });
    ASSERT_TRUE(driver.start_session(60s));
    // A navigation sent while the program's own start page is still loading can end without a trace: it is sent
    // once that load has ended in the failed-load page.
    ASSERT_TRUE(driver.wait_for_start_page_to_fail());
    ASSERT_TRUE(driver.navigate(server.url("/")));
    // navigate does not by itself show that the new page is in place, so the title is polled,
    // again for about 10 seconds at most.
    for (int attempt = 0; attempt < 200 && driver.execute("return document.title") != "\"home\""; ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(driver.execute("return document.title"), "\"home\"");
    // Both outcomes end the script, so a call that is wrongly allowed arrives as {ok} and fails
    // the comparison instead of running into a timeout.
    auto outcome = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        window.__NATIVE_INTERNALS__.invoke('plugin:path|join', { paths: ['a', 'b'] })
            .then((value) => done(JSON.stringify({ ok: value })), (error) => done(JSON.stringify({ error })));
    )");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>()),
        nlohmann::json({ { "error", "Command plugin:path|join not allowed by ACL" } }));
}

} // namespace
} // namespace Brevon::Test
