/*
 * Pins the theme header's portal names, timeout, dark value and disconnect message to literals, so
 * an accidental edit fails here without a session bus.
 */
#include "window/theme.h"

#include <gtest/gtest.h>
#include <string>

namespace Brevon {
namespace {

    TEST(Theme, PortalNamesAndWatcherMessageAreExact)
    {
        // Compares the characters; EXPECT_EQ on char pointers would compare addresses.
        EXPECT_STREQ(PORTAL_DESTINATION, "org.freedesktop.portal.Desktop");
        EXPECT_STREQ(PORTAL_OBJECT_PATH, "/org/freedesktop/portal/desktop");
        EXPECT_STREQ(PORTAL_SETTINGS_INTERFACE, "org.freedesktop.portal.Settings");
        EXPECT_STREQ(APPEARANCE_NAMESPACE, "org.freedesktop.appearance");
        EXPECT_STREQ(COLOR_SCHEME_KEY, "color-scheme");
        EXPECT_EQ(PORTAL_TIMEOUT_MILLISECONDS, 5000);
        // The unsigned literal matches uint32_t, avoiding a signed/unsigned comparison.
        EXPECT_EQ(COLOR_SCHEME_PREFER_DARK, 1u);
        EXPECT_STREQ(THEME_WATCHER_DISCONNECTED_MESSAGE, "Failed to read/write data, disconnected from D-Bus?");
    }

} // namespace
} // namespace Brevon
