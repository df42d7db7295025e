/*
 * Exercises the JSON reader and writer through tables of texts and values, each run in a loop that
 * names the failing row. What the reader returns is checked against the library's own parser,
 * fixed error messages or the strict reader. What the writer returns is checked against the
 * library's dump or a text spelled out by hand. The limit MAX_JSON_DEPTH is approached from both
 * sides, with nesting built by small lambdas. The tests share no state, so they can run in any
 * order.
 */
#include "app/json.h"

#include <gtest/gtest.h>

#include <limits>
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
        // ASSERT rather than EXPECT, because the next check dereferences the result, which must
        // hold a value. The error is read only when the check fails.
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
    // The texts with a NUL need the s suffix: built from a plain char pointer, "{}\0" would end at
    // the NUL and become the valid text "{}", so the case would test nothing.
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
    // The message gives only the bare key, without the path to it: the repeat inside "o" is
    // reported just like one at the top level.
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
    // The last text is the reverse trap: "x" is first seen inside the object under "a", which is
    // closed by the time the outer "x" arrives, so the inner key must no longer count.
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
    // The input has no spaces, so it must come back unchanged. Sorting by name would put "a"
    // before "z" and fail here.
    EXPECT_EQ(to_json_text(*parsed), R"({"z":1,"a":{"y":true,"b":null},"m":[3,2]})");
}

// Texts that end in the same value or the same error text through the fast path as through the strict reader.
TEST(ParseJson, FastPathAgreesWithTheStrictReader)
{
    // Builds `depth` openings around a 1: depth 2 with "[" and "]" gives "[[1]]", and with
    // "{\"a\":" and "}" it gives {"a":{"a":1}}.
    auto const nested = [](size_t depth, std::string_view open, std::string_view close, std::string_view tail) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text + std::string(tail);
    };
    std::string wide = "{";
    // Only the first key goes without a comma: i = 0 adds "k0":0 and i = 1 adds ,"k1":1, up to
    // k99999.
    for (int i = 0; i < 100000; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += "}";
    // Drops the closing brace and repeats the last key, so the duplicate shows up only after 100
    // 000 different keys have been taken in.
    std::string wide_repeated = wide.substr(0, wide.size() - 1) + ",\"k99999\":0}";
    // The escapes stand at the far end, so a reader that copies plain runs in bulk must still
    // switch to decoding after 10 MiB.
    std::string const long_string = "{\"text\":\"" + std::string(10 * 1024 * 1024, 'x') + "\\n\\u00e9\"}";
    // A surrounding object or array is a level of its own. That is why MAX_JSON_DEPTH - 1 inside
    // it lands exactly on the limit and MAX_JSON_DEPTH goes one past.
    std::vector<std::string> const texts {
        // Nesting at the limit and one past it, arrays and objects, with and without a following key.
        nested(MAX_JSON_DEPTH, "[", "]", ""),
        nested(MAX_JSON_DEPTH + 1, "[", "]", ""),
        "{\"a\":" + nested(MAX_JSON_DEPTH - 1, "[", "]", "") + ",\"b\":1}",
        "{\"a\":" + nested(MAX_JSON_DEPTH, "[", "]", "") + ",\"b\":1}",
        "[" + nested(MAX_JSON_DEPTH - 1, "{\"a\":", "}", "") + "]",
        nested(MAX_JSON_DEPTH + 1, "{\"a\":", "}", ""),
        // Escapes and surrogate pairs.
        R"("\u0041\u00e9\u20ac\ud83d\ude00")",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud83d\ud83d")",
        R"("\u00")",
        R"("\x")",
        "\"\x01\"",
        "\"\x7f\"",
        // UTF-8 in strings: valid, overlong, a lone continuation byte, a truncated sequence, an encoded surrogate.
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
        "\"\xC0\xAF\"",
        "\"\x80\"",
        "\"\xE2\x82\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        // Numbers at the limits of 64-bit integers and doubles.
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-0", "0", "-0.0", "0.0", "1.0", "1e2", "1E-2", "-1.5e+3",
        "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400", "4.9e-324", "2.5e-324", "1e-400",
        "0.1", "123456789012345678901234567890", "01", "1.", ".5", "+1", "-", "1e", "[1,-0,2]",
        // Duplicate keys at depth and in a wide object, a 100 000-key object, a 10 MiB string.
        R"({"a":{"b":[{"c":1,"d":{"e":1,"e":2}}]}})",
        R"({"a":[1,2,3],"x":{"y":1},"a":[]})",
        wide,
        wide_repeated,
        long_string,
        // Structure.
        "[1,2", "[1,,2]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "[]]", "true false", " true ", "nul", "[true,false,null]",
    };
    for (auto const& text : texts) {
        auto fast = parse_json(text);
        auto strict = parse_json_strict(text);
        // Some texts are megabytes long, so failure messages show just the first 60 characters;
        // substr accepts shorter texts too.
        auto const name = text.substr(0, 60);
        // Must stop the test on a mismatch: below, either both errors or both values are read.
        ASSERT_EQ(fast.has_value(), strict.has_value()) << name;
        if (!fast) {
            EXPECT_EQ(fast.error().message, strict.error().message) << name;
            continue;
        }
        // The library's == treats an integer and a float of equal value as the same, so it would
        // miss 1 read as 1.0. The type check covers the outermost value, and the written text also
        // reaches nested ones.
        EXPECT_EQ(fast->type(), strict->type()) << name;
        EXPECT_EQ(to_json_text(*fast), to_json_text(*strict)) << name;
    }
}

TEST(ParseJson, RefusesNestingPastTheLimit)
{
    auto const nested = [](size_t depth, std::string_view open, std::string_view close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        text += "0";
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    auto const arrays = [&](size_t depth) { return nested(depth, "[", "]"); };
    auto const objects = [&](size_t depth) { return nested(depth, "{\"a\":", "}"); };
    // Adds one object level and a second key, so the reader has to climb back out of the deep
    // value and carry on in the outer object.
    auto const with_key_after = [](std::string inner) { return "{\"a\":" + inner + ",\"b\":1}"; };
    // Far past the limit on purpose: a reader that called itself for each level without checking
    // depth would be likely to exhaust the stack.
    constexpr size_t MILLION = 1000000;
    struct Case {
        const char* name;
        std::string text;
        bool is_too_deep;
    };
    std::vector<Case> const cases {
        { "arrays at the limit", arrays(MAX_JSON_DEPTH), false },
        { "arrays one past", arrays(MAX_JSON_DEPTH + 1), true },
        { "a million arrays", arrays(MILLION), true },
        { "objects at the limit", objects(MAX_JSON_DEPTH), false },
        { "objects one past", objects(MAX_JSON_DEPTH + 1), true },
        { "a million objects", objects(MILLION), true },
        { "key after arrays at the limit", with_key_after(arrays(MAX_JSON_DEPTH - 1)), false },
        { "key after arrays one past", with_key_after(arrays(MAX_JSON_DEPTH)), true },
        { "key after a million arrays", with_key_after(arrays(MILLION)), true },
        { "key after a million objects", with_key_after(objects(MILLION)), true },
        // The depth is noticed before the missing end.
        { "a million unclosed arrays", std::string(MILLION, '['), true },
    };
    for (auto const& test : cases) {
        // Both readers must apply the same limit with the same message. The braced list compiles
        // only while the two functions share one signature.
        for (auto* reader : { &parse_json, &parse_json_strict }) {
            auto parsed = reader(test.text);
            if (!test.is_too_deep) {
                ASSERT_TRUE(parsed) << test.name << ": " << parsed.error().message;
                // Copying, comparing, writing and freeing a value at the limit must work too.
                Json copy = *parsed;
                EXPECT_EQ(copy, *parsed) << test.name;
                // The inputs are compact and their keys stay in order, so writing the value must
                // give back the input itself.
                EXPECT_EQ(to_json_text(copy), test.text) << test.name;
                continue;
            }
            ASSERT_FALSE(parsed) << test.name;
            // Comparing the message shows that the text was refused for its depth and not for some
            // other error.
            EXPECT_EQ(parsed.error().message, JSON_TOO_DEEP_MESSAGE) << test.name;
        }
    }
}

TEST(ToJsonText, WritesValuesOfAnyDepthWithoutRecursion)
{
    // The program never builds such a value from outside input, but its writer has no depth limit of its own.
    Json value = 1;
    // Each turn wraps the value in one more array. The moves matter: a copy would walk the whole
    // nesting again on every turn, and the library copies nested values recursively.
    for (int i = 0; i < 200000; ++i) {
        Json outer = Json::array();
        outer.get_ref<Json::array_t&>().push_back(std::move(value));
        value = std::move(outer);
    }
    auto text = to_json_text(value);
    EXPECT_EQ(text, std::string(200000, '[') + "1" + std::string(200000, ']'));
}

TEST(ToJsonText, WritesTheSameTextAsTheLibrary)
{
    // The library writes NaN and infinity as null, and a binary value as an object with its bytes
    // and subtype. "a\xFF" and "b\xC3" are separate literals because a hex escape would otherwise
    // swallow the following b as another digit.
    std::vector<Json> const values {
        Json::parse(R"({"a":[1,-2,3.5,1e300,-0.0,0.1,true,false,null],)"
                    R"("b":{"c":"x\"\\\/\b\f\n\r\t\u0001\u001f\u007f"},"":{}})"),
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json(std::numeric_limits<double>::infinity()),
        Json(std::numeric_limits<int64_t>::min()),
        Json(std::numeric_limits<uint64_t>::max()),
        Json("\xC3\xA9\xF0\x9F\x98\x80"s),
        Json("a\xFF" "b\xC3"s),
        Json("\xED\xA0\x80"s),
        Json::array(),
        Json::object(),
        Json::binary({ 1, 2, 3 }),
    };
    // The arguments ask for compact output, non-ASCII characters left unescaped, and invalid UTF-8
    // replaced. The library's default handler would throw on the broken strings.
    for (auto const& value : values)
        EXPECT_EQ(to_json_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A large string leaves room for what follows it: a text filled to its end by the string would grow for the closing
// bracket, copying the whole string once more into a block twice its size.
TEST(ToJsonText, WritesALargeStringMemberWithoutGrowingTwice)
{
    auto const large = std::string(4 * 1024 * 1024, 'x');
    // The large string is followed by a closing brace, by further elements, or by nothing but its
    // own quote.
    for (auto const& value : { Json { { "text", large } }, Json::array({ large, 1, "tail" }), Json(large) }) {
        auto const text = to_json_text(value);
        EXPECT_EQ(text, value.dump());
        // Allows an eighth of slack: the object's text is 4194315 bytes, so about 512 KiB may stay
        // unused. A buffer that had doubled would be far over that.
        EXPECT_LT(text.capacity(), text.size() + text.size() / 8) << text.substr(0, 12);
    }
}

TEST(ToJsonText, ReplacesInvalidUtf8InsteadOfThrowing)
{
    EXPECT_EQ(to_json_text(Json("a\xFF"s)), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonStringLiteral, QuotesAndEscapes)
{
    EXPECT_EQ(json_string_literal("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
    EXPECT_EQ(json_string_literal(""), R"("")");
    // The slash is not escaped, so this text only gains its quotes.
    EXPECT_EQ(json_string_literal("</script>"), R"("</script>")");
}

} // namespace
} // namespace Brevon
