#pragma once

#include <optional>

namespace Brevon {

// The edge or corner from which a window is resized; also the directions of a requested resize drag.
enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// The window's frame, in the pointer's coordinates.
struct FrameRect {
    double left { 0 };
    double top { 0 };
    double right { 0 };
    double bottom { 0 };
};

// Width of the band along every side of an undecorated window in which a press starts a resize.
constexpr double RESIZE_BAND_WIDTH = 5;

// The edge whose band holds the point: left when x < left + band, right when x >= right - band, likewise for top and
// bottom; a point in both the left and the right band (or top and bottom) belongs to no edge. Pure.
[[nodiscard]] std::optional<ResizeDirection> classify_resize_edge(double x, double y, FrameRect, double band);

// The cursor shown over an edge band, and "default" elsewhere.
[[nodiscard]] const char* resize_cursor_name(std::optional<ResizeDirection>);

} // namespace Brevon
