/*
 * Drives the "app" family through its public handler and compares the reply's outcome and JSON
 * text. The fixture builds the real configuration, a host with no windows and an empty set of
 * resource tables, then makes the family from them anew for each test. With no windows, the window
 * commands show only that arguments are decoded and a reply is sent. The icon and listener tests
 * also check that what one web view stores cannot be reached from another.
 */
#include "families/app_family.h"

#include "app/main_thread.h"
#include "families/image_family.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

// A program with no windows.
class WindowlessHost final : public FamilyHost {
public:
    explicit WindowlessHost(const AppConfig& config)
        : m_config(config)
    {
    }
    const AppConfig& config() const override { return m_config; }
    // With window_labels empty the family's loops have nothing to visit, so this null is not
    // reached from them.
    MainWindow* find_window(const std::string&) override { return nullptr; }
    WebView* find_web_view(const std::string&) override { return nullptr; }
    std::vector<std::string> window_labels() override { return {}; }
    std::vector<std::string> webview_labels() override { return {}; }
    Result<void> create_window(const WindowSettings&) override { return make_error("no windows here"); }

private:
    // A reference into the fixture's configuration, which has to stay alive as long as the host.
    const AppConfig& m_config;
};

class AppFamily : public testing::Test {
protected:
    void SetUp() override
    {
        mark_main_thread();
        auto config = build_app_config();
        ASSERT_TRUE(config);
        m_config = std::make_shared<const AppConfig>(std::move(*config));
        m_host = std::make_unique<WindowlessHost>(*m_config);
        m_family = make_app_family(m_config, *m_host, m_tables);
    }

    // Sends one command as the web view "main" unless told otherwise, which is why later lookups
    // in the resource tables use that label.
    BridgeReply call(const CommandFamily& family, std::string_view command, Json payload = Json::object(),
        std::string webview = "main")
    {
        BridgeRequest request;
        request.webview_label = std::move(webview);
        request.payload.json = std::move(payload);
        std::optional<BridgeReply> reply;
        // The callback writes to a local variable by reference. That works only because the family
        // replies before its handler returns; a later reply would write to a variable that no
        // longer exists.
        family.handler(command, std::move(request), Responder([&](BridgeReply r) { reply = std::move(r); }));
        EXPECT_TRUE(reply) << command;
        // When no reply came, the failure is already recorded, and a default reply spares callers
        // from dereferencing an empty optional.
        return reply ? std::move(*reply) : BridgeReply {};
    }

    // The order of these members matters: they are destroyed from last to first, so the family
    // goes before the host it refers to, and the host before the configuration.
    std::shared_ptr<const AppConfig> m_config;
    std::unique_ptr<WindowlessHost> m_host;
    std::shared_ptr<ResourceTables> m_tables = std::make_shared<ResourceTables>();
    CommandFamily m_family;
};

TEST_F(AppFamily, AnswersItsInformationCommands)
{
    struct Case {
        std::string_view command;
        BridgeReply::Outcome outcome;
        std::string body;
    };
    // Bodies are JSON text, so a string is expected with its quotes. "activity_name" is a name the
    // family does not know and checks the error at the end of the command chain.
    Case const cases[] = {
        { "version", BridgeReply::Outcome::Ok, R"("0.1.0")" },
        { "name", BridgeReply::Outcome::Ok, R"("Brevon AI")" },
        { "identifier", BridgeReply::Outcome::Ok, json_string_literal(application_identifier()) },
        { "bundle_type", BridgeReply::Outcome::Ok, "null" },
        { "supports_multiple_windows", BridgeReply::Outcome::Ok, "true" },
        { "activity_name", BridgeReply::Outcome::Error, R"("Command activity_name not found")" },
    };
    for (auto const& test : cases) {
        auto reply = call(m_family, test.command);
        EXPECT_EQ(reply.outcome, test.outcome) << test.command;
        EXPECT_EQ(reply.body, test.body) << test.command;
    }
    auto native_version = call(m_family, "native_version");
    // Only the major number is fixed, as the rest depends on the installed library. The pattern
    // begins with a quote because the body is a JSON string.
    EXPECT_TRUE(native_version.body.starts_with("\"2.")) << native_version.body;
}

TEST_F(AppFamily, AnswersTheApplicationCommandsAndChecksTheirArguments)
{
    struct Case {
        std::string_view command;
        Json payload;
        BridgeReply::Outcome outcome;
        std::string body;
    };
    auto const ok = BridgeReply::Outcome::Ok;
    auto const error = BridgeReply::Outcome::Error;
    // Exactly 16 numbers, so decoding succeeds and the command gets as far as its "not found"
    // answer. The row with two numbers stops earlier, at the length check.
    Json const uuid = Json::array({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    // The theme rows separate an explicit null, which is accepted, from a missing key, which is an
    // error. The argument errors are compared in full, including the prefix that names the
    // argument and the command.
    Case const cases[] = {
        { "app_show", Json::object(), ok, "null" },
        { "app_hide", Json::object(), ok, "null" },
        { "set_app_theme", { { "theme", "dark" } }, ok, "null" },
        { "set_app_theme", { { "theme", nullptr } }, ok, "null" },
        { "set_app_theme", { { "theme", "blue" } }, error,
            json_string_literal("invalid args `theme` for command `set_app_theme`: unknown variant `blue`, expected "
                                "`light` or `dark`") },
        { "set_app_theme", Json::object(), error,
            json_string_literal(
                "invalid args `theme` for command `set_app_theme`: command set_app_theme missing required key theme") },
        { "fetch_data_store_identifiers", Json::object(), ok, "[]" },
        { "remove_data_store", { { "uuid", uuid } }, error,
            json_string_literal("data store not found: this platform keeps no identified data stores") },
        { "remove_data_store", { { "uuid", { 1, 2 } } }, error,
            json_string_literal("invalid args `uuid` for command `remove_data_store`: invalid length 2, expected an "
                                "array of 16 bytes") },
        { "set_dock_visibility", { { "visible", false } }, ok, "null" },
        { "set_dock_visibility", { { "visible", "no" } }, error,
            json_string_literal("invalid args `visible` for command `set_dock_visibility`: invalid type: string "
                                "\"no\", expected a boolean") },
    };
    for (auto const& test : cases) {
        auto reply = call(m_family, test.command, test.payload);
        EXPECT_EQ(reply.outcome, test.outcome) << test.command << " " << test.payload;
        EXPECT_EQ(reply.body, test.body) << test.command << " " << test.payload;
    }
}

TEST_F(AppFamily, StoresTheDefaultWindowIconAsAnImageOfTheCallingWebView)
{
    auto reply = call(m_family, "default_window_icon");
    ASSERT_EQ(reply.outcome, BridgeReply::Outcome::Ok) << reply.body;
    auto rid = parse_json(reply.body);
    // The reply carries only the resource id, so it must be an unsigned number before it can be
    // used for the lookup.
    ASSERT_TRUE(rid && rid->is_number_unsigned()) << reply.body;
    auto image = m_tables->get_as<Image>("main", rid->get<uint32_t>());
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 32u);
    EXPECT_EQ((*image)->height(), 32u);
    auto icon = m_config->resources.default_window_icon();
    // Passing both end iterators makes the comparison fail on different lengths too, instead of
    // reading past the shorter buffer.
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), (*image)->rgba().begin(), (*image)->rgba().end()));
    // The same id under another label finds nothing, since ids are looked up per web view.
    EXPECT_FALSE(m_tables->get("other", rid->get<uint32_t>()));
}

TEST_F(AppFamily, KeepsListenersPerWebView)
{
    // The handler is a channel written as a string, a prefix followed by its number. The second
    // registration differs only in that number.
    auto first = call(m_family, "register_listener", { { "event", "resumed" }, { "handler", "__CHANNEL__:7" } });
    ASSERT_EQ(first.outcome, BridgeReply::Outcome::Ok) << first.body;
    auto second = call(m_family, "register_listener", { { "event", "resumed" }, { "handler", "__CHANNEL__:8" } });
    ASSERT_EQ(second.outcome, BridgeReply::Outcome::Ok) << second.body;
    // Same event and same web view, yet two ids, so each can be removed on its own.
    EXPECT_NE(first.body, second.body);
    // A bare number is refused even though it equals a channel number used above; only the string
    // form is accepted.
    auto bad_handler = call(m_family, "register_listener", { { "event", "resumed" }, { "handler", 7 } });
    EXPECT_EQ(bad_handler.outcome, BridgeReply::Outcome::Error);

    auto id = parse_json(first.body)->get<uint32_t>();
    // Another web view, or another event name, does not reach the listener.
    auto elsewhere = call(m_family, "remove_listener", { { "event", "resumed" }, { "id", id } }, "other");
    EXPECT_EQ(elsewhere.outcome, BridgeReply::Outcome::Error);
    EXPECT_EQ(
        call(m_family, "remove_listener", { { "event", "paused" }, { "id", id } }).outcome, BridgeReply::Outcome::Error);
    // Succeeds only if the two refused removals before it left the entry in place.
    auto removed = call(m_family, "remove_listener", { { "event", "resumed" }, { "id", id } });
    EXPECT_EQ(removed.outcome, BridgeReply::Outcome::Ok);
    EXPECT_EQ(removed.body, "null");
    // The entry is gone after one removal, so repeating the call is an error and not a silent
    // success.
    auto again = call(m_family, "remove_listener", { { "event", "resumed" }, { "id", id } });
    EXPECT_EQ(again.outcome, BridgeReply::Outcome::Error);
    EXPECT_EQ(again.body, json_string_literal("listener " + std::to_string(id) + " of event resumed not found"));
}

} // namespace
} // namespace Brevon
