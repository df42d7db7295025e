// The theme icons made at build time agree with the embedded window icon: same size set, same picture.

#include "app/embedded_resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace Brevon {
namespace {

    struct Pixel {
        int r, g, b, a;
    };

    Pixel pixel_of(GdkPixbuf* pixbuf, int x, int y)
    {
        // Rows may be padded, so the offset goes by the row stride and not by width times
        // channels. A picture without an alpha channel counts as opaque.
        auto const* row = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
        auto const* p = row + x * gdk_pixbuf_get_n_channels(pixbuf);
        return { p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255 };
    }

    std::string theme_icon(const std::string& folder, const std::string& extension)
    {
        return std::string(BREVON_THEME_ICONS) + "/hicolor/" + folder + "/apps/" + BREVON_ICON_NAME + "." + extension;
    }

    TEST(ThemeIcons, EverySizeShowsTheWindowIconsPicture)
    {
        auto const icon = EmbeddedResources {}.default_window_icon();
        // 32 x 32 pixels of 4 bytes. The check ends the test on a mismatch because window_pixel()
        // indexes the data without a bounds check.
        ASSERT_EQ(icon.rgba.size(), 4096u);
        auto const window_pixel = [&](int x, int y) {
            auto const* p = icon.rgba.data() + (y * 32 + x) * 4;
            return Pixel { p[0], p[1], p[2], p[3] };
        };
        for (int size : { 48, 64, 128, 256, 512 }) {
            SCOPED_TRACE(size);
            auto const path = theme_icon(std::to_string(size) + "x" + std::to_string(size), "png");
            GError* error = nullptr;
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
            ASSERT_TRUE(pixbuf) << path << ": " << (error ? error->message : "");
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
            EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
            // Away from the soft edges, each grid cell of the window icon has the same colour at every size.
            int const scale = size / 32;
            // The cells cover all three colours: (0, 0), (31, 31) and (2, 16) lie in the field,
            // (16, 16), (20, 11) and (12, 12) on the strokes, the other three on the light square.
            for (auto [x, y] : { std::pair { 0, 0 }, { 31, 31 }, { 2, 16 }, { 16, 16 }, { 16, 9 }, { 9, 16 }, { 20, 11 },
                     { 12, 12 }, { 22, 16 } }) {
                auto const expected = window_pixel(x, y);
                // Picks a pixel at the middle of the cell. At 64, column 16 gives 16 * 2 + 1 = 33;
                // at 48, where a cell is one and a half pixels wide, it gives (16 * 48 + 24) / 32
                // = 24.
                auto const actual = size % 32 == 0 ? pixel_of(pixbuf, x * scale + scale / 2, y * scale + scale / 2)
                                                   : pixel_of(pixbuf, (x * size + size / 2) / 32, (y * size + size / 2) / 32);
                // The tolerance still tells the colours apart: red is 10 in the field, 107 in the
                // mark and 246 in the square.
                EXPECT_NEAR(actual.r, expected.r, 40) << x << "," << y;
                EXPECT_NEAR(actual.g, expected.g, 40) << x << "," << y;
                EXPECT_NEAR(actual.b, expected.b, 40) << x << "," << y;
                EXPECT_NEAR(actual.a, expected.a, 30) << x << "," << y;
            }
            g_object_unref(pixbuf);
        }
    }

    TEST(ThemeIcons, TheScalableIconDrawsTheSameShapesInTheSameColours)
    {
        std::ifstream file(theme_icon("scalable", "svg"));
        std::stringstream text;
        text << file.rdbuf();
        auto const svg = text.str();
        // A file that could not be opened leaves the text empty and ends the test here.
        ASSERT_TRUE(svg.starts_with("<svg ")) << svg;
        EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
        // The field, the light square and the mark.
        EXPECT_NE(svg.find("fill=\"#0a0d18\""), std::string::npos);
        EXPECT_NE(svg.find("fill=\"#f6f8fc\""), std::string::npos);
        EXPECT_NE(svg.find("stroke=\"#6bc4fd\""), std::string::npos);
        // This matches the second of the three rim bands, with half width 10.5 - 1.5 / 3 = 10 and
        // so x = 16 - 10 = 6. The full-colour square inside the bands is 18 wide.
        EXPECT_NE(svg.find("<rect x=\"6\" y=\"6\" width=\"20\" height=\"20\" rx=\"4\""), std::string::npos);
    }

} // namespace
} // namespace Brevon
