/*
 * Pins how arguments are read out of a bridge request: the split of a full command into family and
 * command, required and optional lookups by key, the range check on integers, and custom decoders.
 * Two helpers build the requests, one with a JSON payload and one with raw bytes, and the lookup
 * tests pass them on together with a command name and a key. Error texts are compared whole, so a
 * change of wording or punctuation in the bridge shows up here.
 */
#include "bridge/command_args.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    // The command is the same for every request, because the lookups get the name for their
    // messages as a separate parameter. The tests that read arguments of `close` or `listen` can
    // therefore use this helper unchanged.
    BridgeRequest json_call(Json payload)
    {
        BridgeRequest request;
        request.command = "plugin:window|set_title";
        request.payload.json = std::move(payload);
        return request;
    }

    // The JSON part keeps its default, so a lookup has to tell this payload apart from one that
    // merely lacks the key.
    BridgeRequest bytes_call()
    {
        BridgeRequest request;
        request.command = "plugin:window|set_title";
        request.payload.is_bytes = true;
        request.payload.bytes = ByteBuffer("raw");
        return request;
    }

    // The prefix `plugin:`, matched with its case, decides whether there is a split at all; the
    // rest is cut at `|`. A missing piece comes out empty, so `plugin:window` still splits, with
    // an empty command. Pieces after the second are dropped: `plugin:a|b|c` gives `a` and `b`.
    TEST(CommandArgs, SplitsFamilyCommands)
    {
        struct Case {
            const char* full;
            std::optional<std::pair<std::string, std::string>> split;
        };
        std::vector<Case> const cases {
            { "plugin:window|set_title", std::pair<std::string, std::string> { "window", "set_title" } },
            { "plugin:window", std::pair<std::string, std::string> { "window", "" } },
            { "plugin:a|b|c", std::pair<std::string, std::string> { "a", "b" } },
            { "plugin:|x", std::pair<std::string, std::string> { "", "x" } },
            { "plugin:", std::pair<std::string, std::string> { "", "" } },
            { "window|set_title", std::nullopt },
            { "Plugin:window|x", std::nullopt },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.full);
            auto split = split_plugin_command(test.full);
            // Fatal on a mismatch, so that test.split surely holds a value when it is dereferenced
            // below.
            ASSERT_EQ(split.has_value(), test.split.has_value());
            if (split) {
                EXPECT_EQ(split->family, test.split->first);
                EXPECT_EQ(split->command, test.split->second);
            }
        }
    }

    TEST(CommandArgs, ReadsARequiredArgument)
    {
        auto title = required_arg<std::string>(json_call({ { "value", "Brevon" } }), "set_title", "value");
        ASSERT_TRUE(title);
        EXPECT_EQ(*title, "Brevon");
    }

    // A payload that is no object gets the same text as a missing key, while a bytes payload gets
    // its own. A value of the wrong type is named in the text: the integer with its value, null
    // and map by type alone.
    TEST(CommandArgs, RefusesRequiredArgumentsWithTheInvalidArgsTexts)
    {
        struct Case {
            const char* name;
            BridgeRequest request;
            std::string message;
        };
        std::vector<Case> cases;
        cases.push_back({ "missing key", json_call({ { "label", "main" } }),
            "invalid args `value` for command `set_title`: command set_title missing required key value" });
        cases.push_back({ "payload not an object", json_call(Json::array({ "value" })),
            "invalid args `value` for command `set_title`: command set_title missing required key value" });
        cases.push_back({ "bytes payload", bytes_call(),
            "invalid args `value` for command `set_title`: command set_title expected a value for key value but the "
            "IPC "
            "call used a bytes payload" });
        cases.push_back({ "number for text", json_call({ { "value", 5 } }),
            "invalid args `value` for command `set_title`: invalid type: integer `5`, expected a string" });
        // A required argument treats null as a value of the wrong type; for an optional one the
        // same null means absent.
        cases.push_back({ "null for text", json_call({ { "value", nullptr } }),
            "invalid args `value` for command `set_title`: invalid type: null, expected a string" });
        cases.push_back({ "map for text", json_call({ { "value", Json::object() } }),
            "invalid args `value` for command `set_title`: invalid type: map, expected a string" });
        for (auto const& test : cases) {
            SCOPED_TRACE(test.name);
            auto value = required_arg<std::string>(test.request, "set_title", "value");
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().message, test.message);
        }
    }

    // The result has two layers: the outer one says whether reading failed, the inner optional
    // whether there was a value. Each success case checks the outer layer first, since the inner
    // one can only be reached through it.
    TEST(CommandArgs, TreatsAbsentAndNullOptionalArgumentsAsNothing)
    {
        auto absent = optional_arg<std::string>(json_call({ { "value", "x" } }), "set_title", "label");
        ASSERT_TRUE(absent);
        EXPECT_FALSE(absent->has_value());
        auto null = optional_arg<std::string>(json_call({ { "label", nullptr } }), "set_title", "label");
        ASSERT_TRUE(null);
        EXPECT_FALSE(null->has_value());
        // Here the whole payload is JSON null, which has no keys, so the argument counts as
        // absent.
        auto not_object = optional_arg<std::string>(json_call(nullptr), "set_title", "label");
        ASSERT_TRUE(not_object);
        EXPECT_FALSE(not_object->has_value());
        auto present = optional_arg<std::string>(json_call({ { "label", "main" } }), "set_title", "label");
        ASSERT_TRUE(present);
        EXPECT_EQ(present->value_or(""), "main");

        // Being optional excuses only absence and null: a value of another type is still refused.
        auto wrong = optional_arg<std::string>(json_call({ { "label", true } }), "set_title", "label");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message,
            "invalid args `label` for command `set_title`: invalid type: boolean `true`, expected a string");
        auto bytes = optional_arg<std::string>(bytes_call(), "set_title", "label");
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().message,
            "invalid args `label` for command `set_title`: command set_title expected a value for key label but the "
            "IPC "
            "call used a bytes payload");
    }

    // The limits of uint32_t are tried from both sides: 4294967295 is the largest value and
    // decodes, 4294967296 is one too many. Integers outside the range are an invalid value; a
    // fraction or a string is an invalid type, even when the string reads `7`.
    TEST(CommandArgs, DecodesNumbersWithinTheirRange)
    {
        struct Case {
            Json value;
            std::optional<uint32_t> decoded;
            std::string reason;
        };
        std::vector<Case> const cases {
            { 7, 7u, "" },
            { 4294967295u, 4294967295u, "" },
            { -1, std::nullopt, "invalid value: integer `-1`, expected an integer in range" },
            { 4294967296u, std::nullopt, "invalid value: integer `4294967296`, expected an integer in range" },
            { 1.5, std::nullopt, "invalid type: floating point `1.5`, expected an integer" },
            { "7", std::nullopt, "invalid type: string \"7\", expected an integer" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(to_json_text(test.value));
            auto rid = required_arg<uint32_t>(json_call({ { "rid", test.value } }), "close", "rid");
            ASSERT_EQ(rid.has_value(), test.decoded.has_value());
            if (rid)
                EXPECT_EQ(*rid, *test.decoded);
            else
                EXPECT_EQ(rid.error().message, "invalid args `rid` for command `close`: " + test.reason);
        }
        // The same kind of negative number that uint32_t refuses is accepted here, so the range
        // follows the requested type.
        auto negative = required_arg<int32_t>(json_call({ { "x", -5 } }), "monitor_from_point", "x");
        ASSERT_TRUE(negative);
        EXPECT_EQ(*negative, -5);
    }

    TEST(CommandArgs, PassesACustomDecoderMessageThrough)
    {
        // This decoder belongs to the test and refuses the empty string, which decode_event_name
        // lets pass. Only the way its message travels matters here: it follows the usual prefix
        // unchanged.
        auto decode_event = [](const Json& value) -> Result<std::string> {
            if (!value.is_string() || value.get<std::string>().empty())
                return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
            return value.get<std::string>();
        };
        auto event = required_arg<std::string>(json_call({ { "event", "" } }), "listen", "event", decode_event);
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().message,
            "invalid args `event` for command `listen`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.");
    }

} // namespace
} // namespace Brevon
