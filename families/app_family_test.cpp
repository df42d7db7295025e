#include "families/app_family.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(AppFamily, AnswersItsInformationCommands)
{
    auto config = build_app_config();
    ASSERT_TRUE(config);
    auto family = make_app_family(std::make_shared<const AppConfig>(*config));
    struct Case {
        std::string_view command;
        BridgeReply::Outcome outcome;
        std::string body;
    };
    Case const cases[] = {
        { "version", BridgeReply::Outcome::Ok, R"("0.1.0")" },
        { "name", BridgeReply::Outcome::Ok, R"("Brevon AI")" },
        { "identifier", BridgeReply::Outcome::Ok, json_string_literal(application_identifier()) },
        { "bundle_type", BridgeReply::Outcome::Ok, "null" },
        { "supports_multiple_windows", BridgeReply::Outcome::Ok, "true" },
        { "app_hide", BridgeReply::Outcome::Error, R"("Command app_hide not found")" },
    };
    for (auto const& test : cases) {
        std::optional<BridgeReply> reply;
        family.handler(test.command, BridgeRequest {}, Responder([&](BridgeReply r) { reply = std::move(r); }));
        ASSERT_TRUE(reply) << test.command;
        EXPECT_EQ(reply->outcome, test.outcome) << test.command;
        EXPECT_EQ(reply->body, test.body) << test.command;
    }
    std::optional<BridgeReply> native_version;
    family.handler("native_version", {}, Responder([&](BridgeReply r) { native_version = std::move(r); }));
    ASSERT_TRUE(native_version);
    EXPECT_TRUE(native_version->body.starts_with("\"2.")) << native_version->body;
}

} // namespace
} // namespace Brevon
