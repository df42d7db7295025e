/*
 * Checks how capability JSON becomes grant tables, from splitting a permission identifier to the
 * decisions a permission authority takes on the result. Most tests pass JSON text through a helper
 * that parses it and resolves it against the application's real manifests, so their expectations
 * depend on those manifests too. Two tests go on to move the tables into an authority and ask it
 * about concrete calls. The loop test builds small manifests of its own.
 */
#include "bridge/capabilities.h"
#include "bridge/permissions.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    constexpr const char* HOSTED_PAGE = "https://chat.brevon.ai/login";
    constexpr const char* LOCAL_PAGE = "native://localhost/index.html";

    // The configuration is built once, on first use, and kept for the whole run, so the returned
    // reference stays valid for every test.
    const std::map<std::string, PermissionManifest>& manifests()
    {
        static const auto config = build_app_config();
        EXPECT_TRUE(config) << config.error().message;
        return config->manifests;
    }

    // Malformed JSON is a mistake in the test itself and is flagged here; the errors under test
    // are those of the resolved result that is returned.
    Result<GrantTables> resolve(std::string_view text)
    {
        auto json = parse_json(text);
        EXPECT_TRUE(json) << json.error().message;
        return resolve_capabilities(*json, manifests());
    }

    TEST(PermissionId, SplitsAtTheLastColon)
    {
        auto id = PermissionId::parse("core:window:allow-set-title");
        ASSERT_TRUE(id);
        EXPECT_EQ(id->family_key, "core:window");
        EXPECT_EQ(id->name, "allow-set-title");
        EXPECT_EQ(id->text(), "core:window:allow-set-title");
        auto core = PermissionId::parse("core:default");
        ASSERT_TRUE(core);
        EXPECT_EQ(core->family_key, "core");
        EXPECT_EQ(core->name, "default");
        // The four texts cover the ways to fail: no colon, an empty family key, an empty name and
        // nothing at all. In "shell:" the colon is at index 5, and 5 + 1 equals the length.
        for (const char* invalid : { "allow-open", ":allow-open", "shell:", "" })
            EXPECT_FALSE(PermissionId::parse(invalid)) << invalid;
    }

    TEST(Capabilities, ResolvePermissionsToFullCommandNames)
    {
        auto tables = resolve(R"([{
        "identifier": "main-window",
        "windows": ["main"],
        "permissions": ["core:window:allow-set-title", "core:window:deny-close", "shell:default"]
    }])");
        ASSERT_TRUE(tables) << tables.error().message;
        // Two allowed commands, one from the explicit permission and one from the shell family's
        // default set. The deny permission goes to the other table and adds nothing here.
        EXPECT_EQ(tables->allowed.size(), 2u);
        ASSERT_TRUE(tables->allowed.contains("plugin:window|set_title"));
        ASSERT_TRUE(tables->allowed.contains("plugin:shell|open"));
        ASSERT_EQ(tables->denied.size(), 1u);
        ASSERT_TRUE(tables->denied.contains("plugin:window|close"));

        const auto& entries = tables->allowed.at("plugin:window|set_title");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].context, GrantEntry::Context::Local);
        EXPECT_EQ(entries[0].windows, std::vector<std::string> { "main" });
        EXPECT_TRUE(entries[0].webviews.empty());
        // The permissions are given as plain strings, so no scope id is handed out and the scope
        // table stays empty.
        EXPECT_FALSE(entries[0].scope_id);
        EXPECT_TRUE(tables->command_scopes.empty());
        // Resolving does not touch the global scopes or the application manifest flag, so both
        // keep their initial values.
        EXPECT_TRUE(tables->global_scopes.empty());
        EXPECT_FALSE(tables->has_app_manifest);
    }

    TEST(Capabilities, ResolveCoreDefaultThroughEveryFamilysDefaultSet)
    {
        auto tables = resolve(R"([{"identifier": "core", "windows": ["*"], "permissions": ["core:default"]}])");
        ASSERT_TRUE(tables) << tables.error().message;
        // 8 path + 4 event + 28 window + 4 webview + 8 app + 5 image + 1 resources + 22 menu + 12 tray.
        EXPECT_EQ(tables->allowed.size(), 92u);
        EXPECT_TRUE(tables->denied.empty());
        for (const char* command : { "plugin:path|resolve_directory", "plugin:event|emit_to", "plugin:window|title",
                 "plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools",
                 "plugin:app|native_version", "plugin:image|from_bytes", "plugin:resources|close",
                 "plugin:menu|set_icon", "plugin:tray|set_show_menu_on_left_click" })
            EXPECT_TRUE(tables->allowed.contains(command)) << command;
        // None of these comes with the core set: three belong to core families but are left out of
        // their defaults, and the shell family is not a member at all.
        for (const char* command : { "plugin:window|set_title", "plugin:webview|set_webview_zoom", "plugin:shell|open",
                 "plugin:app|app_hide" })
            EXPECT_FALSE(tables->allowed.contains(command)) << command;
    }

    TEST(Capabilities, MakeOneEntryPerContext)
    {
        auto tables = resolve(R"([
        {"identifier": "both", "webviews": ["main"], "remote": {"urls": ["https://chat.brevon.ai/*", "http://127.0.0.1:*/*"]},
         "permissions": ["shell:allow-open"]},
        {"identifier": "remote-only", "local": false, "remote": {"urls": ["https://*.brevon.ai/*"]},
         "windows": ["w*"], "permissions": ["shell:allow-open", "shell:allow-open"]}
    ])");
        ASSERT_TRUE(tables) << tables.error().message;
        const auto& entries = tables->allowed.at("plugin:shell|open");
        // The first capability gives one local and two remote entries, the second only one remote
        // entry because it switches local off. Its repeated permission adds nothing, so 3 + 1 = 4.
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].context, GrantEntry::Context::Local);
        EXPECT_EQ(entries[0].webviews, std::vector<std::string> { "main" });
        // The first capability names only web views, and its window list stays empty rather than
        // being filled from them.
        EXPECT_TRUE(entries[0].windows.empty());
        EXPECT_EQ(entries[1].context, GrantEntry::Context::Remote);
        EXPECT_EQ(entries[1].remote_url_pattern, "https://chat.brevon.ai/*");
        EXPECT_EQ(entries[2].remote_url_pattern, "http://127.0.0.1:*/*");
        EXPECT_EQ(entries[3].context, GrantEntry::Context::Remote);
        EXPECT_EQ(entries[3].remote_url_pattern, "https://*.brevon.ai/*");
        EXPECT_EQ(entries[3].windows, std::vector<std::string> { "w*" });
    }

    TEST(Capabilities, GiveEachScopedPermissionAScopeOfItsOwn)
    {
        auto tables = resolve(R"([{
        "identifier": "programs", "windows": ["main"],
        "permissions": [
            {"identifier": "shell:allow-spawn", "allow": [{"name": "ls", "cmd": "ls"}], "deny": ["x"]},
            "shell:allow-spawn",
            {"identifier": "shell:allow-spawn", "allow": [{"name": "cat", "cmd": "cat"}]}
        ]
    }])");
        ASSERT_TRUE(tables) << tables.error().message;
        const auto& entries = tables->allowed.at("plugin:shell|spawn");
        // The three references name the same command but differ in scope: one id, none, and
        // another id. That difference keeps them from being merged as duplicates.
        ASSERT_EQ(entries.size(), 3u);
        ASSERT_TRUE(entries[0].scope_id && entries[2].scope_id);
        EXPECT_FALSE(entries[1].scope_id);
        // Only the difference matters. The actual numbers depend on how many scoped references
        // came before.
        EXPECT_NE(*entries[0].scope_id, *entries[2].scope_id);
        const auto& first = tables->command_scopes.at(*entries[0].scope_id);
        EXPECT_EQ(first.allow, (std::vector<Json> { Json { { "name", "ls" }, { "cmd", "ls" } } }));
        EXPECT_EQ(first.deny, std::vector<Json> { Json("x") });
        const auto& second = tables->command_scopes.at(*entries[2].scope_id);
        EXPECT_EQ(second.allow, (std::vector<Json> { Json { { "name", "cat" }, { "cmd", "cat" } } }));
        // An object without "deny" still has a scope, with that list empty.
        EXPECT_TRUE(second.deny.empty());

        // The authority hands both scopes, in entry order.
        PermissionAuthority authority { std::move(*tables) };
        auto scopes = authority.check("plugin:shell|spawn", "main", "main", PageOrigin::Local, LOCAL_PAGE);
        ASSERT_TRUE(scopes) << scopes.error().message;
        // Three entries match the call but only two carry a scope, so the values are one "ls" and
        // one "cat"; the entry without a scope adds none.
        ASSERT_EQ(scopes->allow.size(), 2u);
        EXPECT_EQ(scopes->allow[0]["name"], "ls");
        EXPECT_EQ(scopes->allow[1]["name"], "cat");
        EXPECT_EQ(scopes->deny, std::vector<Json> { Json("x") });
    }

    TEST(Capabilities, ResolvedTablesDriveTheCheck)
    {
        auto tables = resolve(R"([
        {"identifier": "hosted", "windows": ["main"], "local": false,
         "remote": {"urls": ["https://chat.brevon.ai/*"]}, "permissions": ["shell:allow-open", "core:window:default"]},
        {"identifier": "no-title-for-hosted", "windows": ["main"], "local": false,
         "remote": {"urls": ["https://chat.brevon.ai/*"]}, "permissions": ["core:window:deny-title"]}
    ])");
        ASSERT_TRUE(tables) << tables.error().message;
        PermissionAuthority authority { std::move(*tables) };
        // The label is passed for both the window and the web view, and the origin is derived from
        // the URL, so a case needs to state just the command, label and page.
        auto check = [&](const char* command, const char* window, const char* url) {
            return authority.check(command, window, window, PermissionAuthority::classify(url), url);
        };
        EXPECT_TRUE(check("plugin:shell|open", "main", HOSTED_PAGE));
        EXPECT_TRUE(check("plugin:window|is_focused", "main", HOSTED_PAGE));
        // The labels "main2" and "mainly" both begin with "main" and are refused: a glob without a
        // wildcard has to match the whole label.
        EXPECT_FALSE(check("plugin:shell|open", "main2", HOSTED_PAGE));
        EXPECT_FALSE(check("plugin:shell|open", "mainly", HOSTED_PAGE));
        EXPECT_FALSE(check("plugin:shell|open", "main", "https://evil.example/login"));
        // Both capabilities set "local" to false, so no entry covers a local page even though the
        // window label matches.
        EXPECT_FALSE(check("plugin:shell|open", "main", LOCAL_PAGE));
        EXPECT_FALSE(check("plugin:shell|execute", "main", HOSTED_PAGE));
        // The default window set of the first capability allows this command and the second
        // capability denies it for the same window and pages. The denial wins, regardless of which
        // capability grants.
        auto title = check("plugin:window|title", "main", HOSTED_PAGE);
        ASSERT_FALSE(title);
        EXPECT_EQ(title.error().message, "Command plugin:window|title not allowed by ACL");
    }

    TEST(Capabilities, ReportFaultsClearly)
    {
        struct Case {
            const char* json;
            const char* message;
        };
        constexpr Case CASES[] = {
            { R"({})", "capabilities must be a JSON array" },
            { R"([1])", "a capability must be a JSON object" },
            { R"([{"permissions": []}])", "missing field `identifier`" },
            { R"([{"identifier": "a", "windows": ["main"]}])", "capability `a`: missing field `permissions`" },
            { R"([{"identifier": "a", "permissions": ["core:window:allow-fly"]}])",
                "capability `a`: unknown permission `core:window:allow-fly`" },
            { R"([{"identifier": "a", "permissions": ["nope:default"]}])",
                "capability `a`: unknown permission `nope:default`" },
            { R"([{"identifier": "a", "permissions": ["core:allow-open"]}])",
                "capability `a`: unknown permission `core:allow-open`" },
            { R"([{"identifier": "a", "permissions": ["allow-open"]}])",
                "capability `a`: invalid permission identifier `allow-open`, expected `<family>:<name>`" },
            { R"([{"identifier": "a", "windows": "main", "permissions": []}])",
                "capability `a`: `windows` must be an array of strings" },
            { R"([{"identifier": "a", "local": "yes", "permissions": []}])",
                "capability `a`: `local` must be a boolean" },
            { R"json([{"identifier": "a", "remote": {"urls": ["https://x.com/(a)"]}, "permissions": []}])json",
                "capability `a`: invalid URL pattern `https://x.com/(a)`: regular expression groups are not supported "
                "(position 14)" },
            { R"([{"identifier": "a", "remote": {"url": []}, "permissions": []}])",
                "capability `a`: `remote`: unknown field `url`, expected one of `urls`" },
            { R"([{"identifier": "a", "permissions": [{"identifier": "shell:allow-open", "allow": {}}]}])",
                "capability `a`: `allow` must be an array" },
            { R"([{"identifier": "a", "permissions": [{"id": "shell:allow-open"}]}])",
                "capability `a`: unknown field `id`, expected one of `identifier`, `allow`, `deny`" },
            { R"([{"identifier": "a", "window": ["main"], "permissions": []}])",
                "capability `a`: unknown field `window`, expected one of `identifier`, `description`, `windows`, "
                "`webviews`, `local`, "
                "`remote`, `permissions`" },
            { R"([{"identifier": "a", "permissions": []}, {"identifier": "a", "permissions": []}])",
                "duplicate capability `a`" },
        };
        for (const auto& test : CASES) {
            auto tables = resolve(test.json);
            // Stops the test if a case resolves after all, since reading an error from a
            // successful result would be invalid.
            ASSERT_FALSE(tables) << test.json;
            EXPECT_EQ(tables.error().message, test.message) << test.json;
        }
    }

    TEST(Capabilities, RefuseADefaultSetThatIncludesItself)
    {
        // Handmade manifests, because the loop needs two families whose default sets name each
        // other.
        std::map<std::string, PermissionManifest> looping;
        looping["a"].default_set = { "b:default" };
        looping["b"].default_set = { "a:default" };
        auto json = parse_json(R"([{"identifier": "x", "permissions": ["a:default"]}])");
        ASSERT_TRUE(json);
        auto tables = resolve_capabilities(*json, looping);
        ASSERT_FALSE(tables);
        // The error names the set that is met for the second time. Expansion goes from "a:default"
        // to "b:default" and back, so it is the starting set and not "b:default".
        EXPECT_EQ(tables.error().message, "capability `x`: permission set `a:default` includes itself");
    }

} // namespace
} // namespace Brevon
