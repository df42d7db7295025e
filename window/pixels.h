#pragma once

#include <cstdint>

namespace Brevon {

// Physical pixels are logical pixels times the integer scale factor of a window or monitor. Every conversion works in
// f64, rounds to the nearest integer and clamps to the target range; NaN becomes 0.

struct PhysicalSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    int32_t x { 0 };
    int32_t y { 0 };
    bool operator==(const PhysicalPosition&) const = default;
};

// Rounds and clamps to 0 … 4294967295.
[[nodiscard]] uint32_t round_to_size(double);
// Rounds and clamps to −2147483648 … 2147483647.
[[nodiscard]] int32_t round_to_position(double);

// Logical to physical.
[[nodiscard]] uint32_t physical_size(double logical, double scale_factor);
[[nodiscard]] int32_t physical_position(double logical, double scale_factor);
// Physical to logical, rounded for GTK's integer calls.
[[nodiscard]] int32_t logical_size(double physical, double scale_factor);
[[nodiscard]] int32_t logical_position(double physical, double scale_factor);

} // namespace Brevon
