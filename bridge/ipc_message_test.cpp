/*
 * Fixes what parse_ipc_message() accepts and the exact error texts it gives. Most cases start from
 * one valid message in object form, from which a helper removes or replaces a single field before
 * turning it back into text. Raw text is used where a JSON value could not express the case:
 * repeated keys, spacing, number spellings, broken syntax or extreme depth. Each test stands alone
 * and shares no state with the others.
 */
#include "bridge/ipc_message.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    // Every field is filled with something other than its default, so a field that the reader
    // dropped would show. The error id is the largest 32-bit value, the upper edge of what is
    // accepted.
    Json full_message()
    {
        return Json {
            { "cmd", "plugin:window|set_title" },
            { "callback", 1 },
            { "error", 4294967295u },
            { "payload", { { "value", "x" } } },
            { "options", { { "headers", { { "X-One", "1" } } }, { "customProtocolIpcBlocked", true } } },
            { "__NATIVE_INVOKE_KEY__", "key" },
        };
    }

    // Gives the full message as text with one key removed, so that the absent key is its only
    // fault.
    std::string without(std::string_view key)
    {
        auto message = full_message();
        message.erase(std::string(key));
        return to_json_text(message);
    }

    // Replaces the value of a key, or adds the key if the full message lacks it; the test of
    // unknown keys relies on the latter.
    std::string with(std::string_view key, Json value)
    {
        auto message = full_message();
        message[std::string(key)] = std::move(value);
        return to_json_text(message);
    }

    TEST(IpcMessage, ReadsAnObject)
    {
        auto message = parse_ipc_message(to_json_text(full_message()));
        ASSERT_TRUE(message) << message.error().message;
        EXPECT_EQ(message->cmd, "plugin:window|set_title");
        EXPECT_EQ(message->callback, 1u);
        EXPECT_EQ(message->error, 4294967295u);
        EXPECT_EQ(message->payload, Json({ { "value", "x" } }));
        ASSERT_EQ(message->headers.size(), 1u);
        // The header was sent as "X-One", so finding it in lower case shows that lookup in the map
        // ignores case.
        EXPECT_EQ(message->headers.at("x-one"), "1");
        EXPECT_TRUE(message->custom_protocol_ipc_blocked);
        EXPECT_EQ(message->invoke_key, "key");
    }

    TEST(IpcMessage, ReadsTheArrayFormInKeyOrder)
    {
        auto message = parse_ipc_message(R"(["cmd", 5, 6, [1, "2"], {"customProtocolIpcBlocked": true}, "key"])");
        ASSERT_TRUE(message) << message.error().message;
        EXPECT_EQ(message->cmd, "cmd");
        EXPECT_EQ(message->callback, 5u);
        EXPECT_EQ(message->error, 6u);
        // The string "2" keeps this list from being a list of byte values, so it must arrive as
        // JSON and leave the bytes unset.
        EXPECT_EQ(message->payload, Json::array({ 1, "2" }));
        EXPECT_FALSE(message->payload_bytes);
        EXPECT_TRUE(message->custom_protocol_ipc_blocked);
        EXPECT_EQ(message->invoke_key, "key");
    }

    // The page's transport writes a byte array as a list of numbers; such a payload arrives as the bytes, as it does
    // through the custom scheme. Only the payload itself: lists inside it, or elsewhere in the message, stay JSON.
    TEST(IpcMessage, KeepsAPayloadOfByteValuesAsBytes)
    {
        struct Case {
            std::string_view payload;
            std::optional<std::string_view> bytes; // Nothing: the payload stays JSON.
        };
        // Values that hold a zero byte need an explicit length, since a plain literal would end at
        // the zero. An empty list counts as zero bytes, not as JSON. Spelling matters as well as
        // value: 1.0, 1e0 and -0 all equal a whole number in range, yet each keeps its list as
        // JSON. A single unsuitable element is enough, even after a good one.
        Case const cases[] = {
            { "[0,1,254,255]", std::string_view("\x00\x01\xfe\xff", 4) },
            { " [ 7 , 8 ]\n", "\x07\x08" },
            { "[0, 1 ,2,\t33,\n255 ]", std::string_view("\x00\x01\x02\x21\xff", 5) },
            { "[]", "" },
            { "[256]", std::nullopt },
            { "[1,-1]", std::nullopt },
            { "[1,1.0]", std::nullopt },
            { "[1,1e0]", std::nullopt },
            { "[1,-0]", std::nullopt },
            { "[1,\"2\"]", std::nullopt },
            { "[1,[2]]", std::nullopt },
            { "[1,null]", std::nullopt },
            { "{\"bytes\":[1,2]}", std::nullopt },
        };
        // A number the direct reader leaves to the strict one (it underflows) sends the whole message that way.
        for (std::string_view const elsewhere : { "null", "1e-400" }) {
            // Two fillers, thirteen payloads and two message forms make 52 messages, so that each
            // payload gives the same result on either reading path.
            for (auto const& entry : cases) {
                // The filler sits under an option the reader does not know, so it affects only the
                // parsing. Here the options stand before the payload and in the array form after
                // it, which covers a switch of reader on both sides of the payload.
                auto const object
                    = "{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"options\":{\"x\":" + std::string(elsewhere)
                    + "},\"payload\":" + std::string(entry.payload) + ",\"__NATIVE_INVOKE_KEY__\":\"k\"}";
                auto const array
                    = "[\"c\",1,2," + std::string(entry.payload) + ",{\"x\":" + std::string(elsewhere) + "},\"k\"]";
                for (auto const& text : { object, array }) {
                    SCOPED_TRACE(text);
                    auto message = parse_ipc_message(text);
                    ASSERT_TRUE(message) << message.error().message;
                    EXPECT_EQ(message->invoke_key, "k");
                    if (entry.bytes) {
                        // Stops before the optional is read in the next check if it is empty.
                        ASSERT_TRUE(message->payload_bytes);
                        EXPECT_EQ(message->payload_bytes->view(), *entry.bytes);
                        EXPECT_TRUE(message->payload.is_null());
                    } else {
                        EXPECT_FALSE(message->payload_bytes);
                        // The expected value is the payload parsed on its own, so being inside a
                        // message must not change it.
                        EXPECT_EQ(message->payload, parse_json_strict(entry.payload).value());
                    }
                }
            }
        }
        // A long list, as a large byte array arrives.
        std::string long_list = "[";
        std::string expected;
        for (int i = 0; i < 300000; ++i) {
            // Because 131 is odd, the sequence runs through all 256 byte values before it repeats:
            // it starts 7, 138, 13. The largest product, near 39 million, fits an int.
            expected += static_cast<char>((i * 131 + 7) & 255);
            // The cast to unsigned char matters where char is signed: 138 would otherwise be
            // written as -118 and the list would no longer be one of bytes.
            long_list += (i ? "," : "") + std::to_string(static_cast<unsigned char>(expected.back()));
        }
        long_list += "]";
        auto long_message = parse_ipc_message(R"({"cmd":"c","callback":1,"error":2,"payload":)" + long_list
            + R"(,"__NATIVE_INVOKE_KEY__":"k"})");
        ASSERT_TRUE(long_message && long_message->payload_bytes);
        EXPECT_EQ(long_message->payload_bytes->view(), expected);

        // A repeated payload is still refused, also after a list of bytes.
        auto repeated = parse_ipc_message(
            R"({"cmd":"c","callback":1,"error":2,"payload":[1],"payload":[2],"__NATIVE_INVOKE_KEY__":"k"})");
        // Both payloads are byte lists, so this fails if taking the first one aside hides the fact
        // that its key was already seen.
        ASSERT_FALSE(repeated);
        EXPECT_EQ(repeated.error().message, "duplicate field `payload`");
    }

    TEST(IpcMessage, DefaultsTheOptionsAndIgnoresOtherKeys)
    {
        // Options that are absent, null or an empty object must all lead to the same defaults.
        for (auto const& text : { without("options"), with("options", nullptr), with("options", Json::object()) }) {
            SCOPED_TRACE(text);
            auto message = parse_ipc_message(text);
            ASSERT_TRUE(message) << message.error().message;
            EXPECT_FALSE(message->custom_protocol_ipc_blocked);
            EXPECT_TRUE(message->headers.empty());
        }
        // The unknown key carries a list of byte values, which must be ignored like any other
        // unknown value and not be taken for the payload.
        auto extra = parse_ipc_message(with("unknown", Json::array({ 1 })));
        ASSERT_TRUE(extra) << extra.error().message;
        EXPECT_EQ(extra->cmd, "plugin:window|set_title");
        // A payload of null is a payload.
        auto message = parse_ipc_message(with("payload", nullptr));
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->payload.is_null());
    }

    TEST(IpcMessage, RefusesMalformedMessagesWithTheirTexts)
    {
        struct Case {
            std::string text;
            std::string message;
        };
        // Some cases also fix the order of checks: an array of three values lacks the payload, the
        // options and the invoke key, and the payload is the one reported. Absent options are
        // never reported, so four values fail on the invoke key. For the ids, -1, 1.5 and
        // 4294967296 are value errors that quote the number, while "7" and true are type errors
        // that name the kind.
        std::vector<Case> const cases {
            { without("cmd"), "missing field `cmd`" },
            { without("callback"), "missing field `callback`" },
            { without("error"), "missing field `error`" },
            { without("payload"), "missing field `payload`" },
            { without("__NATIVE_INVOKE_KEY__"), "missing field `__NATIVE_INVOKE_KEY__`" },
            { R"(["cmd", 1, 2])", "missing field `payload`" },
            { R"(["cmd", 1, 2, {}])", "missing field `__NATIVE_INVOKE_KEY__`" },
            { R"(["cmd", 1, 2, {}, null, "k", 7])", "invalid length 7, expected at most 6 values" },
            { R"({"cmd":"a","cmd":"b","callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k"})",
                "duplicate field `cmd`" },
            { with("cmd", 5), "invalid type for field `cmd`: expected a string, found number" },
            { with("callback", -1),
                "invalid value for field `callback`: expected an unsigned 32-bit integer, found -1" },
            { with("callback", 1.5),
                "invalid value for field `callback`: expected an unsigned 32-bit integer, found 1.5" },
            { with("callback", 4294967296u),
                "invalid value for field `callback`: expected an unsigned 32-bit integer, found 4294967296" },
            { with("callback", "7"),
                "invalid type for field `callback`: expected an unsigned 32-bit integer, found string" },
            { with("error", -1), "invalid value for field `error`: expected an unsigned 32-bit integer, found -1" },
            { with("error", true),
                "invalid type for field `error`: expected an unsigned 32-bit integer, found boolean" },
            { with("options", "x"), "invalid type for field `options`: expected an object, found string" },
            { with("options", { { "headers", Json::array() } }),
                "invalid type for field `options.headers`: expected a map of strings, found array" },
            { with("options", { { "headers", { { "A", 1 } } } }),
                "invalid type for field `options.headers.A`: expected a string, found number" },
            { with("options", { { "customProtocolIpcBlocked", "yes" } }),
                "invalid type for field `options.customProtocolIpcBlocked`: expected a boolean, found string" },
            { with("__NATIVE_INVOKE_KEY__", nullptr),
                "invalid type for field `__NATIVE_INVOKE_KEY__`: expected a string, found null" },
            { "42", "invalid type: expected an object or an array, found number" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.text);
            auto message = parse_ipc_message(test.text);
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error().message, test.message);
        }
    }

    TEST(IpcMessage, RefusesTextThatIsNotOneJsonValueWithTheParserText)
    {
        // The cases are empty text, an unclosed object, two values in a row, and an object after a
        // UTF-8 byte order mark.
        for (std::string_view text : { "", "{", "{} []", "\xEF\xBB\xBF{}" }) {
            SCOPED_TRACE(text);
            auto message = parse_ipc_message(text);
            ASSERT_FALSE(message);
            // Comparing with the parser's own error shows that its text is passed on unchanged,
            // without repeating the wording here.
            EXPECT_EQ(message.error().message, parse_json(text).error().message);
        }
    }

    TEST(IpcMessage, RefusesAPayloadNestedPastTheLimit)
    {
        // Deep enough that a reader using one stack frame for each level would be likely to
        // exhaust the stack; the test expects an ordinary error instead.
        constexpr size_t DEPTH = 1000000;
        auto const arrays = std::string(DEPTH, '[') + std::string(DEPTH, ']');
        std::string objects;
        for (size_t i = 0; i < DEPTH; ++i)
            objects += "{\"a\":";
        // The innermost value is 1, and one closing brace for each level makes the text well
        // formed, so depth is the only reason to refuse it.
        objects += "1" + std::string(DEPTH, '}');
        // `arrays` is const and `objects` is not, so their addresses differ in type; the cast
        // gives the list the single element type that the loop needs.
        for (std::string const* deep : { &arrays, static_cast<const std::string*>(&objects) }) {
            // The keys after the payload are what once made the reader copy the deep value, level by level.
            auto message = parse_ipc_message(R"({"cmd":"c","callback":1,"error":2,"payload":)" + *deep
                + R"(,"options":{},"__NATIVE_INVOKE_KEY__":"key"})");
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error().message, JSON_TOO_DEEP_MESSAGE);
        }
    }

} // namespace
} // namespace Brevon
