/*
 * Serves the icon and the local content from arrays linked into the program. read_file() looks the
 * path up in CONTENT and passes the stored Brotli bytes to brotli_decompress(), which builds a new
 * string for each call. The icon is returned as a view of its array, without decoding.
 */
#include "app/embedded_resources.h"

#include <array>

#include <brotli/decode.h>

// Made at build time (app/resources).
extern const unsigned char brevon_window_icon_rgba[];
extern const unsigned long brevon_window_icon_rgba_size;
extern const unsigned char brevon_index_html_br[];
extern const unsigned long brevon_index_html_br_size;

namespace Brevon {

namespace {

constexpr uint32_t ICON_SIZE = 32;

struct StoredFile {
    std::string_view path;
    const unsigned char* data;
    // A pointer, because the size is defined elsewhere: the constexpr table can hold its address
    // but not its value.
    const unsigned long* size;
};

constexpr std::array<StoredFile, 1> CONTENT { { { "/index.html", brevon_index_html_br, &brevon_index_html_br_size } } };

std::optional<std::string> brotli_decompress(std::span<const uint8_t> input)
{
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string output;
    size_t available_in = input.size();
    const uint8_t* next_in = input.data();
    BrotliDecoderResult result;
    // Each turn offers the whole 4096-byte buffer again. The decoder advances next_in and
    // next_out, so next_out - buffer is what this turn produced, possibly nothing.
    do {
        uint8_t buffer[4096];
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(buffer), next_out - buffer);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Destroyed before the result is checked, so both outcomes release the decoder.
    BrotliDecoderDestroyInstance(state);
    // Truncated input ends in NEEDS_MORE_INPUT rather than an error: only SUCCESS is a whole file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return output;
}

} // namespace

Icon EmbeddedResources::default_window_icon() const
{
    return { { brevon_window_icon_rgba, brevon_window_icon_rgba_size }, ICON_SIZE, ICON_SIZE };
}

std::optional<std::string> EmbeddedResources::read_file(std::string_view path) const
{
    for (const auto& file : CONTENT) {
        if (file.path == path)
            return brotli_decompress({ file.data, *file.size });
    }
    return std::nullopt;
}

std::vector<std::string> EmbeddedResources::content_hashes(std::string_view) const
{
    return {};
}

} // namespace Brevon
