#include "app/glib_ptr.h"
#include "window/web_contexts.h"
#include "window/web_view.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

#include <glib.h>

namespace Brevon {
namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (auto const* old = g_getenv(name))
            m_old = old;
        if (value)
            g_setenv(name, value->c_str(), TRUE);
        else
            g_unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            g_setenv(m_name, m_old->c_str(), TRUE);
        else
            g_unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(BrowsingDataDirectory, FollowsTheXdgDataHomeRule)
{
    struct Case {
        std::optional<std::string> xdg_data_home;
        std::string expected_base; // Relative to the home directory when it starts with "~".
    };
    std::vector<Case> const cases {
        { std::nullopt, "~/.local/share" },
        { "", "~/.local/share" },
        { "rel/dir", "~/.local/share" },
        { "./x", "~/.local/share" },
        { "/abs/data", "/abs/data" },
        { "/", "/" },
    };
    std::string const home = g_get_home_dir();
    for (auto const& entry : cases) {
        ScopedEnvironment environment("XDG_DATA_HOME", entry.xdg_data_home);
        auto base = entry.expected_base.starts_with("~") ? home + entry.expected_base.substr(1) : entry.expected_base;
        auto description = entry.xdg_data_home.value_or("(unset)");
        EXPECT_EQ(
            browsing_data_base_directory(entry.xdg_data_home ? entry.xdg_data_home->c_str() : nullptr, home), base)
            << description;
        // The variable is read on every call, not cached.
        GUniquePtr<char> expected { g_build_filename(base.c_str(), "ai.brevon.test", nullptr) };
        EXPECT_EQ(browsing_data_directory(WindowSettings {}, "ai.brevon.test"), expected.get()) << description;
    }
}

TEST(BrowsingDataDirectory, PrefersTheWindowEntrysOwnDirectory)
{
    ScopedEnvironment environment("XDG_DATA_HOME", "/abs/data");
    WindowSettings settings;
    settings.data_directory = "/srv/profile";
    EXPECT_EQ(browsing_data_directory(settings, "ai.brevon.test"), "/srv/profile");
    settings.data_directory = "relative/profile";
    EXPECT_EQ(browsing_data_directory(settings, "ai.brevon.test"), "relative/profile");
}

TEST(BrowsingDataDirectory, IsCreatedWithItsParentsOrFailsWithItsName)
{
    GUniqueOutPtr<GError> error;
    GUniquePtr<char> root { g_dir_make_tmp("brevon-webview-XXXXXX", &error.out_ptr()) };
    ASSERT_TRUE(root) << error->message;
    std::filesystem::path const base = root.get();

    auto nested = (base / "a" / "b" / "ai.brevon.test").string();
    ASSERT_TRUE(ensure_browsing_data_directory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_EQ(
        std::filesystem::status(nested).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // An existing directory is fine.
    EXPECT_TRUE(ensure_browsing_data_directory(nested));

    std::ofstream(base / "file") << "x";
    auto blocked = (base / "file" / "ai.brevon.test").string();
    auto failure = ensure_browsing_data_directory(blocked);
    ASSERT_FALSE(failure);
    EXPECT_NE(failure.error().message.find(blocked), std::string::npos) << failure.error().message;
    EXPECT_NE(failure.error().message.find("could not create the browsing data directory"), std::string::npos);

    std::filesystem::remove_all(base);
}

TEST(WebContexts, AllowsAutomationOnlyWhenAskedExactlyAndOnlyOnce)
{
    struct Case {
        const char* value;
        bool is_first_context;
        bool is_allowed;
    };
    std::vector<Case> const cases {
        { "true", true, true },
        { "true", false, false },
        { nullptr, true, false },
        { "", true, false },
        { "TRUE", true, false },
        { "1", true, false },
        { "true ", true, false },
        { "yes", true, false },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(is_automation_allowed(entry.value, entry.is_first_context), entry.is_allowed)
            << (entry.value ? entry.value : "(unset)") << " first " << entry.is_first_context;
}

TEST(WebView, StartsAtTheConfiguredAddress)
{
    using Kind = WebViewUrl::Kind;
    struct Case {
        WebViewUrl url;
        std::string uri;
    };
    std::vector<Case> const cases {
        { { Kind::External, "https://chat.brevon.ai/login" }, "https://chat.brevon.ai/login" },
        { { Kind::CustomScheme, "data:text/html,<p>x</p>" }, "data:text/html,<p>x</p>" },
        { { Kind::LocalPath, "index.html" }, "native://localhost/index.html" },
        { { Kind::LocalPath, "/app/start.html" }, "native://localhost/app/start.html" },
        { { Kind::LocalPath, "" }, "native://localhost/" },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(start_uri(entry.url), entry.uri) << entry.url.text;
}

TEST(WebView, AcceptsOnlyHttpAndSocks5Proxies)
{
    struct Case {
        std::string url;
        std::optional<std::string> uri; // Nothing: refused.
    };
    std::vector<Case> const cases {
        { "http://proxy.local:3128", "http://proxy.local:3128" },
        { "http://proxy.local:3128/some/path?q", "http://proxy.local:3128" },
        { "http://user:secret@proxy.local:8080", "http://proxy.local:8080" },
        { "http://proxy.local", "http://proxy.local:80" },
        { "socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080" },
        { "socks5://[::1]:1080", "socks5://[::1]:1080" },
        { "socks5://127.0.0.1", std::nullopt },
        { "https://proxy.local:443", std::nullopt },
        { "socks4://proxy.local:1080", std::nullopt },
        { "not a url", std::nullopt },
    };
    for (auto const& entry : cases) {
        auto uri = proxy_uri(entry.url);
        if (entry.uri) {
            ASSERT_TRUE(uri) << entry.url << ": " << uri.error().message;
            EXPECT_EQ(*uri, *entry.uri);
        } else {
            EXPECT_FALSE(uri) << entry.url << " gave " << *uri;
        }
    }
    EXPECT_EQ(proxy_uri("ftp://proxy.local:21").error().message,
        "unsupported proxy scheme ftp (only http and socks5 are supported)");
}

} // namespace
} // namespace Brevon
