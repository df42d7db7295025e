/*
 * Pins the exact text of the background CSS rule and of the constants declared with the main
 * window. The rule is checked twice: as whole strings for four colours, then for all 256 alpha
 * values by cutting the number out of the text and parsing it back. The last test compares names
 * and one number with literals, so a changed spelling, order or value fails here.
 */
#include "window/main_window.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace Brevon {
namespace {

    TEST(MainWindow, BackgroundRulePrintsAlphaAsAFraction)
    {
        struct Case {
            Color color;
            std::string css;
        };
        // Alpha is divided by 255, so 51 prints as 0.2, while the two ends print as a bare 1 and
        // 0.
        Case const cases[] = {
            { { 10, 13, 24, 255 }, "window { background-color: rgba(10,13,24,1); }" },
            { { 0, 0, 0, 0 }, "window { background-color: rgba(0,0,0,0); }" },
            { { 255, 128, 1, 51 }, "window { background-color: rgba(255,128,1,0.2); }" },
            { { 1, 2, 3, 128 }, "window { background-color: rgba(1,2,3,0.5019607843137255); }" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(background_color_css(c.color), c.css);
    }

    TEST(MainWindow, BackgroundAlphaIsAPlainDecimalForEveryValue)
    {
        std::string const prefix = "window { background-color: rgba(1,2,3,";
        std::string const suffix = "); }";
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int alpha = 0; alpha <= 255; ++alpha) {
            auto const css = background_color_css({ 1, 2, 3, static_cast<uint8_t>(alpha) });
            // Must stop the test on failure: the cut below subtracts both lengths and relies on
            // both parts being there.
            ASSERT_TRUE(css.starts_with(prefix) && css.ends_with(suffix)) << css;
            auto const text = css.substr(prefix.size(), css.size() - prefix.size() - suffix.size());
            // CSS reads no exponent, and the text must read back as exactly alpha / 255.
            EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), alpha / 255.0) << text;
        }
    }

    TEST(MainWindow, EventAndCursorNamesAreTheOnesPagesKnow)
    {
        std::pair<char const*, char const*> const names[] = {
            { RESIZE_EVENT, "native://resize" },
            { MOVE_EVENT, "native://move" },
            { CLOSE_REQUESTED_EVENT, "native://close-requested" },
            { DESTROYED_EVENT, "native://destroyed" },
            { FOCUS_EVENT, "native://focus" },
            { BLUR_EVENT, "native://blur" },
            { SCALE_CHANGE_EVENT, "native://scale-change" },
            { THEME_CHANGED_EVENT, "native://theme-changed" },
        };
        // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        for (auto const& [name, expected] : names)
            EXPECT_STREQ(name, expected);

        std::string joined;
        // Joining checks spelling, order and count in one comparison. Each name adds a space,
        // hence the one that ends the expected text.
        for (auto const* cursor : CURSOR_ICON_NAMES)
            joined += std::string(cursor) + " ";
        EXPECT_EQ(joined,
            "default crosshair pointer arrow move text wait help progress not-allowed context-menu cell vertical-text "
            "alias copy no-drop grab grabbing all-scroll zoom-in zoom-out e-resize n-resize ne-resize nw-resize "
            "s-resize se-resize sw-resize w-resize ew-resize ns-resize nesw-resize nwse-resize col-resize row-resize ");
        EXPECT_EQ(BACKGROUND_PROVIDER_PRIORITY, 600);
    }

} // namespace
} // namespace Brevon
