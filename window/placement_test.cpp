/*
 * Exercises window placement on invented monitor lists, so no display is needed. The helpers build
 * a centred window and monitors, and the tests then change single fields to reach one rule at a
 * time: centring, size limits, fitting into the work area, monitor choice and the cases that place
 * nothing. Expected values are logical pixels, while the arithmetic behind them runs in physical
 * ones.
 */
#include "window/placement.h"

#include <gtest/gtest.h>
#include <vector>

namespace Brevon {
namespace {

    WindowSettings configured_window()
    {
        return WindowSettings {
            .center = true,
            .width = 1280,
            .height = 860,
            .min_width = 420,
            .min_height = 560,
            .title = "Brevon AI",
        };
    }

    // Without the minimums, small test sizes such as 101 by 100 are not raised to 420 by 560.
    WindowSettings window_without_limits()
    {
        auto settings = configured_window();
        settings.min_width.reset();
        settings.min_height.reset();
        return settings;
    }

    // The work area defaults to the whole geometry, so only tests that reserve space need to pass
    // one.
    MonitorDescription monitor(LogicalRect geometry, int scale, std::optional<LogicalRect> work_area = {})
    {
        return { .geometry = geometry, .work_area = work_area.value_or(geometry), .scale_factor = scale };
    }

    TEST(Placement, CentresTheConfiguredWindowOnADoubleScaleMonitor)
    {
        std::vector monitors { monitor({ 0, 0, 1920, 1080 }, 2) };
        auto placement = place_window(configured_window(), monitors, 0);
        ASSERT_TRUE(placement.position);
        // In physical pixels the work area is 3840 by 2160 and the window 2560 by 1720. The
        // offsets are 640 and 220, which the scale of 2 turns into 320 and 110.
        EXPECT_EQ(*placement.position, (LogicalPosition { 320, 110 }));
        EXPECT_FALSE(placement.inner_size);
    }

    TEST(Placement, CentresInTheWorkAreaOfThePrimaryMonitor)
    {
        std::vector monitors {
            monitor({ 0, 0, 1920, 1080 }, 1),
            monitor({ 1920, 0, 2560, 1440 }, 1, LogicalRect { 1920, 32, 2560, 1408 }),
        };
        auto placement = place_window(configured_window(), monitors, 1);
        ASSERT_TRUE(placement.position);
        // The offsets are (2560 - 1280) / 2 = 640 and (1408 - 860) / 2 = 274, added to the work
        // area's origin rather than the monitor's.
        EXPECT_EQ(*placement.position, (LogicalPosition { 1920 + 640, 32 + 274 }));
    }

    TEST(Placement, CentringUsesIntegerDivision)
    {
        auto settings = window_without_limits();
        settings.width = 101;
        settings.height = 100;
        std::vector monitors { monitor({ 0, 0, 200, 200 }, 1), monitor({ 0, 0, 100, 101 }, 1) };
        // (200 - 101) / 2 is 49.5, truncated to 49.
        EXPECT_EQ(place_window(settings, monitors, 0).position, (LogicalPosition { 49, 50 }));
        // A window larger than the work area gets a negative offset, truncated toward zero.
        EXPECT_EQ(place_window(settings, monitors, 1).position, (LogicalPosition { 0, 0 }));
        settings.width = 103;
        // (100 - 103) / 2 is -1.5, which truncates to -1; rounding down would give -2.
        EXPECT_EQ(place_window(settings, monitors, 1).position, (LogicalPosition { -1, 0 }));
    }

    TEST(Placement, ClampsTheSizeToTheLimitsBeforeCentring)
    {
        std::vector monitors { monitor({ 0, 0, 1000, 1000 }, 1) };
        struct Case {
            double width, height;
            std::optional<double> min_width, min_height, max_width, max_height;
            LogicalPosition expected;
        };
        // The first row is raised to 420 by 560, leaving (1000 - 420) / 2 = 290 and (1000 - 560) /
        // 2 = 220. Centring the unclamped 100 by 100 would give 450 for both.
        Case const cases[] = {
            { 100, 100, 420, 560, {}, {}, { 290, 220 } },
            { 900, 900, {}, {}, 600, 500, { 200, 250 } },
            { 900, 900, {}, {}, {}, {}, { 50, 50 } },
            // Crossed limits: the minimum wins.
            { 500, 500, 800, 800, 300, 300, { 100, 100 } },
        };
        for (auto const& c : cases) {
            auto settings = configured_window();
            settings.width = c.width;
            settings.height = c.height;
            settings.min_width = c.min_width;
            settings.min_height = c.min_height;
            settings.max_width = c.max_width;
            settings.max_height = c.max_height;
            EXPECT_EQ(place_window(settings, monitors, 0).position, c.expected) << c.width << "x" << c.height;
        }
    }

    TEST(Placement, PreventOverflowShrinksToTheWorkAreaLessTheMargin)
    {
        std::vector monitors { monitor({ 0, 0, 1000, 800 }, 2, LogicalRect { 0, 20, 1000, 780 }) };
        auto settings = window_without_limits();
        settings.center = false;
        settings.width = 1200;
        settings.height = 500;
        settings.prevent_overflow = LogicalSize { 100, 50 };
        // The physical work area is 2000 by 1560, and the margin of 200 by 100 leaves 1800 by
        // 1460. The window asks for 2400 by 1000, so its width drops to 1800, or 900 logical.
        auto placement = place_window(settings, monitors, 0);
        EXPECT_FALSE(placement.position);
        // Only the dimension that overflows shrinks.
        EXPECT_EQ(placement.inner_size, (LogicalSize { 900, 500 }));

        settings.height = 1000;
        settings.center = true;
        placement = place_window(settings, monitors, 0);
        EXPECT_EQ(placement.inner_size, (LogicalSize { 900, 730 }));
        // Centring uses the shrunken size but the full work area, without the margin: x is (2000 -
        // 1800) / 2 = 100 physical, and y is (1560 - 1460) / 2 = 50 plus the origin at 40, so 90.
        // Halved, these are 50 and 45.
        EXPECT_EQ(placement.position, (LogicalPosition { 50, 45 }));

        // A margin wider than the work area saturates at 0.
        settings.prevent_overflow = LogicalSize { 5000, 0 };
        placement = place_window(settings, monitors, 0);
        EXPECT_EQ(placement.inner_size, (LogicalSize { 0, 780 }));
    }

    TEST(Placement, RequestedPositionChoosesTheMonitor)
    {
        std::vector monitors {
            monitor({ 0, 0, 1000, 1000 }, 1),
            monitor({ 1000, 0, 500, 500 }, 2),
        };
        auto settings = window_without_limits();
        settings.width = 400;
        settings.height = 200;

        // (1200, 100) logical is (2400, 200) physical at 2x: inside the second monitor's 2000..3000 range.
        settings.x = 1200;
        settings.y = 100;
        // The requested position only selects the monitor; the window is still centred there. In
        // physical pixels that is 2000 + (1000 - 800) / 2 = 2100 and (1000 - 400) / 2 = 300,
        // halved by the scale.
        EXPECT_EQ(place_window(settings, monitors, 0).position, (LogicalPosition { 1050, 150 }));

        // (600, 100) is on the first monitor.
        settings.x = 600;
        // The requested position outranks the primary monitor, which is the second one here.
        EXPECT_EQ(place_window(settings, monitors, 1).position, (LogicalPosition { 300, 400 }));

        // A position on no monitor places nothing, even with a primary monitor.
        settings.x = -50;
        EXPECT_EQ(place_window(settings, monitors, 0), Placement {});

        // Only x: the primary monitor.
        settings.y.reset();
        // The x of -50 is still set but is ignored once y is missing.
        EXPECT_EQ(place_window(settings, monitors, 1).position, (LogicalPosition { 1050, 150 }));
    }

    TEST(Placement, NothingIsPlacedWithoutCentringOrMonitors)
    {
        std::vector monitors { monitor({ 0, 0, 1000, 1000 }, 1) };
        auto settings = configured_window();
        EXPECT_EQ(place_window(settings, {}, std::nullopt), Placement {});
        // A lone monitor is not picked by default: without a requested position or a primary
        // index, none qualifies.
        EXPECT_EQ(place_window(settings, monitors, std::nullopt), Placement {});
        settings.center = false;
        EXPECT_EQ(place_window(settings, monitors, 0), Placement {});
    }

} // namespace
} // namespace Brevon
