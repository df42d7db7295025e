#pragma once

#include "app/json.h"
#include "app/result.h"
#include "app/window_settings.h"
#include "window/main_window.h"
#include "window/pixels.h"

#include <optional>

namespace Brevon {

// Positions and sizes as pages send them to setters: a tagged object, physical (device pixels, integers) or logical
// (scaled by the window's scale factor, any finite number):
//   { "Physical": { "x": 1, "y": 2 } }   { "Logical": { "width": 3.5, "height": 4 } }
// Replies are always physical pixels: { "x": 1, "y": 2 }, { "width": 1, "height": 2 }. Pure; any thread.

enum class PixelUnit { Physical, Logical };

struct PositionArg {
    PixelUnit unit { PixelUnit::Logical };
    double x { 0 };
    double y { 0 };
    bool operator==(const PositionArg&) const = default;
    // In logical pixels at that scale factor.
    [[nodiscard]] LogicalPosition to_logical(double scale_factor) const;
};

struct SizeArg {
    PixelUnit unit { PixelUnit::Logical };
    double width { 0 };
    double height { 0 };
    bool operator==(const SizeArg&) const = default;
    [[nodiscard]] LogicalSize to_logical(double scale_factor) const;
};

// Fail with the decoder's message, e.g. "unknown variant `Screen`, expected `Physical` or `Logical`".
[[nodiscard]] Result<PositionArg> read_position_arg(const Json&);
[[nodiscard]] Result<SizeArg> read_size_arg(const Json&);

// Size limits: { "minWidth", "minHeight", "maxWidth", "maxHeight" }, each a logical number, absent or null.
struct SizeConstraints {
    std::optional<double> min_width, min_height, max_width, max_height;
    bool operator==(const SizeConstraints&) const = default;
};
[[nodiscard]] Result<SizeConstraints> read_size_constraints(const Json&);

[[nodiscard]] Json position_json(PhysicalPosition);
[[nodiscard]] Json size_json(PhysicalSize);
// { "name", "size", "position", "workArea": { "position", "size" }, "scaleFactor" }.
[[nodiscard]] Json monitor_json(const MonitorInfo&);

} // namespace Brevon
