/*
 * Checks the pixel conversions in both directions, with attention to halves, values beyond the
 * 32-bit ranges and NaN.
 */
#include "window/pixels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Brevon {
namespace {

    TEST(Pixels, SizesRoundToNearestAndClampToUnsigned32Bits)
    {
        struct Case {
            double logical;
            double scale;
            uint32_t expected;
        };
        // The row with 0.25 at scale 2 shows that scaling comes before rounding: 0.5 rounds to 1,
        // while rounding 0.25 first would give 0. 3e9 at scale 2 is 6e9, past the range, so it
        // saturates.
        Case const cases[] = {
            { 1280, 1, 1280 },
            { 1280, 2, 2560 },
            { 100.4, 1, 100 },
            { 100.5, 1, 101 },
            { 100.6, 1, 101 },
            { 0.25, 2, 1 },
            { -10, 1, 0 },
            { -0.4, 1, 0 },
            { 4294967295.0, 1, 4294967295u },
            { 3e9, 2, 4294967295u },
            { std::numeric_limits<double>::infinity(), 1, 4294967295u },
            { -std::numeric_limits<double>::infinity(), 1, 0 },
            { std::nan(""), 2, 0 },
        };
        for (auto const& c : cases)
            EXPECT_EQ(physical_size(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
    }

    TEST(Pixels, PositionsRoundToNearestAndClampToSigned32Bits)
    {
        struct Case {
            double logical;
            double scale;
            int32_t expected;
        };
        // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit
        // int literal.
        Case const cases[] = {
            { 320, 2, 640 },
            { -320, 2, -640 },
            { 10.5, 1, 11 },
            { -10.5, 1, -11 },
            { -10.4, 1, -10 },
            { 2e9, 2, 2147483647 },
            { -2e9, 2, -2147483647 - 1 },
            { std::nan(""), 1, 0 },
        };
        for (auto const& c : cases)
            EXPECT_EQ(physical_position(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
    }

    TEST(Pixels, PhysicalToLogicalDividesByTheScaleFactor)
    {
        EXPECT_EQ(logical_position(640, 2), 320);
        // -641 / 2 is -320.5, and the half goes away from zero.
        EXPECT_EQ(logical_position(-641, 2), -321);
        EXPECT_EQ(logical_position(std::nan(""), 2), 0);
        EXPECT_EQ(logical_size(2560, 2), 1280);
        EXPECT_EQ(logical_size(3, 2), 2);
        // A size stops at 0, where a position would keep its sign.
        EXPECT_EQ(logical_size(-5, 1), 0);
        // The upper limit is that of a signed 32-bit integer, unlike the unsigned one for physical
        // sizes.
        EXPECT_EQ(logical_size(1e12, 1), 2147483647);
        EXPECT_EQ(logical_size(std::nan(""), 1), 0);
    }

} // namespace
} // namespace Brevon
