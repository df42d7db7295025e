// The development host with a capability file: granted calls through both transports, and calls that present a
// wrong bridge key.

#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;

// Drives the development host through WebDriver with a capability file that grants one command to
// pages served from 127.0.0.1. The fixture writes that file, starts the host on a small local
// server and waits for the page's title before a test runs. One test makes a granted and a refused
// call over the custom scheme, then blocks fetch and expects the same answers through the message
// handler. The other presents wrong keys on both routes and reads the host's stderr file for the
// result.
constexpr char const* KEY_MISMATCH_LINE
    = "bridge call dropped: the presented invoke key does not match the key of this run";

class DevelopmentHost : public testing::Test {
protected:
    void SetUp() override
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the host is started with its path. Only the version command is granted, which
        // makes plugin:app|name the refused counterpart in the tests.
        std::ofstream(m_capabilities) << R"([{"identifier": "e2e", "windows": ["main"], "local": false,
            "remote": {"urls": ["http://127.0.0.1:*/*"]}, "permissions": ["core:app:allow-version"]}])";
        m_driver = std::make_unique<WebDriver>(BREVON_DEVHOST,
            std::map<std::string, std::string> { { "HOME", m_home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" },
                { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
            std::vector<std::string> { "--url", m_server.url("/"), "--capabilities", m_capabilities }, m_stderr);
        ASSERT_TRUE(m_driver->start_session(60s));
        // The start page may still be loading when the session begins.
        for (int attempt = 0; attempt < 200 && m_driver->execute("return document.title") != "\"bridge\""; ++attempt)
            std::this_thread::sleep_for(50ms);
        // Scripts return JSON text, so a title arrives with its quotes. The loop above gives up
        // quietly after about 10 seconds, and this line turns that into a failure.
        ASSERT_EQ(m_driver->execute("return document.title"), "\"bridge\"");
    }

    // The paths below are built from this directory, so it must be declared before them. The
    // driver comes last and is therefore destroyed before the server and the folder.
    TemporaryDirectory m_home;
    std::string m_capabilities { m_home.path() + "/capabilities.json" };
    std::string m_stderr { m_home.path() + "/stderr.txt" };
    HttpServer m_server { { { "/", { "<!doctype html><title>bridge</title>", {} } } } };
    std::unique_ptr<WebDriver> m_driver;
};

TEST_F(DevelopmentHost, AnswersAGrantedCallThroughEitherTransport)
{
    // settle() turns a rejection into a value, so a refused call cannot cut the script short.
    // console.warn is wrapped only after the first two calls, so the list covers just the calls
    // made with fetch blocked.
    auto outcome = m_driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
        const internals = window.__NATIVE_INTERNALS__;
        (async () => {
            const scheme = await settle(internals.invoke('plugin:app|version'));
            const refused = await settle(internals.invoke('plugin:app|name'));
            const warnings = [];
            const warn = console.warn;
            console.warn = (...args) => { warnings.push(String(args[0])); warn.apply(console, args); };
            // With the custom scheme unreachable, the call goes through the message handler instead.
            window.fetch = () => Promise.reject(new TypeError('the test blocks the custom scheme'));
            const handler = await settle(internals.invoke('plugin:app|version'));
            const handlerRefused = await settle(internals.invoke('plugin:app|name'));
            done(JSON.stringify({ scheme, refused, handler, handlerRefused, warnings }));
        })();
    )");
    ASSERT_TRUE(outcome);
    // Parsed twice: the outer JSON is the string handed to done(), and that string is itself JSON.
    auto result = nlohmann::json::parse(nlohmann::json::parse(*outcome).get<std::string>());
    EXPECT_EQ(result["scheme"], nlohmann::json({ { "ok", "0.1.0" } }));
    EXPECT_EQ(result["refused"], nlohmann::json({ { "error", "Command plugin:app|name not allowed by ACL" } }));
    EXPECT_EQ(result["handler"], nlohmann::json({ { "ok", "0.1.0" } }));
    EXPECT_EQ(result["handlerRefused"], nlohmann::json({ { "error", "Command plugin:app|name not allowed by ACL" } }));
    // Two calls fall back to the message handler, yet exactly one warning is expected.
    EXPECT_EQ(result["warnings"],
        nlohmann::json::array({ "IPC custom protocol failed, Native will now use the postMessage interface instead" }));
}

TEST_F(DevelopmentHost, DropsCallsWithAWrongKeyAndSaysSoOnce)
{
    auto outcome = m_driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const headers = { 'Content-Type': 'application/json', 'Native-Callback': '1', 'Native-Error': '2',
            'Native-Invoke-Key': 'forged-key-0123456789' };
        const scheme = fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}', headers })
            .then(() => 'replied', () => 'failed');
        window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:app|version', callback: 1, error: 2, payload: {},
            options: {}, __NATIVE_INVOKE_KEY__: 'forged-key-9876543210' }));
        // Neither call may be answered; give the desktop side ample time to prove it.
        Promise.race([scheme, new Promise((resolve) => setTimeout(() => resolve('no reply'), 2000))]).then(done);
    )");
    // The 2 second timer must win the race. A fetch that is answered or rejected would give
    // "replied" or "failed" instead, so even an error response fails the test.
    EXPECT_EQ(outcome, "\"no reply\"");
    // The message-handler call was posted before the race began, so both lines are written by now.
    auto errors = read_file(m_stderr);
    size_t lines = 0;
    // Moving one character past each hit keeps find() from returning the same place again.
    for (size_t at = 0; (at = errors.find(KEY_MISMATCH_LINE, at)) != std::string::npos; at += 1)
        ++lines;
    // One line for each of the two dropped calls.
    EXPECT_EQ(lines, 2u) << errors;
    // Both keys begin with "forged-key", so this one search shows that neither was copied into the
    // log.
    EXPECT_EQ(errors.find("forged-key"), std::string::npos);
}

} // namespace
} // namespace Brevon::Test
