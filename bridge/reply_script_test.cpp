/*
 * Checks the JavaScript text that carries replies and channel messages to a page, and the reading
 * of channel arguments that a page sends. The functions under test are pure, so each test compares
 * a returned string or result with a literal or with one built by a simpler method. Sizes sit
 * right at the wrapping threshold and at the size limit, where the choice between plain text and
 * JSON.parse changes.
 */
#include "bridge/reply_script.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    // A JSON array of one string, padded to exactly `size` bytes, whose tail holds a quote and a backslash.
    std::string padded_array(size_t size)
    {
        // These 12 characters close the run of a's and add a second string. They hold one single
        // quote and two backslashes, so wrapping adds exactly three characters.
        std::string const tail = R"(","it's \\"])"; // ...","it's \\"]
        std::string text = "[\"";
        // The size must be at least 14, the length of the opening and the tail together; below
        // that the unsigned subtraction wraps around. For 10240 it leaves 10226 a's.
        text += std::string(size - text.size() - tail.size(), 'a');
        text += tail;
        return text;
    }

    TEST(ReplyScript, CallsTheCallbackWithTheJsonText)
    {
        EXPECT_EQ(callback_script(5, "null"), "window.__NATIVE_INTERNALS__.runCallback(5, null)");
        EXPECT_EQ(callback_script(4294967295u, R"({"a":"b"})"),
            R"(window.__NATIVE_INTERNALS__.runCallback(4294967295, {"a":"b"}))");
    }

    TEST(ReplyScript, WrapsOnlyLargeObjectsAndArraysInJsonParse)
    {
        // The threshold itself still counts as small: 10240 characters stay as they are, and one
        // more is wrapped.
        auto const at_threshold = padded_array(10240);
        ASSERT_EQ(at_threshold.size(), 10240u);
        EXPECT_EQ(callback_argument(at_threshold), at_threshold);

        auto const above = padded_array(10241);
        ASSERT_EQ(above.size(), 10241u);
        auto const wrapped = callback_argument(above);
        // Quotes and backslashes are escaped for the single-quoted literal; nothing else changes.
        std::string const expected_tail = R"x(","it\'s \\\\"]'))x";
        EXPECT_TRUE(wrapped.starts_with("JSON.parse('[\"aaa"));
        EXPECT_EQ(wrapped.substr(wrapped.size() - expected_tail.size()), expected_tail);
        // The sum is 10241 + 3 escapes + 14 for the empty wrapper, which makes 10258.
        EXPECT_EQ(wrapped.size(), above.size() + 3 + std::string_view("JSON.parse('')").size());

        auto const object = "{\"k\":\"" + std::string(10300, 'b') + "\"}";
        EXPECT_TRUE(callback_argument(object).starts_with("JSON.parse('{"));

        // A large string is neither an object nor an array.
        auto const string = "\"" + std::string(19998, 'c') + "\"";
        ASSERT_EQ(string.size(), 20000u);
        EXPECT_EQ(callback_argument(string), string);
    }

    // The wrapped form escapes every backslash and single quote wherever it stands, runs of them included.
    TEST(ReplyScript, EscapesEachQuoteAndBackslashOfTheWrappedForm)
    {
        // The search for characters to escape reads 16 bytes at a time and finishes byte by byte.
        // Forty offsets from either end move the inserted text through each place in a block,
        // across block borders and into the remainder.
        for (size_t at = 0; at < 40; ++at) {
            for (std::string_view const inserted :
                std::initializer_list<std::string_view> { "'", "\\", "''", "\\'\\", "\\\\\\\\\\\\\\\\\\" }) {
                // The inserted text can leave this invalid as JSON. That does no harm, as the
                // wrapping looks only at the length and the first character.
                auto text = "[\"" + std::string(10300, 'x') + "\"]";
                text.insert(2 + at, inserted);
                text.insert(text.size() - 2 - at, inserted);
                std::string expected = "JSON.parse('";
                for (auto c : text) {
                    if (c == '\\' || c == '\'')
                        expected += '\\';
                    expected += c;
                }
                expected += "')";
                EXPECT_EQ(callback_argument(text), expected) << at << " " << inserted;
            }
        }
    }

    // A large reply is written into a buffer sized for the whole script: one that the argument filled to the end
    // would grow for the closing parenthesis, copying the whole reply once more into a block twice its size.
    TEST(ReplyScript, WritesALargeScriptInOneBlockOfItsSize)
    {
        for (auto const& json : { padded_array(10241), padded_array(3 * 1024 * 1024),
                 "{\"text\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}", "\"" + std::string(20000, 'y') + "\"" }) {
            auto const script = callback_script(77, json);
            EXPECT_EQ(script, "window.__NATIVE_INTERNALS__.runCallback(77, " + callback_argument(json) + ")");
            // Equal capacity and size show that the one reservation was exact. This relies on a
            // standard library whose reserve allocates just what was asked for at these lengths.
            EXPECT_EQ(script.capacity(), script.size()) << json.substr(0, 12);
        }
    }

    TEST(ReplyScript, KeepsThePlainTextWhenTheWrappedFormReachesTheLimit)
    {
        auto const json = padded_array(10241);
        auto const wrapped_size = callback_argument(json).size();
        // The limit is exclusive: a wrapped form of 10258 characters is given up at a limit of
        // 10258 and kept at 10259.
        EXPECT_EQ(callback_argument(json, wrapped_size), json);
        EXPECT_TRUE(callback_argument(json, wrapped_size + 1).starts_with("JSON.parse('"));
        EXPECT_EQ(MAX_WRAPPED_ARGUMENT_SIZE, 1073741822u);
    }

    TEST(ReplyScript, WritesBytesAsAnArrayOfNumbers)
    {
        EXPECT_EQ(bytes_as_json_array(""), "[]");
        // The length is passed explicitly because the leading zero byte would end a plain C
        // string. Bytes above 127 must come out as 128 and 255, not as negative numbers.
        EXPECT_EQ(bytes_as_json_array(std::string("\x00\x7F\x80\xFF", 4)), "[0,127,128,255]");
    }

    TEST(ReplyScript, FormsTheChannelScripts)
    {
        EXPECT_EQ(channel_bytes_script(3, "\x01\xFF", std::nullopt),
            "window.__NATIVE_INTERNALS__.runCallback(3, new Uint8Array([1,255]).buffer)");
        EXPECT_EQ(channel_bytes_script(3, "\x01", 2),
            "window.__NATIVE_INTERNALS__.runCallback(3, { message: new Uint8Array([1]).buffer, index: 2 })");
        EXPECT_EQ(channel_json_script(9, R"({"a":1})", std::nullopt),
            R"(window.__NATIVE_INTERNALS__.runCallback(9, {"a":1}))");
        // Index 0 is still an index: the message object depends on whether the optional holds a
        // value, not on that value being nonzero.
        EXPECT_EQ(
            channel_json_script(9, "[1]", 0), "window.__NATIVE_INTERNALS__.runCallback(9, { message: [1], index: 0 })");
        // The two ids have separate jobs: 42 travels in the header to name the queued data, and 7
        // is the callback that receives the response.
        EXPECT_EQ(channel_fetch_script(7, 42, std::nullopt),
            "window.__NATIVE_INTERNALS__.invoke('plugin:__NATIVE_CHANNEL__|fetch', null, { headers: { "
            "'Native-Channel-Id': '42' } }).then((response) => window.__NATIVE_INTERNALS__.runCallback(7, response))"
            ".catch(console.error)");
        EXPECT_EQ(channel_fetch_script(7, 42, 5),
            "window.__NATIVE_INTERNALS__.invoke('plugin:__NATIVE_CHANNEL__|fetch', null, { headers: { "
            "'Native-Channel-Id': '42' } }).then((response) => window.__NATIVE_INTERNALS__.runCallback(7, "
            "{ message: response, index: 5 })).catch(console.error)");
    }

    TEST(ReplyScript, ReadsPageChannelArguments)
    {
        struct Case {
            const char* text;
            std::optional<uint32_t> id;
            const char* message;
        };
        // The number may carry a plus sign but no minus sign or trailing text, and must fit 32
        // bits, so 4294967296 fails by one. The prefix is checked first and with regard to case,
        // which decides between the two messages.
        std::vector<Case> const cases {
            { "__CHANNEL__:0", 0, "" },
            { "__CHANNEL__:4294967295", 4294967295u, "" },
            { "__CHANNEL__:+12", 12, "" },
            { "__CHANNEL__:", std::nullopt, "invalid channel ID" },
            { "__CHANNEL__:4294967296", std::nullopt, "invalid channel ID" },
            { "__CHANNEL__:-1", std::nullopt, "invalid channel ID" },
            { "__CHANNEL__:1x", std::nullopt, "invalid channel ID" },
            { "__channel__:1", std::nullopt, "invalid channel string" },
            { "12", std::nullopt, "invalid channel string" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.text);
            auto id = parse_channel_string(test.text);
            // Asserts because the branches below read either the value or the error, and a
            // mismatch would read the one that is not there.
            ASSERT_EQ(id.has_value(), test.id.has_value());
            if (id)
                EXPECT_EQ(*id, *test.id);
            else
                EXPECT_EQ(id.error().message, test.message);
        }
    }

} // namespace
} // namespace Brevon
