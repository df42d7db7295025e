/*
 * Runs real child processes through ProcessCommands and checks the replies, the events and what is
 * left of the children afterwards. The fixture builds a BridgeRequest with a scope that allows
 * `sh`, hands it to handle() and waits on a future for the reply. A spawned child's events reach
 * the EventLog on worker threads, and a test blocks there until "Terminated" closes its channel's
 * list. Tests that need another scope, another environment or an unanswered call build their own
 * request, and mostly their own ProcessCommands.
 */
#include "shell/process_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brevon {
namespace {

using namespace std::chrono_literals;

// Only guards against a hang; no result depends on it.
constexpr auto HANG_GUARD = 20s;

// The events of every spawned child, by channel id.
class EventLog {
public:
    // The returned sink keeps a pointer to this log, so the log has to outlive every child that
    // may still report to it.
    EventSink sink_for(uint32_t channel)
    {
        // Runs on the worker of whichever child has something to say, so children on different
        // channels can call it at the same time; the lock covers the whole append.
        return [this, channel](std::string json) {
            std::scoped_lock lock(m_mutex);
            m_events[channel].push_back(Json::parse(json));
            m_changed.notify_all();
            return Delivery::Sent;
        };
    }

    // All events of a channel once its last one ("Terminated" or the waiter's "Error") has come.
    std::vector<Json> until_terminated(uint32_t channel)
    {
        // Once HANG_GUARD has passed, the events gathered so far are returned, so a missing
        // "Terminated" shows up as a failed comparison in the test. A channel that never got an
        // event gives an empty list.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, HANG_GUARD, [&] {
            auto const& events = m_events[channel];
            return !events.empty() && events.back()["event"] == "Terminated";
        });
        // The copy is made while the lock is still held, so a worker cannot append to the list in
        // the middle of it.
        return m_events[channel];
    }

private:
    // Guards m_events, which workers fill and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint32_t, std::vector<Json>> m_events;
};

// One reply in two forms: `value` for comparing content, `text` for tests that check the exact
// characters, since parsing would hide differences in spacing or escapes.
struct Answer {
    bool is_ok { false };
    Json value;
    std::string text; // The reply as it was sent.
};

class ProcessCommandsTest : public testing::Test {
protected:
    // Writing to the pipe of a child that has ended raises SIGPIPE, which by default ends the
    // whole test process. Ignored, the write fails with EPIPE instead, which is the "Broken pipe
    // (os error 32)" a later test expects as its answer.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    ProcessEnvironment environment(std::vector<std::string> external_programs = {})
    {
        // `directories` is not named here, so it keeps its default from process_environment(). The
        // executable path is made up: it only has to place side programs in /usr/bin, where `sh`
        // can be found.
        return ProcessEnvironment {
            .event_sink = [this](const std::string&, uint32_t id) { return m_log.sink_for(id); },
            .application_identifier = [] { return std::string("com.example.test"); },
            .external_programs = std::move(external_programs),
            .executable_path = []() -> Result<std::string> { return std::string("/usr/bin/brevon"); },
        };
    }

    // Calls a command with `sh` (any arguments) in the command scope, and waits for the answer.
    Answer call(std::string_view command, Json args, Json allow = Json::parse(R"([{"name": "sh", "cmd": "sh", "args": true}])"))
    {
        BridgeRequest request;
        // The request carries the full name with its family prefix, while handle() is given the
        // bare command.
        request.command = "plugin:shell|" + std::string(command);
        request.webview_label = "main";
        request.payload.json = std::move(args);
        for (auto& entry : allow)
            request.scopes.allow.push_back(entry);
        // The responder holds its own share of the promise, so the promise stays alive while
        // set_value finishes on another thread, even if this function has already gone on with the
        // reply.
        auto promise = std::make_shared<std::promise<BridgeReply>>();
        auto future = promise->get_future();
        m_commands.handle(command, std::move(request), Responder([promise](BridgeReply reply) { promise->set_value(std::move(reply)); }));
        EXPECT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
        auto reply = future.get();
        // The body is JSON for errors too, where it is a quoted text, so it is parsed whatever the
        // outcome.
        return { reply.outcome == BridgeReply::Outcome::Ok, Json::parse(reply.body), reply.body };
    }

    // Runs the script as `sh -c <script>`, which the default scope of call() admits because its
    // rule for `sh` takes any arguments. Extra options, such as an encoding, go in as they are.
    Answer execute(const std::string& script, Json options = Json::object())
    {
        return call("execute", { { "program", "sh" }, { "args", { "-c", script } }, { "options", options } });
    }

    // Returns the child's process id, which is the reply of a successful spawn. A reply that is no
    // number gives 0 after the failed expectation, so the conversion itself does not throw.
    uint32_t spawn(const std::string& script, uint32_t channel, Json options = Json::object())
    {
        auto answer = call("spawn",
            { { "program", "sh" }, { "args", { "-c", script } }, { "onEvent", "__CHANNEL__:" + std::to_string(channel) },
                { "options", options } });
        EXPECT_TRUE(answer.is_ok) << answer.value.dump();
        return answer.value.is_number() ? answer.value.get<uint32_t>() : 0;
    }

    // Builds the expected form of an event, to be compared whole with a logged one.
    static Json output(const char* event, Json payload) { return { { "event", event }, { "payload", payload } }; }
    // Of `code` and `signal` one is null: a child that exits has a code, a child ended by a signal
    // has the signal's number.
    static Json terminated(Json code, Json signal)
    {
        return output("Terminated", { { "code", code }, { "signal", signal } });
    }

    // Declared before m_commands and so destroyed after it: ending the commands kills the
    // children, and a worker may still log an event while that happens.
    EventLog m_log;
    // environment() captures `this` and touches m_log only when a sink is asked for, so it can be
    // called while the fixture is still being built.
    ProcessCommands m_commands { environment() };
};

TEST_F(ProcessCommandsTest, ExecuteRepliesCodeSignalAndOutputs)
{
    auto answer = execute("printf 'out\\n'; printf 'err' >&2; exit 3");
    ASSERT_TRUE(answer.is_ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), R"({"code":3,"signal":null,"stdout":"out\n","stderr":"err"})");

    // The shell kills itself, so there is no exit code to report. The signal stands in its own
    // field and is not folded into a code such as 137.
    auto killed = execute("kill -9 $$");
    EXPECT_EQ(killed.value.dump(), R"({"code":null,"signal":9,"stdout":"","stderr":""})");

    // Standard input is closed at once: a reader sees its end straight away.
    EXPECT_EQ(execute("cat; echo done").value["stdout"], "done\n");
}

TEST_F(ProcessCommandsTest, ExecuteReplyTextHasTheSameFormWhateverTheEnding)
{
    // The output is written before the ending is known: every ending must still give the reply's one form.
    struct Case {
        const char* script;
        const char* text;
    };
    // The endings differ in length on purpose: codes of one, two and three digits, and null with a
    // signal of one or two digits. The text around them must stay the same, without padding or a
    // changed order of keys.
    Case const cases[] = {
        { "printf 'a\\n'", R"({"code":0,"signal":null,"stdout":"a\n","stderr":""})" },
        { "printf 'a'; printf 'e' >&2; exit 7", R"({"code":7,"signal":null,"stdout":"a","stderr":"e"})" },
        { "printf 'a'; exit 42", R"({"code":42,"signal":null,"stdout":"a","stderr":""})" },
        { "printf 'a'; exit 255", R"({"code":255,"signal":null,"stdout":"a","stderr":""})" },
        { "printf 'a'; kill -9 $$", R"({"code":null,"signal":9,"stdout":"a","stderr":""})" },
        { "printf 'a'; printf 'e' >&2; kill -15 $$", R"({"code":null,"signal":15,"stdout":"a","stderr":"e"})" },
    };
    for (auto const& test : cases) {
        auto answer = execute(test.script);
        EXPECT_TRUE(answer.is_ok) << test.script;
        EXPECT_EQ(answer.text, test.text) << test.script;
    }
    // With "raw" each stream becomes a list of byte values: 'a' is 97, octal 377 is 255, and the
    // zero byte is kept as 0 instead of ending the output.
    auto raw = execute("printf 'a\\377'; printf '\\000' >&2; exit 12", { { "encoding", "raw" } });
    EXPECT_EQ(raw.text, R"({"code":12,"signal":null,"stdout":[97,255],"stderr":[0]})");
}

TEST_F(ProcessCommandsTest, ExecuteRepliesALongOutputAsTheJsonWriterWritesIt)
{
    // Several MiB, read in many pieces that cut characters and escapes apart, on both streams at once.
    std::string text;
    // Five MiB, or 5,242,880 bytes, is far more than one read from a pipe returns. Each line mixes
    // a two-byte and a four-byte character with a quote, a tab, a control, a backslash and a
    // newline, and the growing line number shifts where the pieces are cut.
    for (size_t line = 0; text.size() < (5u << 20); ++line)
        text += "line " + std::to_string(line) + " caf\xC3\xA9 \xF0\x9D\x84\x9E \"quoted\"\t\x01\\\n";
    // The process id in the name keeps test runs going on at the same time from sharing the file.
    auto const path = std::filesystem::temp_directory_path() / ("brevon-long-" + std::to_string(getpid()));
    {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    // The first `cat` runs in the background, so both pipes fill together. Reading standard output
    // to its end before touching standard error would hang: the second `cat` would block on a full
    // pipe and the shell would never exit.
    auto answer = execute("cat '" + path.string() + "' & cat '" + path.string() + "' >&2; wait; exit 21");
    std::filesystem::remove(path);
    auto const literal = json_string_literal(text);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of over five megabytes
    // each.
    EXPECT_TRUE(answer.text == R"({"code":21,"signal":null,"stdout":)" + literal + R"(,"stderr":)" + literal + "}");
}

TEST_F(ProcessCommandsTest, ExecuteEscapesQuotesBackslashesAndControlsWhereverTheyFall)
{
    // Each character that needs an escape, at every offset of a 40-byte stretch, amid plain and non-ASCII text.
    std::string expected;
    for (char const special : { '"', '\\', '\n', '\t', '\x01', '\x1f' }) {
        for (size_t offset = 0; offset < 40; ++offset) {
            std::string line(40, 'a');
            // The special character replaces an 'a', so each line stays at 40 bytes plus the two
            // of the closing character. Six characters at 40 offsets give 240 lines, 10,080 bytes
            // in all.
            line[offset] = special;
            expected += line + "\xc3\xa9";
        }
    }
    auto const path = std::filesystem::temp_directory_path() / ("brevon-escape-" + std::to_string(getpid()));
    {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(expected.data(), 1, expected.size(), file);
        fclose(file);
    }
    auto answer = execute("cat '" + path.string() + "'");
    std::filesystem::remove(path);
    ASSERT_TRUE(answer.is_ok) << answer.value.dump();
    // Parsing the reply undoes the escapes, so a character that was left bare, escaped twice or
    // dropped makes the texts differ, or the reply unreadable.
    EXPECT_EQ(answer.value["stdout"].get<std::string>(), expected);
}

TEST_F(ProcessCommandsTest, ExecuteDecodesAsTheEncodingSays)
{
    struct Case {
        Json options;
        const char* script;
        bool is_ok;
        Json value; // standard output on success, the error otherwise
    };
    // For UTF-16 the leading bytes 377 376 are a byte order mark and do not appear in the text.
    // The name " LATIN1 " is matched without its spaces and case, and byte 200 (0x80) becomes the
    // euro sign as in windows-1252, while 201 stays the control U+0081. In the default UTF-8 a
    // byte that can never be valid is "invalid", but 342 202, the first two bytes of a three-byte
    // character, is "incomplete"; the index counts the good bytes before it.
    Case const cases[] = {
        { { { "encoding", "utf-16le" } }, R"(printf '\377\376o\000k\000')", true, "ok" },
        { { { "encoding", " LATIN1 " } }, R"(printf '\200\201\351')", true, "\xE2\x82\xAC\xC2\x81\xC3\xA9" },
        { { { "encoding", "raw" } }, R"(printf '\000\377a')", true, Json::array({ 0, 255, 97 }) },
        { Json::object(), R"(printf 'ok\377')", false, "invalid utf-8 sequence of 1 bytes from index 2" },
        { Json::object(), R"(printf 'ab\342\202')", false, "incomplete utf-8 byte sequence from index 2" },
        { { { "encoding", "bogus" } }, "echo never", false, "unknown encoding bogus" },
        // Escapes anywhere in a long text, controls included.
        { Json::object(), R"(printf '0123456"89abcdef\\ghijklm\001\tnopqrstu\037/')",
            true, "0123456\"89abcdef\\ghijklm\x01\tnopqrstu\x1f/" },
    };
    for (auto const& test : cases) {
        auto answer = execute(test.script, test.options);
        EXPECT_EQ(answer.is_ok, test.is_ok) << test.script << ": " << answer.value.dump();
        EXPECT_EQ(answer.is_ok ? answer.value["stdout"] : answer.value, test.value) << test.script;
    }
    // Standard output's fault is reported before standard error's.
    EXPECT_EQ(execute(R"(printf '\377' >&2; printf '\376')").value, "invalid utf-8 sequence of 1 bytes from index 0");
}

TEST_F(ProcessCommandsTest, ExecuteAppliesWorkingDirectoryAndEnvironment)
{
    setenv("BREVON_TEST_INHERITED", "kept", 1);
    EXPECT_EQ(execute("pwd", { { "cwd", "/tmp" } }).value["stdout"], "/tmp\n");
    // An empty `env` object adds nothing and keeps the inherited variables, just like leaving the
    // option out; null is what clears them.
    EXPECT_EQ(execute("echo \"$BREVON_TEST_INHERITED\"", { { "env", Json::object() } }).value["stdout"], "kept\n");
    EXPECT_EQ(execute("echo \"$BREVON_TEST_INHERITED\"", Json::object()).value["stdout"], "kept\n");
    // Given variables are laid over the inherited ones, so an existing name gets the new value.
    EXPECT_EQ(execute("echo \"$BREVON_TEST_INHERITED $ADDED\"",
                  { { "env", { { "ADDED", "new" }, { "BREVON_TEST_INHERITED", "replaced" } } } })
                  .value["stdout"],
        "replaced new\n");
    // An empty environment: the shell defines only its own few variables.
    auto cleared = execute("env", { { "env", nullptr } });
    ASSERT_TRUE(cleared.is_ok);
    EXPECT_EQ(cleared.value["stdout"].get<std::string>().find("BREVON_TEST_INHERITED"), std::string::npos);
    // HOME is normally inherited, so its absence shows that the whole environment was cleared and
    // not just the test's own variable.
    EXPECT_EQ(cleared.value["stdout"].get<std::string>().find("HOME="), std::string::npos);
    // A missing working directory makes the call itself fail with the system's error text; it does
    // not become a reply with an exit code.
    auto missing = execute("pwd", { { "cwd", "/no/such/directory" } });
    EXPECT_FALSE(missing.is_ok);
    EXPECT_EQ(missing.value, "No such file or directory (os error 2)");
}

TEST_F(ProcessCommandsTest, RunsOnlyWhatTheScopeAllows)
{
    // A list of rules fixes the arguments by position. "-v" is a constant that replaces whatever
    // the caller sent there, and the validator must match its whole argument. So "x", "abc",
    // "extra" runs `echo -v abc`: "x" is replaced and "extra" is dropped.
    auto const rules = Json::parse(R"([{"name": "echo", "cmd": "echo", "args": ["-v", {"validator": "[a-z]+"}]}])");
    auto const run = [&](Json args, Json options = Json::object()) {
        return call("execute", { { "program", "echo" }, { "args", args }, { "options", options } }, rules);
    };
    auto allowed = run({ "x", "abc", "extra" });
    ASSERT_TRUE(allowed.is_ok) << allowed.value.dump();
    EXPECT_EQ(allowed.value["stdout"], "-v abc\n");
    // Each refusal has the same text, which names the program but not the rule that failed; side
    // programs, tested further down, do give the reason.
    for (auto const& refused : { Json({ "x" }), Json({ "x", "ABC" }), Json(nullptr), Json("abc") }) {
        auto answer = run(refused);
        EXPECT_FALSE(answer.is_ok);
        EXPECT_EQ(answer.value, "program not allowed on the configured shell scope: echo") << refused.dump();
    }
    auto unknown = call("execute", { { "program", "rm" }, { "args", { "-rf", "/" } }, { "options", Json::object() } });
    EXPECT_EQ(unknown.value, "program not allowed on the configured shell scope: rm");
    // The family's global scope (read once, on the first call) is consulted after the command's own.
    ProcessCommands fresh(environment());
    BridgeRequest request;
    request.payload.json = { { "program", "printer" }, { "args", { "hi" } }, { "options", Json::object() } };
    // The request has no command scope, so this entry alone can allow the call. The caller asks
    // for the rule's name, "printer", and what runs is its `cmd`, "echo".
    request.scopes.global_allow.push_back(Json::parse(R"({"name": "printer", "cmd": "echo", "args": true})"));
    std::promise<BridgeReply> promise;
    fresh.handle("execute", std::move(request), Responder([&](BridgeReply reply) { promise.set_value(reply); }));
    EXPECT_EQ(Json::parse(promise.get_future().get().body), Json::parse(R"({"code":0,"signal":null,"stdout":"hi\n","stderr":""})"));

    // A scope entry that cannot be read gives an error of its own, not the usual refusal.
    auto malformed = call("execute", { { "program", "sh" }, { "args", nullptr }, { "options", Json::object() } },
        Json::parse(R"([{"cmd": "sh"}])"));
    EXPECT_EQ(malformed.value, "error deserializing scope: missing field `name`");
}

TEST_F(ProcessCommandsTest, ReplacesABaseDirectoryVariableInTheCommand)
{
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a literal.
    char home_template[] = "/tmp/brevon-home-XXXXXX";
    std::string const home = mkdtemp(home_template);
    std::string const bin = home + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    {
        std::FILE* script = std::fopen((bin + "/hello").c_str(), "w");
        ASSERT_TRUE(script);
        std::fputs("#!/bin/sh\necho \"hello $1\"\n", script);
        // Has to come before the script is run: closing flushes the text, and Linux refuses to
        // execute a file that is still open for writing.
        std::fclose(script);
        // fopen creates files without the execute bit, so it is added here.
        chmod((bin + "/hello").c_str(), 0700);
    }
    auto env = environment();
    // Replaces the lookup of variables, so "$HOME" leads to the temporary directory whatever the
    // real HOME is, and every other name counts as unset.
    env.directories.variable = [home](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME")
            return home;
        return std::nullopt;
    };
    ProcessCommands commands(std::move(env));
    auto const run = [&](const char* cmd) {
        BridgeRequest request;
        request.payload.json = { { "program", "hello" }, { "args", { "you" } }, { "options", Json::object() } };
        request.scopes.allow.push_back({ { "name", "hello" }, { "cmd", cmd }, { "args", true } });
        std::promise<BridgeReply> promise;
        commands.handle("execute", std::move(request), Responder([&](BridgeReply reply) { promise.set_value(reply); }));
        return Json::parse(promise.get_future().get().body);
    };
    EXPECT_EQ(run("$HOME/bin/hello")["stdout"], "hello you\n");
    // An unknown variable leaves the text as written, which names no file.
    EXPECT_EQ(run("$NOWHERE/bin/hello"), "No such file or directory (os error 2)");
    std::filesystem::remove_all(home);
}

TEST_F(ProcessCommandsTest, SideProgramsRevealTheScopeReason)
{
    ProcessCommands commands(environment({ "binaries/sh" }));
    // The validator allows a space, so "echo side" passes as one argument. The last entry has a
    // `cmd` and no `sidecar` mark, for the case where a scoped program is asked for as a side
    // program.
    auto const scope = Json::parse(R"([{"name": "binaries/sh", "sidecar": true, "args": ["-c", {"validator": "[a-z ]+"}]},
        {"name": "binaries/sh.exe", "sidecar": true, "args": true}, {"name": "plain", "cmd": "sh"}])");
    auto const run = [&](Json program, Json args) {
        BridgeRequest request;
        request.payload.json = { { "program", program }, { "args", args }, { "options", { { "sidecar", true } } } };
        for (auto const& entry : scope)
            request.scopes.allow.push_back(entry);
        std::promise<BridgeReply> promise;
        commands.handle("execute", std::move(request), Responder([&](BridgeReply reply) { promise.set_value(reply); }));
        auto reply = promise.get_future().get();
        return Answer { reply.outcome == BridgeReply::Outcome::Ok, Json::parse(reply.body), reply.body };
    };
    // The executable is "sh" next to /usr/bin/brevon.
    auto side = run("binaries/sh", { "x", "echo side" });
    ASSERT_TRUE(side.is_ok) << side.value.dump();
    EXPECT_EQ(side.value["stdout"], "side\n");
    // The ".exe" form has its own scope entry but still matches the configured "binaries/sh" and
    // runs it.
    EXPECT_EQ(run("binaries/sh.exe", { "-c", "echo exe" }).value["stdout"], "exe\n");
    // Positions count from 0, so position 1 is the second argument. Here it is absent; in the next
    // case it is present but in capitals. The pattern is shown with the anchors ^ and $ that make
    // it cover the whole argument.
    EXPECT_EQ(run("binaries/sh", { "x" }).value,
        "Scoped command argument at position 1 must match regex validation ^[a-z ]+$ but it was not found");
    EXPECT_EQ(run("binaries/sh", { "x", "ECHO" }).value,
        "Scoped command argument at position 1 was found, but failed regex validation ^[a-z ]+$");
    EXPECT_EQ(run("bash", nullptr).value,
        "sidecar not configured under `native.conf.json > bundle > externalBin`: bash");
    // "plain" has a scope entry, but that is not enough: it gets the same answer as the wholly
    // unknown "bash".
    EXPECT_EQ(run("plain", nullptr).value, "sidecar not configured under `native.conf.json > bundle > externalBin`: plain");
}

TEST_F(ProcessCommandsTest, RejectsMalformedArgumentsInOrder)
{
    struct Case {
        const char* command;
        Json args;
        // Null where just the start of the message is checked, because the rest is not fixed by
        // this test.
        const char* error;
    };
    // Where several things are wrong, the first argument in order is reported: the second case
    // lacks both `program` and `options`, and the error names `program`. A buffer element of 256
    // is one past the largest byte, and a process id cannot be negative.
    Case const cases[] = {
        { "spawn", { { "program", "sh" }, { "args", nullptr }, { "options", Json::object() } },
            "invalid args `onEvent` for command `spawn`: command spawn missing required key onEvent" },
        { "execute", { { "args", nullptr } }, "invalid args `program` for command `execute`: command execute missing required key program" },
        { "execute", { { "program", "sh" }, { "args", 5 }, { "options", Json::object() } },
            "invalid args `args` for command `execute`: data did not match any accepted form of program arguments: null, a text or a list of texts" },
        { "spawn", { { "program", "sh" }, { "args", nullptr }, { "onEvent", "nope" }, { "options", Json::object() } },
            nullptr },
        { "stdin_write", { { "pid", 1 }, { "buffer", { 1, 256 } } }, nullptr },
        { "stdin_write", { { "pid", 1 }, { "buffer", 5 } },
            "invalid args `buffer` for command `stdin_write`: data did not match any accepted form of `buffer`: a text or a list of numbers from 0 to 255" },
        { "kill", { { "pid", -1 } }, nullptr },
        { "execute", { { "program", "sh" }, { "args", nullptr }, { "options", { { "env", { { "A", 1 } } } } } },
            "invalid args `options` for command `execute`: invalid type: integer `1`, expected a string" },
    };
    for (auto const& test : cases) {
        auto answer = call(test.command, test.args);
        EXPECT_FALSE(answer.is_ok) << test.command << " " << test.args.dump();
        if (test.error)
            EXPECT_EQ(answer.value, test.error);
        else
            EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `")) << answer.value.dump();
    }
}

TEST_F(ProcessCommandsTest, SpawnCutsLinesOnTheRawBytes)
{
    struct Case {
        const char* script;
        std::vector<Json> events;
    };
    // "\r\n" stays together as one line ending. A lone "\r" ends a line in "a\rb", where no
    // newline follows, but not in "x\ry\n", which comes as one line. The last piece is sent even
    // without an ending. A line that cannot be decoded becomes an "Error" event in its place, and
    // the lines after it still arrive.
    Case const cases[] = {
        { R"(printf 'a\r\nb')", { output("Stdout", "a\r\n"), output("Stdout", "b") } },
        { R"(printf 'a\rb')", { output("Stdout", "a\r"), output("Stdout", "b") } },
        { R"(printf 'x\ry\n')", { output("Stdout", "x\ry\n") } },
        { "exit 3", {} },
        { R"(printf 'one\n\377bad\nthree\n'; printf 'e\n' >&2)",
            { output("Stdout", "one\n"), output("Error", "invalid utf-8 sequence of 1 bytes from index 0"),
                output("Stdout", "three\n"), output("Stderr", "e\n") } },
    };
    // Each case gets its own channel, from 101 up, so no event of one child can land in another's
    // list.
    uint32_t channel = 100;
    for (auto const& test : cases) {
        spawn(test.script, ++channel);
        auto events = m_log.until_terminated(channel);
        ASSERT_FALSE(events.empty()) << test.script;
        EXPECT_EQ(events.back(), terminated(std::string_view(test.script) == "exit 3" ? Json(3) : Json(0), nullptr));
        events.pop_back();
        // Standard error may interleave with standard output; compare each stream on its own.
        for (auto const* stream : { "Stderr" }) {
            std::erase_if(events, [&](const Json& event) { return event["event"] == stream; });
        }
        // What remains to compare is the order of the "Stdout" and "Error" events, which come from
        // the same stream.
        auto expected = test.events;
        std::erase_if(expected, [](const Json& event) { return event["event"] == "Stderr"; });
        EXPECT_EQ(events, expected) << test.script;
    }
}

TEST_F(ProcessCommandsTest, SpawnDeliversEveryLineOfAFloodInOrder)
{
    auto const lines = 20000;
    spawn("i=0; while [ $i -lt " + std::to_string(lines) + " ]; do echo $i; i=$((i+1)); done", 7, { { "encoding", "utf-8" } });
    auto events = m_log.until_terminated(7);
    // One event for each line plus the closing "Terminated"; a lost or a joined line would change
    // the count.
    ASSERT_EQ(events.size(), static_cast<size_t>(lines) + 1);
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(events[static_cast<size_t>(i)], output("Stdout", std::to_string(i) + "\n"));
    // Checked right after "Terminated" was seen, so the child has to leave the registry before
    // that event is sent.
    EXPECT_EQ(m_commands.child_count(), 0u);
}

TEST_F(ProcessCommandsTest, KillEndsAChildOnceAndUnknownIdsAreNoOps)
{
    // `exec` puts sleep in the shell's place under the same process id. Without it the kill would
    // hit just the shell, and the surviving sleep would hold the output pipes open.
    auto const pid = spawn("echo started; exec sleep 100", 1);
    EXPECT_EQ(m_commands.child_count(), 1u);
    auto first = call("kill", { { "pid", pid } });
    EXPECT_TRUE(first.is_ok);
    EXPECT_EQ(first.value, nullptr);
    auto events = m_log.until_terminated(1);
    EXPECT_EQ(events.back(), terminated(nullptr, 9));
    auto second = call("kill", { { "pid", pid } });
    EXPECT_TRUE(second.is_ok);
    EXPECT_EQ(second.value, nullptr);
    auto write = call("stdin_write", { { "pid", pid }, { "buffer", "late" } });
    EXPECT_TRUE(write.is_ok);
    EXPECT_EQ(write.value, nullptr);
    // This id fits the 32-bit argument but is above the largest pid_t. Converted it would be
    // negative, which kill(2) takes as a process group, so an unknown id has to be stopped by the
    // registry lookup.
    EXPECT_EQ(call("stdin_write", { { "pid", 4000000000u }, { "buffer", { 1, 2 } } }).value, nullptr);
    EXPECT_EQ(call("kill", { { "pid", 4000000000u } }).value, nullptr);
    // The child was reaped: no zombie is left under its id.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST_F(ProcessCommandsTest, StdinWriteReachesTheChildInOrder)
{
    // `head` ends by itself after two lines, so the child finishes without its standard input
    // being closed.
    auto const pid = spawn("head -n 2", 2);
    EXPECT_EQ(call("stdin_write", { { "pid", pid }, { "buffer", "first\n" } }).value, nullptr);
    // The same command with a list of bytes: 115, 101, 99, 10 is "sec" and a newline.
    EXPECT_EQ(call("stdin_write", { { "pid", pid }, { "buffer", { 115, 101, 99, 10 } } }).value, nullptr);
    auto events = m_log.until_terminated(2);
    EXPECT_EQ(events, (std::vector<Json> { output("Stdout", "first\n"), output("Stdout", "sec\n"), terminated(0, nullptr) }));
}

TEST_F(ProcessCommandsTest, AChildThatNeverReadsDoesNotHoldUpTheCaller)
{
    auto const pid = spawn("exec sleep 100", 3);
    BridgeRequest request;
    // 4 << 20 is 4,194,304 bytes, well over the 64 KiB a Linux pipe holds by default, and the
    // child reads none of it.
    request.payload.json = { { "pid", pid }, { "buffer", std::string(4 << 20, 'x') } };
    std::promise<BridgeReply> promise;
    auto reply = promise.get_future();
    // Returns at once although the pipe cannot take four megabytes; the write waits on a worker.
    m_commands.handle("stdin_write", std::move(request), Responder([&](BridgeReply answer) { promise.set_value(answer); }));
    // The kill has to get through while the write is still waiting. It also ends that wait: with
    // the child gone nobody holds the reading end, so the write fails and its answer arrives.
    EXPECT_EQ(call("kill", { { "pid", pid } }).value, nullptr);
    ASSERT_EQ(reply.wait_for(HANG_GUARD), std::future_status::ready);
    auto answer = reply.get();
    EXPECT_EQ(answer.outcome, BridgeReply::Outcome::Error);
    EXPECT_EQ(Json::parse(answer.body), "Broken pipe (os error 32)");
    EXPECT_EQ(m_log.until_terminated(3).back(), terminated(nullptr, 9));
}

TEST_F(ProcessCommandsTest, KillAllEndsEveryChild)
{
    std::vector<uint32_t> pids;
    for (uint32_t channel = 10; channel < 13; ++channel)
        pids.push_back(spawn("exec sleep 100", channel));
    EXPECT_EQ(m_commands.child_count(), 3u);
    m_commands.kill_all();
    // The registry is empty as soon as kill_all() returns, while the "Terminated" events may still
    // be on their way.
    EXPECT_EQ(m_commands.child_count(), 0u);
    for (uint32_t channel = 10; channel < 13; ++channel)
        EXPECT_EQ(m_log.until_terminated(channel).back(), terminated(nullptr, 9));
    // Signal 0 sends nothing and just asks whether the process exists. A zombie would still count
    // as existing, so this comes after the "Terminated" events, when the children have been
    // reaped.
    for (auto pid : pids)
        EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << pid;
}

TEST_F(ProcessCommandsTest, ChildrenGetNoDescriptorOfOurs)
{
    int const stray = open("/dev/null", O_RDONLY); // Deliberately without close-on-exec.
    // Makes sure the number is not one of the three standard streams, which the child has anyway
    // and which would hide a leak.
    ASSERT_GT(stray, 2);
    auto const other = spawn("exec sleep 100", 20);
    // The shell puts its own process id for `$$`, so its descriptors are listed, one on each line
    // because `ls` writes to a pipe.
    auto answer = execute("ls /proc/$$/fd");
    close(stray);
    ASSERT_TRUE(answer.is_ok);
    // Neither the stray descriptor nor the pipes of the other child: the shell's own three only.
    EXPECT_EQ(answer.value["stdout"], "0\n1\n2\n");
    EXPECT_EQ(call("kill", { { "pid", other } }).value, nullptr);
    m_log.until_terminated(20);
}

TEST_F(ProcessCommandsTest, StopsSendingOnceThePageIsGoneAndStillEnds)
{
    // Shared between the sink, which runs on workers, and the test, which reads the total at the
    // end; hence atomic.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto env = environment();
    env.event_sink = [attempts](const std::string&, uint32_t) -> EventSink {
        // The first attempt fails and is made again; the second gets through; then the page is gone for good.
        return [attempts](std::string) {
            // fetch_add returns the count before the call: 0 fails, 1 delivers the same event
            // again, and 2 and above report the page closed.
            switch (attempts->fetch_add(1)) {
            case 0:
                return Delivery::Failed;
            case 1:
                return Delivery::Sent;
            default:
                return Delivery::Closed;
            }
        };
    };
    ProcessCommands commands(std::move(env));
    BridgeRequest request;
    // A thousand lines, so a sink that was still being called after Closed would push the count
    // far beyond three.
    request.payload.json = { { "program", "sh" }, { "args", { "-c", "seq 1 1000" } }, { "onEvent", "__CHANNEL__:1" },
        { "options", Json::object() } };
    request.scopes.allow.push_back(Json::parse(R"({"name": "sh", "cmd": "sh", "args": true})"));
    std::promise<BridgeReply> promise;
    commands.handle("spawn", std::move(request), Responder([&](BridgeReply reply) { promise.set_value(reply); }));
    EXPECT_EQ(promise.get_future().get().outcome, BridgeReply::Outcome::Ok);
    // The child still runs to its end although nothing reaches the page, and its entry goes with "Terminated".
    auto const give_up = std::chrono::steady_clock::now() + HANG_GUARD;
    // Polls the registry because this sink logs nothing, so there is no "Terminated" event to wait
    // for.
    while (commands.child_count() != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(commands.child_count(), 0u);
    // Nothing more was offered to the closed page: one failure, one delivery, one refusal.
    EXPECT_EQ(attempts->load(), 3);
}

} // namespace
} // namespace Brevon
