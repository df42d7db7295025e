/*
 * Checks the settings record and the version parser against expected values written out by hand.
 * The AppConfig tests share one record, built on first use by config(), and only read it, so they
 * can run alone or in any order. The origin and the identifier belong to the build and are
 * therefore asked from the same functions the record uses; most other settings have to be changed
 * here as well when they change. Manifests are checked by size, by a naming rule over every entry,
 * and by exact content for chosen families.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace Brevon {
namespace {

// The static is initialized once, by whichever test calls first, and that test gets the failure if
// the build fails. Later tests then see an empty record and fail on its values.
const AppConfig& config()
{
    static const AppConfig built = [] {
        auto result = build_app_config();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one. The error is read only when the check fails.
        EXPECT_TRUE(result) << result.error().message;
        return result ? std::move(*result) : AppConfig {};
    }();
    return built;
}

TEST(AppConfig, HoldsTheOneConfiguredMainWindow)
{
    // ASSERT stops the test here if the list is empty, before the first element is read.
    ASSERT_EQ(config().app.windows.size(), 1u);
    auto const& window = config().app.windows[0];
    EXPECT_EQ(window.label, "main");
    // build_app_config does not set this field, so this checks the default of WindowSettings.
    EXPECT_TRUE(window.create);
    EXPECT_EQ(window.url.kind, WebViewUrl::Kind::External);
    EXPECT_EQ(window.url.text, hosted_origin() + "/login");
    // The comparison above follows whatever origin the build sets, so the scheme needs a check of
    // its own.
    EXPECT_TRUE(window.url.text.starts_with("https://"));
    EXPECT_EQ(window.title, "Brevon AI");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 860);
    EXPECT_EQ(window.min_width, 420);
    EXPECT_EQ(window.min_height, 560);
    EXPECT_FALSE(window.max_width);
    EXPECT_FALSE(window.max_height);
    EXPECT_TRUE(window.center);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas between the colour fields.
    EXPECT_EQ(window.background_color, (Color { .red = 10, .green = 13, .blue = 24, .alpha = 255 }));

    // Every other field keeps the default a JSON description that leaves it out would get.
    auto described = read_window_settings(Json::parse(R"({"url":")" + window.url.text
        + R"(","title":"Brevon AI","width":1280,"height":860,"minWidth":420,"minHeight":560,"center":true,)"
          R"("backgroundColor":"#0a0d18"})"));
    ASSERT_TRUE(described) << described.error().message;
    // Compares whole records, so a field that differs fails even if no line above names it. The
    // JSON gives no label, so the reader must supply "main" itself. "#0a0d18" is 10, 13, 24 in
    // hexadecimal pairs, and the alpha it does not mention must come out as 255.
    EXPECT_EQ(window, *described);
}

TEST(AppConfig, IdentityAndPackageInformation)
{
    auto const& identity = config().identity;
    // Comparing an optional with a text is false when the optional is empty, so no separate check
    // for a value is needed.
    EXPECT_EQ(identity.product_name, "Brevon AI");
    EXPECT_EQ(identity.version, "0.1.0");
    EXPECT_EQ(identity.identifier, application_identifier());
    EXPECT_EQ(std::ranges::count(identity.identifier, '.'), 2) << "a reverse-domain text of three labels";
    EXPECT_FALSE(identity.main_binary_name);
    EXPECT_FALSE(identity.schema);

    auto const& package = config().package;
    EXPECT_EQ(package.name, "Brevon AI");
    EXPECT_EQ(
        package.version, (SemanticVersion { .major = 0, .minor = 1, .patch = 0, .pre_release = "", .build = "" }));
    EXPECT_EQ(package.authors, "Pellmark");
    EXPECT_EQ(package.description, "Brevon AI desktop app");
    EXPECT_EQ(package.package_name, "brevon-desktop");
}

TEST(AppConfig, SecuritySwitchesBuildAndPackaging)
{
    auto const& app = config().app;
    // For an optional, this asks that no value is set at all; an empty policy text would fail the
    // check.
    EXPECT_FALSE(app.security.csp);
    EXPECT_FALSE(app.security.dev_csp);
    EXPECT_FALSE(app.security.freeze_prototype);
    EXPECT_FALSE(app.security.dangerous_disable_asset_csp_modification);
    EXPECT_FALSE(app.security.asset_protocol_enabled);
    EXPECT_TRUE(app.security.asset_protocol_scope.empty());
    EXPECT_FALSE(app.security.isolation_pattern);
    EXPECT_TRUE(app.security.capabilities.empty());
    EXPECT_FALSE(app.security.headers);
    EXPECT_FALSE(app.has_tray);
    EXPECT_FALSE(app.macos_private_api);
    EXPECT_FALSE(app.with_global_api);
    EXPECT_FALSE(app.use_identifier_as_gtk_application_id);

    auto const& build = config().build;
    EXPECT_EQ(build.frontend_dist, "../dist");
    EXPECT_FALSE(build.dev_url);
    // One check for three optionals: it fails if any of them is set, without telling which.
    EXPECT_FALSE(build.before_dev_command || build.before_build_command || build.before_bundle_command);
    EXPECT_FALSE(build.features);
    EXPECT_FALSE(build.remove_unused_commands);
    EXPECT_TRUE(build.additional_watch_folders.empty());

    auto const& bundle = config().bundle;
    // Vector comparison includes the order, so rearranging the icons in the record fails here too.
    EXPECT_EQ(bundle.icons,
        (std::vector<std::string> { "icons/icon.icns", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
            "icons/icon.png", "icons/icon.ico" }));
    EXPECT_EQ(bundle.minimum_macos_version, "10.13");
    EXPECT_EQ(bundle.minimum_ios_version, "14.0");
    EXPECT_EQ(bundle.dmg_window_size, (std::pair<uint32_t, uint32_t> { 660, 400 }));
    EXPECT_EQ(bundle.dmg_app_position, (std::pair<uint32_t, uint32_t> { 180, 170 }));
    EXPECT_EQ(bundle.dmg_applications_folder_position, (std::pair<uint32_t, uint32_t> { 480, 170 }));
    EXPECT_EQ(bundle.release, "1");
}

TEST(AppConfig, EveryFamilyGetsNullSettings)
{
    // With no stored settings, plugin_settings answers null for any name, which is why the names
    // below need not be manifest keys.
    EXPECT_TRUE(config().plugins.empty());
    for (auto const* family : { "shell", "path", "event", "window", "webview", "app", "resources", "image", "menu",
             "__NATIVE_CHANNEL__", "core", "" })
        EXPECT_TRUE(config().plugin_settings(family).is_null()) << family;
}

TEST(AppConfig, NoGrantExists)
{
    auto const& grants = config().grants;
    EXPECT_TRUE(grants.allowed.empty());
    EXPECT_TRUE(grants.denied.empty());
    EXPECT_TRUE(grants.command_scopes.empty());
    EXPECT_TRUE(grants.global_scopes.empty());
}

TEST(AppConfig, ManifestKeysAreTheElevenFamilyKeysSorted)
{
    std::vector<std::string> keys;
    // A std::map is walked in key order, so the collected keys can be compared with a sorted list
    // directly.
    for (auto const& [key, manifest] : config().manifests)
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
            "core:resources", "core:tray", "core:webview", "core:window", "shell" }));
    EXPECT_EQ(config().manifest("core:nothing"), nullptr);
    // Lookup takes the exact key; the short name does not stand for "core:window".
    EXPECT_EQ(config().manifest("window"), nullptr);
}

TEST(AppConfig, ManifestSizesFollowTheCommandLists)
{
    struct Case {
        const char* key;
        size_t commands;
        size_t defaults;
    };
    // The counts are typed in, not derived from the tables, so adding or removing a command means
    // changing its row here.
    std::vector<Case> const cases {
        { "core", 0, 9 },
        { "core:app", 15, 8 },
        { "core:event", 4, 4 },
        { "core:image", 5, 5 },
        { "core:menu", 22, 22 },
        { "core:path", 8, 8 },
        { "core:resources", 1, 1 },
        { "core:tray", 12, 12 },
        { "core:webview", 18, 4 },
        { "core:window", 78, 28 },
        { "shell", 5, 1 },
    };
    for (auto const& test : cases) {
        auto const* manifest = config().manifest(test.key);
        ASSERT_NE(manifest, nullptr) << test.key;
        // Each command yields an allow and a deny entry, so 78 window commands must give 156. A
        // command listed twice would overwrite its own entries and leave the map too small.
        EXPECT_EQ(manifest->permissions.size(), 2 * test.commands) << test.key;
        EXPECT_EQ(manifest->default_set.size(), test.defaults) << test.key;
    }
}

TEST(AppConfig, PermissionsFollowTheNamingRule)
{
    for (auto const& [key, manifest] : config().manifests) {
        for (auto const& [name, permission] : manifest.permissions) {
            EXPECT_EQ(name, permission.identifier);
            bool const is_allow = name.starts_with("allow-");
            // ASSERT, because everything below takes a name that does not start with "allow-" to
            // be a deny permission.
            ASSERT_TRUE(is_allow || name.starts_with("deny-")) << key << " " << name;
            // Picks the list that must hold the command, so that one set of checks serves both
            // kinds; the opposite list must be empty.
            auto const& commands = is_allow ? permission.allow : permission.deny;
            auto const& others = is_allow ? permission.deny : permission.allow;
            ASSERT_EQ(commands.size(), 1u) << key << " " << name;
            EXPECT_TRUE(others.empty()) << key << " " << name;
            EXPECT_EQ(commands[0].find('-'), std::string::npos) << "commands are written with \"_\"";
            auto written = commands[0];
            std::ranges::replace(written, '_', '-');
            // Rebuilds the name from the stored command, for example set_title to allow-set-title,
            // and so ties the two spellings together.
            EXPECT_EQ(name, (is_allow ? "allow-" : "deny-") + written);
            // Each command has both halves.
            auto partner = (is_allow ? "deny-" : "allow-") + written;
            EXPECT_TRUE(manifest.permissions.contains(partner)) << key << " " << partner;
        }
        // The defaults of "core" name other families' sets, such as core:path:default, and its own
        // permission map is empty, so the membership check cannot apply to it.
        if (key == "core")
            continue;
        // make_manifest copies defaults unchecked, so this loop is what reveals a default that
        // matches no command of its family.
        for (auto const& member : manifest.default_set)
            EXPECT_TRUE(manifest.permissions.contains(member)) << key << " default names unknown " << member;
    }
}

TEST(AppConfig, SetTitlePermissionsOfTheWindowFamily)
{
    auto const* window = config().manifest("core:window");
    ASSERT_NE(window, nullptr);
    auto allow = window->permissions.find("allow-set-title");
    ASSERT_NE(allow, window->permissions.end());
    EXPECT_EQ(allow->second.allow, std::vector<std::string> { "set_title" });
    EXPECT_TRUE(allow->second.deny.empty());
    auto deny = window->permissions.find("deny-set-title");
    ASSERT_NE(deny, window->permissions.end());
    EXPECT_TRUE(deny->second.allow.empty());
    EXPECT_EQ(deny->second.deny, std::vector<std::string> { "set_title" });
    // A name with several underscores shows that all of them are replaced, not just the first.
    EXPECT_TRUE(window->permissions.contains("allow-set-visible-on-all-workspaces"));
    EXPECT_FALSE(window->permissions.contains("allow-set_title"));
}

TEST(AppConfig, DefaultSetsKeepTheirOrder)
{
    auto const* core = config().manifest("core");
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->permissions.empty());
    EXPECT_EQ(core->default_set,
        (std::vector<std::string> { "core:path:default", "core:event:default", "core:window:default",
            "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
            "core:menu:default", "core:tray:default" }));

    auto const* app = config().manifest("core:app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->default_set,
        (std::vector<std::string> { "allow-version", "allow-name", "allow-native-version", "allow-identifier",
            "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
            "allow-supports-multiple-windows" }));

    auto const* event = config().manifest("core:event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->default_set,
        (std::vector<std::string> { "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to" }));

    auto const* window = config().manifest("core:window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->default_set.front(), "allow-get-all-windows");
    // Position 17 is the eighteenth entry. The first, a middle and the last entry stand for the
    // whole list of 28, so a swap elsewhere goes unnoticed here.
    EXPECT_EQ(window->default_set[17], "allow-title");
    EXPECT_EQ(window->default_set.back(), "allow-internal-toggle-maximize");

    auto const* resources = config().manifest("core:resources");
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->default_set, std::vector<std::string> { "allow-close" });
    EXPECT_EQ(resources->permissions.size(), 2u);

    auto const* shell = config().manifest("shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->default_set, std::vector<std::string> { "allow-open" });
    EXPECT_TRUE(shell->permissions.contains("allow-stdin-write"));
}

TEST(AppConfig, CarriesTheEmbeddedResources)
{
    // build_app_config only default-constructs the resources, so the page and the icon must come
    // from EmbeddedResources itself.
    EXPECT_TRUE(config().resources.read_file("/index.html"));
    EXPECT_GT(config().resources.default_window_icon().width, 0u);
}

TEST(SemanticVersion, ParsesValidTexts)
{
    struct Case {
        const char* text;
        SemanticVersion version;
    };
    // Besides plain versions, the rows cover a dash inside a pre-release, dots in a pre-release
    // that do not count towards the core, leading zeros that are allowed in a build part, and the
    // largest uint64_t.
    std::vector<Case> const cases {
        { "0.1.0", { 0, 1, 0, "", "" } },
        { "10.20.30", { 10, 20, 30, "", "" } },
        { "1.2.3-rc.1+build.5", { 1, 2, 3, "rc.1", "build.5" } },
        { "1.0.0-alpha-1", { 1, 0, 0, "alpha-1", "" } },
        { "1.0.0-0.3.7", { 1, 0, 0, "0.3.7", "" } },
        { "1.0.0+001", { 1, 0, 0, "", "001" } },
        { "18446744073709551615.0.0", { 18446744073709551615u, 0, 0, "", "" } },
    };
    for (auto const& test : cases) {
        auto parsed = parse_semantic_version(test.text);
        // A failure here ends the whole test, so the rows after it are not tried.
        ASSERT_TRUE(parsed) << test.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, test.version) << test.text;
    }
}

TEST(SemanticVersion, RejectsInvalidTexts)
{
    // Each text breaks a rule: too few or too many numbers, leading zeros, empty identifiers, or
    // characters that are not allowed, spaces and a "v" included. 18446744073709551616 is one more
    // than a uint64_t can hold.
    for (auto const* text : { "", "0.1", "0.1.0.0", "01.1.0", "1.01.0", "1.0.00", "a.b.c", "1..0", " 0.1.0", "0.1.0 ",
             "-1.0.0", "1.0.0-", "1.0.0+", "1.0.0-+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+b!",
             "18446744073709551616.0.0", "v1.0.0", "1.0.0++" }) {
        auto parsed = parse_semantic_version(text);
        ASSERT_FALSE(parsed) << '"' << text << '"';
        // The message must quote the complete input even when a helper found the error in a small
        // piece of it.
        EXPECT_TRUE(parsed.error().message.starts_with("invalid semantic version `" + std::string(text) + "`"))
            << parsed.error().message;
    }
}

} // namespace
} // namespace Brevon
