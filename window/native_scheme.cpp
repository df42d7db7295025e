#include "window/native_scheme.h"

#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "app/task_pool.h"

#include <array>
#include <cstdint>
#include <exception>

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace Brevon {

namespace {

constexpr std::string_view START_PAGE = "index.html";
constexpr std::string_view ACCESS_CONTROL_ALLOW_ORIGIN = "Access-Control-Allow-Origin";
constexpr std::string_view CONTENT_TYPE = "Content-Type";
constexpr std::string_view TEXT_PLAIN = "text/plain";

bool is_html_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view skip_leading_white_space(std::string_view bytes)
{
    size_t start = 0;
    while (start < bytes.size() && is_html_white_space(bytes[start]))
        ++start;
    return bytes.substr(start);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_toupper(text[i]) != g_ascii_toupper(prefix[i]))
            return false;
    }
    return true;
}

// The start of an HTML document: one of these, in any ASCII case, then a space or ">".
bool looks_like_html(std::string_view bytes)
{
    static constexpr std::array<std::string_view, 17> TAGS { "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
        "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--" };
    auto text = skip_leading_white_space(bytes);
    for (auto tag : TAGS) {
        if (starts_with_ignoring_ascii_case(text, tag) && text.size() > tag.size()
            && (text[tag.size()] == ' ' || text[tag.size()] == '>'))
            return true;
    }
    return false;
}

bool looks_like_xml(std::string_view bytes)
{
    return skip_leading_white_space(bytes).starts_with("<?xml");
}

// Binary file signatures from the system's MIME database. Its text results are left to the extension table: the
// database calls any readable text "text/plain" and guesses scripts and markup from a few words.
std::optional<std::string> sniff_binary_type(std::string_view bytes)
{
    gboolean is_uncertain = FALSE;
    // No file name: a name would override what the bytes say.
    GUniquePtr<char> content_type { g_content_type_guess(
        nullptr, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &is_uncertain) };
    if (!content_type || is_uncertain || g_content_type_is_a(content_type.get(), "text/plain"))
        return std::nullopt;
    GUniquePtr<char> mime_type { g_content_type_get_mime_type(content_type.get()) };
    if (!mime_type)
        return std::nullopt;
    std::string_view type = mime_type.get();
    if (type == "application/octet-stream" || type == "application/x-zerosize" || type == TEXT_PLAIN)
        return std::nullopt;
    return std::string(type);
}

std::string type_by_extension(std::string_view path)
{
    auto dot = path.rfind('.');
    auto extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TABLE { {
        { "css", "text/css" },
        { "less", "text/css" },
        { "sass", "text/css" },
        { "styl", "text/css" },
        { "csv", "text/csv" },
        { "html", "text/html" },
        { "ico", "image/vnd.microsoft.icon" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "json", "application/json" },
        { "jsonld", "application/ld+json" },
        { "mp4", "video/mp4" },
        { "bin", "application/octet-stream" },
        { "rtf", "application/rtf" },
        { "svg", "image/svg+xml" },
        { "txt", "text/plain" },
    } };
    for (const auto& [name, type] : TABLE) {
        if (name == extension)
            return std::string(type);
    }
    return "text/html";
}

int special_scheme_default_port(std::string_view scheme)
{
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 80;
}

// A header value the engine can send: no control characters other than tab.
bool is_valid_header_value(std::string_view value)
{
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

Result<NativeResponse> build_response(const AppConfig& config, std::string_view uri, std::string_view origin)
{
    auto path = native_path_from_uri(uri);
    auto file = find_local_file(config.resources, path);
    if (!file)
        return make_error("Local file not found: " + path);

    NativeResponse response;
    if (const auto& extra = config.app.security.headers) {
        for (const auto& [name, value] : *extra)
            response.headers.emplace_back(name, value);
    }
    response.headers.emplace_back(ACCESS_CONTROL_ALLOW_ORIGIN, origin);
    response.headers.emplace_back(CONTENT_TYPE, content_type_for(path, *file));
    for (const auto& [name, value] : response.headers) {
        if (!is_valid_header_value(value))
            return make_error("Invalid value for header " + name);
    }
    response.body = std::move(*file);
    return response;
}

NativeResponse error_response(std::string_view origin, std::string text)
{
    return NativeResponse {
        .status = 500,
        .headers = { { std::string(CONTENT_TYPE), std::string(TEXT_PLAIN) },
            { std::string(ACCESS_CONTROL_ALLOW_ORIGIN), std::string(origin) } },
        .body = std::move(text),
    };
}

// The request as the engine hands it over. Nothing in it but the URI decides the answer, yet all of it is taken so
// that a malformed request is refused the same way whatever part is wrong.
struct NativeRequest {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

Result<std::string> read_whole_stream(GInputStream* stream)
{
    std::string body;
    if (!stream)
        return body;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        GUniqueOutPtr<GError> error;
        auto count = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error.out_ptr());
        if (count < 0)
            return make_error(error->message);
        if (count == 0)
            return body;
        body.append(buffer.data(), count);
    }
}

Result<NativeRequest> collect_request(WebKitURISchemeRequest* request, const char* uri)
{
    BREVON_ASSERT_MAIN_THREAD();
    if (!g_uri_is_valid(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr))
        return make_error("unparsable URI");
    NativeRequest collected;
    const auto* method = webkit_uri_scheme_request_get_http_method(request);
    collected.method = method ? method : "GET";
    collected.uri = uri;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iterator;
        soup_message_headers_iter_init(&iterator, headers);
        const char* name;
        const char* value;
        while (soup_message_headers_iter_next(&iterator, &name, &value)) {
            if (!is_valid_header_value(value))
                return make_error("invalid header value");
            collected.headers.emplace_back(name, value);
        }
    }
    auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    collected.body = TRY(read_whole_stream(body.get()));
    return collected;
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, std::string_view message)
{
    GUniquePtr<GError> error { g_error_new_literal(domain, 0, std::string(message).c_str()) };
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_with_response(WebKitURISchemeRequest* request, NativeResponse answer)
{
    BREVON_ASSERT_MAIN_THREAD();
    // The stream reads the body where it lies; the bytes object frees it with the stream.
    auto* body = new std::string(std::move(answer.body));
    GUniquePtr<GBytes> bytes { g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body) };
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);

    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The engine takes the type from here, and the page sees a content-type header only through the map below.
        if (g_ascii_strcasecmp(name.c_str(), CONTENT_TYPE.data()) == 0)
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

std::string native_path_from_uri(std::string_view uri)
{
    // 1. Query and fragment play no part.
    uri = uri.substr(0, uri.find_first_of("?#"));
    // 2. Any other host gets the start page.
    std::string_view path;
    if (uri.starts_with(NATIVE_ORIGIN))
        path = uri.substr(NATIVE_ORIGIN.size());
    // 3. A folder's trailing "/" goes, once.
    if (path.ends_with('/'))
        path.remove_suffix(1);
    // 4. The engine hands the path over still percent-encoded.
    auto decoded = percent_decode_utf8_lossy(path);
    // 5. Paths are relative to the content root.
    if (decoded.empty())
        return std::string(START_PAGE);
    if (decoded.starts_with('/'))
        decoded.erase(0, 1);
    return decoded;
}

std::optional<std::string> find_local_file(const EmbeddedResources& resources, std::string_view path)
{
    // Each candidate is a key of the content, so it begins with "/"; an empty path asks for the folder's index as
    // "/index.html", not "//index.html".
    const std::string name(path);
    for (auto candidate : { name, name + ".html", name + "/index.html", std::string(START_PAGE) }) {
        if (!candidate.starts_with('/'))
            candidate.insert(0, 1, '/');
        if (auto file = resources.read_file(candidate))
            return file;
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view path, std::string_view bytes)
{
    // The HTML sniff would call an SVG document text/html; its extension is trusted instead.
    if (path.ends_with(".svg"))
        return type_by_extension(path);
    if (looks_like_html(bytes))
        return "text/html";
    if (looks_like_xml(bytes))
        return "text/xml";
    if (auto type = sniff_binary_type(bytes))
        return std::move(*type);
    return type_by_extension(path);
}

std::string window_origin(const WebViewUrl& url)
{
    if (url.kind == WebViewUrl::Kind::LocalPath)
        return std::string(NATIVE_ORIGIN);
    GUniquePtr<GUri> uri { g_uri_parse(url.text.c_str(), G_URI_FLAGS_ENCODED, nullptr) };
    // A URL without a usable origin (data: included) can only be given the opaque one.
    if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "data") == 0)
        return "null";
    GUniquePtr<char> scheme { g_ascii_strdown(g_uri_get_scheme(uri.get()), -1) };
    std::string_view scheme_name = scheme.get();
    const bool is_special = scheme_name == "http" || scheme_name == "https" || scheme_name == "ws"
        || scheme_name == "wss" || scheme_name == "ftp";
    std::string host = g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    // Web hosts are case-insensitive and the engine names them in lower case; other schemes keep theirs.
    if (is_special) {
        GUniquePtr<char> lower { g_ascii_strdown(host.c_str(), -1) };
        host = lower.get();
    }
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    std::string origin = std::string(scheme_name) + "://" + host;
    const int port = g_uri_get_port(uri.get());
    const int default_port = is_special ? special_scheme_default_port(scheme_name) : -1;
    // A URL that names its scheme's default port has no port of its own, as the engine serialises it.
    if (port >= 0 && port != default_port)
        origin += ":" + std::to_string(port);
    return origin;
}

NativeResponse answer_native_request(const AppConfig& config, std::string_view uri, std::string_view origin)
{
    auto response = build_response(config, uri, origin);
    if (response)
        return std::move(*response);
    return error_response(origin, std::move(response.error().message));
}

CustomScheme make_native_scheme(std::shared_ptr<const AppConfig> config, std::string origin)
{
    auto handler = [config = std::move(config), origin = std::move(origin)](WebKitURISchemeRequest* request) {
        BREVON_ASSERT_MAIN_THREAD();
        const auto* uri = webkit_uri_scheme_request_get_uri(request);
        if (!uri)
            return finish_with_error(request, G_FILE_ERROR, NATIVE_NO_URI_MESSAGE);
        auto collected = collect_request(request, uri);
        if (!collected)
            return finish_with_error(request, G_URI_ERROR, NATIVE_BAD_REQUEST_MESSAGE);

        // The request object stays with its reference, untouched, until the answer is back on the main thread.
        auto pending = GObjectPtr<WebKitURISchemeRequest>::retain(request);
        run_in_background([config, origin, uri = std::move(collected->uri), pending = std::move(pending)]() mutable {
            NativeResponse answer;
            try {
                answer = answer_native_request(*config, uri, origin);
            } catch (const std::exception& exception) {
                // Out of memory, in practice; the request must still be finished on the main thread.
                answer = error_response(origin, exception.what());
            }
            post_to_main_loop([pending = std::move(pending), answer = std::move(answer)]() mutable {
                finish_with_response(pending.get(), std::move(answer));
            });
        });
    };
    return CustomScheme { .name = std::string(NATIVE_SCHEME), .handler = std::move(handler) };
}

} // namespace Brevon
