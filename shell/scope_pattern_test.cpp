#include "shell/scope_pattern.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace Brevon {
namespace {

struct DialectCase {
    const char* pattern;
    std::string text;
    bool is_found;
};

TEST(ScopePattern, FollowsTheDialect)
{
    DialectCase const cases[] = {
        // A word character is any script's letter, mark, digit or connector punctuation.
        { "^\\w+$", "\xC3\xA9t\xC3\xA9", true }, // été
        { "^\\w$", "\xCC\x81", true }, // U+0301 combining acute
        { "^\\w$", "\xE0\xA4\xBE", true }, // U+093E Devanagari vowel sign
        { "^\\w$", "\xD9\xA3", true }, // U+0663 Arabic-Indic three
        { "^\\w$", "\xE2\x80\xBF", true }, // U+203F undertie
        { "^\\w$", "\xEF\xBC\xBF", true }, // U+FF3F fullwidth low line
        { "^\\w$", "\xE2\x85\xAB", true }, // U+216B roman numeral twelve
        { "^\\w$", "\xE2\x92\xB6", true }, // U+24B6 circled capital A
        { "^\\w$", "\xE2\x80\x8D", true }, // U+200D zero width joiner
        { "^\\w$", "\xC2\xB2", false }, // superscript two
        { "^\\w$", "-", false },
        { "^\\W$", "-", true },
        { "^\\W$", "\xC3\xA9", false },
        { "^[\\w.]+$", "\xC3\xA9.x", true },
        { "^[^\\w]$", "\xC3\xA9", false },
        { "^\\\\w$", "\\w", true }, // an escaped backslash stays a backslash
        { "^\\Q\\w\\E$", "\\w", true }, // quoted text stays literal
        { "^[[:alpha:]\\w]+$", "a\xC3\xA9", true },
        { "^[]\\w]+$", "]\xC3\xA9", true },
        // The dot is anything but a line feed; "^" and "$" only at the ends of the text.
        { "^a.b$", "a\rb", true },
        { "^a.b$",
            "a\xE2\x80\xA8"
            "b",
            true },
        { "^a.b$", "a\nb", false },
        { "^ab$", "ab\n", false },
        { "^b", "a\nb", false },
        { "a$", "a\nb", false },
        // Case-sensitive, unanchored search, leftmost-first alternation.
        { "^[a-z]+$", "ABC", false },
        { "b", "abc", true },
        { "^(a|ab)$", "ab", true },
    };
    for (auto const& c : cases) {
        auto pattern = ScopePattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
        EXPECT_EQ(pattern->is_found_in(c.text), c.is_found) << c.pattern << " on " << c.text;
        // Compiled on its first search, the same pattern gives the same answers.
        auto deferred = ScopePattern::compile_on_first_use(c.pattern);
        EXPECT_EQ(deferred.source(), c.pattern);
        EXPECT_EQ(deferred.is_found_in(c.text), c.is_found) << c.pattern << " on " << c.text << " (first use)";
        EXPECT_EQ(deferred.is_found_in(c.text), c.is_found) << c.pattern << " on " << c.text << " (second use)";
    }
}

TEST(ScopePattern, CompiledOnFirstUseARefusedSourceMatchesNothing)
{
    // One the engine refuses, and one the rewriting of word classes refuses.
    for (auto const* source : { "(a", "^[\\W]$" }) {
        ASSERT_FALSE(ScopePattern::compile(source)) << source;
        auto pattern = ScopePattern::compile_on_first_use(source);
        EXPECT_EQ(pattern.source(), source);
        for (auto const* text : { "", "a", "(a", "-", "\\W" })
            EXPECT_FALSE(pattern.is_found_in(text)) << source << " on " << text;
    }
}

TEST(ScopePattern, CompiledOnFirstUseSearchesFromManyThreadsAtOnce)
{
    auto const pattern = ScopePattern::compile_on_first_use("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    std::atomic<int> found { 0 };
    std::atomic<int> missed { 0 };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&pattern, &found, &missed] {
                for (int round = 0; round < 50; ++round) {
                    found += pattern.is_found_in("https://\xC3\xA9t\xC3\xA9") ? 1 : 0;
                    missed += pattern.is_found_in("file:///etc/passwd") ? 0 : 1;
                }
            });
        }
    }
    EXPECT_EQ(found.load(), 400);
    EXPECT_EQ(missed.load(), 400);
}

TEST(ScopePattern, RefusesBackReferencesLookAroundAndBadSyntaxQuotingTheSource)
{
    struct Refused {
        const char* pattern;
        const char* message;
    };
    Refused const cases[] = {
        { "^(a)\\1$", "invalid regex ^(a)\\1$: invalid escape sequence: \\1" },
        { "a(?=b)", "invalid regex a(?=b): invalid perl operator: (?=" },
        { "a(?!b)", "invalid regex a(?!b): invalid perl operator: (?!" },
        { "(?<=a)b", "invalid regex (?<=a)b: invalid perl operator: (?<" },
        { "^(\\w$", "invalid regex ^(\\w$: missing ): ^(\\w$" },
        { "^[\\W]$", "invalid regex ^[\\W]$: \\W inside a character class is not supported" },
    };
    for (auto const& c : cases) {
        auto pattern = ScopePattern::compile(c.pattern);
        ASSERT_FALSE(pattern) << c.pattern;
        EXPECT_EQ(pattern.error().message, c.message);
    }
}

TEST(ScopePattern, KeepsItsSourceText)
{
    auto pattern = ScopePattern::compile("^\\w+$");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->source(), "^\\w+$");
}

TEST(ScopePattern, SearchesAVeryLongTextInOnePass)
{
    auto pattern = ScopePattern::compile("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->is_found_in("https://ab" + std::string(1'000'000, 'x')));
    EXPECT_FALSE(pattern->is_found_in("https://" + std::string(1'000'000, '-')));
}

} // namespace
} // namespace Brevon
