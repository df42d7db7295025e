// Writes the C++ source of the program's embedded data: the 32 x 32 RGBA window icon and the Brotli-compressed
// local content. Usage: make_embedded_data <redirect target URL> <output.cpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace {

constexpr int SIZE = 32;

struct Rgb {
    double r, g, b;
};

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Signed distance from a point to a rounded square centred in the icon.
double rounded_square_distance(double x, double y, double half, double radius)
{
    double qx = std::abs(x - SIZE / 2.0) - (half - radius);
    double qy = std::abs(y - SIZE / 2.0) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

Rgb mix(Rgb from, Rgb to, double amount)
{
    return { from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount, from.b + (to.b - from.b) * amount };
}

// A dark navy field, a near-white rounded square with a soft rim, and a light-blue mark of crossing diagonals.
std::vector<uint8_t> draw_icon()
{
    const Rgb navy { 10, 13, 24 };
    const Rgb paper { 246, 248, 252 };
    const Rgb mark { 107, 196, 253 };
    constexpr double HALF_WIDTH = 10.0; // The light square is 20 pixels wide.
    constexpr double CORNER_RADIUS = 4.0;
    constexpr double RIM_WIDTH = 1.5; // From just outside the square's edge to one pixel inside it.
    std::vector<uint8_t> rgba;
    rgba.reserve(SIZE * SIZE * 4);
    for (int row = 0; row < SIZE; ++row) {
        for (int column = 0; column < SIZE; ++column) {
            double x = column + 0.5, y = row + 0.5;
            double distance = rounded_square_distance(x, y, HALF_WIDTH, CORNER_RADIUS);
            Rgb colour = navy;
            double alpha = 255;
            if (distance < 0.5) {
                // The strokes, kept clear of the square's rim.
                double across_falling = std::abs((x - 16) - (y - 16)) / std::sqrt(2.0);
                double across_rising = std::abs((x - 16) + (y - 16)) / std::sqrt(2.0);
                double stroke = clamp01(1.9 - std::min(across_falling, across_rising))
                    * clamp01(7.5 - std::max(std::abs(x - 16), std::abs(y - 16)));
                // 0 at the square's outer limit, 1 from one pixel inside its edge on.
                double depth = clamp01((0.5 - distance) / RIM_WIDTH);
                colour = mix(navy, mix(paper, mark, stroke), 0.4 + 0.6 * depth);
                if (depth < 1)
                    alpha = 229 + 24 * depth; // The soft rim: 229 to 253.
            }
            rgba.push_back(uint8_t(std::lround(colour.r)));
            rgba.push_back(uint8_t(std::lround(colour.g)));
            rgba.push_back(uint8_t(std::lround(colour.b)));
            rgba.push_back(uint8_t(std::lround(alpha)));
        }
    }
    return rgba;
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <redirect target URL> <output.cpp>\n", argv[0]);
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
    write_array(out, "brevon_window_icon_rgba", draw_icon());
    write_array(out, "brevon_index_html_br", compressed);
    return std::fclose(out) == 0 ? 0 : 1;
}
