#pragma once

#include "app/percent_decoding.h"
#include "app/command_family.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Brevon {

// The name of the bridge's custom scheme ("ipc://localhost/<command>").
constexpr std::string_view IPC_SCHEME = "ipc";

// Header names of the custom-scheme wire.
constexpr std::string_view CONTENT_TYPE_HEADER = "Content-Type";
constexpr std::string_view INVOKE_KEY_HEADER = "Native-Invoke-Key";
constexpr std::string_view ORIGIN_HEADER = "Origin";
constexpr std::string_view CALLBACK_HEADER = "Native-Callback";
constexpr std::string_view ERROR_HEADER = "Native-Error";
constexpr std::string_view RESPONSE_HEADER = "Native-Response";
constexpr std::string_view ALLOW_ORIGIN_HEADER = "Access-Control-Allow-Origin";
constexpr std::string_view EXPOSE_HEADERS_HEADER = "Access-Control-Expose-Headers";
constexpr std::string_view ALLOW_HEADERS_HEADER = "Access-Control-Allow-Headers";
constexpr std::string_view ALLOW_ANY = "*";

constexpr std::string_view TEXT_PLAIN_TYPE = "text/plain";
constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view OCTET_STREAM_TYPE = "application/octet-stream";

// Answers of the custom scheme that never reach a command.
constexpr std::string_view METHOD_NOT_ALLOWED_MESSAGE = "only POST and OPTIONS are allowed";
constexpr std::string_view WEBVIEW_GONE_MESSAGE = "failed to acquire webview reference";
constexpr std::string_view UNKNOWN_CONTENT_TYPE_MESSAGE = "unknown content type";
constexpr std::string_view MISSING_INVOKE_KEY_MESSAGE = "missing Native-Invoke-Key header";
constexpr std::string_view INVOKE_KEY_NOT_STRING_MESSAGE = "Native invoke key header value must be a string";
constexpr std::string_view MISSING_ORIGIN_MESSAGE = "missing Origin header";
constexpr std::string_view ORIGIN_NOT_STRING_MESSAGE = "Origin header value must be a string";
constexpr std::string_view ORIGIN_NOT_URL_MESSAGE = "Origin header is not a valid URL";
constexpr std::string_view MISSING_CALLBACK_MESSAGE = "missing Native-Callback header";
constexpr std::string_view CALLBACK_NOT_STRING_MESSAGE = "Native callback header value must be a string";
constexpr std::string_view CALLBACK_NOT_NUMERIC_MESSAGE = "Native callback header value must be a numeric string";
constexpr std::string_view MISSING_ERROR_MESSAGE = "missing Native-Error header";
constexpr std::string_view ERROR_NOT_STRING_MESSAGE = "Native error header value must be a string";
constexpr std::string_view ERROR_NOT_NUMERIC_MESSAGE = "Native error header value must be a numeric string";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One answer of the custom scheme, as it is handed to the engine.
struct ResponseSpec {
    int status { 200 };
    HeaderList headers; // In the order sent.
    std::string body;
};

// A header value the page may use as text: visible ASCII, space and tab only.
[[nodiscard]] bool is_visible_header_value(std::string_view);

// A decimal unsigned 32-bit number with an optional leading "+"; nothing else (no other sign, no white space, not
// empty, no overflow).
[[nodiscard]] std::optional<uint32_t> parse_decimal_u32(std::string_view);


// The command a request URI (or bare path) names: the path without its leading "/", percent-decoded. Host, query
// and fragment play no part.
[[nodiscard]] std::string command_from_uri(std::string_view uri);

// A parsed media type: lower-cased essence ("type/subtype") and its parameters as written.
struct MediaType {
    std::string essence;
    std::string text; // Essence followed by "; name=value" for each parameter.
};
[[nodiscard]] std::optional<MediaType> parse_media_type(std::string_view);

// The answer to a method other than POST (OPTIONS, or a refused method); nothing for POST, which goes on to
// build_bridge_request().
[[nodiscard]] std::optional<ResponseSpec> answer_non_post(std::string_view method);

// A 500 answer carrying a text/plain message.
[[nodiscard]] ResponseSpec failure_response(std::string_view message);

// The two cross-origin headers that every answer of the scheme carries, name and value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> CORS_HEADERS { {
    { ALLOW_ORIGIN_HEADER, ALLOW_ANY },
    { EXPOSE_HEADERS_HEADER, RESPONSE_HEADER },
} };
void add_cors_headers(ResponseSpec&);

// A call whose URI and headers have passed their checks and whose body has not been read yet.
struct UnreadBodyRequest {
    BridgeRequest request; // Everything but the payload.
    std::string media_type_essence;
    std::string media_type_text;
};

// The checks of a POST that need no body, in order: command, content type, key, origin, callback, error, and
// whether the content type is one whose body is read. Pure; any thread.
[[nodiscard]] std::variant<ResponseSpec, UnreadBodyRequest> check_request_headers(
    std::string_view uri, const HeaderList& headers);
// The same checks on header fields already collected with add_header_field(). An Origin equal to
// `known_url_origin`, one that passed as a URL before, is not parsed again.
[[nodiscard]] std::variant<ResponseSpec, UnreadBodyRequest> check_request_headers(
    std::string_view uri, HeaderMap, std::string_view known_url_origin = {});
// Adds one received header field; a repeated field reads as one list, the way HTTP combines them.
void add_header_field(HeaderMap&, std::string_view name, std::string_view value);

// Reads the payload of a call that passed check_request_headers(); the body is moved into it. Pure; any thread.
[[nodiscard]] std::variant<ResponseSpec, BridgeRequest> read_request_payload(UnreadBodyRequest, ByteBuffer body);

// Builds the call from a POST to the scheme, stopping at the first problem with the answer that reports it. The body
// is moved into the payload. Fills command, callback, error, page URL (the Origin header), payload, headers and
// presented key; the dispatcher fills the rest. Pure; any thread.
[[nodiscard]] std::variant<ResponseSpec, BridgeRequest> build_bridge_request(
    std::string_view uri, const HeaderList& headers, ByteBuffer body);

// The whole request path of the scheme for a web view that still exists: method checks, then the call.
[[nodiscard]] std::variant<ResponseSpec, BridgeRequest> handle_ipc_request(
    std::string_view method, std::string_view uri, const HeaderList& headers, ByteBuffer body);

// The same, for a body already held as text (tests, fuzzing): the body is copied once.
[[nodiscard]] inline std::variant<ResponseSpec, BridgeRequest> build_bridge_request(
    std::string_view uri, const HeaderList& headers, std::string_view body)
{
    return build_bridge_request(uri, headers, ByteBuffer(body));
}
[[nodiscard]] inline std::variant<ResponseSpec, BridgeRequest> handle_ipc_request(
    std::string_view method, std::string_view uri, const HeaderList& headers, std::string_view body)
{
    return handle_ipc_request(method, uri, headers, ByteBuffer(body));
}

} // namespace Brevon
