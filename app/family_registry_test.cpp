/*
 * Checks FamilyRegistry through its public methods, with small families built on the spot.
 * recording_family() gives a family whose set-up and event hook append a line to a journal, so one
 * comparison shows which callbacks ran, how often and in what order. failing_family() gives one
 * whose set-up returns an error. The callbacks run inside the registry call, so a test can check
 * their results as soon as that call returns.
 */
#include "app/family_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Brevon {
namespace {

// A family that writes what happens to it into a shared journal.
CommandFamily recording_family(
    std::string name, std::vector<std::string>& journal, std::optional<std::string> page_script = std::nullopt)
{
    // The callbacks outlive this function, so they capture name by copy. The journal is captured
    // by reference and must be alive whenever a callback runs.
    return CommandFamily {
        .name = name,
        .page_script = std::move(page_script),
        .handler = {},
        .setup = [&journal, name](const Json& settings) -> Result<void> {
            journal.push_back("setup " + name + " " + to_json_text(settings));
            return {};
        },
        .event_hook
        = [&journal, name](
              LifecycleEvent event) { journal.push_back((event == LifecycleEvent::Exit ? "exit " : "ready ") + name); },
    };
}

CommandFamily failing_family(std::string name, std::string reason)
{
    return CommandFamily {
        .name = std::move(name),
        .page_script = {},
        .handler = {},
        .setup = [reason](const Json&) -> Result<void> { return make_error(reason); },
        .event_hook = {},
    };
}

TEST(FamilyRegistry, RefusesTheReservedNames)
{
    FamilyRegistry registry;
    AppConfig config;
    std::vector<std::string> journal;
    for (auto const* name : { "core", "native" }) {
        auto registered = registry.register_family(recording_family(name, journal));
        ASSERT_FALSE(registered) << name;
        EXPECT_EQ(registered.error().message, std::string("valid plugin: plugin name `") + name + "` is reserved");
        // register_and_setup() has to pass on the refusal before it looks for the entry, which was
        // not added.
        auto set_up = registry.register_and_setup(recording_family(name, journal), config);
        ASSERT_FALSE(set_up) << name;
        EXPECT_EQ(set_up.error().message, std::string("valid plugin: plugin name `") + name + "` is reserved");
    }
    EXPECT_TRUE(registry.names().empty());
    EXPECT_TRUE(journal.empty()) << "a refused family is never set up";
    // Only the exact names are reserved.
    for (auto const* name : { "Core", "core:window", "natives", "shell" })
        EXPECT_TRUE(registry.register_family(recording_family(name, journal))) << name;
}

TEST(FamilyRegistry, ReRegisteringReplacesAndMovesToTheEnd)
{
    FamilyRegistry registry;
    std::vector<std::string> journal;
    for (auto const* name : { "shell", "path", "event" })
        ASSERT_TRUE(registry.register_family(recording_family(name, journal, std::string("script of ") + name)));
    // The old entry is erased and the new one appended, so shell, path, event becomes path, event,
    // shell, and the scripts follow the same order.
    ASSERT_TRUE(registry.register_family(recording_family("shell", journal, std::string("new shell script"))));
    EXPECT_EQ(registry.names(), (std::vector<std::string> { "path", "event", "shell" }));
    EXPECT_EQ(registry.page_scripts(),
        (std::vector<std::string> { "script of path", "script of event", "new shell script" }));
}

TEST(FamilyRegistry, SetsUpEachFamilyOnceInRegistryOrderWithNullSettings)
{
    FamilyRegistry registry;
    AppConfig config;
    std::vector<std::string> journal;
    ASSERT_TRUE(registry.register_family(recording_family("shell", journal)));
    EXPECT_TRUE(journal.empty()) << "plain registration runs no set-up";
    // path and event are set up as they register, so they precede shell in the journal although
    // shell is first in the registry.
    ASSERT_TRUE(registry.register_and_setup(recording_family("path", journal), config));
    ASSERT_TRUE(registry.register_and_setup(recording_family("event", journal), config));
    ASSERT_TRUE(registry.setup_all(config));
    // The second walk finds each entry marked and adds nothing to the journal.
    ASSERT_TRUE(registry.setup_all(config));
    EXPECT_EQ(journal, (std::vector<std::string> { "setup path null", "setup event null", "setup shell null" }));
}

TEST(FamilyRegistry, FailedSetUpNamesTheFamilyAndStopsTheWalk)
{
    FamilyRegistry registry;
    AppConfig config;
    std::vector<std::string> journal;
    // shell is registered first, so its failure comes before path has its turn.
    ASSERT_TRUE(registry.register_family(failing_family("shell", "no disk")));
    ASSERT_TRUE(registry.register_family(recording_family("path", journal)));
    auto set_up = registry.setup_all(config);
    ASSERT_FALSE(set_up);
    EXPECT_EQ(set_up.error().message, "failed to initialize plugin `shell`: no disk");
    EXPECT_TRUE(journal.empty()) << "families after the failed one are not set up";

    // This runs the set-up of the new family alone; path, left over from the walk above, stays as
    // it is.
    auto at_registration = registry.register_and_setup(failing_family("broken", "bad settings"), config);
    ASSERT_FALSE(at_registration);
    EXPECT_EQ(at_registration.error().message, "failed to initialize plugin `broken`: bad settings");
}

TEST(FamilyRegistry, NotifiesEveryFamilyInRegistryOrderAndClears)
{
    FamilyRegistry registry;
    std::vector<std::string> journal;
    for (auto const* name : { "shell", "path", "__NATIVE_CHANNEL__" })
        ASSERT_TRUE(registry.register_family(recording_family(name, journal)));
    // A family without a hook has to be skipped, since calling an empty std::function throws.
    ASSERT_TRUE(registry.register_family(
        CommandFamily { .name = "quiet", .page_script = {}, .handler = {}, .setup = {}, .event_hook = {} }));
    // No set-up has run here: event delivery does not depend on it.
    registry.notify(LifecycleEvent::Exit);
    EXPECT_EQ(journal, (std::vector<std::string> { "exit shell", "exit path", "exit __NATIVE_CHANNEL__" }));
    registry.clear();
    EXPECT_TRUE(registry.names().empty());
    // Nobody is left to hear this event, so the journal keeps its three lines.
    registry.notify(LifecycleEvent::Exit);
    EXPECT_EQ(journal.size(), 3u);
}

TEST(FamilyRegistry, DispatchesByExactFamilyName)
{
    FamilyRegistry registry;
    std::vector<std::string> seen;
    ASSERT_TRUE(registry.register_family(CommandFamily {
        .name = "path",
        .page_script = {},
        .handler =
            [&seen](std::string_view command, BridgeRequest, Responder responder) {
                seen.emplace_back(command);
                std::move(responder).ok("null");
            },
        .setup = {},
        .event_hook = {},
    }));
    // Registered but without a handler, so its commands get a different error from that of an
    // unknown family.
    ASSERT_TRUE(registry.register_family(
        CommandFamily { .name = "menu", .page_script = {}, .handler = {}, .setup = {}, .event_hook = {} }));
    struct Case {
        const char* family;
        const char* command;
        BridgeReply::Outcome outcome;
        const char* body;
    };
    // Path differs from path in case alone and is not found. The error bodies include quotes
    // because error_text() sends the message as a JSON string.
    std::vector<Case> const cases {
        { "path", "join", BridgeReply::Outcome::Ok, "null" },
        { "Path", "join", BridgeReply::Outcome::Error, R"("plugin Path not found")" },
        { "tray", "new", BridgeReply::Outcome::Error, R"("plugin tray not found")" },
        { "menu", "new", BridgeReply::Outcome::Error, R"("Command new not found")" },
    };
    for (auto const& test : cases) {
        // Empty until the responder is answered, so the assertion below catches a missing reply.
        std::optional<BridgeReply> reply;
        registry.dispatch(test.family, test.command, BridgeRequest {},
            Responder([&reply](BridgeReply answer) { reply = std::move(answer); }));
        ASSERT_TRUE(reply) << test.family;
        EXPECT_EQ(reply->outcome, test.outcome) << test.family;
        EXPECT_EQ(reply->body, test.body) << test.family;
    }
    // Of the four calls, just the first reached the handler.
    EXPECT_EQ(seen, std::vector<std::string> { "join" });
}

} // namespace
} // namespace Brevon
