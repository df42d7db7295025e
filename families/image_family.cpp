/*
 * Serves image commands for a page. Pixels arrive as raw RGBA, as encoded bytes or as a file path,
 * become an `Image` with four bytes per pixel and no row padding, and go into the calling web
 * view's resource table under an id. Later `rgba` and `size` calls find the image again by that
 * id. Both decoding paths check the claimed size before the pixels are decoded and end in the same
 * conversion step. The way back to gdk-pixbuf copies the pixels.
 */
#include "families/image_family.h"

#include "bridge/command_args.h"

#include <cstring>
#include <limits>

namespace Brevon {

namespace {

constexpr std::string_view TOO_LARGE_MESSAGE = "the image is too large (more than 8192 × 8192 pixels)";

// The limit is on the total, not on each side: 16384 × 4096 is exactly 67108864 pixels and passes.
// Negative sizes are refused first, since the casts would turn them into huge unsigned values.
bool fits_limit(int width, int height)
{
    return width >= 0 && height >= 0
        && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= MAX_IMAGE_PIXELS;
}

Result<std::shared_ptr<Image>> image_from_pixbuf(GdkPixbuf* decoded)
{
    // Every decoded form (grey, no alpha, palette) becomes 8-bit RGBA.
    GObjectPtr<GdkPixbuf> pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4)
        return make_error("the image could not be converted to RGBA pixels");
    auto const width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
    auto const height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
    auto const stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    // Rows are copied one by one because a pixbuf's stride may exceed `width * 4`. The `Image` has
    // no such gap, so row 1 of a picture 3 pixels wide starts at byte 12.
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(rgba.data() + static_cast<size_t>(row) * width * 4, pixels + row * stride, size_t(width) * 4);
    return std::make_shared<Image>(std::move(rgba), width, height);
}

// Stops at the first element that does not decode as a `uint8_t`, so a single 256 fails the whole
// list.
Result<std::vector<uint8_t>> decode_byte_list(const Json& value)
{
    if (!value.is_array())
        return make_error(invalid_type_message(value, "a sequence"));
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    for (auto const& element : value)
        bytes.push_back(TRY(decode_json_value<uint8_t>(element)));
    return bytes;
}

Json size_json(const Image& image)
{
    return Json { { "width", image.width() }, { "height", image.height() } };
}

Result<Json> run_image_command(ResourceTables& tables, std::string_view command, const BridgeRequest& request)
{
    auto const& label = request.webview_label;
    // Hands the image to the table of the calling web view and answers the new id as a JSON
    // number.
    auto store = [&](std::shared_ptr<Image> image) -> Result<Json> { return Json(TRY(tables.add(label, image))); };
    if (command == "new") {
        auto rgba = TRY(required_arg<std::vector<uint8_t>>(request, command, "rgba", decode_byte_list));
        auto width = TRY(required_arg<uint32_t>(request, command, "width"));
        auto height = TRY(required_arg<uint32_t>(request, command, "height"));
        return store(TRY(image_from_rgba(std::move(rgba), width, height)));
    }
    if (command == "from_bytes") {
        // A typed array sent as the whole body arrives as raw bytes; a plain list arrives under `bytes`.
        if (request.payload.is_bytes) {
            auto const& bytes = request.payload.bytes;
            return store(TRY(decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))));
        }
        auto bytes = TRY(required_arg<std::vector<uint8_t>>(request, command, "bytes", decode_byte_list));
        return store(TRY(decode_image(bytes)));
    }
    if (command == "from_path") {
        auto path = TRY(required_arg<std::string>(request, command, "path"));
        return store(TRY(load_image_file(path)));
    }
    if (command == "rgba" || command == "size") {
        auto rid = TRY(required_arg<uint32_t>(request, command, "rid"));
        auto image = TRY(tables.get_as<Image>(label, rid));
        if (command == "size")
            return size_json(*image);
        return Json(image->rgba());
    }
    return make_error("Command " + std::string(command) + " not found");
}

} // namespace

Result<std::shared_ptr<Image>> image_from_rgba(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
{
    // Checked before the pixel count, because the division below drops a remainder: 5 bytes would
    // otherwise count as 1 pixel and match a 1 × 1 image.
    if (rgba.size() % 4 != 0)
        return make_error("The length of the `rgba` argument (" + std::to_string(rgba.size())
            + ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA pixels.");
    // The product is taken in 64 bits, so two large 32-bit sides cannot wrap round to a small
    // matching number.
    if (rgba.size() / 4 != static_cast<uint64_t>(width) * height)
        return make_error("The `rgba` argument holds " + std::to_string(rgba.size() / 4) + " pixels, but a "
            + std::to_string(width) + " × " + std::to_string(height) + " image needs "
            + std::to_string(static_cast<uint64_t>(width) * height) + ".");
    return std::make_shared<Image>(std::move(rgba), width, height);
}

Result<std::shared_ptr<Image>> decode_image(std::span<const uint8_t> bytes)
{
    GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    // A few bytes can claim a huge picture. Such a one is asked for at 0 × 0, which makes the decoder stop before it
    // allocates any pixels (a smaller size would not: decoders that cannot scale allocate the full picture first),
    // and is refused.
    bool too_large = false;
    g_signal_connect(loader.get(), "size-prepared",
        G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer flag) {
            if (!fits_limit(width, height)) {
                *static_cast<bool*>(flag) = true;
                gdk_pixbuf_loader_set_size(self, 0, 0);
            }
        }),
        &too_large);
    GUniqueOutPtr<GError> error;
    // A failed write has already closed the loader, so close is called only after a successful
    // one.
    bool const decoded = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error.out_ptr())
        && gdk_pixbuf_loader_close(loader.get(), &error.out_ptr());
    // Looked at before `decoded`, since the stop forced by 0 × 0 can also surface as a decoder
    // error that would hide the real reason.
    if (too_large)
        return make_error(std::string(TOO_LARGE_MESSAGE));
    if (!decoded)
        return make_error(std::string("failed to decode the image: ") + (error ? error->message : "unknown format"));
    // Borrowed from the loader, which must stay alive until the pixels are copied.
    auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return make_error("failed to decode the image: no image data");
    return image_from_pixbuf(pixbuf);
}

Result<std::shared_ptr<Image>> load_image_file(const std::string& path)
{
    int width = 0;
    int height = 0;
    // Reads the size from the file's header. When that fails the code goes on, so that the load
    // below supplies the error text for a missing or unreadable file.
    if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) && !fits_limit(width, height))
        return make_error(std::string(TOO_LARGE_MESSAGE));
    GUniqueOutPtr<GError> error;
    GObjectPtr<GdkPixbuf> pixbuf
        = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), &error.out_ptr()));
    if (!pixbuf)
        return make_error(std::string("failed to load the image: ") + (error ? error->message : "unknown error"));
    return image_from_pixbuf(pixbuf.get());
}

// Gives null for an image without pixels and for sides that gdk-pixbuf's `int` parameters cannot
// hold. The width is held to a quarter of the `int` range, 536870911, because the stride passed on
// is `width * 4`.
GObjectPtr<GdkPixbuf> image_pixbuf(const Image& image)
{
    if (image.width() == 0 || image.height() == 0 || image.width() > std::numeric_limits<int>::max() / 4
        || image.height() > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return nullptr;
    // `g_bytes_new` copies the pixels and the pixbuf takes its own reference to the copy, so the
    // local reference can be dropped and the `Image` may go first.
    GBytes* bytes = g_bytes_new(image.rgba().data(), image.rgba().size());
    auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
        static_cast<int>(image.height()), static_cast<int>(image.width() * 4));
    g_bytes_unref(bytes);
    return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

CommandFamily make_image_family(std::shared_ptr<ResourceTables> tables)
{
    return CommandFamily {
        .name = "image",
        .page_script = {},
        .handler =
            [tables](std::string_view command, BridgeRequest request, Responder responder) {
                auto result = run_image_command(*tables, command, request);
                if (!result)
                    return std::move(responder).error(result.error().message);
                std::move(responder).ok(to_json_text(*result));
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
