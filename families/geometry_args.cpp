/*
 * Turns the geometry that pages send as JSON into typed values, and writes window and monitor
 * geometry back as JSON. Positions and sizes go through one shared reader that checks the shape,
 * then the unit, then the member names and last the numbers, and returns the first failure. The
 * unit stays beside the numbers because conversion needs a scale factor, which the caller hands to
 * to_logical later.
 */
#include "families/geometry_args.h"

#include "bridge/command_args.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace Brevon {

namespace {

constexpr std::string_view EXPECTED_UNIT = "a map with one key, `Physical` or `Logical`";

// Holds x and y or width and height, depending on the reader. A double represents every 32-bit
// integer exactly, so physical values lose nothing here.
struct TaggedPair {
    PixelUnit unit;
    double first;
    double second;
};

// Reads { "<unit>": { "<first>": n, "<second>": n } }. Physical members are integers of the reply range (signed for
// positions, unsigned for sizes); logical members are any number.
template<typename PhysicalType>
Result<TaggedPair> read_tagged_pair(const Json& value, std::string_view first_key, std::string_view second_key)
{
    // Requiring exactly one entry makes begin() valid below and refuses an object that gives both
    // units, where the choice would be ambiguous.
    if (!value.is_object() || value.size() != 1)
        return make_error(invalid_type_message(value, EXPECTED_UNIT));
    auto const entry = value.begin();
    auto const& tag = entry.key();
    auto const& members = entry.value();
    PixelUnit unit;
    if (tag == "Physical")
        unit = PixelUnit::Physical;
    else if (tag == "Logical")
        unit = PixelUnit::Logical;
    else
        return make_error("unknown variant `" + tag + "`, expected `Physical` or `Logical`");
    if (!members.is_object())
        return make_error(invalid_type_message(
            members, "a map with `" + std::string(first_key) + "` and `" + std::string(second_key) + "`"));
    // Unknown names are looked for before missing ones, so { "x": 1, "z": 2 } is reported for z
    // and not for the absent y.
    for (auto const& [key, member] : members.items()) {
        if (key != first_key && key != second_key)
            return make_error("unknown field `" + key + "`, expected `" + std::string(first_key) + "` or `"
                + std::string(second_key) + "`");
    }
    std::array<double, 2> numbers {};
    std::array<std::string_view, 2> const keys { first_key, second_key };
    for (size_t i = 0; i < keys.size(); ++i) {
        auto member = members.find(keys[i]);
        if (member == members.end())
            return make_error("missing field `" + std::string(keys[i]) + "`");
        // Decoding as PhysicalType is what refuses a fraction such as 1.5, a value out of range,
        // and a negative size.
        if (unit == PixelUnit::Physical) {
            auto number = decode_json_value<PhysicalType>(*member);
            if (!number)
                return make_error(number.error().message);
            numbers[i] = static_cast<double>(*number);
        } else {
            auto number = decode_json_value<double>(*member);
            if (!number)
                return make_error(number.error().message);
            numbers[i] = *number;
        }
    }
    return TaggedPair { unit, numbers[0], numbers[1] };
}

double to_logical_value(PixelUnit unit, double value, double scale_factor)
{
    // The negated test also catches NaN, for which every comparison is false. Zero, negative and
    // NaN factors thus leave the value as it is, where dividing by zero would give infinity. With
    // a factor of 2, a physical 300 becomes 150.
    if (unit == PixelUnit::Logical || !(scale_factor > 0))
        return value;
    return value / scale_factor;
}

} // namespace

LogicalPosition PositionArg::to_logical(double scale_factor) const
{
    return { to_logical_value(unit, x, scale_factor), to_logical_value(unit, y, scale_factor) };
}

LogicalSize SizeArg::to_logical(double scale_factor) const
{
    return { to_logical_value(unit, width, scale_factor), to_logical_value(unit, height, scale_factor) };
}

Result<PositionArg> read_position_arg(const Json& value)
{
    auto pair = TRY(read_tagged_pair<int32_t>(value, "x", "y"));
    return PositionArg { pair.unit, pair.first, pair.second };
}

Result<SizeArg> read_size_arg(const Json& value)
{
    // Unsigned, so a width of -1 is an error, while positions are read as signed and may lie left
    // of or above the origin.
    auto pair = TRY(read_tagged_pair<uint32_t>(value, "width", "height"));
    return SizeArg { pair.unit, pair.first, pair.second };
}

Result<SizeConstraints> read_size_constraints(const Json& value)
{
    constexpr std::array<std::string_view, 4> KEYS { "minWidth", "minHeight", "maxWidth", "maxHeight" };
    if (!value.is_object())
        return make_error(invalid_type_message(value, "a map of size limits"));
    // Refusing unknown keys makes a misspelt limit an error; otherwise it would look just like an
    // absent one.
    for (auto const& [key, member] : value.items()) {
        if (std::ranges::find(KEYS, key) == KEYS.end())
            return make_error("unknown field `" + key
                + "`, expected one of `minWidth`, `minHeight`, `maxWidth`, "
                  "`maxHeight`");
    }
    SizeConstraints constraints;
    // Matched with KEYS by index, so both lists must keep the same order: KEYS[2] is maxWidth and
    // targets[2] is max_width.
    std::array<std::optional<double>*, 4> const targets { &constraints.min_width, &constraints.min_height,
        &constraints.max_width, &constraints.max_height };
    for (size_t i = 0; i < KEYS.size(); ++i) {
        auto member = value.find(KEYS[i]);
        // Null means the same as absent and leaves the limit unset, whereas 0 is stored as a
        // limit.
        if (member == value.end() || member->is_null())
            continue;
        auto number = decode_json_value<double>(*member);
        if (!number)
            return make_error(number.error().message);
        *targets[i] = *number;
    }
    return constraints;
}

Json position_json(PhysicalPosition position)
{
    return Json { { "x", position.x }, { "y", position.y } };
}

Json size_json(PhysicalSize size)
{
    return Json { { "width", size.width }, { "height", size.height } };
}

Json monitor_json(const MonitorInfo& monitor)
{
    // A monitor without a name still gets the name key, with null, so the reply has the same keys
    // for each monitor.
    return Json {
        { "name", monitor.name ? Json(*monitor.name) : Json(nullptr) },
        { "size", size_json(monitor.size) },
        { "position", position_json(monitor.position) },
        { "workArea",
            Json { { "position", position_json(monitor.work_area_position) },
                { "size", size_json(monitor.work_area_size) } } },
        { "scaleFactor", monitor.scale_factor },
    };
}

} // namespace Brevon
