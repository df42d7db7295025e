/*
 * Turns one request on the custom scheme into a BridgeRequest, or into the finished ResponseSpec
 * that refuses it. A stage hands back one of the two in an optional or variant, and a ResponseSpec
 * is passed on unchanged, so the first failing check decides the answer. The method is judged
 * first, then the URI and headers, and the body last, which lets a caller refuse a call before it
 * reads the body. The functions keep no state between calls; the request is moved from stage to
 * stage.
 */
#include "bridge/ipc_request.h"

#include "app/ascii.h"
#include "app/json.h"

#include <charconv>

#include <glib.h>

namespace Brevon {

namespace {

    // The separators '/', ';', '=', ',', '"' and white space are not token characters, which is
    // what makes take_token() stop at them. g_ascii_isalnum() ignores the locale, so a byte past
    // ASCII never counts as a letter.
    bool is_token_char(char c)
    {
        if (g_ascii_isalnum(c))
            return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }

    bool is_optional_white_space(char c)
    {
        return c == ' ' || c == '\t';
    }

    std::string_view trim_white_space(std::string_view text)
    {
        while (!text.empty() && is_optional_white_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_optional_white_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Splits off a leading token; empty when the text does not start with one.
    std::string_view take_token(std::string_view& text)
    {
        // Consumes what it returns: text doubles as the read position, so after "text/plain"
        // yields "text" the caller finds "/plain" left. On an empty result text is unchanged.
        size_t length = 0;
        while (length < text.size() && is_token_char(text[length]))
            ++length;
        auto token = text.substr(0, length);
        text.remove_prefix(length);
        return token;
    }

    // Absolute means that a scheme is required, so "null" and "chat.brevon.ai" fail. GLib reads up
    // to the first NUL, hence the std::string parameter and the check for visible characters that
    // runs before this one.
    bool is_absolute_url(const std::string& text)
    {
        return g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    }

    HeaderMap collect_headers(const HeaderList& headers)
    {
        HeaderMap map;
        for (auto const& [name, value] : headers)
            add_header_field(map, name, value);
        return map;
    }

    // What to look up and the three refusals, so that callback and error share one reader and
    // differ only in wording.
    struct NumericHeader {
        std::string_view name;
        std::string_view missing;
        std::string_view not_string;
        std::string_view not_numeric;
    };

    // Tells three failures apart in a fixed order: absent, not plain text, not a number. So a 7
    // followed by byte 0xFF gets not_string and "7a" gets not_numeric; an empty value passes the
    // text check and ends as not_numeric.
    std::variant<ResponseSpec, uint32_t> read_numeric_header(const HeaderMap& headers, const NumericHeader& header)
    {
        auto entry = headers.find(header.name);
        if (entry == headers.end())
            return failure_response(header.missing);
        if (!is_visible_header_value(entry->second))
            return failure_response(header.not_string);
        auto number = parse_decimal_u32(entry->second);
        if (!number)
            return failure_response(header.not_numeric);
        return *number;
    }

} // namespace

void add_header_field(HeaderMap& headers, std::string_view name, std::string_view value)
{
    // try_emplace() leaves an existing value alone, so values join in order of arrival: "a" then
    // "b" gives "a, b". A callback sent twice becomes "11, 11", which parse_decimal_u32() then
    // refuses.
    auto [entry, inserted] = headers.try_emplace(std::string(name), value);
    // Repeated fields read as one list, the way HTTP combines them.
    if (!inserted) {
        entry->second += ", ";
        entry->second += value;
    }
}

bool is_visible_header_value(std::string_view value)
{
    for (auto c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    return true;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // Rejects what is left after one "+": a second sign, white space or a letter. Overflow is not
    // caught here but by from_chars() below, which fails on 4294967296.
    for (auto c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string command_from_uri(std::string_view uri)
{
    // The engine hands over the whole URI ("ipc://localhost/<command>?query"); only its path names the command.
    if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos && !uri.starts_with('/')) {
        uri.remove_prefix(scheme_end + 3);
        auto path_start = uri.find_first_of("/?#");
        uri = path_start == std::string_view::npos ? std::string_view() : uri.substr(path_start);
    }
    // The cut comes before decoding, so an encoded %3F or %23 stays part of the command.
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (uri.starts_with('/'))
        uri.remove_prefix(1);
    return percent_decode_utf8_lossy(uri);
}

std::optional<MediaType> parse_media_type(std::string_view text)
{
    text = trim_white_space(text);
    auto type = take_token(text);
    if (type.empty() || !text.starts_with('/'))
        return std::nullopt;
    text.remove_prefix(1);
    auto subtype = take_token(text);
    if (subtype.empty())
        return std::nullopt;
    MediaType media_type;
    media_type.essence.reserve(type.size() + 1 + subtype.size());
    append_ascii_lower(media_type.essence, type);
    media_type.essence += '/';
    append_ascii_lower(media_type.essence, subtype);
    media_type.text = media_type.essence;
    while (true) {
        text = trim_white_space(text);
        if (text.empty())
            return media_type;
        // After the subtype or a value only the end or a ';' may follow, so "application/json,
        // text/plain" fails at the comma.
        if (!text.starts_with(';'))
            return std::nullopt;
        text.remove_prefix(1);
        text = trim_white_space(text);
        if (text.empty())
            return media_type;
        auto name = take_token(text);
        if (name.empty() || !text.starts_with('='))
            return std::nullopt;
        text.remove_prefix(1);
        std::string_view value;
        if (text.starts_with('"')) {
            size_t end = 1;
            // A backslash escapes the character after it, so an escaped quote does not end the
            // value. A backslash at the very end moves end past the size, which is why the test
            // below is >= and not ==.
            while (end < text.size() && text[end] != '"') {
                if (text[end] == '\\')
                    ++end;
                ++end;
            }
            if (end >= text.size())
                return std::nullopt;
            // Keeps both quotes: for a;b in quotes the closing one is at 4, so 5 characters are
            // taken and the ';' inside separates nothing.
            value = text.substr(0, end + 1);
            text.remove_prefix(end + 1);
        } else {
            value = take_token(text);
            if (value.empty())
                return std::nullopt;
        }
        media_type.text += "; ";
        media_type.text += ascii_lower(name);
        media_type.text += "=";
        media_type.text += value;
    }
}

// Appends without looking for earlier entries, so it must run only once for a response.
void add_cors_headers(ResponseSpec& response)
{
    for (auto const& [name, value] : CORS_HEADERS)
        response.headers.emplace_back(name, value);
}

ResponseSpec failure_response(std::string_view message)
{
    ResponseSpec response { .status = 500, .headers = {}, .body = std::string(message) };
    response.headers.emplace_back(CONTENT_TYPE_HEADER, TEXT_PLAIN_TYPE);
    add_cors_headers(response);
    return response;
}

std::optional<ResponseSpec> answer_non_post(std::string_view method)
{
    // Methods are compared byte for byte, so "post" is not let through.
    if (method == "POST")
        return std::nullopt;
    if (method == "OPTIONS") {
        ResponseSpec response;
        response.headers.emplace_back(ALLOW_HEADERS_HEADER, ALLOW_ANY);
        add_cors_headers(response);
        return response;
    }
    auto response = failure_response(METHOD_NOT_ALLOWED_MESSAGE);
    response.status = 405;
    return response;
}

std::variant<ResponseSpec, UnreadBodyRequest> check_request_headers(std::string_view uri, const HeaderList& header_list)
{
    return check_request_headers(uri, collect_headers(header_list));
}

std::variant<ResponseSpec, UnreadBodyRequest> check_request_headers(
    std::string_view uri, HeaderMap header_map, std::string_view known_url_origin)
{
    BridgeRequest request;
    request.headers = std::move(header_map);
    // An alias into request, as are the iterators taken from it, so request must not be moved
    // before the last lookup.
    auto const& headers = request.headers;

    // 1. The command, exactly as the page named it.
    request.command = command_from_uri(uri);

    // 2. The content type decides how the body is read; a header the page could not have written as text counts as
    // absent.
    std::string media_type_essence;
    std::string media_type_text;
    if (auto entry = headers.find(CONTENT_TYPE_HEADER);
        entry != headers.end() && is_visible_header_value(entry->second)) {
        auto media_type = parse_media_type(entry->second);
        if (!media_type)
            return failure_response(UNKNOWN_CONTENT_TYPE_MESSAGE);
        media_type_essence = std::move(media_type->essence);
        media_type_text = std::move(media_type->text);
    } else {
        media_type_essence = OCTET_STREAM_TYPE;
        media_type_text = OCTET_STREAM_TYPE;
    }

    // 3. The presented bridge key. It is a secret: it goes into the request and nowhere else.
    auto key = headers.find(INVOKE_KEY_HEADER);
    if (key == headers.end())
        return failure_response(MISSING_INVOKE_KEY_MESSAGE);
    if (!is_visible_header_value(key->second))
        return failure_response(INVOKE_KEY_NOT_STRING_MESSAGE);
    request.invoke_key = key->second;

    // 4. The page's origin, later used to tell local from remote callers.
    auto origin = headers.find(ORIGIN_HEADER);
    if (origin == headers.end())
        return failure_response(MISSING_ORIGIN_MESSAGE);
    if (!is_visible_header_value(origin->second))
        return failure_response(ORIGIN_NOT_STRING_MESSAGE);
    // The test for empty matters: known_url_origin defaults to empty, and an empty Origin would
    // otherwise match it and skip the URL check.
    bool const is_known_url = !known_url_origin.empty() && origin->second == known_url_origin;
    if (!is_known_url && !is_absolute_url(origin->second))
        return failure_response(ORIGIN_NOT_URL_MESSAGE);
    request.page_url = origin->second;

    // 5.–6. The page callbacks for the two outcomes.
    auto callback = read_numeric_header(headers,
        { CALLBACK_HEADER, MISSING_CALLBACK_MESSAGE, CALLBACK_NOT_STRING_MESSAGE, CALLBACK_NOT_NUMERIC_MESSAGE });
    if (auto* failure = std::get_if<ResponseSpec>(&callback))
        return std::move(*failure);
    request.callback = std::get<uint32_t>(callback);
    auto error = read_numeric_header(
        headers, { ERROR_HEADER, MISSING_ERROR_MESSAGE, ERROR_NOT_STRING_MESSAGE, ERROR_NOT_NUMERIC_MESSAGE });
    if (auto* failure = std::get_if<ResponseSpec>(&error))
        return std::move(*failure);
    request.error = std::get<uint32_t>(error);

    // 7. (first half) Only two kinds of body are read at all.
    if (media_type_essence != OCTET_STREAM_TYPE && media_type_essence != JSON_TYPE)
        return failure_response("content type " + media_type_text + " is not implemented");
    return UnreadBodyRequest {
        .request = std::move(request),
        .media_type_essence = std::move(media_type_essence),
        .media_type_text = std::move(media_type_text),
    };
}

std::variant<ResponseSpec, BridgeRequest> read_request_payload(UnreadBodyRequest unread, ByteBuffer body)
{
    // Refers into the by-value parameter, so a caller that passes a copy can use its own again.
    auto& request = unread.request;
    auto const& media_type_essence = unread.media_type_essence;
    // 7. (second half) The arguments: raw bytes travel untouched; JSON must be exactly one value.
    if (media_type_essence == OCTET_STREAM_TYPE) {
        request.payload.is_bytes = true;
        request.payload.bytes = std::move(body);
    } else if (media_type_essence == JSON_TYPE) {
        // An empty JSON body is no error: payload.json keeps its initial value.
        if (!body.empty()) {
            auto json = parse_json(body.view());
            if (!json)
                return failure_response(json.error().message);
            request.payload.json = std::move(*json);
        }
    } else {
        // check_request_headers() lets only the two types through, so this answers for an
        // UnreadBodyRequest filled in some other way.
        return failure_response("content type " + unread.media_type_text + " is not implemented");
    }
    // request is a reference, so without std::move the whole call would be copied.
    return std::move(request);
}

std::variant<ResponseSpec, BridgeRequest> build_bridge_request(
    std::string_view uri, const HeaderList& headers, ByteBuffer body)
{
    auto checked = check_request_headers(uri, headers);
    if (auto* failure = std::get_if<ResponseSpec>(&checked))
        return std::move(*failure);
    return read_request_payload(std::get<UnreadBodyRequest>(std::move(checked)), std::move(body));
}

std::variant<ResponseSpec, BridgeRequest> handle_ipc_request(
    std::string_view method, std::string_view uri, const HeaderList& headers, ByteBuffer body)
{
    if (auto answer = answer_non_post(method))
        return std::move(*answer);
    return build_bridge_request(uri, headers, std::move(body));
}

} // namespace Brevon
