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

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Signed distance from a point to a rounded square centred in the icon.
double rounded_square_distance(double x, double y, double half, double radius)
{
    double qx = std::abs(x - SIZE / 2.0) - (half - radius);
    double qy = std::abs(y - SIZE / 2.0) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// A dark navy field, a near-white rounded square with a soft rim, and a light-blue mark of crossing diagonals.
std::vector<uint8_t> draw_icon()
{
    Rgb const navy { 10, 13, 24 };
    Rgb const paper { 246, 248, 252 };
    Rgb const mark { 107, 196, 253 };
    std::vector<uint8_t> rgba;
    rgba.reserve(SIZE * SIZE * 4);
    for (int row = 0; row < SIZE; ++row) {
        for (int column = 0; column < SIZE; ++column) {
            double x = column + 0.5, y = row + 0.5;
            double d = rounded_square_distance(x, y, 10.0, 4.0);
            double cover = clamp01(0.5 - d); // Coverage of the light square.
            Rgb colour = navy;
            double alpha = 255;
            if (cover > 0) {
                // The diagonal strokes, inside the square's inner part.
                double along1 = std::abs((x - 16) - (y - 16)) / std::sqrt(2.0);
                double along2 = std::abs((x - 16) + (y - 16)) / std::sqrt(2.0);
                double stroke = clamp01(1.9 - std::min(along1, along2)) * clamp01(7.5 - std::max(std::abs(x - 16), std::abs(y - 16)));
                Rgb top { paper.r + (mark.r - paper.r) * stroke, paper.g + (mark.g - paper.g) * stroke,
                    paper.b + (mark.b - paper.b) * stroke };
                colour = { navy.r + (top.r - navy.r) * cover, navy.g + (top.g - navy.g) * cover,
                    navy.b + (top.b - navy.b) * cover };
                if (cover < 1)
                    alpha = 229 + 24 * cover; // The soft rim.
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
    std::string const page = std::string("<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=") + argv[1] + "\">\n";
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
