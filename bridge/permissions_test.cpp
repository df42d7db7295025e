/*
 * Checks the grant authority's decisions as tables of calls with expected outcomes, from page
 * classification through grant matching to the scopes handed back. One test runs on the tables
 * that build_app_config() produces; the others fill a GrantTables by hand, mostly through
 * local_entry() and remote_entry(), and move it into a PermissionAuthority, whose constructor
 * compiles the remote patterns. Calls then go through the check() helper, which classifies the
 * page address before asking the authority. Refusals are compared by their full text where the
 * wording matters, since the caller of a refused command receives that text.
 */
#include "bridge/permissions.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    constexpr const char* HOSTED_PAGE = "https://chat.brevon.ai/login";
    constexpr const char* LOCAL_PAGE = "native://localhost/index.html";

    // The defaults describe a call from the main window on a local page, so a case names just the
    // fields it varies. Designated initialisers must follow the declaration order: window,
    // webview, page_url.
    struct Caller {
        const char* window = "main";
        const char* webview = "main";
        const char* page_url = LOCAL_PAGE;
    };

    // Derives the origin from the same address it passes on, so the two cannot disagree.
    // PermissionAuthority::check() takes them as separate arguments and does not compare them
    // itself.
    Result<CallScopes> check(const PermissionAuthority& authority, std::string_view command, Caller caller)
    {
        return authority.check(
            command, caller.window, caller.webview, PermissionAuthority::classify(caller.page_url), caller.page_url);
    }

    // Covers each way out of classify(): no "native:" in the text, an address that does not parse,
    // a different scheme or host, an escape in the host, and the local result.
    TEST(PermissionAuthority, ClassifiesOnlyTheApplicationsOwnContentAsLocal)
    {
        struct Case {
            const char* url;
            PageOrigin origin;
        };
        constexpr Case CASES[] = {
            { "native://localhost/index.html", PageOrigin::Local },
            { "native://localhost", PageOrigin::Local },
            { "native://localhost/", PageOrigin::Local },
            { "native://localhost:8080/x", PageOrigin::Local },
            { "native://localhost/a?b#c", PageOrigin::Local },
            { "native://LOCALHOST/index.html", PageOrigin::Remote },
            { "NATIVE://localhost/index.html", PageOrigin::Local }, // Schemes compare without regard to case.
            { "native://user@localhost/", PageOrigin::Local },
            // The host of a non-web scheme keeps its escapes: this one is not "localhost".
            { "native://local%68ost/index.html", PageOrigin::Remote },
            { "native://localhost%2F/", PageOrigin::Remote },
            { "native://localhost\\@evil/", PageOrigin::Remote },
            { "native://localhost.evil.com/", PageOrigin::Remote },
            { "native:/index.html", PageOrigin::Remote },
            { "native:index.html", PageOrigin::Remote },
            { "ipc://localhost/plugin", PageOrigin::Remote },
            { "https://chat.brevon.ai/login", PageOrigin::Remote },
            { "https://localhost/", PageOrigin::Remote },
            { "http://127.0.0.1:8080/", PageOrigin::Remote },
            { "about:blank", PageOrigin::Remote },
            { "/index.html", PageOrigin::Remote },
            { "index.html", PageOrigin::Remote },
            { "", PageOrigin::Remote },
            { "null", PageOrigin::Remote },
            // The local scheme named somewhere other than at the start.
            { "https://chat.brevon.ai/?next=native://localhost/", PageOrigin::Remote },
            { "nAtIvE://localhost/", PageOrigin::Local },
        };
        for (const auto& test : CASES)
            EXPECT_EQ(PermissionAuthority::classify(test.url), test.origin) << test.url;
    }

    // Pins the outcome of the real configuration: a grant added there for one of these commands
    // makes its row fail, and the row has to change together with the grant.
    TEST(PermissionAuthority, ProductionTablesRefuseEveryFamilyCommand)
    {
        // The tables the shipped program checks against, not a stand-in.
        auto config = build_app_config();
        // Ends the test before config->grants is read from a configuration that failed to build.
        ASSERT_TRUE(config) << config.error().message;
        PermissionAuthority authority { config->grants };
        struct Case {
            const char* command;
            Caller caller;
            const char* refusal; // Null when admitted.
        };
        // The local rows for "plugin:shell" and "greet" differ on purpose. Without an application
        // manifest, check() admits a local command that has no plugin family before it looks at
        // any table. A refusal of "plugin:shell" therefore shows that a prefix without "|" still
        // counts as a plugin command and does not slip through as an application command.
        const Case cases[] = {
            { "plugin:shell|open", { .page_url = HOSTED_PAGE }, "Command plugin:shell|open not allowed by ACL" },
            { "plugin:shell|open", { .page_url = LOCAL_PAGE }, "Command plugin:shell|open not allowed by ACL" },
            { "plugin:webview|set_webview_zoom", { .page_url = LOCAL_PAGE },
                "Command plugin:webview|set_webview_zoom not allowed by ACL" },
            { "plugin:window|start_dragging", { .page_url = HOSTED_PAGE },
                "Command plugin:window|start_dragging not allowed by ACL" },
            { "plugin:__NATIVE_CHANNEL__|fetch", { .page_url = HOSTED_PAGE }, nullptr },
            { "plugin:__NATIVE_CHANNEL__|fetch", { .page_url = LOCAL_PAGE }, nullptr },
            { "plugin:__NATIVE_CHANNEL__|fetch", { .window = "other", .webview = "x", .page_url = "about:blank" },
                nullptr },
            // Only the exact fetch command is exempt.
            { "plugin:__NATIVE_CHANNEL__|fetch|more", { .page_url = LOCAL_PAGE },
                "Command plugin:__NATIVE_CHANNEL__|fetch|more not allowed by ACL" },
            { "plugin:__NATIVE_CHANNEL__|Fetch", { .page_url = LOCAL_PAGE },
                "Command plugin:__NATIVE_CHANNEL__|Fetch not allowed by ACL" },
            // Application commands pass from local pages (to be rejected later as unknown) and are tested from others.
            { "greet", { .page_url = LOCAL_PAGE }, nullptr },
            { "greet", { .page_url = HOSTED_PAGE }, "Command greet not allowed by ACL" },
            { "greet", { .page_url = "native://LOCALHOST/" }, "Command greet not allowed by ACL" },
            // A family without "|" is tested under its full text.
            { "plugin:shell", { .page_url = LOCAL_PAGE }, "Command plugin:shell not allowed by ACL" },
            { "plugin:shell", { .page_url = HOSTED_PAGE }, "Command plugin:shell not allowed by ACL" },
            { "plugin:", { .page_url = LOCAL_PAGE }, "Command plugin: not allowed by ACL" },
        };
        for (const auto& test : cases) {
            auto result = check(authority, test.command, test.caller);
            if (!test.refusal) {
                // The streamed text is evaluated only when the assertion fails, so error() is
                // never asked of an admitted call.
                ASSERT_TRUE(result) << test.command << " from " << test.caller.page_url << ": "
                                    << result.error().message;
                // These admissions come from the early returns in check(), which hand back a
                // default CallScopes without collecting any scope values.
                EXPECT_TRUE(result->allow.empty() && result->deny.empty() && result->global_allow.empty()
                    && result->global_deny.empty());
                continue;
            }
            // A fatal assertion, because the next line reads error(), which an admitted call does
            // not have. It ends the whole test, so later rows are not tried.
            ASSERT_FALSE(result) << test.command << " from " << test.caller.page_url << " was admitted";
            EXPECT_EQ(result.error().message, test.refusal);
        }
    }

    // With a manifest the local shortcut is closed, and "greet" is looked up in the empty allowed
    // table and refused. The channel fetch still passes because check() compares it before it
    // reads has_app_manifest.
    TEST(PermissionAuthority, TestsApplicationCommandsEverywhereWhenTheApplicationHasAManifest)
    {
        GrantTables tables;
        tables.has_app_manifest = true;
        PermissionAuthority authority { std::move(tables) };
        auto result = check(authority, "greet", { .page_url = LOCAL_PAGE });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Command greet not allowed by ACL");
        EXPECT_TRUE(check(authority, "plugin:__NATIVE_CHANNEL__|fetch", { .page_url = LOCAL_PAGE }));
    }

    // An empty webviews list matches no web view, so by default the window globs alone decide.
    // Without a scope_id the entry can admit a call but adds no scope values to it.
    GrantEntry local_entry(std::vector<std::string> windows, std::vector<std::string> webviews = {},
        std::optional<uint64_t> scope_id = std::nullopt)
    {
        GrantEntry entry;
        entry.context = GrantEntry::Context::Local;
        entry.windows = std::move(windows);
        entry.webviews = std::move(webviews);
        entry.scope_id = scope_id;
        return entry;
    }

    // Starts from a local entry without web view globs, then switches the context and sets the
    // pattern. The pattern is stored unparsed; the PermissionAuthority constructor compiles it.
    GrantEntry remote_entry(
        std::string pattern, std::vector<std::string> windows, std::optional<uint64_t> scope_id = std::nullopt)
    {
        GrantEntry entry = local_entry(std::move(windows), {}, scope_id);
        entry.context = GrantEntry::Context::Remote;
        entry.remote_url_pattern = std::move(pattern);
        return entry;
    }

    // An entry admits a call when either a window glob or a web view glob matches, so several rows
    // pair a matching label with a failing one to show which side decided.
    TEST(PermissionAuthority, MatchesWindowAndWebviewGlobsAgainstTheWholeLabel)
    {
        GrantTables tables;
        tables.allowed["plugin:window|set_title"] = { local_entry({ "main" }) };
        // For window "other" the glob "pop-*" fails and "side?" decides: it takes exactly one
        // character after "side", so "side1" is admitted and "side12" is refused.
        tables.allowed["plugin:window|title"] = { local_entry({ "pop-*" }, { "side?" }) };
        tables.allowed["plugin:window|center"] = { local_entry({ "[ab]x" }) };
        // The two globs take different paths. "a.b/c" has no special character and is compared as
        // plain text, so its "." does not match the "x" in "a.bxc". The second glob is lit, a
        // backslash and a star once the C++ escape is resolved; the backslash sends it to fnmatch.
        tables.allowed["plugin:window|close"] = { local_entry({ "a.b/c", "lit\\*" }) };
        // With no window globs, the web view glob alone can admit the call.
        tables.allowed["plugin:window|hide"] = { local_entry({}, { "*" }) };
        PermissionAuthority authority { std::move(tables) };

        struct Case {
            const char* command;
            const char* window;
            const char* webview;
            bool is_admitted;
        };
        constexpr Case CASES[] = {
            { "plugin:window|set_title", "main", "main", true },
            { "plugin:window|set_title", "main", "other", true },
            { "plugin:window|set_title", "main2", "main2", false },
            { "plugin:window|set_title", "mainly", "mainly", false },
            { "plugin:window|set_title", "Main", "Main", false },
            { "plugin:window|set_title", "xmain", "main", false }, // Web views match only web view patterns.
            { "plugin:window|title", "pop-up", "x", true },
            { "plugin:window|title", "pop-", "x", true },
            { "plugin:window|title", "pop-/a.b", "x", true }, // "*" crosses "/" and ".".
            { "plugin:window|title", "other", "side1", true },
            { "plugin:window|title", "other", "side12", false },
            { "plugin:window|title", "Pop-up", "x", false },
            { "plugin:window|center", "ax", "", true },
            { "plugin:window|center", "cx", "", false },
            { "plugin:window|close", "a.b/c", "", true }, // No wildcard: the label itself, "." and "/" included.
            { "plugin:window|close", "a.bxc", "", false },
            { "plugin:window|close", "a.b/", "", false },
            { "plugin:window|close", "lit*", "", true }, // An escaped "*" is the character itself.
            { "plugin:window|close", "litx", "", false },
            { "plugin:window|hide", "x", "", true }, // "*" matches every label, the empty one too.
        };
        for (const auto& test : CASES) {
            // The page address stays at its local default, which matches the context of every
            // entry above, so the labels alone decide the result.
            auto result = check(authority, test.command, { .window = test.window, .webview = test.webview });
            EXPECT_EQ(result.has_value(), test.is_admitted)
                << test.command << " window " << test.window << " web view " << test.webview;
            if (!result) {
                EXPECT_EQ(result.error().message, command_not_allowed_text(test.command));
            }
        }
    }

    // Every entry names the window "main", which is also the default caller's, so only the origin
    // and the address pattern can change the outcome.
    TEST(PermissionAuthority, MatchesLocalAndRemoteContexts)
    {
        GrantTables tables;
        tables.allowed["plugin:shell|open"] = { remote_entry("https://chat.brevon.ai/*", { "main" }) };
        tables.allowed["plugin:event|listen"] = { local_entry({ "main" }) };
        tables.allowed["plugin:event|emit"] = { remote_entry("https://*.brevon.ai/app/*", { "main" }),
            remote_entry("http://127.0.0.1:*/*", { "main" }) };
        // This text does not parse as a pattern, so the constructor stores it with an empty
        // CompiledPattern::pattern and context_matches() returns false for every address.
        tables.allowed["plugin:event|unlisten"] = { remote_entry("not a pattern", { "main" }) };
        PermissionAuthority authority { std::move(tables) };

        struct Case {
            const char* command;
            const char* page_url;
            bool is_admitted;
        };
        // The shell rows separate near misses from the granted site. Port 443 is the https default
        // and matches the pattern without a port, while 8443, plain http and a longer host name
        // each fail.
        constexpr Case CASES[] = {
            { "plugin:shell|open", "https://chat.brevon.ai/login", true },
            { "plugin:shell|open", "https://CHAT.brevon.ai:443/app?x#y", true },
            { "plugin:shell|open", "https://chat.brevon.ai.evil.com/login", false },
            { "plugin:shell|open", "http://chat.brevon.ai/login", false },
            { "plugin:shell|open", "https://chat.brevon.ai:8443/login", false },
            { "plugin:shell|open", LOCAL_PAGE, false }, // A remote entry never admits a local page.
            { "plugin:event|listen", LOCAL_PAGE, true },
            { "plugin:event|listen", "https://chat.brevon.ai/login", false },
            { "plugin:event|emit", "https://eu.brevon.ai/app/chat", true },
            { "plugin:event|emit", "https://brevon.ai/app/chat", false },
            { "plugin:event|emit", "https://eu.brevon.ai/login", false },
            { "plugin:event|emit", "http://127.0.0.1:4000/x", true },
            { "plugin:event|emit", "http://127.0.0.2:4000/x", false },
            { "plugin:event|unlisten", "https://chat.brevon.ai/login", false }, // An invalid pattern matches nothing.
        };
        // Twice: the authority remembers each pattern's last page address, and that must not decide another's call.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& test : CASES) {
                auto result = check(authority, test.command, { .page_url = test.page_url });
                EXPECT_EQ(result.has_value(), test.is_admitted) << test.command << " from " << test.page_url;
            }
        }
    }

    // Denied entries are consulted before allowed ones and by context alone, so their window and
    // web view globs play no part in a refusal.
    TEST(PermissionAuthority, DeniedEntryWithAMatchingContextRefusesAnAllowedCall)
    {
        GrantTables tables;
        tables.allowed["plugin:shell|open"]
            = { local_entry({ "*" }), remote_entry("https://chat.brevon.ai/*", { "*" }) };
        // The caller's window is "main", so a denial that respected the glob "elsewhere" would let
        // the hosted call through to the allowed entry.
        tables.denied["plugin:shell|open"] = { remote_entry("https://chat.brevon.ai/*", { "elsewhere" }) };
        tables.allowed["plugin:shell|kill"] = { local_entry({ "*" }) };
        // Even an entry with no globs at all, which could never admit a call, refuses every local
        // one.
        tables.denied["plugin:shell|kill"] = { local_entry({}) };
        PermissionAuthority authority { std::move(tables) };

        // The denied entry's context matches the hosted page: refused, whatever window its globs name.
        auto hosted = check(authority, "plugin:shell|open", { .page_url = HOSTED_PAGE });
        ASSERT_FALSE(hosted);
        EXPECT_EQ(hosted.error().message, "Command plugin:shell|open not allowed by ACL");
        // Its context does not match a local page, which the allowed entry admits.
        EXPECT_TRUE(check(authority, "plugin:shell|open", { .page_url = LOCAL_PAGE }));

        auto local = check(authority, "plugin:shell|kill", { .page_url = LOCAL_PAGE });
        ASSERT_FALSE(local);
        EXPECT_EQ(local.error().message, "Command plugin:shell|kill not allowed by ACL");
    }

    // Scopes accumulate over all admitting entries instead of stopping at the first one, and
    // global scopes are added once after them.
    TEST(PermissionAuthority, HandsScopesOfAdmittingEntriesInEntryOrder)
    {
        GrantTables tables;
        // For window "main" the entries contribute scope 2, nothing, nothing, scope 1 and nothing.
        // Allow values thus arrive as a2, b2 and the "one" object, and deny values as d2, d1:
        // entry order, not the numeric order of the ids. An id without a scope adds nothing but
        // does not refuse the call.
        tables.allowed["plugin:shell|spawn"] = {
            local_entry({ "main" }, {}, 2),
            local_entry({ "other" }, {}, 3), // Does not admit the caller: its scope is not handed.
            local_entry({ "main" }), local_entry({ "ma*" }, {}, 1), local_entry({ "main" }, {}, 99), // No such scope.
        };
        tables.command_scopes[1] = { .allow = { Json { { "name", "one" } } }, .deny = { Json("d1") } };
        tables.command_scopes[2] = { .allow = { Json("a2"), Json("b2") }, .deny = { Json("d2") } };
        tables.command_scopes[3] = { .allow = { Json("never") }, .deny = {} };
        tables.global_scopes["shell"] = { .allow = { Json("g") }, .deny = { Json("gd") } };
        // A decoy: manifest_family_key() turns "window" into "core:window", so a lookup under the
        // bare family name would return this value and fail the comparison below.
        tables.global_scopes["window"] = { .allow = { Json("not a manifest key") }, .deny = {} };
        tables.global_scopes["core:window"] = { .allow = { Json("window") }, .deny = {} };
        tables.allowed["plugin:window|set_title"] = { local_entry({ "main" }) };
        tables.global_scopes[std::string(APP_ACL_SCOPE_KEY)] = { .allow = { Json("app") }, .deny = {} };
        // Granted to the hosted page because a local call without a manifest returns before any
        // scope is read, which would leave the application's global scope untested.
        tables.allowed["greet"] = { remote_entry("https://chat.brevon.ai/*", { "main" }) };
        PermissionAuthority authority { std::move(tables) };

        // The empty braces give the default Caller: window and web view "main" on the local page.
        auto scopes = check(authority, "plugin:shell|spawn", {});
        ASSERT_TRUE(scopes) << scopes.error().message;
        EXPECT_EQ(scopes->allow, (std::vector<Json> { Json("a2"), Json("b2"), Json { { "name", "one" } } }));
        EXPECT_EQ(scopes->deny, (std::vector<Json> { Json("d2"), Json("d1") }));
        EXPECT_EQ(scopes->global_allow, std::vector<Json> { Json("g") });
        EXPECT_EQ(scopes->global_deny, std::vector<Json> { Json("gd") });

        // Core families keep their global scope under their manifest key.
        auto window = check(authority, "plugin:window|set_title", {});
        ASSERT_TRUE(window) << window.error().message;
        EXPECT_EQ(window->global_allow, std::vector<Json> { Json("window") });

        auto app = check(authority, "greet", { .page_url = HOSTED_PAGE });
        ASSERT_TRUE(app) << app.error().message;
        // The admitting entry has no scope_id, so the command's own scope is empty while the
        // global one is still handed over.
        EXPECT_TRUE(app->allow.empty());
        EXPECT_EQ(app->global_allow, std::vector<Json> { Json("app") });
    }

    // The reason is appended unchanged, backticks included, after the fixed prefix.
    TEST(PermissionAuthority, NamesScopeDecodingFaults)
    {
        EXPECT_EQ(
            scope_deserializing_error_text("missing field `name`"), "error deserializing scope: missing field `name`");
    }

} // namespace
} // namespace Brevon
