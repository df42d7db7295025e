#include "shell/output_json.h"

#include "app/json.h"

#include <gtest/gtest.h>

#include <random>

namespace Brevon {
namespace {

    // The reply text of bytes fed in the given pieces: the value, or "error: <text>".
    std::string streamed(std::string_view bytes, const std::vector<size_t>& piece_sizes, const OutputEncoding& encoding)
    {
        std::string out;
        OutputValue value(out, encoding);
        for (auto size : piece_sizes) {
            auto const piece = bytes.substr(0, size);
            value.append(piece);
            bytes.remove_prefix(piece.size());
        }
        value.append(bytes);
        auto finished = value.finish();
        return finished ? out : "error: " + finished.error().message;
    }

    // What the program's JSON writer makes of the same bytes, or the UTF-8 check's error.
    std::string expected_text(std::string_view bytes)
    {
        auto checked = check_utf8(bytes);
        return checked ? json_string_literal(bytes) : "error: " + checked.error().message;
    }

    // Every way of cutting `bytes` once, every piece a single byte, and pieces of a few sizes at once.
    std::vector<std::vector<size_t>> cuttings(size_t size)
    {
        std::vector<std::vector<size_t>> result { {} };
        for (size_t cut = 0; cut <= size && cut < 80; ++cut)
            result.push_back({ cut });
        result.push_back(std::vector<size_t>(size, 1));
        result.push_back({ 3, 1, 2, 7, 0, 5, 1, 1 });
        return result;
    }

    OutputEncoding const STRICT {};

    TEST(JsonStringStream, WritesWhatTheJsonWriterWritesHoweverTheBytesArrive)
    {
        std::string every_ascii;
        for (int c = 0; c < 0x80; ++c)
            every_ascii.push_back(static_cast<char>(c));
        std::string const texts[] = {
            "",
            "plain",
            every_ascii,
            "quote \" backslash \\ slash / delete \x7f",
            std::string("nul \0 bell \x07 escape \x1b unit \x1f", 27),
            "\b\f\n\r\t\v",
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBF \xF4\x8F\xBF\xBF \xED\x9F\xBF \xEE\x80\x80",
            // Specials and characters on both sides of the sixteen-byte steps.
            "0123456789abcde\"0123456789abcd\xC3\xA9" "0123456789abc\xE2\x82\xAC\n0123456789ab\xF0\x9D\x84\x9E\\",
        };
        for (auto const& text : texts) {
            for (auto const& pieces : cuttings(text.size()))
                EXPECT_EQ(streamed(text, pieces, STRICT), json_string_literal(text)) << testing::PrintToString(text);
            std::string appended = "prefix";
            append_json_string(appended, text);
            EXPECT_EQ(appended, "prefix" + json_string_literal(text));
        }
    }

    TEST(JsonStringStream, FailsAtTheFirstFaultAsTheUtf8CheckDoes)
    {
        std::string const texts[] = {
            "\x80",                         // A continuation byte first.
            "ok\xFF",                       // Never in UTF-8.
            "\xC0\x80",                     // Overlong.
            "a\xE0\x80\x80",                // Overlong three-byte form.
            "\xED\xA0\x80",                 // A surrogate.
            "\xF4\x90\x80\x80",             // Beyond U+10FFFF.
            "\xF5\x80\x80\x80",
            "\xE2\x82" "A",                 // Cut by an ASCII byte.
            "\xF0\x9D\x84" "\xC3\xA9",      // Cut by the start of another character.
            "ab\xE2\x82",                   // Incomplete at the end.
            "\xF0\x9D\x84",
            "\xC3",
            "\xE2\x82\xAC\xE2\x82",         // Incomplete after a whole character.
            "\xF0\x9D\x84\x9E\x9E",         // A stray continuation after a whole character.
            "ok\nthen\xFE and more\xFF",    // Only the first fault counts.
        };
        for (auto const& text : texts) {
            for (auto const& pieces : cuttings(text.size()))
                EXPECT_EQ(streamed(text, pieces, STRICT), expected_text(text)) << testing::PrintToString(text);
        }
        // The index counts from the very first byte, past the blocks already written.
        std::string long_text(200 * 1024 + 5, 'x');
        long_text += "\xE2\x28\xA1";
        EXPECT_EQ(streamed(long_text, { 70000, 70001, 70002 }, STRICT),
            "error: invalid utf-8 sequence of 1 bytes from index 204805");
    }

    TEST(JsonStringStream, MatchesTheJsonWriterOnLongMixedOutput)
    {
        // Far more than one escaping block and more than the size where the text starts to grow eightfold, with
        // characters of every width and escapes cut at random places.
        std::mt19937 random(7);
        std::string const parts[] = { "x", "0123456789abcdef", "\n", "\"", "\\", "\x01", "\xC3\xA9", "\xE2\x82\xAC",
            "\xF0\x9D\x84\x9E", std::string(300, 'y') };
        std::string text;
        while (text.size() < (3u << 20))
            text += parts[random() % std::size(parts)];
        std::vector<size_t> pieces;
        for (size_t total = 0; total < text.size();) {
            pieces.push_back(random() % 300000);
            total += pieces.back();
        }
        EXPECT_TRUE(streamed(text, pieces, STRICT) == json_string_literal(text));
        EXPECT_TRUE(streamed(text, { text.size() }, STRICT) == json_string_literal(text));
    }

    TEST(OutputValue, WritesRawBytesAsTheJsonWriterWritesTheirArray)
    {
        std::string every_byte;
        for (int c = 0; c < 256; ++c)
            every_byte.push_back(static_cast<char>(c));
        OutputEncoding const raw { .kind = OutputEncoding::Kind::Raw, .name = {} };
        for (auto const& bytes : { std::string(), std::string("\0", 1), every_byte, std::string("\xC3") }) {
            auto values = Json::array();
            for (unsigned char byte : bytes)
                values.push_back(byte);
            for (auto const& pieces : cuttings(bytes.size()))
                EXPECT_EQ(streamed(bytes, pieces, raw), to_json_text(values)) << testing::PrintToString(bytes);
        }
    }

    TEST(OutputValue, DecodesANamedEncodingOverAllThePieces)
    {
        struct Case {
            const char* encoding;
            std::string bytes;
        };
        Case const cases[] = {
            // Invalid UTF-8 becomes U+FFFD, a character cut between pieces still decodes whole.
            { "UTF-8", "\xEF\xBB\xBFok\xFF\xE2\x82\xAC\"\n\xC3" },
            { "UTF-16LE", std::string("\xFF\xFEo\0\n\0\x3D\xD8\x00\xDE\"\0", 12) },
            { "windows-1252", "\x80\x81\xE9\x01\\" },
        };
        for (auto const& test : cases) {
            OutputEncoding const encoding { .kind = OutputEncoding::Kind::Named, .name = test.encoding };
            auto const expected = json_string_literal(decode_with_encoding(test.bytes, test.encoding));
            for (auto const& pieces : cuttings(test.bytes.size()))
                EXPECT_EQ(streamed(test.bytes, pieces, encoding), expected) << test.encoding;
        }
    }

    TEST(OutputValue, FaultsInOnlyTheRoomAheadAndChangesNothing)
    {
        std::string out;
        OutputValue value(out, STRICT);
        std::string const text(3 << 20, 'a');
        value.append(text);
        // Bounded: a reader waiting on a silent child stops faulting in and sleeps.
        int steps = 0;
        while (value.fault_in_room(64 * 1024, 1 << 20))
            ++steps;
        EXPECT_LE(steps, 16);
        EXPECT_FALSE(value.fault_in_room(64 * 1024, 1 << 20));
        value.append("\n");
        ASSERT_TRUE(value.finish());
        EXPECT_TRUE(out == json_string_literal(text + "\n"));
    }

    TEST(ReserveForAppend, KeepsTheTextAndMakesTheRoom)
    {
        std::string text = "start";
        for (size_t extra : { size_t(10), size_t(1) << 20, size_t(5) << 20, size_t(40) << 20 }) {
            reserve_for_append(text, extra);
            EXPECT_GE(text.capacity(), text.size() + extra);
            EXPECT_EQ(text.substr(0, 5), "start");
            text.append(extra / 2, 'z');
        }
        auto const capacity = text.capacity();
        reserve_for_append(text, capacity - text.size());
        EXPECT_EQ(text.capacity(), capacity);
    }

} // namespace
} // namespace Brevon
