/*
 * Turns an engine load error into a page the user can read. One function sorts network failures
 * from cancelled and policy-stopped loads, another words the failure, and a third fills the
 * bundled HTML template with that sentence, the escaped address and detail, and the colours of
 * both themes. The functions share no state, so what ties them together is the caller passing one
 * result on to the next. The two address helpers both go through GLib's URI parser and answer
 * false or empty text where it fails.
 */
#include "window/load_failure.h"

#include "app/glib_ptr.h"
#include "app/page_script_text.h"

#include <cmath>
#include <cstdio>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

extern "C" GResource* brevon_pages_get_resource(void);

namespace Brevon {

namespace {

    constexpr char const* PAGE_PATH = "/ai/brevon/pages/load_failure.html";

    std::string css_color(PageColor color)
    {
        // Seven characters and the terminating null fill the buffer exactly: { 10, 13, 24 }
        // becomes "#0a0d18".
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
        return text;
    }

    // Contrast is defined on light, not on stored values, so each component is scaled to 0..1 and
    // made linear before it is weighted. The weights add up to 1: white gives 1 and black 0.
    double relative_luminance(PageColor color)
    {
        auto const linear = [](uint8_t component) {
            double const value = component / 255.0;
            // Near black the sRGB curve is a straight line: 10 / 255 is about 0.0392 and takes the
            // division, 11 / 255 is about 0.0431 and takes the power.
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
    }

    GUniquePtr<GUri> parse_uri(std::string_view text)
    {
        // The temporary string supplies the null terminator a string_view does not promise, and
        // lives until the parse is over. No error is asked for, so a failed parse shows only as a
        // null pointer.
        return GUniquePtr<GUri> { g_uri_parse(
            std::string(text).c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr) };
    }

} // namespace

bool is_network_failure(const LoadError& error)
{
    // The domain is tested before the code, since error codes are unique only within their domain.
    if (error.domain == WEBKIT_NETWORK_ERROR)
        return error.code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (error.domain == G_IO_ERROR)
        return error.code != G_IO_ERROR_CANCELLED;
    // Policy, plug-in, download and any other engine errors are the engine's business.
    return error.domain == G_RESOLVER_ERROR || error.domain == G_TLS_ERROR || error.domain == SOUP_SESSION_ERROR;
}

std::string load_failure_sentence(const LoadError& error, std::string_view host)
{
    std::string const name = host.empty() ? std::string("The server") : std::string(host);
    if (error.domain == G_RESOLVER_ERROR)
        return "The address " + name + " could not be found. Check that this computer is online.";
    // A transport error has no code of its own for TLS, so the word in its message decides. The
    // search is case-sensitive; a transport error without the word gets the general sentence at
    // the end.
    if (error.domain == G_TLS_ERROR || (error.domain == WEBKIT_NETWORK_ERROR && error.code == WEBKIT_NETWORK_ERROR_TRANSPORT
                                           && error.message.find("TLS") != std::string::npos))
        return "A secure connection to " + name + " could not be made.";
    if (error.domain == G_IO_ERROR) {
        switch (error.code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
            return name + " refused the connection.";
        case G_IO_ERROR_TIMED_OUT:
            return name + " took too long to answer.";
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return name + " cannot be reached from this network.";
        default:
            break;
        }
    }
    if (error.domain == SOUP_SESSION_ERROR)
        return name + " sent an answer that could not be read.";
    return name + " could not be reached.";
}

// The colours are tied in pairs by the tests: text on page needs a contrast of 7, quiet on page
// and button_text on button 4.5. Check a changed colour against its partner.
LoadFailurePalette load_failure_palette(Theme theme)
{
    if (theme == Theme::Dark) {
        // The window's own navy, with the icon's light colours.
        return { .page = { 10, 13, 24 },
            .text = { 246, 248, 252 },
            .quiet = { 176, 184, 201 },
            .button = { 107, 196, 253 },
            .button_text = { 10, 13, 24 } };
    }
    return { .page = { 246, 248, 252 },
        .text = { 10, 13, 24 },
        .quiet = { 70, 77, 94 },
        .button = { 12, 84, 170 },
        .button_text = { 255, 255, 255 } };
}

double contrast_ratio(PageColor first, PageColor second)
{
    double const a = relative_luminance(first);
    double const b = relative_luminance(second);
    // Putting the larger luminance on top makes the order of the arguments irrelevant. Black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::string html_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // A single pass keeps the "&" of a reference just written from being escaped again: "<"
    // becomes "&lt;" and not "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string load_failure_page(
    Theme theme, std::string_view product_name, std::string_view sentence, std::string_view address, std::string_view detail)
{
    GUniqueOutPtr<GError> error;
    GUniquePtr<GBytes> bytes { g_resource_lookup_data(
        brevon_pages_get_resource(), PAGE_PATH, G_RESOURCE_LOOKUP_FLAGS_NONE, &error.out_ptr()) };
    // A page absent from the resources is a build mistake, not a state to recover from: g_error
    // ends the process, so the code below can rely on bytes.
    if (!bytes)
        g_error("page %s is not bundled: %s", PAGE_PATH, error->message);
    gsize size = 0;
    // The template is read in place, so bytes has to stay alive until fill_template returns.
    auto const* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto const light = load_failure_palette(Theme::Light);
    auto const dark = load_failure_palette(Theme::Dark);
    // The script goes inside a script element: it is ours and holds no "</".
    return fill_template(std::string_view(data, size),
        {
            { "__RAW_THEME__", theme == Theme::Dark ? "dark" : "light" },
            { "__RAW_PRODUCT_NAME__", html_escape(product_name) },
            { "__RAW_SENTENCE__", html_escape(sentence) },
            { "__RAW_ADDRESS__", html_escape(address) },
            { "__RAW_DETAIL__", html_escape(detail) },
            { "__RAW_SCRIPT__", page_script_text("load_failure.js") },
            { "__RAW_LIGHT_PAGE__", css_color(light.page) },
            { "__RAW_LIGHT_TEXT__", css_color(light.text) },
            { "__RAW_LIGHT_QUIET__", css_color(light.quiet) },
            { "__RAW_LIGHT_BUTTON__", css_color(light.button) },
            { "__RAW_LIGHT_BUTTON_TEXT__", css_color(light.button_text) },
            { "__RAW_DARK_PAGE__", css_color(dark.page) },
            { "__RAW_DARK_TEXT__", css_color(dark.text) },
            { "__RAW_DARK_QUIET__", css_color(dark.quiet) },
            { "__RAW_DARK_BUTTON__", css_color(dark.button) },
            { "__RAW_DARK_BUTTON_TEXT__", css_color(dark.button_text) },
        });
}

bool is_same_origin(std::string_view first, std::string_view second)
{
    auto a = parse_uri(first);
    auto b = parse_uri(second);
    // An address without a host has no origin to share, so about:blank does not even match itself.
    if (!a || !b || !g_uri_get_host(a.get()) || !g_uri_get_host(b.get()))
        return false;
    auto const port = [](GUri* uri) {
        int const given = g_uri_get_port(uri);
        if (given >= 0)
            return given;
        return g_uri_get_scheme(uri) == std::string_view("https") ? 443 : g_uri_get_scheme(uri) == std::string_view("http") ? 80 : -1;
    };
    return g_ascii_strcasecmp(g_uri_get_scheme(a.get()), g_uri_get_scheme(b.get())) == 0
        && g_ascii_strcasecmp(g_uri_get_host(a.get()), g_uri_get_host(b.get())) == 0 && port(a.get()) == port(b.get());
}

std::string uri_host(std::string_view text)
{
    auto uri = parse_uri(text);
    auto const* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    // The host text belongs to uri, so it is copied into the result before uri is freed.
    return host ? host : "";
}

} // namespace Brevon
