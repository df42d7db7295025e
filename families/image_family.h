#pragma once

#include "app/command_family.h"
#include "app/glib_ptr.h"
#include "app/result.h"
#include "families/resource_table.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace Brevon {

// An image held for a page: 8-bit red, green, blue and alpha per pixel, rows top to bottom, no padding.
class Image : public Resource {
public:
    Image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
        : m_rgba(std::move(rgba))
        , m_width(width)
        , m_height(height)
    {
    }
    const std::vector<uint8_t>& rgba() const { return m_rgba; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    std::vector<uint8_t> m_rgba;
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
};

// Decoded images larger than this are refused, before their pixels are allocated.
constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t(8192) * 8192;

// An image from raw pixels. Fails when the length is not a multiple of 4 (the text pages see for that) or does not
// match the size. Pure.
[[nodiscard]] Result<std::shared_ptr<Image>> image_from_rgba(
    std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
// Decodes an encoded image (PNG, JPEG, ICO... whatever gdk-pixbuf reads). Any thread.
[[nodiscard]] Result<std::shared_ptr<Image>> decode_image(std::span<const uint8_t> bytes);
[[nodiscard]] Result<std::shared_ptr<Image>> load_image_file(const std::string& path);
// The image as a pixbuf that owns a copy of the pixels.
[[nodiscard]] GObjectPtr<GdkPixbuf> image_pixbuf(const Image&);

// The "image" family: new, from_bytes, from_path, rgba and size, on the calling web view's resource table. Answers
// at once, on the main thread.
[[nodiscard]] CommandFamily make_image_family(std::shared_ptr<ResourceTables>);

} // namespace Brevon
