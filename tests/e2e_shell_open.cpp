// Links meant for a new window, clicked for real in the running program: refused by the permission check in the
// shipped configuration, handed to the desktop's opener in the development host with a grant. The openers are
// stand-in scripts first on PATH, so no real browser ever starts.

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
namespace fs = std::filesystem;

// The upper half of the page is a link meant for a new window (clicked on a span inside it), the lower half an
// ordinary in-page link. The page records every click as the window sees it, after the body's listeners ran.
constexpr char const* LINKS_PAGE = R"(<!doctype html><title>links</title>
<style>html, body { margin: 0; height: 100%; } a { display: block; height: 50vh; }</style>
<body><a id="blank" href="/landing?from=link" target="_blank"><span id="inner" style="display: block; height: 100%">
new window</span></a><a id="plain" href="#moved">same page</a>
<script>
window.clicks = [];
window.addEventListener('click', (event) => clicks.push({ id: event.target.id, prevented: event.defaultPrevented }));
window.rejections = [];
window.addEventListener('unhandledrejection', (event) => rejections.push(String(event.reason)));
</script>)";

class LinkClicks : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_openers);
        for (auto const* program : { "xdg-open", "gio", "gnome-open", "kde-open", "firefox" }) {
            auto script = m_openers + "/" + program;
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << script << ".partial\"\nmv \"" << script
                                  << ".partial\" \"" << script << ".record\"\n";
            fs::permissions(script, fs::perms::owner_all);
        }
    }

    std::map<std::string, std::string> environment()
    {
        char const* path = std::getenv("PATH");
        return { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" }, { "PATH", m_openers + ":" + (path ? path : "/usr/bin:/bin") } };
    }

    // Waits until the links page is shown.
    bool wait_for_links_page(WebDriver& driver)
    {
        auto is_shown = [&] { return driver.execute("return document.title") == "\"links\""; };
        // A busy machine may take a while to show even a local page.
        for (int attempt = 0; attempt < 600 && !is_shown(); ++attempt)
            std::this_thread::sleep_for(50ms);
        return is_shown();
    }

    // A real pointer click at a fraction of the window's height, through the X server.
    void click_at_height(WebDriver& driver, double fraction)
    {
        auto window = m_x11.wait_for_window(driver.browser_pid(), 30s);
        ASSERT_TRUE(window);
        auto geometry = m_x11.geometry(*window);
        ASSERT_TRUE(geometry);
        Process xdotool(Launch {
            .program = "/usr/bin/xdotool",
            .arguments = { "mousemove", "--window", std::to_string(*window), std::to_string(geometry->width / 2),
                std::to_string(static_cast<int>(geometry->height * fraction)), "click", "1" },
            .environment = {},
            .unset = {},
            .close_standard_descriptors = false,
            .stderr_path = m_home.path() + "/xdotool.txt",
        });
        ASSERT_EQ(xdotool.wait_for_exit(10s), 0) << read_file(m_home.path() + "/xdotool.txt");
    }

    // The page's record of clicks once it holds `count` of them.
    nlohmann::json clicks_when(WebDriver& driver, size_t count)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto clicks = nlohmann::json::parse(driver.execute("return clicks").value_or("[]"), nullptr, false);
            if (clicks.is_array() && clicks.size() >= count)
                return clicks;
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }

    nlohmann::json evaluate(WebDriver& driver, const std::string& script)
    {
        return nlohmann::json::parse(driver.execute(script).value_or("null"), nullptr, false);
    }

    std::string wait_for_record(const std::string& program)
    {
        auto path = m_openers + "/" + program + ".record";
        for (int attempt = 0; attempt < 200 && !fs::exists(path); ++attempt)
            std::this_thread::sleep_for(50ms);
        return read_file(path);
    }

    TemporaryDirectory m_home;
    std::string m_openers { m_home.path() + "/openers" };
    HttpServer m_server { { { "/", { LINKS_PAGE, {} } } } };
    X11Session m_x11;
};

TEST_F(LinkClicks, ShippedProgramPreventsTheClickAndRefusesTheCall)
{
    WebDriver driver(BREVON_PROGRAM, environment());
    ASSERT_TRUE(driver.start_session(60s));
    // The start page is on an address this machine cannot reach; a navigation made while it is still loading can
    // be dropped, so the links page is asked for once that load has ended in the failed-load page.
    ASSERT_TRUE(driver.wait_for_start_page_to_fail());
    ASSERT_TRUE(driver.navigate(m_server.url("/")));
    ASSERT_TRUE(wait_for_links_page(driver)) << evaluate(driver, "return [location.href, document.title]");
    auto start_url = evaluate(driver, "return location.href");

    click_at_height(driver, 0.25);
    auto clicks = clicks_when(driver, 1);
    ASSERT_TRUE(clicks.is_array());
    EXPECT_EQ(clicks[0], nlohmann::json({ { "id", "inner" }, { "prevented", true } }));
    for (int attempt = 0; attempt < 100 && evaluate(driver, "return rejections.length") == 0; ++attempt)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(evaluate(driver, "return rejections"),
        nlohmann::json::array({ "Command plugin:shell|open not allowed by ACL" }));

    // The ordinary link keeps its default action, which also shows that the first click did not navigate.
    click_at_height(driver, 0.75);
    clicks = clicks_when(driver, 2);
    ASSERT_TRUE(clicks.is_array());
    EXPECT_EQ(clicks[1], nlohmann::json({ { "id", "plain" }, { "prevented", false } }));
    EXPECT_EQ(evaluate(driver, "return location.href"), start_url.get<std::string>() + "#moved");
    EXPECT_EQ(evaluate(driver, "return document.title"), "links");
    for (auto const* program : { "xdg-open", "gio", "gnome-open", "kde-open" })
        EXPECT_FALSE(fs::exists(m_openers + "/" + program + ".record")) << program;
}

TEST_F(LinkClicks, DevelopmentHostWithAGrantHandsTheLinkToTheOpener)
{
    auto capabilities = m_home.path() + "/capabilities.json";
    auto plugins = m_home.path() + "/plugins.json";
    std::ofstream(capabilities) << R"([{"identifier": "links", "windows": ["main"], "local": false,
        "remote": {"urls": ["http://127.0.0.1:*/*"]}, "permissions": ["shell:allow-open"]}])";
    std::ofstream(plugins) << R"({"shell": {"open": "http://127\\.0\\.0\\.1:[0-9]+/.*"}})";
    WebDriver driver(BREVON_DEVHOST, environment(),
        { "--url", m_server.url("/"), "--capabilities", capabilities, "--plugins", plugins },
        m_home.path() + "/stderr.txt");
    ASSERT_TRUE(driver.start_session(60s));
    // The development host starts on the links page itself.
    ASSERT_TRUE(wait_for_links_page(driver)) << evaluate(driver, "return [location.href, document.title]");
    auto start_url = evaluate(driver, "return location.href");

    click_at_height(driver, 0.25);
    EXPECT_EQ(wait_for_record("xdg-open"), m_server.url("/landing?from=link") + "\n");
    auto clicks = clicks_when(driver, 1);
    ASSERT_TRUE(clicks.is_array());
    EXPECT_EQ(clicks[0], nlohmann::json({ { "id", "inner" }, { "prevented", true } }));
    EXPECT_EQ(evaluate(driver, "return location.href"), start_url);

    // The configured rule decides, and a chosen program gets the path as its only argument.
    auto outcome = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
        const invoke = window.__NATIVE_INTERNALS__.invoke;
        (async () => {
            const outside = await settle(invoke('plugin:shell|open', { path: 'https://example.com/' }));
            const chosen = await settle(invoke('plugin:shell|open', { path: location.href + '-x', with: 'FireFox' }));
            const unknown = await settle(invoke('plugin:shell|open', { path: location.href, with: 'google-chrome' }));
            done(JSON.stringify({ outside, chosen, unknown, rejections }));
        })();
    )");
    ASSERT_TRUE(outcome);
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    EXPECT_EQ(result["outside"],
        nlohmann::json({ { "error",
            "Scoped command argument at position 0 was found, but failed regex validation "
            "^http://127\\.0\\.0\\.1:[0-9]+/.*$" } }));
    EXPECT_EQ(result["chosen"], nlohmann::json({ { "ok", nullptr } }));
    EXPECT_EQ(result["unknown"],
        nlohmann::json({ { "error", "invalid args `with` for command `open`: unknown program google-chrome" } }));
    EXPECT_EQ(result["rejections"], nlohmann::json::array());
    EXPECT_EQ(wait_for_record("firefox"), start_url.get<std::string>() + "-x\n");

    // Which clicks the link script takes over: the scheme is tested on the resolved address, the target exactly.
    // The page's own window listener cancels every click afterwards, so that none opens anything by itself.
    fs::remove(m_openers + "/xdg-open.record");
    auto table = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const cases = [
            ['https://ab/x', '_blank', true], ['/table', '_blank', true], ['mailto:ab@example.com', '_blank', true],
            ['tel:12', '_blank', true], ['HTTPS://AB/', '_blank', true], ['ftp://ab/', '_blank', false],
            ['javascript:void(0)', '_blank', false], ['https://ab/', '_self', false], ['https://ab/', '', false],
            ['https://ab/', '_BLANK', false], [null, '_blank', false],
        ];
        const outcomes = [];
        const cancel = (event) => { outcomes.push(event.defaultPrevented); event.preventDefault(); };
        window.addEventListener('click', cancel);
        for (const [href, target] of cases) {
            const anchor = document.createElement('a');
            if (href !== null) anchor.setAttribute('href', href);
            anchor.setAttribute('target', target);
            const inner = anchor.appendChild(document.createElement('b'));
            document.body.appendChild(anchor);
            inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
            anchor.remove();
        }
        document.getElementById('plain').parentElement.dispatchEvent(
            new MouseEvent('click', { bubbles: true, cancelable: true }));
        window.removeEventListener('click', cancel);
        const expected = cases.map((c) => c[2]).concat([false]);
        setTimeout(() => done(JSON.stringify({ outcomes, expected, rejections: rejections.length })), 500);
    )");
    ASSERT_TRUE(table);
    auto taken_over = nlohmann::json::parse(nlohmann::json::parse(*table).get<std::string>());
    EXPECT_EQ(taken_over["outcomes"], taken_over["expected"]);
    // Four of the five calls fail the configured rule; the local one reaches the opener.
    EXPECT_EQ(taken_over["rejections"], 4);
    EXPECT_EQ(wait_for_record("xdg-open"), m_server.url("/table") + "\n");
}

} // namespace
} // namespace Brevon::Test
