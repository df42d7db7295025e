// Writes the C++ source of the program's embedded data: the 32 x 32 RGBA window icon and the Brotli-compressed
// local content; or, with --icons, the same icon for the desktop's icon theme: PNG files at the theme's sizes and an
// SVG file, all drawn from the one description below.
// Usage: make_embedded_data <redirect target URL> <output.cpp>
//        make_embedded_data --icons <icon name> <output directory>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

namespace {

// The icon is described on a 32 x 32 grid; a picture of another size scales the grid, and its soft edges stay one
// device pixel wide.
constexpr double GRID = 32;
constexpr int WINDOW_ICON_SIZE = 32;
constexpr std::array THEME_ICON_SIZES { 48, 64, 128, 256, 512 };

struct Rgb {
    double r, g, b;
};

constexpr Rgb NAVY { 10, 13, 24 };
constexpr Rgb PAPER { 246, 248, 252 };
constexpr Rgb MARK { 107, 196, 253 };
constexpr double CENTRE = GRID / 2;
constexpr double HALF_WIDTH = 10.0; // The light square is 20 units wide.
constexpr double CORNER_RADIUS = 4.0;
constexpr double RIM_WIDTH = 1.5; // From just outside the square's edge to one unit inside it.
constexpr double SQUARE_LIMIT = 0.5; // The square's outer limit, beyond its geometric edge.
constexpr double STROKE_HALF_WIDTH = 1.4;
constexpr double STROKE_HALF_EXTENT = 7.0; // The strokes end on a box this far from the centre.
constexpr double RIM_ALPHA_OUTER = 229;
constexpr double RIM_ALPHA_INNER = 253;
// The share of the light colours at the square's outer limit; full one unit inside its edge.
constexpr double RIM_MIX_OUTER = 0.4;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Coverage of a pixel whose centre lies at a distance from an edge (positive inside), the edge softened over one
// device pixel; scale is device pixels per grid unit.
double coverage(double inside_by, double scale)
{
    return clamp01(inside_by * scale + 0.5);
}

// Signed distance from a point to the rounded square, in grid units.
double rounded_square_distance(double x, double y)
{
    double qx = std::abs(x - CENTRE) - (HALF_WIDTH - CORNER_RADIUS);
    double qy = std::abs(y - CENTRE) - (HALF_WIDTH - CORNER_RADIUS);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - CORNER_RADIUS;
}

Rgb mix(Rgb from, Rgb to, double amount)
{
    return { from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount, from.b + (to.b - from.b) * amount };
}

// A dark navy field, a near-white rounded square with a soft rim, and a light-blue mark of crossing diagonals, as
// RGBA rows of a square of that many pixels.
std::vector<uint8_t> draw_icon(int size)
{
    double const scale = size / GRID;
    std::vector<uint8_t> rgba;
    rgba.reserve(size_t(size) * size * 4);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            double x = (column + 0.5) / scale, y = (row + 0.5) / scale;
            double distance = rounded_square_distance(x, y);
            // At the window icon's own size the square keeps its crisp pixel edge; larger pictures soften it.
            double square = scale <= 1 ? (distance < SQUARE_LIMIT ? 1 : 0) : coverage(SQUARE_LIMIT - distance, scale);
            Rgb colour = NAVY;
            double alpha = 255;
            if (square > 0) {
                // The strokes, kept clear of the square's rim.
                double across_falling = std::abs((x - CENTRE) - (y - CENTRE)) / std::sqrt(2.0);
                double across_rising = std::abs((x - CENTRE) + (y - CENTRE)) / std::sqrt(2.0);
                double stroke = coverage(STROKE_HALF_WIDTH - std::min(across_falling, across_rising), scale)
                    * coverage(STROKE_HALF_EXTENT - std::max(std::abs(x - CENTRE), std::abs(y - CENTRE)), scale);
                // 0 at the square's outer limit, 1 from one unit inside its edge on.
                double depth = clamp01((SQUARE_LIMIT - distance) / RIM_WIDTH);
                Rgb inside = mix(NAVY, mix(PAPER, MARK, stroke), RIM_MIX_OUTER + (1 - RIM_MIX_OUTER) * depth);
                double inside_alpha
                    = depth < 1 ? RIM_ALPHA_OUTER + (RIM_ALPHA_INNER - RIM_ALPHA_OUTER) * depth : 255; // The soft rim.
                colour = mix(NAVY, inside, square);
                alpha = 255 + (inside_alpha - 255) * square;
            }
            rgba.push_back(uint8_t(std::lround(colour.r)));
            rgba.push_back(uint8_t(std::lround(colour.g)));
            rgba.push_back(uint8_t(std::lround(colour.b)));
            rgba.push_back(uint8_t(std::lround(alpha)));
        }
    }
    return rgba;
}

std::string hex(Rgb colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned(std::lround(colour.r)), unsigned(std::lround(colour.g)),
        unsigned(std::lround(colour.b)));
    return text;
}

// The same description as a vector picture: the field, the square with its rim as a gradient band, and the two
// strokes clipped to their box.
std::string draw_icon_svg()
{
    double const outer = HALF_WIDTH + SQUARE_LIMIT;
    double const inner = HALF_WIDTH - (RIM_WIDTH - SQUARE_LIMIT);
    auto const number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    auto const square = [&](double half, double radius, const std::string& fill, double opacity) {
        return "  <rect x=\"" + number(CENTRE - half) + "\" y=\"" + number(CENTRE - half) + "\" width=\""
            + number(2 * half) + "\" height=\"" + number(2 * half) + "\" rx=\"" + number(radius) + "\" fill=\"" + fill
            + "\" fill-opacity=\"" + number(opacity / 255) + "\"/>\n";
    };
    double const a = CENTRE - STROKE_HALF_EXTENT, b = CENTRE + STROKE_HALF_EXTENT;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(GRID) + "\" height=\""
        + number(GRID) + "\" viewBox=\"0 0 " + number(GRID) + " " + number(GRID) + "\">\n";
    svg += "  <defs><clipPath id=\"box\"><rect x=\"" + number(a) + "\" y=\"" + number(a) + "\" width=\""
        + number(b - a) + "\" height=\"" + number(b - a) + "\"/></clipPath></defs>\n";
    svg += "  <rect width=\"" + number(GRID) + "\" height=\"" + number(GRID) + "\" fill=\"" + hex(NAVY) + "\"/>\n";
    // The rim from its outer limit inwards, in three bands sampled from the raster's ramp; then the square itself.
    for (int band = 0; band < 3; ++band) {
        double const depth = band / 3.0;
        double const half = outer - RIM_WIDTH * depth;
        svg += square(half, CORNER_RADIUS + (half - HALF_WIDTH),
            hex(mix(NAVY, PAPER, RIM_MIX_OUTER + (1 - RIM_MIX_OUTER) * (depth + 1 / 6.0))),
            RIM_ALPHA_OUTER + (RIM_ALPHA_INNER - RIM_ALPHA_OUTER) * (depth + 1 / 6.0));
    }
    svg += square(inner, CORNER_RADIUS + (inner - HALF_WIDTH), hex(PAPER), 255);
    svg += "  <g clip-path=\"url(#box)\" stroke=\"" + hex(MARK) + "\" stroke-width=\"" + number(2 * STROKE_HALF_WIDTH)
        + "\">\n    <line x1=\"" + number(a - 2) + "\" y1=\"" + number(a - 2) + "\" x2=\"" + number(b + 2) + "\" y2=\""
        + number(b + 2) + "\"/>\n    <line x1=\"" + number(a - 2) + "\" y1=\"" + number(b + 2) + "\" x2=\""
        + number(b + 2) + "\" y2=\"" + number(a - 2) + "\"/>\n  </g>\n";
    svg += "</svg>\n";
    return svg;
}

bool make_directories(const std::string& path)
{
    if (g_mkdir_with_parents(path.c_str(), 0755) == 0)
        return true;
    std::perror(path.c_str());
    return false;
}

// hicolor/<size>x<size>/apps/<name>.png for each theme size, and hicolor/scalable/apps/<name>.svg.
int write_theme_icons(const std::string& name, const std::string& directory)
{
    for (int size : THEME_ICON_SIZES) {
        auto const folder = directory + "/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        if (!make_directories(folder))
            return 1;
        auto pixels = draw_icon(size);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
        GError* error = nullptr;
        auto const path = folder + "/" + name + ".png";
        bool const saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
            g_error_free(error);
            return 1;
        }
    }
    auto const folder = directory + "/hicolor/scalable/apps";
    if (!make_directories(folder))
        return 1;
    auto const path = folder + "/" + name + ".svg";
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::perror(path.c_str());
        return 1;
    }
    auto const svg = draw_icon_svg();
    std::fwrite(svg.data(), 1, svg.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

void write_array(FILE* out, const char* name, const std::vector<uint8_t>& bytes)
{
    std::fprintf(out, "extern const unsigned char %s[%zu] = {", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%s%u,", i % 24 ? "" : "\n    ", bytes[i]);
    std::fprintf(out, "\n};\nextern const unsigned long %s_size = %zu;\n\n", name, bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--icons")
        return write_theme_icons(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <redirect target URL> <output.cpp> | --icons <name> <directory>\n", argv[0]);
        return 2;
    }
    const std::string page
        = std::string("<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=") + argv[1] + "\">\n";
    std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(page.size()));
    size_t compressed_size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, page.size(),
            reinterpret_cast<const uint8_t*>(page.data()), &compressed_size, compressed.data())) {
        std::fprintf(stderr, "brotli compression failed\n");
        return 1;
    }
    compressed.resize(compressed_size);

    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "// Generated at build time; do not edit.\n\n");
    write_array(out, "brevon_window_icon_rgba", draw_icon(WINDOW_ICON_SIZE));
    write_array(out, "brevon_index_html_br", compressed);
    return std::fclose(out) == 0 ? 0 : 1;
}
