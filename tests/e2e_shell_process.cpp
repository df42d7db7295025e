// The process commands through the development host with a capability that allows `sh`, and their refusal by the
// shipped configuration.

#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace Brevon::Test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test starts a program under a WebDriver session, loads a page from a local server and calls
// the shell plugin's commands from script inside that page. run_page_script joins PAGE_HELPERS to
// a test's JavaScript and returns what that script hands to `done`, so the assertions compare JSON
// values. The first test grants commands through a capability file, then closes the window and
// uses process_is_gone to see the program and a spawned child end. The second passes no capability
// file and expects a refusal from each command. The page must be showing before a script runs,
// because the helpers read window.__NATIVE_INTERNALS__.
constexpr auto WINDOW_TIMEOUT = 30s;

// A page helper: runs a process command and gathers a spawned child's events until "Terminated".
constexpr char const* PAGE_HELPERS = R"(
    const internals = window.__NATIVE_INTERNALS__;
    const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
    const call = (command, args) => settle(internals.invoke('plugin:shell|' + command, args));
    const spawn = async (script) => {
        let finish;
        const finished = new Promise((resolve) => { finish = resolve; });
        const events = [];
        const id = internals.transformCallback((message) => {
            events[message.index] = message.message;
            if (message.message.event === 'Terminated')
                finish();
        });
        const pid = await call('spawn', { program: 'sh', args: ['-c', script], onEvent: '__CHANNEL__:' + id,
            options: {} });
        return { pid, events, finished };
    };
)";

// The body must call `done` itself with a JSON string. It runs inside an async function, so it may
// use `await`, and an exception in it comes back as {"failure": ...}.
json run_page_script(WebDriver& driver, const std::string& body)
{
    auto outcome = driver.execute_async(std::string("const done = arguments[arguments.length - 1];") + PAGE_HELPERS
        + "(async () => { " + body + " })().catch((error) => done(JSON.stringify({ failure: String(error) })));");
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. The
    // null returned next makes the caller's comparisons fail, since looking up a key in a null
    // json value yields null.
    EXPECT_TRUE(outcome);
    if (!outcome)
        return nullptr;
    // Parsed twice: the driver's answer is JSON for a string that itself holds JSON. The answer
    // "{\"a\":1}" first becomes the text {"a":1}, then an object.
    return json::parse(json::parse(*outcome).get<std::string>());
}

bool process_is_gone(pid_t pid)
{
    // A zombie still listed until its new parent collects it counts as ended.
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    // The state letter follows the name in parentheses: in "12 (sh) Z 1" the match is at index 6
    // and the letter at 8.
    auto const state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] == 'Z';
}

TEST(ShellProcess, RunsScopedProgramsStreamsTheirOutputAndEndsThemAtExit)
{
    // The directory and the server are declared before the driver, so they are destroyed after it
    // and outlast the session that uses them.
    TemporaryDirectory home;
    HttpServer server { { { "/", { "<!doctype html><title>process</title>", {} } } } };
    std::string const capabilities = home.path() + "/capabilities.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host is started with it. The port is a wildcard in the URL pattern, and "version" exists
    // only for execute, with a validator on its third argument.
    std::ofstream(capabilities) << R"([{"identifier": "e2e", "windows": ["main"], "local": false,
        "remote": {"urls": ["http://127.0.0.1:*/*"]},
        "permissions": [
            {"identifier": "shell:allow-execute", "allow": [{"name": "sh", "cmd": "sh", "args": true},
                {"name": "version", "cmd": "sh", "args": ["-c", "echo fixed", {"validator": "[a-z]+"}]}]},
            {"identifier": "shell:allow-spawn", "allow": [{"name": "sh", "cmd": "sh", "args": true}]},
            "shell:allow-kill", "shell:allow-stdin-write"]}])";
    WebDriver driver(BREVON_DEVHOST,
        { { "HOME", home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        { "--url", server.url("/"), "--capabilities", capabilities }, home.path() + "/stderr.txt");
    ASSERT_TRUE(driver.start_session(60s));
    for (int attempt = 0; attempt < 200 && driver.execute("return document.title") != "\"process\""; ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(driver.execute("return document.title"), "\"process\"");

    auto executed = run_page_script(driver, R"(
        const status = await call('execute', { program: 'sh', args: ['-c', 'printf out; printf err >&2; exit 3'],
            options: {} });
        const latin1 = await call('execute', { program: 'sh', args: ['-c', "printf '\\200\\351'"],
            options: { encoding: 'latin1' } });
        const fixed = await call('execute', { program: 'version', args: ['x', 'y', 'abc', 'extra'], options: {} });
        const refusedArgument = await call('execute', { program: 'version', args: ['x', 'y', 'ABC'], options: {} });
        const unknown = await call('execute', { program: 'rm', args: ['-rf', '/tmp/nothing'], options: {} });
        const missing = await call('spawn', { program: 'sh', args: null, options: {} });
        done(JSON.stringify({ status, latin1, fixed, refusedArgument, unknown, missing }));
    )");
    EXPECT_EQ(executed["status"], json::parse(R"({"ok": {"code": 3, "signal": null, "stdout": "out", "stderr": "err"}})"));
    // The bytes 0x80 and 0xE9 come back as the UTF-8 for U+20AC and U+00E9, so the "latin1" label
    // decodes as windows-1252; strict ISO-8859-1 would give U+0080 for the first.
    EXPECT_EQ(executed["latin1"]["ok"]["stdout"], "\xE2\x82\xAC\xC3\xA9");
    // The scope's fixed arguments replace 'x' and 'y', 'abc' satisfies [a-z]+, and the surplus
    // fourth argument does not cause a refusal.
    EXPECT_EQ(executed["fixed"]["ok"]["stdout"], "fixed\n");
    // 'ABC' fails the validator, and the message is the same as for a program that is not in the
    // scope at all.
    EXPECT_EQ(executed["refusedArgument"], json({ { "error", "program not allowed on the configured shell scope: version" } }));
    EXPECT_EQ(executed["unknown"], json({ { "error", "program not allowed on the configured shell scope: rm" } }));
    EXPECT_EQ(executed["missing"],
        json({ { "error", "invalid args `onEvent` for command `spawn`: command spawn missing required key onEvent" } }));

    // `head -n 1` exits after one line, so stdin need not be closed. `exec` puts sleep in the
    // shell's place, so the returned pid is that of sleep itself, which matters for the kill and
    // for the survivor check.
    auto spawned = run_page_script(driver, R"(
        const lines = await spawn("printf 'a\\r\\nb'");
        await lines.finished;
        const quiet = await spawn('exit 3');
        await quiet.finished;
        const echo = await spawn('head -n 1');
        const written = await call('stdin_write', { pid: echo.pid.ok, buffer: 'typed\n' });
        await echo.finished;
        const sleeper = await spawn('exec sleep 100');
        const killed = await call('kill', { pid: sleeper.pid.ok });
        await sleeper.finished;
        const again = await call('kill', { pid: sleeper.pid.ok });
        const late = await call('stdin_write', { pid: sleeper.pid.ok, buffer: [1, 2] });
        // Left running: the program's exit must end it.
        const survivor = await spawn('exec sleep 100');
        done(JSON.stringify({ lines: lines.events, quiet: quiet.events, written, echo: echo.events, killed,
            sleeper: sleeper.events, again, late, survivor: survivor.pid }));
    )");
    // Line endings stay in the payload, and a last line without one still arrives as its own event
    // before "Terminated".
    EXPECT_EQ(spawned["lines"], json::parse(R"([{"event": "Stdout", "payload": "a\r\n"},
        {"event": "Stdout", "payload": "b"}, {"event": "Terminated", "payload": {"code": 0, "signal": null}}])"));
    EXPECT_EQ(spawned["quiet"], json::parse(R"([{"event": "Terminated", "payload": {"code": 3, "signal": null}}])"));
    EXPECT_EQ(spawned["written"], json({ { "ok", nullptr } }));
    EXPECT_EQ(spawned["echo"], json::parse(R"([{"event": "Stdout", "payload": "typed\n"},
        {"event": "Terminated", "payload": {"code": 0, "signal": null}}])"));
    EXPECT_EQ(spawned["killed"], json({ { "ok", nullptr } }));
    EXPECT_EQ(spawned["sleeper"], json::parse(R"([{"event": "Terminated", "payload": {"code": null, "signal": 9}}])"));
    // Killing or writing to a child that has already ended answers ok, not an error.
    EXPECT_EQ(spawned["again"], json({ { "ok", nullptr } }));
    EXPECT_EQ(spawned["late"], json({ { "ok", nullptr } }));
    // Stops here if the spawn failed, because reading a pid from a value that is not a number
    // would throw.
    ASSERT_TRUE(spawned["survivor"]["ok"].is_number()) << spawned.dump();
    auto const survivor = spawned["survivor"]["ok"].get<pid_t>();
    // Without this check, a child that had died early would let the final assertion pass for the
    // wrong reason.
    EXPECT_FALSE(process_is_gone(survivor));

    // Closing the window ends the program, and the exit hook ends the child it left running.
    auto const program = driver.browser_pid();
    X11Session x11;
    auto window = x11.wait_for_window(program, WINDOW_TIMEOUT);
    ASSERT_TRUE(window);
    x11.request_close(*window);
    // Waits about 30 seconds at most, well short of the child's 100-second sleep, so the child
    // cannot pass by simply finishing.
    for (int attempt = 0; attempt < 300 && !(process_is_gone(program) && process_is_gone(survivor)); ++attempt)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process_is_gone(program));
    EXPECT_TRUE(process_is_gone(survivor)) << "the spawned child outlived the program";
}

TEST(ShellProcess, TheShippedConfigurationRefusesEveryProcessCommand)
{
    TemporaryDirectory home;
    HttpServer server { { { "/", { "<!doctype html><title>process</title>", {} } } } };
    WebDriver driver(BREVON_PROGRAM,
        { { "HOME", home.path() }, { "NATIVE_WEBVIEW_AUTOMATION", "true" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } });
    ASSERT_TRUE(driver.start_session(60s));
    // Unlike the host started with --url, this program opens its own start page first, and that
    // load must end before the navigation below.
    ASSERT_TRUE(driver.wait_for_start_page_to_fail());
    ASSERT_TRUE(driver.navigate(server.url("/")));
    for (int attempt = 0; attempt < 200 && driver.execute("return document.title") != "\"process\""; ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(driver.execute("return document.title"), "\"process\"");
    // `spawn` goes through `call` directly, since only the command's answer matters and no events
    // are expected. The arguments have the shape the commands take, so the refusals come from the
    // permission check and not from a missing key.
    auto refused = run_page_script(driver, R"(
        const execute = await call('execute', { program: 'sh', args: ['-c', 'touch /tmp/brevon-refused'], options: {} });
        const spawned = await call('spawn', { program: 'sh', args: null, onEvent: '__CHANNEL__:1', options: {} });
        const kill = await call('kill', { pid: 1 });
        const write = await call('stdin_write', { pid: 1, buffer: 'x' });
        done(JSON.stringify({ execute, spawned, kill, write }));
    )");
    EXPECT_EQ(refused["execute"], json({ { "error", "Command plugin:shell|execute not allowed by ACL" } }));
    EXPECT_EQ(refused["spawned"], json({ { "error", "Command plugin:shell|spawn not allowed by ACL" } }));
    EXPECT_EQ(refused["kill"], json({ { "error", "Command plugin:shell|kill not allowed by ACL" } }));
    EXPECT_EQ(refused["write"], json({ { "error", "Command plugin:shell|stdin_write not allowed by ACL" } }));
}

} // namespace
} // namespace Brevon::Test
