#pragma once

#include "app/window_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

namespace Brevon {

// The engine's error for a failed top-level load, as the failed-load page needs it.
struct LoadError {
    GQuark domain { 0 };
    int code { 0 };
    std::string message;
};

// Whether a failed load failed for a network reason (name resolution, connection, time-out, TLS, a broken answer),
// which earns the failed-load page; false for a load that was cancelled, replaced by another navigation or stopped
// by a policy decision. Pure.
[[nodiscard]] bool is_network_failure(const LoadError&);

// One plain sentence on what failed, naming the host. Pure.
[[nodiscard]] std::string load_failure_sentence(const LoadError&, std::string_view host);

// An sRGB colour of the failed-load page.
struct PageColor {
    uint8_t red, green, blue;
};

// The failed-load page's colours in one theme.
struct LoadFailurePalette {
    PageColor page, text, quiet, button, button_text;
};

[[nodiscard]] LoadFailurePalette load_failure_palette(Theme);

// The WCAG contrast ratio of two colours (1 to 21). Pure.
[[nodiscard]] double contrast_ratio(PageColor, PageColor);

// Text with "&", "<", ">", '"' and "'" written as character references, for HTML text and attribute values. Pure.
[[nodiscard]] std::string html_escape(std::string_view);

// The failed-load page: the product name, the sentence, the address and the engine's own message (all escaped),
// and a Retry button that loads the address again; drawn in the theme given. Main thread or any: reads only the
// program's bundled resources.
[[nodiscard]] std::string load_failure_page(
    Theme, std::string_view product_name, std::string_view sentence, std::string_view address, std::string_view detail);

// Whether two addresses have the same origin (scheme, host and port, with the scheme's default port); false when
// either does not parse or has no host. Pure.
[[nodiscard]] bool is_same_origin(std::string_view, std::string_view);

// The host of an address, or empty. Pure.
[[nodiscard]] std::string uri_host(std::string_view);

} // namespace Brevon
