/*
 * Computes a new window's position and size on one monitor without touching any window. The
 * monitor is chosen first, since its scale factor turns the window size, margin and work area into
 * physical pixels. The size is then clamped to its limits, shrunk to the work area and only then
 * centred, so the position matches the final size. Results are divided back to logical pixels.
 */
#include "window/placement.h"

#include "window/pixels.h"

#include <algorithm>
#include <limits>

namespace Brevon {

namespace {

    std::optional<size_t> choose_monitor(
        const WindowSettings& settings, std::span<const MonitorDescription> monitors, std::optional<size_t> primary)
    {
        // A requested position that lies on no monitor ends the search without falling back to the
        // primary one.
        if (settings.x && settings.y) {
            for (size_t i = 0; i < monitors.size(); ++i) {
                auto const& monitor = monitors[i];
                double const scale = monitor.scale_factor;
                // The position is scaled by each candidate's own factor, so x = 1200 is tested as
                // 1200 at scale 1 but as 2400 at scale 2.
                int64_t const x = physical_position(*settings.x, scale);
                int64_t const y = physical_position(*settings.y, scale);
                // Widening before the multiplication keeps a large coordinate times the scale from
                // overflowing int.
                int64_t const left = int64_t { monitor.geometry.x } * monitor.scale_factor;
                int64_t const top = int64_t { monitor.geometry.y } * monitor.scale_factor;
                int64_t const right = left + int64_t { monitor.geometry.width } * monitor.scale_factor;
                int64_t const bottom = top + int64_t { monitor.geometry.height } * monitor.scale_factor;
                // Right and bottom are exclusive: a monitor spanning 0 to 1000 does not hold x =
                // 1000.
                if (x >= left && x < right && y >= top && y < bottom)
                    return i;
            }
            return std::nullopt;
        }
        // An index past the end of the list counts as having no primary monitor.
        if (primary && *primary < monitors.size())
            return primary;
        return std::nullopt;
    }

    double clamp_between(double value, std::optional<double> low, std::optional<double> high)
    {
        // A missing bound is no bound; when the bounds cross, the minimum wins, as GTK's geometry hints do.
        value = std::min(value, high.value_or(std::numeric_limits<double>::max()));
        // Applying the minimum last is what lets it win: 500 with limits 800 and 300 first drops
        // to 300, then rises to 800.
        return std::max(value, low.value_or(std::numeric_limits<double>::lowest()));
    }

    // Shrinks a dimension by its excess over the constraint, never below 0.
    int64_t fit(int64_t size, int64_t constraint)
    {
        if (size <= constraint)
            return size;
        // The constraint is negative when the margin exceeds the work area, and the result is then
        // 0.
        return std::max<int64_t>(0, size - (size - constraint));
    }

} // namespace

Placement place_window(
    const WindowSettings& settings, std::span<const MonitorDescription> monitors, std::optional<size_t> primary_monitor)
{
    if (!settings.center && !settings.prevent_overflow)
        return {};
    auto const index = choose_monitor(settings, monitors, primary_monitor);
    if (!index)
        return {};
    auto const& monitor = monitors[*index];
    double const scale = monitor.scale_factor;
    int64_t const work_x = int64_t { monitor.work_area.x } * monitor.scale_factor;
    int64_t const work_y = int64_t { monitor.work_area.y } * monitor.scale_factor;
    int64_t const work_width = int64_t { monitor.work_area.width } * monitor.scale_factor;
    int64_t const work_height = int64_t { monitor.work_area.height } * monitor.scale_factor;

    // The desired inner size, within the size limits, in physical pixels.
    int64_t width = physical_size(clamp_between(settings.width, settings.min_width, settings.max_width), scale);
    int64_t height = physical_size(clamp_between(settings.height, settings.min_height, settings.max_height), scale);

    Placement placement;
    if (auto const& margin = settings.prevent_overflow) {
        // The margin is taken off once per dimension, not once per side.
        width = fit(width, work_width - physical_size(margin->width, scale));
        height = fit(height, work_height - physical_size(margin->height, scale));
        // Set even when neither dimension had to shrink.
        placement.inner_size = LogicalSize { static_cast<double>(width) / scale, static_cast<double>(height) / scale };
    }

    if (settings.center) {
        // The window system works in 32-bit integers, so the centring arithmetic does too (widened only so that
        // extreme values saturate instead of overflowing).
        auto const to_i32 = [](int64_t value) -> int64_t { return round_to_position(static_cast<double>(value)); };
        // The offset is halved before the work area's origin is added, so truncation toward zero
        // affects the offset alone: (100 - 101) / 2 is 0, whatever the origin.
        int32_t const x = to_i32((to_i32(work_width) - to_i32(width)) / 2 + to_i32(work_x));
        int32_t const y = to_i32((to_i32(work_height) - to_i32(height)) / 2 + to_i32(work_y));
        // The scale is a double, so an odd physical coordinate keeps its fraction: 101 at scale 2
        // gives 50.5.
        placement.position = LogicalPosition { x / scale, y / scale };
    }
    return placement;
}

} // namespace Brevon
