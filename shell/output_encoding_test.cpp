/*
 * Checks label lookup, option parsing, decoding and strict UTF-8 validation, mostly with tables of
 * cases run in a loop. Expected text is written as UTF-8 bytes, and the failure messages carry the
 * label, encoding or input so that the failing row can be found. Only the windows-1252 test
 * decodes the result back into code points, to compare all 256 bytes by position.
 */
#include "shell/output_encoding.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(OutputEncoding, LooksUpLabelsAsTheEncodingStandardDoes)
{
    struct Case {
        std::string_view label;
        std::optional<std::string_view> encoding;
    };
    // Literals such as "\xBF" "f-8" are split because a hex escape takes in every hex digit that
    // follows, and here the f would become part of it.
    Case const cases[] = {
        { " \tLATIN1\n", "windows-1252" },
        { "  utf8 ", "UTF-8" },
        { "utf-16", "UTF-16LE" },
        { "unicode", "UTF-16LE" },
        { "UTF-16BE", "UTF-16BE" },
        { "iso-2022-kr", "replacement" },
        { "replacement", "replacement" },
        { "gbk", "GBK" },
        { "sjis", "Shift_JIS" },
        { "x-user-defined", "x-user-defined" },
        { "bogus", std::nullopt },
        { " u\xC5\xBF" "f-8", std::nullopt }, // No Unicode case folding.
        { "utf-8\v", std::nullopt },            // Vertical tab is not ASCII white space here.
        { "", std::nullopt },
    };
    for (auto const& test : cases)
        EXPECT_EQ(encoding_for_label(test.label), test.encoding) << test.label;
}

TEST(OutputEncoding, ReadsTheOption)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The comparison covers both kind and name.
    EXPECT_EQ(output_encoding_from_option("raw"), (OutputEncoding { .kind = OutputEncoding::Kind::Raw, .name = {} }));
    EXPECT_EQ(output_encoding_from_option("Latin1"),
        (OutputEncoding { .kind = OutputEncoding::Kind::Named, .name = "windows-1252" }));
    auto unknown = output_encoding_from_option("klingon");
    // Stops the test here if the lookup succeeded, since the next line reads the error.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown encoding klingon");
}

TEST(OutputEncoding, RemovesOnlyTheByteOrderMarkOfTheSameEncoding)
{
    struct Case {
        std::string_view encoding;
        std::string bytes;
        std::string text;
    };
    // UTF-16 rows give an explicit length because their zero bytes would otherwise end the string.
    // In the malformed UTF-8 row, 80 can't follow F0, so F0, 80 and 80 each give a U+FFFD, while
    // the cut E2 82 at the end gives one for both bytes.
    Case const cases[] = {
        { "UTF-16LE", std::string("\xFF\xFE" "o\0k\0", 6), "ok" },
        { "UTF-16LE", std::string("o\0k\0", 4), "ok" },
        { "UTF-16BE", std::string("\xFE\xFF\0o\0k", 6), "ok" },
        // A little-endian mark read as big-endian is a character, not a mark.
        { "UTF-16BE", std::string("\xFF\xFE\0o", 4), "\xEF\xBF\xBEo" },
        { "UTF-8", "\xEF\xBB\xBFok", "ok" },
        { "UTF-8", "\xEF\xBB\xBF\xEF\xBB\xBFok", "\xEF\xBB\xBFok" },
        // windows-1252 keeps those bytes as the characters they are.
        { "windows-1252", "\xEF\xBB\xBF", "\xC3\xAF\xC2\xBB\xC2\xBF" },
        { "UTF-16LE", std::string("o\0k", 3), "o\xEF\xBF\xBD" }, // Odd trailing byte.
        { "UTF-8", "\xF0\x80\x80" "A\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A\xEF\xBF\xBD" },
        { "replacement", "abc", "\xEF\xBF\xBD" },
        { "replacement", "", "" },
        { "x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF" },
        { "ISO-8859-8-I", "\xE0", "\xD7\x90" },
        { "KOI8-U", "\xAE", "\xD1\x9E" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(decode_with_encoding(test.bytes, test.encoding), test.text) << test.encoding;
}

TEST(OutputEncoding, Windows1252MapsEveryByte)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    // Goes through the label lookup, as decode_with_encoding wants the canonical name.
    auto text = decode_with_encoding(all, *encoding_for_label("latin1"));
    std::u32string code_points;
    for (size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        int const width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for width 2, 0x0F for 3 and
        // 0x07 for 4. C2 81 gives 2, then 2 << 6 | 1, which is 0x81.
        char32_t value = width == 1 ? lead : lead & (0x7F >> width);
        for (int k = 1; k < width; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        code_points.push_back(value);
        i += static_cast<size_t>(width);
    }
    // Must be fatal: the checks below index up to 0xFF. With one code point per byte, the index is
    // also the byte value.
    ASSERT_EQ(code_points.size(), 256u);
    EXPECT_EQ(code_points.find(U'\uFFFD'), std::u32string::npos);
    EXPECT_EQ(code_points[0x41], U'A');
    EXPECT_EQ(code_points[0x80], U'\u20AC');
    // 0x81 and 0x8D map to the control characters of the same value, so they need real table
    // entries; a 0 there would decode to U+FFFD.
    EXPECT_EQ(code_points[0x81], U'\u0081');
    EXPECT_EQ(code_points[0x8D], U'\u008D');
    EXPECT_EQ(code_points[0x9F], U'\u0178');
    EXPECT_EQ(code_points[0xE9], U'\u00E9');
    EXPECT_EQ(code_points[0xFF], U'\u00FF');
}

TEST(OutputEncoding, ChecksStrictUtf8WithThePositionOfTheFault)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
    };
    // Only the first row reaches the eight-byte ASCII step; the others are shorter than eight
    // bytes or have upper bytes in the way. The row with a zero byte shows that it counts as
    // ordinary ASCII.
    Case const cases[] = {
        { "plain ascii\n", std::nullopt },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt },
        { std::string("a\0b", 3), std::nullopt },
        { "ok\xFF\n", "invalid utf-8 sequence of 1 bytes from index 2" },
        { "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0" },
        { "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2" },
        { "\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0" },
        { "\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0" },
        { "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0" }, // A surrogate.
        { "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0" }, // Beyond U+10FFFF.
        { "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0" },     // Overlong.
    };
    for (auto const& test : cases) {
        auto checked = check_utf8(test.bytes);
        if (test.error) {
            // Fatal, so that error() is not read from a success; the remaining rows are then
            // skipped.
            ASSERT_FALSE(checked) << test.bytes;
            EXPECT_EQ(checked.error().message, *test.error);
        } else {
            EXPECT_TRUE(checked) << test.bytes;
        }
    }
}

} // namespace
} // namespace Brevon
