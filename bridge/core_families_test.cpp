/*
 * Builds the core families from an app config and a new channel queue, and gathers two lists in
 * one pass: all names, and the names of families with a page script. Both are compared as vectors,
 * so order counts too.
 */
#include "bridge/core_families.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(CoreFamilies, ComeInRegistrationOrderWithTheirPageScripts)
{
    auto config = build_app_config();
    ASSERT_TRUE(config);
    auto families = make_core_families(std::make_shared<const AppConfig>(*config), std::make_shared<ChannelQueue>());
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
