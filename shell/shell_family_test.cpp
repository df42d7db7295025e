/*
 * Drives the shell family without a page or a web view, through the same set-up step and handler
 * that the program uses. Settings go in first and fix the open rule; a call then carries a JSON
 * payload to the handler, and the test blocks until the answer comes back from the worker. Most
 * checks are on refusals, whose exact texts also show the order in which the path, the program and
 * the rule are looked at. The last test starts a real stub program from a temporary PATH.
 */
#include "shell/shell_family.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace Brevon {
namespace {

namespace fs = std::filesystem;

// The parts of a reply that outlive the responder callback. The body is JSON text, so an error
// message arrives in quotes.
struct Answer {
    BridgeReply::Outcome outcome;
    std::string body;
};

// Calls one command of a set-up family and waits for its answer (some commands answer from a worker).
Answer call(CommandFamily& family, std::string_view command, const char* payload)
{
    BridgeRequest request;
    // The request carries the full command name, while the handler picks its branch from the bare
    // `command` passed beside it.
    request.command = "plugin:shell|" + std::string(command);
    request.payload.json = Json::parse(payload);
    // The responder refers to this local promise, so the function may not return before the answer
    // is set; get() ensures that. A command that never answers would hang the test here.
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    family.handler(command, std::move(request), Responder([&answered](BridgeReply reply) {
        answered.set_value({ reply.outcome, reply.body });
    }));
    return answer.get();
}

CommandFamily set_up_family(const char* settings = "null")
{
    // The services stay empty: `open` uses neither the channels nor the application identifier.
    auto family = make_shell_family(std::make_shared<ShellServices>());
    // Without this step there is no rule yet, and `open` would answer as if it were switched off.
    auto set_up = family.setup(Json::parse(settings));
    EXPECT_TRUE(set_up) << set_up.error().message;
    return family;
}

std::string error_body(std::string_view text)
{
    // Quotes the text as the bridge does. A backslash in a pattern such as \w is doubled on both
    // sides of the comparison.
    return json_string_literal(text);
}

TEST(ShellFamily, IsNamedShellAndCarriesTheLinkScript)
{
    auto family = make_shell_family(std::make_shared<ShellServices>());
    EXPECT_EQ(family.name, "shell");
    ASSERT_TRUE(family.page_script);
    EXPECT_EQ(*family.page_script, shell_link_script());
    // Ties the page script to the handler: the script must ask for the very command name that the
    // family answers.
    EXPECT_NE(family.page_script->find("'plugin:shell|open'"), std::string::npos);
    EXPECT_NE(family.page_script->find("'_blank'"), std::string::npos);
    EXPECT_TRUE(family.setup);
    EXPECT_TRUE(family.event_hook);
}

TEST(ShellFamily, OpenReadsPathThenWith)
{
    struct Case {
        const char* payload;
        const char* error;
    };
    // All cases fail before an opener is started. An absent `path` and a null one give different
    // errors, whereas a null `with` counts as absent and lets the call go on to the rule. Program
    // names are not trimmed, so "firefox " is unknown.
    Case const cases[] = {
        { "{}", "invalid args `path` for command `open`: command open missing required key path" },
        { "{\"with\": \"bogus\"}", "invalid args `path` for command `open`: command open missing required key path" },
        { "{\"path\": 5, \"with\": \"bogus\"}",
            "invalid args `path` for command `open`: invalid type: integer `5`, expected a string" },
        { "{\"path\": null}", "invalid args `path` for command `open`: invalid type: null, expected a string" },
        { "{\"path\": \"https://ab\", \"with\": 1}",
            "invalid args `with` for command `open`: invalid type: integer `1`, expected a string" },
        { "{\"path\": \"https://ab\", \"with\": \"google-chrome\"}",
            "invalid args `with` for command `open`: unknown program google-chrome" },
        { "{\"path\": \"https://ab\", \"with\": \"firefox \"}",
            "invalid args `with` for command `open`: unknown program firefox " },
        // The arguments come before the rule.
        { "{\"path\": \"file:///etc/passwd\", \"with\": \"Safari!\"}",
            "invalid args `with` for command `open`: unknown program Safari!" },
        { "{\"path\": \"file:///etc/passwd\"}",
            "Scoped command argument at position 0 was found, but failed regex validation "
            "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+" },
        { "{\"path\": \"file:///etc/passwd\", \"with\": null}",
            "Scoped command argument at position 0 was found, but failed regex validation "
            "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+" },
    };
    auto family = set_up_family();
    for (auto const& c : cases) {
        auto answer = call(family, "open", c.payload);
        EXPECT_EQ(answer.outcome, BridgeReply::Outcome::Error) << c.payload;
        EXPECT_EQ(answer.body, error_body(c.error)) << c.payload;
    }
}

TEST(ShellFamily, SettingsReachTheRule)
{
    auto off = set_up_family("{\"open\": false}");
    EXPECT_EQ(call(off, "open", "{\"path\": \"https://ab\"}").body,
        error_body("Scoped command argument at position 0 was found, but failed regex validation native^"));
    auto configured = set_up_family("{\"open\": \"https://.*\"}");
    EXPECT_EQ(call(configured, "open", "{\"path\": \"mailto:ab\"}").body,
        error_body("Scoped command argument at position 0 was found, but failed regex validation ^https://.*$"));
}

TEST(ShellFamily, SetUpRefusesSettingsItDoesNotUnderstand)
{
    // Built by hand because set_up_family expects the set-up to succeed.
    auto family = make_shell_family(std::make_shared<ShellServices>());
    auto set_up = family.setup(Json::parse("{\"open\": 3}"));
    ASSERT_FALSE(set_up);
    EXPECT_EQ(set_up.error().message, "data did not match any variant of untagged enum OpenSetting");
}

TEST(ShellFamily, OpenStartsTheOpenerAndAnswersNull)
{
    char name[] = "/tmp/brevon-family-open-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string directory = name;
    std::string saved_path = std::getenv("PATH");
    // PATH now holds just the temporary directory, so the stub below is the one program that can
    // be found. The variable belongs to the whole process and has to be put back.
    setenv("PATH", directory.c_str(), 1);
    // The temporary stream closes the file at the end of the statement; a script still open for
    // writing cannot be executed. Its exit status 3 must not matter, as the answer reports the
    // start and not the result.
    std::ofstream(directory + "/firefox") << "#!/bin/sh\nexit 3\n";
    fs::permissions(directory + "/firefox", fs::perms::owner_all);

    auto family = set_up_family();
    auto opened = call(family, "open", "{\"path\": \"https://ab\", \"with\": \"FireFox\"}");
    auto missing = call(family, "open", "{\"path\": \"https://ab\"}");
    // Both calls have been answered by now, so no start still depends on the changed PATH.
    // Restoring it ahead of the checks keeps a failed one from affecting later tests.
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(directory);

    EXPECT_EQ(opened.outcome, BridgeReply::Outcome::Ok);
    EXPECT_EQ(opened.body, "null");
    EXPECT_EQ(missing.outcome, BridgeReply::Outcome::Error);
    EXPECT_EQ(missing.body, error_body("Scoped shell IO error: No such file or directory (os error 2)"));
}

} // namespace
} // namespace Brevon
