/*
 * Checks the geometry readers on accepted and refused JSON, the conversion to logical pixels, and
 * the exact text of replies. Two tables feed the position and size readers, and each row says
 * which of the two it is for. Error messages are compared whole, so a change of wording in the
 * decoders the readers rely on shows up here as well.
 */
#include "families/geometry_args.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(GeometryArgs, ReadsTaggedPositionsAndSizes)
{
    // The optional that is set selects the reader and holds the expected value; a row with neither
    // set would check nothing.
    struct Case {
        const char* json;
        std::optional<PositionArg> position;
        std::optional<SizeArg> size;
    };
    // The row with height before width shows that members are matched by name, not by position.
    // The last two rows sit on the limits of the physical types: the signed 32-bit range for
    // positions, and 0 and the unsigned 32-bit maximum for sizes.
    Case const cases[] = {
        { R"({"Physical": {"x": -5, "y": 7}})", PositionArg { PixelUnit::Physical, -5, 7 }, std::nullopt },
        { R"({"Logical": {"x": 1.5, "y": 2}})", PositionArg { PixelUnit::Logical, 1.5, 2 }, std::nullopt },
        { R"({"Physical": {"width": 640, "height": 480}})", std::nullopt, SizeArg { PixelUnit::Physical, 640, 480 } },
        { R"({"Logical": {"height": 0.25, "width": 3}})", std::nullopt, SizeArg { PixelUnit::Logical, 3, 0.25 } },
        { R"({"Physical": {"x": 2147483647, "y": -2147483648}})",
            PositionArg { PixelUnit::Physical, 2147483647.0, -2147483648.0 }, std::nullopt },
        { R"({"Physical": {"width": 4294967295, "height": 0}})", std::nullopt,
            SizeArg { PixelUnit::Physical, 4294967295.0, 0 } },
    };
    for (auto const& c : cases) {
        auto const json = Json::parse(c.json);
        if (c.position) {
            auto position = read_position_arg(json);
            // Stops the test before the next line dereferences a result that holds an error.
            ASSERT_TRUE(position) << c.json << ": " << position.error().message;
            EXPECT_EQ(*position, *c.position) << c.json;
        }
        if (c.size) {
            auto size = read_size_arg(json);
            ASSERT_TRUE(size) << c.json << ": " << size.error().message;
            EXPECT_EQ(*size, *c.size) << c.json;
        }
    }
}

TEST(GeometryArgs, RejectsMalformedFormsWithTheDecoderMessage)
{
    struct Case {
        const char* json;
        bool is_size;
        const char* message;
    };
    // The rows fail at different stages. { "x": 1, "y": 2 } and {} do not have exactly one key, so
    // they are refused before any tag is read, while `physical` gets as far as the tag and fails
    // because case counts. 2147483648 is one more than a signed 32-bit integer can hold, and -1 is
    // below the range of a size.
    Case const cases[] = {
        { R"({"Screen": {"x": 1, "y": 2}})", false, "unknown variant `Screen`, expected `Physical` or `Logical`" },
        { R"({"physical": {"x": 1, "y": 2}})", false, "unknown variant `physical`, expected `Physical` or `Logical`" },
        { R"({"x": 1, "y": 2})", false, "invalid type: map, expected a map with one key, `Physical` or `Logical`" },
        { R"([1, 2])", true, "invalid type: sequence, expected a map with one key, `Physical` or `Logical`" },
        { R"({})", true, "invalid type: map, expected a map with one key, `Physical` or `Logical`" },
        { R"({"Physical": {"x": 1}})", false, "missing field `y`" },
        { R"({"Logical": {"width": 1, "height": 2, "depth": 3}})", true,
            "unknown field `depth`, expected `width` or `height`" },
        { R"({"Physical": {"x": 1.5, "y": 2}})", false, "invalid type: floating point `1.5`, expected an integer" },
        { R"({"Physical": {"width": -1, "height": 2}})", true,
            "invalid value: integer `-1`, expected an integer in range" },
        { R"({"Physical": {"x": 2147483648, "y": 0}})", false,
            "invalid value: integer `2147483648`, expected an integer in range" },
        { R"({"Logical": {"x": "1", "y": 2}})", false, "invalid type: string \"1\", expected a number" },
        { R"({"Logical": [1, 2]})", true, "invalid type: sequence, expected a map with `width` and `height`" },
        { R"("Logical")", false, "invalid type: string \"Logical\", expected a map with one key, `Physical` or `Logical`" },
    };
    for (auto const& c : cases) {
        auto const json = Json::parse(c.json);
        // error() is read without testing the result first, so each row must be one that its
        // reader refuses.
        auto const message = c.is_size ? read_size_arg(json).error().message : read_position_arg(json).error().message;
        EXPECT_EQ(message, c.message) << c.json;
    }
}

TEST(GeometryArgs, PhysicalValuesAreDividedByTheScaleFactorAndLogicalOnesKept)
{
    // 300 / 2 is 150 and -50 / 2 is -25, so the sign survives the division.
    EXPECT_EQ((PositionArg { PixelUnit::Physical, 300, -50 }.to_logical(2)), (LogicalPosition { 150, -25 }));
    EXPECT_EQ((PositionArg { PixelUnit::Logical, 300, -50 }.to_logical(2)), (LogicalPosition { 300, -50 }));
    // 801 / 3 and 600 / 3 come out whole, which lets the doubles be compared for equality.
    EXPECT_EQ((SizeArg { PixelUnit::Physical, 801, 600 }.to_logical(3)), (LogicalSize { 267, 200 }));
    EXPECT_EQ((SizeArg { PixelUnit::Logical, 801, 600 }.to_logical(3)), (LogicalSize { 801, 600 }));
    // A scale factor that is not positive (a window gone) leaves physical values as they are.
    EXPECT_EQ((SizeArg { PixelUnit::Physical, 10, 20 }.to_logical(0)), (LogicalSize { 10, 20 }));
}

TEST(GeometryArgs, ReadsSizeConstraintsWithAnyBoundAbsent)
{
    // The null maxHeight has to come back as an unset limit, not as zero or an error.
    auto all = read_size_constraints(
        Json::parse(R"({"minWidth": 100, "minHeight": 50.5, "maxWidth": 900, "maxHeight": null})"));
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (SizeConstraints { 100, 50.5, 900, std::nullopt }));
    // An empty object is valid and sets no limit, so it equals a default SizeConstraints.
    auto none = read_size_constraints(Json::object());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, SizeConstraints {});
    EXPECT_EQ(read_size_constraints(Json::parse(R"({"minWidth": "wide"})")).error().message,
        "invalid type: string \"wide\", expected a number");
    EXPECT_EQ(read_size_constraints(Json::parse(R"({"width": 1})")).error().message,
        "unknown field `width`, expected one of `minWidth`, `minHeight`, `maxWidth`, `maxHeight`");
    // A value that is not an object is refused before its keys are looked at.
    EXPECT_EQ(read_size_constraints(Json(3)).error().message,
        "invalid type: integer `3`, expected a map of size limits");
}

TEST(GeometryArgs, RepliesInThePageForms)
{
    // Comparing text and not Json values pins the order of the keys too.
    EXPECT_EQ(to_json_text(position_json({ -3, 4 })), R"({"x":-3,"y":4})");
    EXPECT_EQ(to_json_text(size_json({ 1920, 1080 })), R"({"width":1920,"height":1080})");
    // The work area leaves out a strip 64 pixels high at the top: it starts at y 64 and is 2160 -
    // 64 = 2096 high. Position and size use different numbers throughout, so swapping a monitor
    // field with its work area counterpart would change the text, except where both hold the same
    // value.
    MonitorInfo const monitor {
        .name = "DELL U2720Q",
        .position = { 1920, 0 },
        .size = { 3840, 2160 },
        .work_area_position = { 1920, 64 },
        .work_area_size = { 3840, 2096 },
        .scale_factor = 2,
    };
    // The pixel values appear undivided although the scale factor is 2, since replies stay in
    // physical pixels and the factor is sent beside them.
    EXPECT_EQ(to_json_text(monitor_json(monitor)),
        R"({"name":"DELL U2720Q","size":{"width":3840,"height":2160},"position":{"x":1920,"y":0},)"
        R"("workArea":{"position":{"x":1920,"y":64},"size":{"width":3840,"height":2096}},"scaleFactor":2})");
    EXPECT_EQ(monitor_json(MonitorInfo {})["name"], Json(nullptr));
}

} // namespace
} // namespace Brevon
