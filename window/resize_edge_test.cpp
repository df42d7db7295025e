/*
 * Checks edge classification together with the cursor name for its result, at the exact limits of
 * the bands, in the corners, outside the frame and in frames too small for two separate bands.
 */
#include "window/resize_edge.h"

#include <gtest/gtest.h>
#include <string>

namespace Brevon {
namespace {

    TEST(ResizeEdge, ClassifiesTheBandsOfEveryEdgeAndCorner)
    {
        // With this band, left ends before x = 110, right starts at 490, top ends before y = 60
        // and bottom starts at 340. The rows sit on or just beside these limits.
        FrameRect const frame { .left = 100, .top = 50, .right = 500, .bottom = 350 };
        double const band = 10; // 5 at scale factor 2.
        struct Case {
            double x, y;
            std::optional<ResizeDirection> expected;
            // A std::string makes the comparison below check the text; two const char pointers
            // would be compared by address.
            std::string cursor;
        };
        Case const cases[] = {
            { 300, 200, std::nullopt, "default" },
            { 100, 200, ResizeDirection::West, "w-resize" },
            { 109.9, 200, ResizeDirection::West, "w-resize" },
            { 110, 200, std::nullopt, "default" },
            { 490, 200, ResizeDirection::East, "e-resize" },
            { 489.9, 200, std::nullopt, "default" },
            { 300, 59, ResizeDirection::North, "n-resize" },
            { 300, 60, std::nullopt, "default" },
            { 300, 340, ResizeDirection::South, "s-resize" },
            { 105, 55, ResizeDirection::NorthWest, "nw-resize" },
            { 495, 55, ResizeDirection::NorthEast, "ne-resize" },
            { 105, 345, ResizeDirection::SouthWest, "sw-resize" },
            { 495, 345, ResizeDirection::SouthEast, "se-resize" },
            // Outside the frame still counts as the band on that side.
            { 90, 200, ResizeDirection::West, "w-resize" },
        };
        for (auto const& c : cases) {
            auto edge = classify_resize_edge(c.x, c.y, frame, band);
            EXPECT_EQ(edge, c.expected) << c.x << "," << c.y;
            EXPECT_EQ(resize_cursor_name(edge), c.cursor) << c.x << "," << c.y;
        }
    }

    TEST(ResizeEdge, OpposedBandsGiveNoEdge)
    {
        // A frame narrower than two bands: every x is in both the left and the right band.
        FrameRect const narrow { .left = 0, .top = 0, .right = 8, .bottom = 100 };
        // The left band is x below 5 and the right band starts at 8 - 5 = 3, so x = 4 lies in
        // both.
        EXPECT_EQ(classify_resize_edge(4, 50, narrow, 5), std::nullopt);
        // y = 2 is clearly in the top band, yet the clash between left and right still rules out
        // any edge.
        EXPECT_EQ(classify_resize_edge(4, 2, narrow, 5), std::nullopt);
        FrameRect const flat { .left = 0, .top = 0, .right = 100, .bottom = 8 };
        EXPECT_EQ(classify_resize_edge(50, 4, flat, 5), std::nullopt);
        // The same holds with the axes swapped: x = 2 is in the left band alone, but y = 4 is in
        // both top and bottom.
        EXPECT_EQ(classify_resize_edge(2, 4, flat, 5), std::nullopt);
    }

} // namespace
} // namespace Brevon
