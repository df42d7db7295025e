/*
 * Builds the core families against a stub host and pins their order and which of them bring a page
 * script. The stub answers each lookup with null or an empty list, which is enough because the
 * test reads the returned list and runs no command.
 */
#include "families/core_families.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

// A program with no windows.
class EmptyHost final : public FamilyHost {
public:
    explicit EmptyHost(const AppConfig& config)
        : m_config(config)
    {
    }
    const AppConfig& config() const override { return m_config; }
    MainWindow* find_window(const std::string&) override { return nullptr; }
    WebView* find_web_view(const std::string&) override { return nullptr; }
    std::vector<std::string> window_labels() override { return {}; }
    std::vector<std::string> webview_labels() override { return {}; }
    Result<void> create_window(const WindowSettings&) override { return make_error("no windows here"); }

private:
    const AppConfig& m_config;
};

TEST(CoreFamilies, ComeInRegistrationOrderWithTheirPageScripts)
{
    auto config = build_app_config();
    ASSERT_TRUE(config);
    // Declared before the families so that it is destroyed after them, as the host has to outlive
    // them. It keeps a reference to the config, which therefore comes first.
    EmptyHost host(*config);
    auto families
        = make_core_families(std::make_shared<const AppConfig>(*config), std::make_shared<ChannelQueue>(), host);
    std::vector<std::string> names;
    std::vector<std::string> with_scripts;
    for (auto const& family : families) {
        names.push_back(family.name);
        if (family.page_script)
            with_scripts.push_back(family.name);
    }
    EXPECT_EQ(names,
        (std::vector<std::string> {
            "path", "event", "window", "webview", "app", "resources", "image", "menu", "__NATIVE_CHANNEL__" }));
    EXPECT_EQ(with_scripts, (std::vector<std::string> { "path", "event", "window" }));
}

} // namespace
} // namespace Brevon
