/*
 * Checks the message parser from its accepted forms to its exact error texts. Most messages start
 * from one complete object that helpers change by a single key; texts such an object cannot
 * express, such as repeated keys, are written out raw. Which route a text takes depends on its
 * form: headers in the options or the array form lead to the full reading, while a plain object
 * may be taken by the shortcut. One test compares the two routes directly, and the others pin what
 * the results must be.
 */
#include "bridge/ipc_message.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    // Has all six fields, with the error id at 4294967295, the largest value that 32 bits hold.
    // Its options carry headers, which the shortcut does not read, so this message and variants
    // that keep these options go through the full reading.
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

    // Gives the complete message minus one key, so a failure can only come from that key being
    // absent.
    std::string without(std::string_view key)
    {
        auto message = full_message();
        message.erase(std::string(key));
        return to_json_text(message);
    }

    // Replaces the value of a known key or adds an unknown one. It cannot produce a repeated key,
    // because assigning to an existing key overwrites it.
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
        // Sent as "X-One" and looked up in lower case, which pins that the spelling the page used
        // does not matter for finding a header.
        EXPECT_EQ(message->headers.at("x-one"), "1");
        EXPECT_TRUE(message->custom_protocol_ipc_blocked);
        EXPECT_EQ(message->invoke_key, "key");
    }

    TEST(IpcMessage, ReadsTheArrayFormInKeyOrder)
    {
        // The text starts with "[", so the shortcut gives up at once and the full reading does the
        // work.
        auto message = parse_ipc_message(R"(["cmd", 5, 6, [1, "2"], {"customProtocolIpcBlocked": true}, "key"])");
        ASSERT_TRUE(message) << message.error().message;
        EXPECT_EQ(message->cmd, "cmd");
        EXPECT_EQ(message->callback, 5u);
        EXPECT_EQ(message->error, 6u);
        EXPECT_EQ(message->payload, Json::array({ 1, "2" }));
        // The "2" in the list is a string, which keeps the whole payload as JSON although the 1
        // before it would fit a byte.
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
        // Byte strings that contain NUL need an explicit length, or the view would end at the
        // first zero byte. An empty list counts as zero bytes, not as an empty JSON array. In the
        // refused lists the bad element mostly follows a good one, so the decision cannot rest on
        // the first element. 1.0, 1e0 and -0 show that how a number is written counts, not only
        // its value.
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
            for (auto const& entry : cases) {
                // The option key "x" is unknown to the shortcut, so both texts go to the full
                // reading. In this form the extra value stands ahead of the payload.
                auto const object
                    = "{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"options\":{\"x\":" + std::string(elsewhere)
                    + "},\"payload\":" + std::string(entry.payload) + ",\"__NATIVE_INVOKE_KEY__\":\"k\"}";
                // Here the extra value follows the payload, so the number that forces the strict
                // reader turns up only after the list has been read.
                auto const array
                    = "[\"c\",1,2," + std::string(entry.payload) + ",{\"x\":" + std::string(elsewhere) + "},\"k\"]";
                for (auto const& text : { object, array }) {
                    SCOPED_TRACE(text);
                    auto message = parse_ipc_message(text);
                    ASSERT_TRUE(message) << message.error().message;
                    EXPECT_EQ(message->invoke_key, "k");
                    // Bytes and JSON exclude each other: with bytes present `payload` must be
                    // null, and otherwise it must equal the payload text parsed by itself.
                    if (entry.bytes) {
                        ASSERT_TRUE(message->payload_bytes);
                        EXPECT_EQ(message->payload_bytes->view(), *entry.bytes);
                        EXPECT_TRUE(message->payload.is_null());
                    } else {
                        EXPECT_FALSE(message->payload_bytes);
                        EXPECT_EQ(message->payload, parse_json_strict(entry.payload).value());
                    }
                }
            }
        }
        // A long list, as a large byte array arrives.
        std::string long_list = "[";
        std::string expected;
        for (int i = 0; i < 300000; ++i) {
            // The values run 7, 138, 13 and so on. As 131 is odd, any 256 elements in a row
            // contain every byte value once, so the list mixes numbers of one, two and three
            // digits.
            expected += static_cast<char>((i * 131 + 7) & 255);
            // Without the cast, a platform with signed char would write the second element as -118
            // instead of 138, and the list would no longer be one of bytes.
            long_list += (i ? "," : "") + std::to_string(static_cast<unsigned char>(expected.back()));
        }
        long_list += "]";
        // Has no options and only plain strings, so unlike the cases above it has the form that
        // the shortcut reads.
        auto long_message = parse_ipc_message(R"({"cmd":"c","callback":1,"error":2,"payload":)" + long_list
            + R"(,"__NATIVE_INVOKE_KEY__":"k"})");
        // Tests the message first, so a failed parse is reported here and the bytes inside it are
        // not touched.
        ASSERT_TRUE(long_message && long_message->payload_bytes);
        EXPECT_EQ(long_message->payload_bytes->view(), expected);

        // A repeated payload is still refused, also after a list of bytes.
        auto repeated = parse_ipc_message(
            R"({"cmd":"c","callback":1,"error":2,"payload":[1],"payload":[2],"__NATIVE_INVOKE_KEY__":"k"})");
        // The shortcut stops at the second payload key, as its bit is already set, and the error
        // text comes from the full reading.
        ASSERT_FALSE(repeated);
        EXPECT_EQ(repeated.error().message, "duplicate field `payload`");
    }

    TEST(IpcMessage, DefaultsTheOptionsAndIgnoresOtherKeys)
    {
        // With the headers gone these three texts have the form of the shortcut, so this also
        // covers its handling of absent, null and empty options.
        for (auto const& text : { without("options"), with("options", nullptr), with("options", Json::object()) }) {
            SCOPED_TRACE(text);
            auto message = parse_ipc_message(text);
            ASSERT_TRUE(message) << message.error().message;
            EXPECT_FALSE(message->custom_protocol_ipc_blocked);
            EXPECT_TRUE(message->headers.empty());
        }
        // An unknown key is skipped by the full reading, while the shortcut gives up on it; the
        // message must still be accepted.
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
        // Where several fields are missing, the first in key order is reported: ["cmd", 1, 2]
        // lacks the invoke key too but names the payload. With four values the payload is there
        // and the options may be absent, so the invoke key is named. The ids are tried just
        // outside their range at both ends, -1 and 4294967296, and a nested fault gives its full
        // path, as in `options.headers.A`. Repeated keys are written as raw text.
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
            // Compares the whole text, so any change of wording in the parser has to be made here
            // as well.
            EXPECT_EQ(message.error().message, test.message);
        }
    }

    TEST(IpcMessage, RefusesTextThatIsNotOneJsonValueWithTheParserText)
    {
        // Nothing at all, an object left open, a second value after the first, and a byte order
        // mark ahead of an object.
        for (std::string_view text : { "", "{", "{} []", "\xEF\xBB\xBF{}" }) {
            SCOPED_TRACE(text);
            auto message = parse_ipc_message(text);
            ASSERT_FALSE(message);
            // The expected text comes from the plain JSON parser, which pins that the message
            // parser passes a syntax error on without adding to it.
            EXPECT_EQ(message.error().message, parse_json(text).error().message);
        }
    }

    // The page's own transport posts one form, which has a shortcut of its own; whatever it takes must come out as
    // the reading of every form gives it, and whatever it leaves must still get that reading's result and error.
    TEST(IpcMessage, ReadsThePageTransportsFormAsTheFullReadingDoes)
    {
        // The arguments go in as raw JSON text and not as values, so a caller can pass what no
        // writer would produce, such as the id 01 or the unfinished payload "[1,".
        auto const page_form = [](std::string_view callback, std::string_view options, std::string_view payload) {
            return R"({"cmd":"plugin:bench|ping","callback":)" + std::string(callback) + R"(,"error":7,"options":)"
                + std::string(options) + R"(,"payload":)" + std::string(payload)
                + R"(,"__NATIVE_INVOKE_KEY__":"k3y.+/@"})";
        };
        auto const blocked = R"({"customProtocolIpcBlocked":false})";
        // Expects the command with its quotes, so escapes, control characters and broken UTF-8
        // reach the parser untouched. It leaves out the options, which the shortcut must allow.
        auto const with_cmd = [](std::string const& cmd) {
            return R"({"cmd":)" + cmd + R"(,"callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k"})";
        };
        // Gives `depth` arrays inside one another: 2 makes "[[]]".
        auto const nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
        // Each text needs only to give the same outcome by both routes; which outcome that is does
        // not matter here. Near misses count most, as the shortcut may be well into them when it
        // gives up. For the id 1e3 it reads the 1, then finds "e" where a comma or brace must
        // stand and leaves the text to the full reading. The command with a NUL inside is built
        // with its length, 5, since the literal would otherwise end at the zero byte.
        std::vector<std::string> const texts {
            // As the page writes it, and as it may be written.
            page_form("4294967295", blocked, "{}"),
            page_form("0", R"({"customProtocolIpcBlocked":true})", R"({"a":[1,"\u00e9",null],"b":{"c":1.5}})"),
            page_form("12", "null", "null"),
            page_form("12", "{}", R"("text")"),
            R"( { "payload" : [1, 2] , "__NATIVE_INVOKE_KEY__" : "k" , "error" : 2 , "cmd" : "c" , )"
            R"("callback" : 1 } )",
            R"({"cmd":"c","callback":1,"error":2,"payload":3,"__NATIVE_INVOKE_KEY__":"k"})",
            // Payloads: bytes, almost bytes, the depth limit either side (the message is one level), and a number
            // only the strict reader takes.
            page_form("1", blocked, "[0,1,254,255]"),
            page_form("1", blocked, "[]"),
            page_form("1", blocked, "[1,256]"),
            page_form("1", blocked, "[[1]]"),
            page_form("1", blocked, nested(MAX_JSON_DEPTH - 1)),
            page_form("1", blocked, nested(MAX_JSON_DEPTH)),
            page_form("1", blocked, "1e-400"),
            page_form("1", blocked, "[1,"),
            // Ids that are not plain digits within 32 bits.
            page_form("4294967296", blocked, "{}"),
            page_form("12345678901", blocked, "{}"),
            page_form("01", blocked, "{}"),
            page_form("-1", blocked, "{}"),
            page_form("1.0", blocked, "{}"),
            page_form("1e3", blocked, "{}"),
            page_form("\"1\"", blocked, "{}"),
            // Options beyond the blocked flag.
            page_form("1", R"({"headers":{"X-One":"1"},"customProtocolIpcBlocked":true})", "{}"),
            page_form("1", R"({"customProtocolIpcBlocked":true,"customProtocolIpcBlocked":false})", "{}"),
            page_form("1", R"({"customProtocolIpcBlocked":"yes"})", "{}"),
            page_form("1", R"({"other":1})", "{}"),
            page_form("1", "[]", "{}"),
            // Keys and strings outside plain ASCII, repeated, unknown or missing.
            with_cmd(R"("\u0063")"),
            R"({"c\u006dd":"c","callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k"})",
            with_cmd("\"\xC3\xA9\""),
            with_cmd("\"\xC3\""),
            with_cmd("\"a\tb\""),
            with_cmd(std::string("\"a\0b\"", 5)),
            R"({"cmd":"c","callback":1,"callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k"})",
            R"({"cmd":"c","callback":1,"error":2,"payload":{},"extra":0,"__NATIVE_INVOKE_KEY__":"k"})",
            R"({"cmd":"c","callback":1,"error":2,"payload":{}})",
            R"({"callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k"})",
            R"({"cmd":"c","callback":1,"error":2,"__NATIVE_INVOKE_KEY__":"k"})",
            // What stands around the object.
            page_form("1", blocked, "{}") + " x",
            page_form("1", blocked, "{}") + "}",
            "\xEF\xBB\xBF" + page_form("1", blocked, "{}"),
            R"({"cmd":"c","callback":1,"error":2,"payload":{},"__NATIVE_INVOKE_KEY__":"k",})",
            "{}",
            "",
        };
        for (auto const& text : texts) {
            SCOPED_TRACE(text);
            auto message = parse_ipc_message(text);
            auto reference = parse_ipc_message_in_full(text);
            // Has to be an ASSERT, because the code below tests only `message` and then uses both
            // results. The message printed is the error of whichever side failed.
            ASSERT_EQ(message.has_value(), reference.has_value())
                << (message ? reference.error().message : message.error().message);
            // Failing on both sides is agreement, provided that the error texts match as well.
            if (!message) {
                EXPECT_EQ(message.error().message, reference.error().message);
                continue;
            }
            // The fields are compared one by one, so a field added to IpcMessage must be added
            // here, or a difference in it goes unnoticed.
            EXPECT_EQ(message->cmd, reference->cmd);
            EXPECT_EQ(message->callback, reference->callback);
            EXPECT_EQ(message->error, reference->error);
            EXPECT_EQ(message->payload, reference->payload);
            // Both sides must agree on having bytes before either is opened; the payloads compared
            // above are both null for a byte list and show nothing about its content.
            ASSERT_EQ(message->payload_bytes.has_value(), reference->payload_bytes.has_value());
            if (message->payload_bytes) {
                EXPECT_EQ(message->payload_bytes->view(), reference->payload_bytes->view());
            }
            EXPECT_EQ(message->headers, reference->headers);
            EXPECT_EQ(message->custom_protocol_ipc_blocked, reference->custom_protocol_ipc_blocked);
            EXPECT_EQ(message->invoke_key, reference->invoke_key);
        }
    }

    TEST(IpcMessage, RefusesAPayloadNestedPastTheLimit)
    {
        // At a million levels, a reader that used a stack frame for each level would be likely to
        // run out of stack, so a limit that fails to stop it early can show up as a crash instead
        // of a failed check.
        constexpr size_t DEPTH = 1000000;
        auto const arrays = std::string(DEPTH, '[') + std::string(DEPTH, ']');
        std::string objects;
        for (size_t i = 0; i < DEPTH; ++i)
            objects += "{\"a\":";
        // Closes the innermost value, 1, with as many braces as were opened, so the text is
        // well-formed and depth is the only reason to refuse it.
        objects += "1" + std::string(DEPTH, '}');
        // Pointers avoid copying texts of two and six million characters. The cast gives both
        // entries one type, which the braced list needs, as `arrays` is const and `objects` is
        // not.
        for (std::string const* deep : { &arrays, static_cast<const std::string*>(&objects) }) {
            // The keys after the payload are what once made the reader copy the deep value, level by level.
            auto message = parse_ipc_message(R"({"cmd":"c","callback":1,"error":2,"payload":)" + *deep
                + R"(,"options":{},"__NATIVE_INVOKE_KEY__":"key"})");
            ASSERT_FALSE(message);
            // Must be the depth error itself: a syntax error would mean that the reader refused
            // the text for another reason.
            EXPECT_EQ(message.error().message, JSON_TOO_DEEP_MESSAGE);
        }
    }

} // namespace
} // namespace Brevon
