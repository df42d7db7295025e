#include "app/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brevon {
namespace {

using namespace std::string_literals;

TEST(ParseJson, AcceptsExactlyOneValueWithWhiteSpaceAround)
{
    std::vector<std::string> const texts { "{}", " {} ", "\t\n\r 1 \r\n", "[]", "\"x\"", "null", "-2.5e3",
        "  {\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\"}\n" };
    for (auto const& text : texts) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        // The library's own parser is the oracle for texts without traps.
        EXPECT_EQ(*parsed, Json::parse(text)) << text;
    }
}

TEST(ParseJson, RejectsTextThatIsNotExactlyOneValue)
{
    struct Case {
        const char* name;
        std::string text;
    };
    std::vector<Case> const cases {
        { "empty text", "" },
        { "white space only", " \n\t " },
        { "trailing garbage", "{} x" },
        { "two objects", "{}{}" },
        { "two numbers", "1 2" },
        { "byte order mark", "\xEF\xBB\xBF{}" },
        { "NUL after the value", "{}\0"s },
        { "NUL after the value and more", "{}\0x"s },
        { "NUL inside a string", "\"a\0b\""s },
        { "form feed is not white space", "\f{}" },
        { "trailing comma", "[1,]" },
        { "comment", "// note\n{}" },
        { "single quotes", "{'a':1}" },
        { "NaN", "NaN" },
        { "lone surrogate", "\"\\ud800\"" },
        { "raw invalid byte", "\"\xFF\"" },
        { "unclosed object", "{\"a\":1" },
    };
    for (auto const& test : cases)
        EXPECT_FALSE(parse_json(test.text)) << test.name;
}

TEST(ParseJson, NamesARepeatedKeyAtAnyDepth)
{
    struct Case {
        const char* text;
        const char* message;
    };
    std::vector<Case> const cases {
        { R"({"a":1,"a":2})", "duplicate field `a`" },
        { R"({"minWidth":1,"x":0,"minWidth":1})", "duplicate field `minWidth`" },
        { R"({"o":{"minWidth":1,"minWidth":2}})", "duplicate field `minWidth`" },
        { R"([{"k":1,"k":2}])", "duplicate field `k`" },
        { R"({"a":{"b":{"c":1,"c":2}}})", "duplicate field `c`" },
        // Returning from a nested object must not forget the keys of the outer one.
        { R"({"a":{"x":1},"a":2})", "duplicate field `a`" },
        { R"({"a":[{"x":1}],"b":1,"b":2})", "duplicate field `b`" },
    };
    for (auto const& test : cases) {
        auto parsed = parse_json(test.text);
        ASSERT_FALSE(parsed) << test.text;
        EXPECT_EQ(parsed.error().message, test.message) << test.text;
    }
}

TEST(ParseJson, AllowsTheSameKeyInDifferentObjects)
{
    std::vector<std::string> const texts { R"({"a":{"a":1},"b":{"a":2}})", R"([{"k":1},{"k":2}])",
        R"({"k":[{"k":1}],"x":{"k":2}})", R"({"a":{"x":1},"x":2})" };
    for (auto const& text : texts) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, Json::parse(text)) << text;
    }
}

TEST(ParseJson, KeepsKeysInWrittenOrder)
{
    auto parsed = parse_json(R"({"z":1,"a":{"y":true,"b":null},"m":[3,2]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_json_text(*parsed), R"({"z":1,"a":{"y":true,"b":null},"m":[3,2]})");
}

TEST(ToJsonText, ReplacesInvalidUtf8InsteadOfThrowing)
{
    EXPECT_EQ(to_json_text(Json("a\xFF"s)), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonStringLiteral, QuotesAndEscapes)
{
    EXPECT_EQ(json_string_literal("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
    EXPECT_EQ(json_string_literal(""), R"("")");
    EXPECT_EQ(json_string_literal("</script>"), R"("</script>")");
}

} // namespace
} // namespace Brevon
