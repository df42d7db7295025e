#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

struct Icon {
    std::span<const uint8_t> rgba; // 4 bytes a pixel, rows top to bottom.
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// The icon, the local content and its content hashes, all compiled into the program. Immutable; any thread.
class EmbeddedResources {
public:
    [[nodiscard]] Icon default_window_icon() const;

    // The decompressed bytes of a local content file ("/index.html"), decompressed anew on each call; nothing for a
    // path that is not in the table or whose stored bytes do not decompress.
    [[nodiscard]] std::optional<std::string> read_file(std::string_view path) const;

    // The shared hashes followed by the page's own; both tables are empty.
    [[nodiscard]] std::vector<std::string> content_hashes(std::string_view path) const;
};

} // namespace Brevon
