/*
 * Checks the compiled-in resources through the public methods of EmbeddedResources: the start page
 * byte for byte, exact path lookup, the empty hash lists and the window icon. The expected page is
 * built from BREVON_HOSTED_ORIGIN, so it follows the build settings. The tests that read pixels
 * assert the 4096-byte size first, because pixel_at() does no bounds check.
 */
#include "app/build_settings.h"
#include "app/embedded_resources.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace Brevon {
namespace {

constexpr std::string_view APP_ADDRESS_SUFFIX = "/app";

std::string app_address()
{
    return std::string(BREVON_HOSTED_ORIGIN) + std::string(APP_ADDRESS_SUFFIX);
}

TEST(EmbeddedResources, StartPageIsTheRedirectToTheHostedApp)
{
    auto page = EmbeddedResources {}.read_file("/index.html");
    ASSERT_TRUE(page.has_value());
    // The fixed text around the address is 15 characters of doctype, 42 up to and including url=,
    // 2 to close the tag and a newline: 60.
    EXPECT_EQ(page->size(), 60 + app_address().size());
    EXPECT_TRUE(page->starts_with("<!doctype html>"));
    EXPECT_TRUE(page->ends_with("\n"));
    EXPECT_EQ(*page, "<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=" + app_address() + "\">\n");
}

TEST(EmbeddedResources, DecompressesAnewOnEachRead)
{
    EmbeddedResources resources;
    auto first = resources.read_file("/index.html");
    auto second = resources.read_file("/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Both strings are alive here, so different addresses mean separate copies.
    EXPECT_NE(first->data(), second->data());
}

TEST(EmbeddedResources, MatchesPathsExactly)
{
    EmbeddedResources resources;
    for (auto path : { "/", "", "index.html", "/index.htm", "/INDEX.html", "/index.html/", "//index.html" })
        EXPECT_FALSE(resources.read_file(path).has_value()) << path;
}

TEST(EmbeddedResources, ContentHashesAreEmpty)
{
    EmbeddedResources resources;
    EXPECT_TRUE(resources.content_hashes("/index.html").empty());
    EXPECT_TRUE(resources.content_hashes("/other.html").empty());
}

struct Pixel {
    uint8_t r, g, b, a;
};

Pixel pixel_at(const Icon& icon, uint32_t column, uint32_t row)
{
    // Rows follow one another without padding: column 2, row 16 starts at (16 * 32 + 2) * 4 =
    // 2056.
    const auto* p = icon.rgba.data() + (row * icon.width + column) * 4;
    return { p[0], p[1], p[2], p[3] };
}

TEST(EmbeddedResources, IconIsA32By32RgbaSquare)
{
    auto icon = EmbeddedResources {}.default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
}

TEST(EmbeddedResources, IconIsOpaqueExceptForTheRimOfTheLightSquare)
{
    auto icon = EmbeddedResources {}.default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    size_t rim_pixels = 0;
    for (uint32_t row = 0; row < 32; ++row) {
        for (uint32_t column = 0; column < 32; ++column) {
            auto alpha = pixel_at(icon, column, row).a;
            // A pixel is either fully opaque or within the rim's range, so an alpha of 254 fails
            // as well as one below 229.
            ASSERT_TRUE(alpha == 255 || (alpha >= 229 && alpha <= 253))
                << "alpha " << int(alpha) << " at " << column << "," << row;
            if (alpha != 255) {
                ++rim_pixels;
                // The rim belongs to the centred square, well clear of the icon's border.
                EXPECT_TRUE(column >= 4 && column <= 27 && row >= 4 && row <= 27) << column << "," << row;
            }
        }
    }
    // Without this check an icon with no rim at all would pass.
    EXPECT_GT(rim_pixels, 0u);
}

TEST(EmbeddedResources, IconShowsAMarkOnALightSquareOnTheWindowColour)
{
    auto icon = EmbeddedResources {}.default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The field: the window's background colour, opaque, in every corner.
    for (auto [column, row] : { std::pair { 0u, 0u }, { 31u, 0u }, { 0u, 31u }, { 31u, 31u }, { 2u, 16u } }) {
        auto p = pixel_at(icon, column, row);
        EXPECT_TRUE(p.r == 10 && p.g == 13 && p.b == 24 && p.a == 255) << column << "," << row;
    }
    // The light square, beside the mark.
    for (auto [column, row] : { std::pair { 16u, 9u }, { 9u, 16u }, { 22u, 16u }, { 16u, 23u } }) {
        auto p = pixel_at(icon, column, row);
        // When the smallest channel is at least 230, all three are light.
        EXPECT_TRUE(std::min({ p.r, p.g, p.b }) >= 230 && p.a == 255) << column << "," << row;
    }
    // The mark, where the diagonals cross and along them.
    for (auto [column, row] : { std::pair { 16u, 16u }, { 15u, 15u }, { 11u, 20u }, { 20u, 11u } }) {
        auto p = pixel_at(icon, column, row);
        // The channels are promoted to int before the subtraction, so a value below the target
        // gives a small negative number instead of wrapping: red passes from 99 to 115.
        EXPECT_TRUE(std::abs(p.r - 107) <= 8 && std::abs(p.g - 196) <= 8 && std::abs(p.b - 253) <= 8 && p.a == 255)
            << column << "," << row << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
}

} // namespace
} // namespace Brevon
