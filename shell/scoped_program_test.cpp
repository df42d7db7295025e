/*
 * Checks how JSON scope entries become command lines and which page arguments they let through. An
 * entry is read by read_scoped_program and the page's arguments by read_page_args; match_scope
 * then joins the two and gives either an executable with its final argument list or an error.
 * Error texts are compared word for word, so a changed message in the reader or the matcher fails
 * here. No program is started: the tests stop at the resolved command line.
 */
#include "shell/scoped_program.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

// An entry that cannot be read is reported as a failure and left out, so the calling test carries
// on with a shorter scope instead of stopping here.
std::vector<ScopedProgram> scope_of(const char* json)
{
    std::vector<ScopedProgram> scope;
    for (auto const& value : Json::parse(json)) {
        auto entry = read_scoped_program(value);
        EXPECT_TRUE(entry) << (entry ? "" : entry.error().message);
        if (entry)
            scope.push_back(std::move(*entry));
    }
    return scope;
}

// For accepted forms only: value() is taken without a check, which is why the refused forms
// further down call read_page_args directly.
PageArgs page_args(const char* json) { return read_page_args(Json::parse(json)).value(); }

// The command mapper handed to match_scope. It returns its input, so a plain entry's expected
// executable is exactly the `cmd` text.
std::string keep(const std::string& cmd) { return cmd; }

TEST(ScopedProgram, AppliesArgumentRules)
{
    // All five entries run "tool", so what is let through depends on `args` alone: fixed texts,
    // validators, `true` for anything, or no `args` at all.
    auto const scope = scope_of(R"([
        {"name": "rules", "cmd": "tool", "args": ["-v", {"validator": "[a-z]+"}]},
        {"name": "version", "cmd": "tool", "args": ["--version"]},
        {"name": "bare", "cmd": "tool"},
        {"name": "free", "cmd": "tool", "args": true},
        {"name": "raw", "cmd": "tool", "args": [{"validator": "b", "raw": true}]}
    ])");
    // The type held in `expected` selects the check: a list means the match must succeed with
    // these arguments, a text means it must fail with this message.
    struct Case {
        const char* program;
        const char* args;
        std::variant<std::vector<std::string>, std::string> expected;
    };
    // Page arguments are paired with rules by position. In ["x", "abc"] the "x" falls on the fixed
    // "-v" and is replaced by it, while "abc" is tested by the validator at position 1; with ["x"]
    // alone, position 1 is absent. Arguments past the last rule are dropped. A validator that is
    // not raw is wrapped as ^...$, and "abc\n" must still fail, so $ may not match before a final
    // newline. With fixed rules only, null and an empty text are accepted too, but "x" is not.
    Case const cases[] = {
        { "rules", R"(["x", "abc"])", std::vector<std::string> { "-v", "abc" } },
        { "rules", R"(["x"])",
            "Scoped command argument at position 1 must match regex validation ^[a-z]+$ but it was not found" },
        { "rules", R"(["x", "ABC"])",
            "Scoped command argument at position 1 was found, but failed regex validation ^[a-z]+$" },
        { "rules", R"(["x", "abc", "extra"])", std::vector<std::string> { "-v", "abc" } },
        { "rules", "null", "Scoped command rules received arguments in an unexpected format" },
        { "rules", R"(["x", "abc\n"])",
            "Scoped command argument at position 1 was found, but failed regex validation ^[a-z]+$" },
        { "version", "null", std::vector<std::string> { "--version" } },
        { "version", R"("")", std::vector<std::string> { "--version" } },
        { "version", R"(["anything"])", std::vector<std::string> { "--version" } },
        { "version", R"("x")", "Scoped command version received arguments in an unexpected format" },
        { "bare", R"(["a", "b"])", std::vector<std::string> {} },
        { "bare", "null", std::vector<std::string> {} },
        { "bare", R"("x")", "Scoped command bare received arguments in an unexpected format" },
        { "free", R"("one arg; rm -rf /")", std::vector<std::string> { "one arg; rm -rf /" } },
        { "free", R"(["a", "b"])", std::vector<std::string> { "a", "b" } },
        { "free", "null", std::vector<std::string> {} },
        // A raw pattern is used as written: found anywhere in the argument.
        { "raw", R"(["abc"])", std::vector<std::string> { "abc" } },
        { "raw", R"(["xyz"])", "Scoped command argument at position 0 was found, but failed regex validation b" },
        { "missing", "null", "Scoped command missing not found" },
    };
    for (auto const& test : cases) {
        // None of the entries sets `sidecar`, so the call passes no side program; otherwise the
        // flag check would refuse it before the arguments mattered.
        auto matched = match_scope(scope, test.program, page_args(test.args), std::nullopt, keep);
        if (auto const* args = std::get_if<std::vector<std::string>>(&test.expected)) {
            // Fatal, because the lines below read through `matched`, which holds no value after a
            // failure.
            ASSERT_TRUE(matched) << test.program << " " << test.args << ": " << matched.error().message;
            EXPECT_EQ(matched->executable, "tool");
            EXPECT_EQ(matched->args, *args) << test.program << " " << test.args;
        } else {
            ASSERT_FALSE(matched) << test.program << " " << test.args;
            EXPECT_EQ(matched.error().message, std::get<std::string>(test.expected));
        }
    }
}

TEST(ScopedProgram, PatternsKnowUnicodeWordCharacters)
{
    auto pattern = ScopePattern::compile("^\\w+$").value();
    // The two bytes C3 A9 are one character, é. The anchored pattern holds only if they are
    // decoded as UTF-8 and \w covers more than ASCII.
    EXPECT_TRUE(pattern.is_found_in("caf\xC3\xA9"));
    EXPECT_TRUE(pattern.is_found_in("e\xCC\x81"));     // A combining mark.
    EXPECT_FALSE(pattern.is_found_in("\xC2\xB2"));     // Superscript two is not a word character.
    EXPECT_FALSE(pattern.is_found_in("a-b"));
    // Inside brackets \w has to keep the same wide meaning next to the literal dot, so the class
    // form is checked separately.
    auto in_class = ScopePattern::compile("^[\\w.]+$").value();
    EXPECT_TRUE(in_class.is_found_in("\xC3\xA9.x"));
    EXPECT_FALSE(in_class.is_found_in("a b"));
}

TEST(ScopedProgram, RejectsMalformedEntries)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // A `sidecar` of false does not stand in for a command, so it gives the same error as no `cmd`
    // at all. The pattern is wrapped before it is compiled, hence "(a" is reported as ^(a$. A
    // group by itself is fine, but the back reference \1 is refused as an escape.
    Case const cases[] = {
        { R"({"cmd": "sh"})", "missing field `name`" },
        { R"({"name": "x"})", "The shell scope `command` value is required." },
        { R"({"name": "x", "sidecar": false})", "The shell scope `command` value is required." },
        { R"({"name": "x", "cmd": "sh", "args": "yes"})",
            "data did not match any accepted form of `args`: true, false or a list of argument rules" },
        { R"({"name": "x", "cmd": "sh", "args": [{"validator": "a", "other": 1}]})",
            "unknown field `other`, expected `validator` or `raw`" },
        { R"({"name": "x", "cmd": "sh", "args": [5]})",
            "data did not match any accepted form of an argument rule: a text, or an object with `validator` and `raw`" },
        { R"({"name": "x", "cmd": "sh", "args": [{"validator": "(a"}]})", "invalid regex ^(a$: missing ): ^(a$" },
        { R"({"name": "x", "cmd": "sh", "args": [{"validator": "(a)\\1"}]})",
            "invalid regex ^(a)\\1$: invalid escape sequence: \\1" },
    };
    for (auto const& test : cases) {
        auto entry = read_scoped_program(Json::parse(test.json));
        ASSERT_FALSE(entry) << test.json;
        EXPECT_EQ(entry.error().message, test.error);
    }
    // An unknown field on the entry itself is ignored, unlike one inside an argument rule, and a
    // side program needs no `cmd`.
    auto sidecar = read_scoped_program(Json::parse(R"({"name": "x", "sidecar": true, "unknown": 1})"));
    ASSERT_TRUE(sidecar);
    EXPECT_TRUE(sidecar->sidecar);
    // Tells an empty rule list from an unset one: if `args` were unset, value_or would supply the
    // one-element marker list and the size would be 1.
    EXPECT_FALSE(sidecar->args.value_or(std::vector<ArgRule> { ArgRule { "marker" } }).size());
}

TEST(ScopedProgram, ChecksTheSideProgramFlagAndFindsItsExecutable)
{
    auto const scope = scope_of(R"([{"name": "tool", "sidecar": true}, {"name": "plain", "cmd": "tool"}])");
    // Builds a side program whose own-executable lookup returns a fixed path, so the results do
    // not depend on where the test binary lies.
    auto const side = [](std::string executable) {
        return SideProgram { .list_entry = "binaries/tool.exe",
            .executable_path = [executable]() -> Result<std::string> { return executable; } };
    };
    auto found = match_scope(scope, "tool", PageArgs {}, side("/opt/app/deps/brevon"), keep);
    ASSERT_TRUE(found);
    // The side program is looked for beside the running executable, and a final "deps" directory
    // is stepped over: /opt/app/deps/brevon and /opt/app/brevon both lead to /opt/app/tool.
    EXPECT_EQ(found->executable, "/opt/app/tool");
    EXPECT_EQ(match_scope(scope, "tool", PageArgs {}, side("/opt/app/brevon"), keep)->executable, "/opt/app/tool");
    // The flag must agree in both directions: a sidecar entry called as a plain command fails, and
    // so does the plain entry called as a side program.
    EXPECT_EQ(match_scope(scope, "tool", PageArgs {}, std::nullopt, keep).error().message,
        "The scoped command was called with the improper sidecar flag set");
    EXPECT_EQ(match_scope(scope, "plain", PageArgs {}, side("/opt/app/brevon"), keep).error().message,
        "The scoped command was called with the improper sidecar flag set");
    // A bare "brevon" has no directory to look in. The message says the command was validated, so
    // the path is worked out after the flag check has passed.
    EXPECT_EQ(match_scope(scope, "tool", PageArgs {}, side("brevon"), keep).error().message,
        "The scoped sidecar command was validated, but failed to create the path to the command: current executable "
        "path has no parent");
}

TEST(ScopedProgram, ReadsPageArguments)
{
    // Null is kept apart from an empty list, and a text stays one argument: "a b" is not split at
    // the space.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(page_args("null")));
    EXPECT_EQ(std::get<std::string>(page_args(R"("a b")")), "a b");
    EXPECT_EQ(std::get<std::vector<std::string>>(page_args(R"(["a", "b"])")), (std::vector<std::string> { "a", "b" }));
    // One element that is not a text spoils the whole list. `true` is refused here although it is
    // a valid `args` value in a scope entry.
    for (auto const* bad : { "5", R"(["a", 1])", R"({"a": "b"})", "true" })
        EXPECT_FALSE(read_page_args(Json::parse(bad))) << bad;
}

} // namespace
} // namespace Brevon
