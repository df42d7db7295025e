#include "app/percent_decoding.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

namespace Brevon {
namespace {

using namespace std::string_view_literals;

// Narrow literals are UTF-8 here, so "\uFFFD" is the replacement character's three bytes.
static_assert("\uFFFD"sv == "\xEF\xBF\xBD"sv);

using Case = std::pair<std::string_view, std::string_view>;

TEST(PercentDecoding, ReadsHexDigitsInEitherCase)
{
    const std::pair<char, int> cases[] = {
        { '0', 0 },
        { '9', 9 },
        { 'a', 10 },
        { 'f', 15 },
        { 'A', 10 },
        { 'F', 15 },
        { 'g', -1 },
        { 'G', -1 },
        { '/', -1 },
        { ':', -1 },
        { '@', -1 },
        { '`', -1 },
        { '%', -1 },
        { ' ', -1 },
        { '\0', -1 },
        { '\xFF', -1 },
    };
    for (const auto& [digit, value] : cases)
        EXPECT_EQ(hex_digit_value(digit), value) << static_cast<int>(static_cast<unsigned char>(digit));
}

TEST(PercentDecoding, DecodesEscapesToBytesAndKeepsEverythingElse)
{
    const Case cases[] = {
        { "", "" },
        { "plain/path.html", "plain/path.html" },
        { "%69ndex.html", "index.html" },
        { "%2f%2F", "//" },
        { "plugin%3Ashell%7Copen", "plugin:shell|open" },
        // Bytes, not characters: no UTF-8 check at this stage.
        { "%FF%fe", "\xFF\xFE" },
        { "a%00b", "a\0b"sv },
        // "+" is not a space outside forms.
        { "a+b%2B", "a+b+" },
        // A "%" that does not start two hex digits stays as it is, and the scan goes on after it.
        { "%", "%" },
        { "%2", "%2" },
        { "%zz", "%zz" },
        { "%2g", "%2g" },
        { "%g2", "%g2" },
        { "%%41", "%A" },
        { "%4%41", "%4A" },
        { "%41%", "A%" },
        { "%41%4", "A%4" },
        // A decoded "%" is not decoded again.
        { "%2541", "%41" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(percent_decode_bytes(input), expected) << input;
}

TEST(PercentDecoding, KeepsValidUtf8AndReplacesEachMaximalSubpart)
{
    const Case cases[] = {
        { "", "" },
        { "ascii \x7F", "ascii \x7F" },
        { "\0"sv, "\0"sv },
        // The ends of each encoding length and around the surrogates pass through.
        { "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF" },
        { "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF" },
        { "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
        // Bytes that never start a character: one replacement each.
        { "\x80", "\uFFFD" },
        { "\x80\xBF", "\uFFFD\uFFFD" },
        { "\xC0\x80", "\uFFFD\uFFFD" },
        { "\xC1\xBF", "\uFFFD\uFFFD" },
        { "\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xFE\xFF", "\uFFFD\uFFFD" },
        // Overlong forms, surrogates and code points above U+10FFFF fail at the second byte.
        { "\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD" },
        { "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        { "\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        // A sequence cut short, at the end or by another byte, is one replacement.
        { "\xC2", "\uFFFD" },
        { "\xE2\x82", "\uFFFD" },
        { "\xF0\x9F\x98", "\uFFFD" },
        { "\xE2\x82\x41", "\uFFFDA" },
        { "\xF0\x9F\x41\x98", "\uFFFDA\uFFFD" },
        { "\xC2\xC2\xA9", "\uFFFD\xC2\xA9" },
        { "\xE2\xF0\x9F\x98\x80", "\uFFFD\xF0\x9F\x98\x80" },
        // The example of the Unicode standard's "U+FFFD substitution of maximal subparts".
        { "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd" },
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(input)));
        EXPECT_EQ(utf8_lossy(input), expected);
    }
}

TEST(PercentDecoding, DecodesBeforeReadingUtf8)
{
    const Case cases[] = {
        { "/%69ndex.html", "/index.html" },
        { "caf%C3%A9", "caf\xC3\xA9" },
        { "%E2%82%AC", "\xE2\x82\xAC" },
        { "%F0%9F%98%80", "\xF0\x9F\x98\x80" },
        // A character may be split between a raw byte and escapes.
        { "\xC3%A9", "\xC3\xA9" },
        { "%E2\x82%AC", "\xE2\x82\xAC" },
        { "%C3", "\uFFFD" },
        { "%E2%82", "\uFFFD" },
        { "%E2%82%41", "\uFFFDA" },
        { "%FF%FE", "\uFFFD\uFFFD" },
        { "%zz%C3", "%zz\uFFFD" },
        { "a%00b", "a\0b"sv },
        { "\xC3", "\uFFFD" },
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(input)));
        EXPECT_EQ(percent_decode_utf8_lossy(input), expected);
    }
}

} // namespace
} // namespace Brevon
