// The shipped program against a hostile page: JSON nested a million levels deep, sent through both transports by a
// page that knows the bridge key (its own fetch sees the key header), and posted to the message handler by a
// cross-origin frame that does not. Every such call must end in an error reply, or be dropped, and the program must
// still answer the next call.

#include "tests/e2e_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view KEY_MISMATCH_LINE
    = "bridge call dropped: the presented invoke key does not match the key of this run";
constexpr std::string_view TOO_DEEP = "nesting deeper than 512 levels";

// A frame of another origin (localhost instead of 127.0.0.1) posts deep texts without the key, then tells its parent
// whether it could reach the handler at all.
constexpr const char* FRAME_PAGE = R"(<!doctype html><title>frame</title><script>
    const N = 1000000;
    const deep = ['['.repeat(N) + ']'.repeat(N), '{"a":'.repeat(N) + '1' + '}'.repeat(N)];
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    let posted = 0;
    if (handler) {
        for (const text of deep) {
            for (const message of [text, '{"cmd":"x","callback":1,"error":2,"payload":' + text + ',"b":1}']) {
                handler.postMessage(message);
                ++posted;
            }
        }
    }
    parent.postMessage(JSON.stringify({ posted }), '*');
</script>)";

class HostilePage : public testing::Test {
protected:
    std::map<std::string, std::string> driver_environment()
    {
        return { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } };
    }

    // Navigates once, after the program's start load (the hosted origin, unreachable here) has ended in its
    // failed-load page: a navigation made while that load is still provisional can be dropped by the engine.
    // Waits until the page with that title is shown.
    static testing::AssertionResult open_page(WebDriver& driver, const std::string& url, const std::string& title)
    {
        if (auto start_page_failed = driver.wait_for_start_page_to_fail(); !start_page_failed)
            return start_page_failed;
        if (!driver.navigate(url))
            return testing::AssertionFailure() << "the navigation to " << url << " failed";
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (driver.execute("return document.title") == "\"" + title + "\"")
                return testing::AssertionSuccess();
            std::this_thread::sleep_for(50ms);
        }
        return testing::AssertionFailure() << "navigated to " << url << " but the page shown is "
                                           << driver.execute("return [document.title, location.href]").value_or("?");
    }

    static size_t count(std::string_view text, std::string_view line)
    {
        size_t found = 0;
        for (auto at = text.find(line); at != std::string_view::npos; at = text.find(line, at + line.size()))
            ++found;
        return found;
    }

    TemporaryDirectory m_home;
    X11Session m_x11;
    HttpServer m_server { {
        { "/", { "<!doctype html><title>home</title>", {} } },
        { "/frame", { FRAME_PAGE, {} } },
    } };
};

// The script shared by the tests: learns the key from the page's own fetch, then offers the helpers below.
constexpr const char* PAGE_HELPERS = R"(
    const internals = window.__NATIVE_INTERNALS__;
    const FETCH = 'plugin:__NATIVE_CHANNEL__|fetch';
    const N = 1000000;
    const arrays = '['.repeat(N) + ']'.repeat(N);
    const objects = '{"a":'.repeat(N) + '1' + '}'.repeat(N);
    const deepBodies = [arrays, objects, '{"a":' + arrays + ',"b":1}', '{"a":' + objects + ',"b":1}'];
    const learnKey = async () => {
        let key = null;
        const pageFetch = window.fetch;
        window.fetch = function (url, init) {
            key = new Headers(init.headers).get('Native-Invoke-Key');
            return pageFetch.apply(this, arguments);
        };
        await internals.invoke(FETCH, null, { headers: { 'Native-Channel-Id': '4000000' } }).catch(() => {});
        window.fetch = pageFetch;
        return key;
    };
    const postScheme = async (key, body, contentType) => {
        const response = await fetch('ipc://localhost/' + encodeURIComponent(FETCH), { method: 'POST', body,
            headers: { 'Content-Type': contentType, 'Native-Callback': '1', 'Native-Error': '2',
                'Native-Invoke-Key': key } });
        return { status: response.status, outcome: response.headers.get('Native-Response'),
            text: await response.text() };
    };
    // A good call through the message handler, answered by script: it comes after every message posted before it.
    const messageCall = (key, channelId) => new Promise((resolve) => {
        const ok = internals.transformCallback((value) => resolve({ ok: value }), true);
        const error = internals.transformCallback((value) => resolve({ error: value }), true);
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: FETCH, callback: ok, error,
            payload: null, options: { headers: { 'Native-Channel-Id': channelId } }, __NATIVE_INVOKE_KEY__: key }));
    });
)";

TEST_F(HostilePage, DeepJsonThroughTheSchemeGetsAnErrorAndTheProgramGoesOn)
{
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, m_home.path() + "/stderr.txt");
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    auto outcome = driver.execute_async(std::string(PAGE_HELPERS) + R"(
        const done = arguments[arguments.length - 1];
        (async () => {
            const key = await learnKey();
            const replies = [];
            for (const body of deepBodies)
                replies.push(await postScheme(key, body, 'application/json'));
            const after = await internals.invoke(FETCH, null, { headers: { 'Native-Channel-Id': '4000001' } })
                .then((value) => ({ ok: value }), (error) => ({ error }));
            done(JSON.stringify({ hasKey: typeof key === 'string' && key.length === 20, replies, after }));
        })().catch((error) => done(JSON.stringify({ failed: String(error) })));
    )");
    ASSERT_TRUE(outcome);
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    ASSERT_FALSE(result.contains("failed")) << result.dump();
    EXPECT_EQ(result["hasKey"], true);
    ASSERT_EQ(result["replies"].size(), 4u);
    for (auto const& reply : result["replies"]) {
        EXPECT_EQ(reply["status"], 500) << reply.dump();
        EXPECT_EQ(reply["text"], TOO_DEEP) << reply.dump();
    }
    EXPECT_EQ(result["after"], nlohmann::json({ { "error", "data not found" } }));
}

TEST_F(HostilePage, DeepJsonThroughTheMessageHandlerIsRefusedAndTheProgramGoesOn)
{
    auto const stderr_path = m_home.path() + "/stderr.txt";
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, stderr_path);
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    auto outcome = driver.execute_async(std::string(PAGE_HELPERS) + R"(
        const done = arguments[arguments.length - 1];
        (async () => {
            const key = await learnKey();
            // A malformed message is answered in the page's console only.
            const errors = [];
            console.error = (text) => errors.push(String(text));
            for (const payload of deepBodies) {
                window.webkit.messageHandlers.ipc.postMessage('{"cmd":"' + FETCH + '","callback":1,"error":2,'
                    + '"payload":' + payload + ',"options":{},"__NATIVE_INVOKE_KEY__":' + JSON.stringify(key) + '}');
            }
            const after = await messageCall(key, '4000001');
            done(JSON.stringify({ errors, after }));
        })().catch((error) => done(JSON.stringify({ failed: String(error) })));
    )");
    ASSERT_TRUE(outcome);
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    ASSERT_FALSE(result.contains("failed")) << result.dump();
    EXPECT_EQ(result["errors"], nlohmann::json(std::vector<std::string>(4, std::string(TOO_DEEP))));
    EXPECT_EQ(result["after"], nlohmann::json({ { "error", "data not found" } }));
}

TEST_F(HostilePage, DeepJsonFromAFrameWithoutTheKeyIsDroppedAndTheProgramGoesOn)
{
    auto const stderr_path = m_home.path() + "/stderr.txt";
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, stderr_path);
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    auto const frame_url = "http://localhost:" + std::to_string(m_server.port()) + "/frame";
    auto outcome = driver.execute_async(std::string(PAGE_HELPERS) + "const frameUrl = "
        + nlohmann::json(frame_url).dump() + ";" + R"(
        const done = arguments[arguments.length - 1];
        (async () => {
            const key = await learnKey();
            const errors = [];
            console.error = (text) => errors.push(String(text));
            const frame = await new Promise((resolve) => {
                window.addEventListener('message', (event) => resolve(JSON.parse(event.data)), { once: true });
                const element = document.createElement('iframe');
                element.src = frameUrl;
                document.body.appendChild(element);
            });
            const after = await messageCall(key, '4000002');
            done(JSON.stringify({ frame, errors, after }));
        })().catch((error) => done(JSON.stringify({ failed: String(error) })));
    )");
    ASSERT_TRUE(outcome);
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    ASSERT_FALSE(result.contains("failed")) << result.dump();
    // The frame reached the handler with all four texts; none of them got as far as a parse, so the page's console
    // heard nothing, and each was dropped with the one line that names no key.
    EXPECT_EQ(result["frame"]["posted"], 4) << result.dump();
    EXPECT_EQ(result["errors"], nlohmann::json::array());
    EXPECT_EQ(result["after"], nlohmann::json({ { "error", "data not found" } }));
    driver.end_session();
    auto const written = read_file(stderr_path);
    EXPECT_EQ(count(written, KEY_MISMATCH_LINE), 4u) << written.substr(0, 2000);
}

TEST_F(HostilePage, OnlyTheJsonMediaTypeItselfReadsABodyAsJson)
{
    WebDriver driver(BREVON_PROGRAM, driver_environment(), {}, m_home.path() + "/stderr.txt");
    ASSERT_TRUE(driver.start_session(60s));
    ASSERT_TRUE(open_page(driver, m_server.url("/"), "home"));
    // A body that is not JSON tells the readings apart: read as JSON it is refused with a parse error (500), read as
    // raw bytes it reaches the command, which misses its header.
    auto outcome = driver.execute_async(std::string(PAGE_HELPERS) + R"(
        const done = arguments[arguments.length - 1];
        (async () => {
            const key = await learnKey();
            const types = ['application/json', 'Application/JSON; charset=utf-8', 'application/json\xff',
                'application/\x01json', 'application/json\x7f', 'application/jsonx'];
            const replies = [];
            for (const type of types) {
                const timeout = new Promise((resolve) => setTimeout(() => resolve({ timedOut: type }), 3000));
                const reply = postScheme(key, '{', type).catch((error) => ({ thrown: String(error) }));
                replies.push(await Promise.race([timeout, reply]));
            }
            done(JSON.stringify({ replies }));
        })().catch((error) => done(JSON.stringify({ failed: String(error) })));
    )");
    ASSERT_TRUE(outcome);
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    ASSERT_FALSE(result.contains("failed")) << result.dump();
    auto const& replies = result["replies"];
    ASSERT_EQ(replies.size(), 6u) << result.dump();
    for (size_t i : { 0, 1 }) {
        EXPECT_EQ(replies[i]["status"], 500) << replies[i].dump();
        EXPECT_NE(replies[i]["text"].get<std::string>().find("syntax error"), std::string::npos) << replies[i].dump();
    }
    // Bytes outside visible ASCII make the header no content type at all: the body is raw bytes.
    for (size_t i : { 2, 3, 4 }) {
        EXPECT_EQ(replies[i]["status"], 200) << replies[i].dump();
        EXPECT_EQ(replies[i]["outcome"], "error") << replies[i].dump();
        EXPECT_EQ(replies[i]["text"], "\"missing channel id header\"") << replies[i].dump();
    }
    EXPECT_EQ(replies[5]["status"], 500) << replies[5].dump();
    EXPECT_EQ(replies[5]["text"], "content type application/jsonx is not implemented") << replies[5].dump();
}

} // namespace
} // namespace Brevon::Test
