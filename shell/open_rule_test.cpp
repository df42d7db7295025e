/*
 * Pins down which paths an OpenRule accepts and the exact wording of its errors. The tests go from
 * the default pattern, through rules built from JSON settings, to settings that must be refused.
 * Both path tests compare failures with the text built by refusal.
 */
#include "shell/open_rule.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

// Spelled out here instead of calling scope_validation_message, so a change to that wording fails
// the tests.
std::string refusal(std::string_view validation)
{
    return "Scoped command argument at position 0 was found, but failed regex validation " + std::string(validation);
}

TEST(OpenRule, DefaultPatternIsTheFortyTwoCharacterText)
{
    EXPECT_EQ(DEFAULT_OPEN_PATTERN, "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    EXPECT_EQ(DEFAULT_OPEN_PATTERN.size(), 42u);
    // The default rule compiles it on its first check only; it must be a pattern the engine takes.
    auto compiled = ScopePattern::compile(std::string(DEFAULT_OPEN_PATTERN));
    EXPECT_TRUE(compiled) << compiled.error().message;
}

TEST(OpenRule, DefaultRuleJudgesPathByPath)
{
    struct Case {
        std::string path;
        bool passes;
    };
    Case const cases[] = {
        { "https://ab", true },
        { "https://a", false },
        { "https://-x", false },
        { "HTTPS://ab", false },
        { "http://127.0.0.1:8080/x", true },
        { "mailto:ab", true },
        { "mailto:a", false },
        { "tel:+12", false },
        { "tel:1", false },
        { "tel:12", true },
        { "file:///etc/passwd", false },
        { "https://\xC3\xA9"
          "1",
            true },
        { "tel:1\n", false },
        { "mailto:ab\n", true },
        { "", false },
        { " https://ab", false },
        { "-https://ab", false },
    };
    // One rule serves all the cases, so checks after the first also cover reuse of the compiled
    // pattern.
    auto rule = OpenRule::default_rule();
    for (auto const& c : cases) {
        auto checked = rule.check(c.path);
        EXPECT_EQ(checked.has_value(), c.passes) << c.path;
        if (!checked) {
            EXPECT_EQ(checked.error().message, refusal(DEFAULT_OPEN_PATTERN));
        }
    }
}

TEST(OpenRule, ReadsTheOpenSetting)
{
    struct Case {
        const char* settings;
        const char* path;
        const char* error; // Empty when the path passes.
    };
    Case const cases[] = {
        { "null", "https://ab", "" },
        { "{}", "https://ab", "" },
        { "{\"open\": true}", "https://ab", "" },
        { "{\"open\": true}", "https://a", "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+" },
        { "{\"open\": false}", "https://ab", "native^" },
        { "{\"open\": \"https://.*\"}", "https://x", "" },
        { "{\"open\": \"https://.*\"}", " https://x", "^https://.*$" },
        { "{\"open\": \"https://.*\"}", "https://x\n", "^https://.*$" },
        // The wrapping is textual: "^a|b$" is "^a" or "b$".
        { "{\"open\": \"a|b\"}", "ab", "" },
        { "{\"open\": \"a|b\"}", "ba", "^a|b$" },
    };
    for (auto const& c : cases) {
        auto rule = OpenRule::from_settings(Json::parse(c.settings));
        // ASSERT leaves the test here, so rule is not dereferenced when it holds an error.
        ASSERT_TRUE(rule) << c.settings << ": " << rule.error().message;
        auto checked = rule->check(c.path);
        if (std::string_view(c.error).empty())
            EXPECT_TRUE(checked) << c.settings << " on " << c.path;
        else
            EXPECT_EQ(checked ? "passed" : checked.error().message, refusal(c.error)) << c.settings << " on " << c.path;
    }
}

TEST(OpenRule, RefusesSettingsItDoesNotUnderstand)
{
    struct Case {
        const char* settings;
        const char* error;
    };
    // A null `open` is refused, unlike null settings or a missing key, which give the default
    // rule. Pattern errors quote the source after wrapping, so "(a" is reported as "^(a$".
    Case const cases[] = {
        { "{\"open\": 1}", "data did not match any variant of untagged enum OpenSetting" },
        { "{\"open\": null}", "data did not match any variant of untagged enum OpenSetting" },
        { "{\"open\": [\"x\"]}", "data did not match any variant of untagged enum OpenSetting" },
        { "{\"open\": {}}", "data did not match any variant of untagged enum OpenSetting" },
        { "{\"open\": true, \"scope\": []}", "unknown field `scope`, expected `open`" },
        { "{\"Open\": true}", "unknown field `Open`, expected `open`" },
        { "{\"open\": \"(a\"}", "invalid regex ^(a$: missing ): ^(a$" },
        { "{\"open\": \"(a)\\\\1\"}", "invalid regex ^(a)\\1$: invalid escape sequence: \\1" },
        { "5", "invalid type: integer `5`, expected struct Config" },
    };
    for (auto const& c : cases) {
        auto rule = OpenRule::from_settings(Json::parse(c.settings));
        ASSERT_FALSE(rule) << c.settings;
        EXPECT_EQ(rule.error().message, c.error);
    }
}

} // namespace
} // namespace Brevon
