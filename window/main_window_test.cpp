#include "window/main_window.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    TEST(MainWindow, BackgroundRulePrintsAlphaAsAFraction)
    {
        struct Case {
            Color color;
            std::string css;
        };
        Case const cases[] = {
            { { 10, 13, 24, 255 }, "window { background-color: rgba(10,13,24,1); }" },
            { { 0, 0, 0, 0 }, "window { background-color: rgba(0,0,0,0); }" },
            { { 255, 128, 1, 51 }, "window { background-color: rgba(255,128,1,0.2); }" },
            { { 1, 2, 3, 128 }, "window { background-color: rgba(1,2,3,0.5019607843137255); }" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(background_color_css(c.color), c.css);
    }

} // namespace
} // namespace Brevon
