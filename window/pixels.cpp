/*
 * Converts between logical and physical pixels by multiplying or dividing by the scale factor,
 * then passing the result through one shared template that rounds and saturates, so no input
 * overflows the 32-bit result.
 */
#include "window/pixels.h"

#include <cmath>
#include <limits>

namespace Brevon {

namespace {

    template<typename T>
    T round_and_clamp(double value)
    {
        // NaN fails both comparisons below and would reach the cast, which is undefined for it.
        if (std::isnan(value))
            return 0;
        // Halves go away from zero: 100.5 gives 101 and -10.5 gives -11.
        double const rounded = std::round(value);
        // Both limits are tested before the cast, because converting an out-of-range double to an
        // integer is undefined behaviour.
        if (rounded <= static_cast<double>(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        if (rounded >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(rounded);
    }

} // namespace

uint32_t round_to_size(double value)
{
    return round_and_clamp<uint32_t>(value);
}

int32_t round_to_position(double value)
{
    return round_and_clamp<int32_t>(value);
}

uint32_t physical_size(double logical, double scale_factor)
{
    return round_to_size(logical * scale_factor);
}

int32_t physical_position(double logical, double scale_factor)
{
    return round_to_position(logical * scale_factor);
}

int32_t logical_size(double physical, double scale_factor)
{
    // GTK takes sizes as int, so the logical value is clamped to the positive int range.
    double const logical = physical / scale_factor;
    if (std::isnan(logical) || logical <= 0)
        return 0;
    return round_to_position(logical);
}

int32_t logical_position(double physical, double scale_factor)
{
    return round_to_position(physical / scale_factor);
}

} // namespace Brevon
