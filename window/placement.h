#pragma once

#include "app/window_settings.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Brevon {

// A rectangle as GDK reports monitors: logical pixels.
struct LogicalRect {
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t width { 0 };
    int32_t height { 0 };
    bool operator==(const LogicalRect&) const = default;
};

struct MonitorDescription {
    LogicalRect geometry;
    LogicalRect work_area;
    int scale_factor { 1 };
};

// Where a new window goes: a logical position when it is centred, a logical inner size when it was fitted into the
// work area. Either may be absent.
struct Placement {
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> inner_size;
    bool operator==(const Placement&) const = default;
};

// Places a new window before it is made, when it is centred or has to fit the work area; otherwise, or when no
// monitor qualifies, nothing is placed. The monitor is the first one holding the requested position (when both x and
// y are set), else the primary one. Pure.
[[nodiscard]] Placement place_window(
    const WindowSettings&, std::span<const MonitorDescription> monitors, std::optional<size_t> primary_monitor);

} // namespace Brevon
