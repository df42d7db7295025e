/*
 * Maps a pointer position to the window edge or corner whose resize band holds it, and that edge
 * to a cursor name. The two functions share no state; the optional result of the first can go
 * straight into the second.
 */
#include "window/resize_edge.h"

namespace Brevon {

std::optional<ResizeDirection> classify_resize_edge(double x, double y, FrameRect frame, double band)
{
    // There is no outer limit, so a point beyond the frame still counts as being in the band on
    // that side.
    bool const left = x < frame.left + band;
    bool const right = x >= frame.right - band;
    bool const top = y < frame.top + band;
    bool const bottom = y >= frame.bottom - band;
    // When a frame is narrower than two bands, neither side can be preferred. This also cancels a
    // clear hit on the other axis.
    if ((left && right) || (top && bottom))
        return std::nullopt;
    // Corners come before single sides, because a point in the top left corner would otherwise
    // match the plain top test.
    if (top && left)
        return ResizeDirection::NorthWest;
    if (top && right)
        return ResizeDirection::NorthEast;
    if (bottom && left)
        return ResizeDirection::SouthWest;
    if (bottom && right)
        return ResizeDirection::SouthEast;
    if (top)
        return ResizeDirection::North;
    if (bottom)
        return ResizeDirection::South;
    if (left)
        return ResizeDirection::West;
    if (right)
        return ResizeDirection::East;
    return std::nullopt;
}

const char* resize_cursor_name(std::optional<ResizeDirection> edge)
{
    if (!edge)
        return "default";
    switch (*edge) {
    case ResizeDirection::East:
        return "e-resize";
    case ResizeDirection::North:
        return "n-resize";
    case ResizeDirection::NorthEast:
        return "ne-resize";
    case ResizeDirection::NorthWest:
        return "nw-resize";
    case ResizeDirection::South:
        return "s-resize";
    case ResizeDirection::SouthEast:
        return "se-resize";
    case ResizeDirection::SouthWest:
        return "sw-resize";
    case ResizeDirection::West:
        return "w-resize";
    }
    return "default";
}

} // namespace Brevon
