/*
 * Runs raw fuzz inputs through the bridge's request and message parsers and aborts the process
 * when a result breaks an invariant. A request is first cut into method, URI, headers and body and
 * then handled as a whole; a message is read twice, with and without the shortcut, and the two
 * results are compared. Both paths end in the same JSON round trip for a payload that was accepted
 * as JSON. A refused input is a normal outcome told by the return value, so only a broken
 * invariant ends the run.
 */
#include "bridge/fuzz_entries.h"

#include "app/json.h"
#include "bridge/ipc_message.h"
#include "bridge/reply_script.h"

#include <cstdio>
#include <cstdlib>

#include <glib.h>

namespace Brevon {

namespace {

    // Aborts instead of returning a failure, so a fuzzer sees the broken invariant as a crash of
    // that input. Unlike assert(), it stays active when NDEBUG is defined.
    void check(bool condition, const char* what)
    {
        if (condition)
            return;
        fprintf(stderr, "fuzz invariant broken: %s\n", what);
        abort();
    }

    // Compares byte for byte: a name in another case counts as absent. When a header is repeated,
    // one matching entry is enough.
    bool has_header(const ResponseSpec& response, std::string_view name, std::string_view value)
    {
        for (auto const& [header_name, header_value] : response.headers) {
            if (header_name == name && header_value == value)
                return true;
        }
        return false;
    }

    // A JSON value the bridge accepted must come out of the writer as text that reads back as the same value, or the
    // reply scripts built from it would be wrong.
    void check_json_round_trip(const Json& value)
    {
        auto text = to_json_text(value);
        auto again = parse_json(text);
        check(again.has_value(), "written JSON does not parse again");
        // Compares the two texts, not the two values, so a number or string that is written
        // differently the second time is caught too.
        check(to_json_text(*again) == text, "written JSON changes on a second round trip");
        auto script = callback_script(1, text);
        check(script.starts_with("window.__NATIVE_INTERNALS__.runCallback(1, "), "callback script prefix");
    }

    // GLib's validator refuses NUL bytes, which are valid UTF-8 (a page may send "%00").
    bool is_valid_utf8(std::string_view text)
    {
        size_t start = 0;
        // The `<=` lets an empty text, or one that ends in NUL, yield a last empty piece. "a\0b"
        // is checked as "a" and "b". Cutting at NUL cannot hide a broken sequence, because no
        // multi-byte character contains a zero byte.
        while (start <= text.size()) {
            auto end = text.find('\0', start);
            auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr))
                return false;
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        return true;
    }

    bool same_message(const IpcMessage& one, const IpcMessage& other)
    {
        // Either both messages hold bytes, and the same ones, or neither does. Comparing `payload`
        // alone would not do: it is null for byte lists, so [1] and [2] would look equal.
        auto const same_bytes
            = one.payload_bytes ? other.payload_bytes && one.payload_bytes->view() == *other.payload_bytes
                                : !other.payload_bytes;
        return same_bytes && one.cmd == other.cmd && one.callback == other.callback && one.error == other.error
            && one.payload == other.payload && one.headers == other.headers
            && one.custom_protocol_ipc_blocked == other.custom_protocol_ipc_blocked
            && one.invoke_key == other.invoke_key;
    }

} // namespace

FramedRequest parse_request_framing(std::string_view input)
{
    FramedRequest request;
    // Takes one line off the front of `input`. Without a "\n" the rest of the text is the line and
    // `input` becomes empty, so later calls give empty lines: "GET" alone yields that method and
    // an empty URI.
    auto next_line = [&input]() -> std::string_view {
        auto end = input.find('\n');
        auto line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    request.method = next_line();
    request.uri = next_line();
    while (!input.empty()) {
        auto line = next_line();
        // The empty line is already consumed here, so what remains in `input` is exactly the body.
        // "POST\n/x\nA: 1\n\nhi" gives one header and the body "hi".
        if (line.empty())
            break;
        // A line without a colon becomes a header with the whole line as its name and an empty
        // value.
        auto colon = line.find(':');
        auto name = line.substr(0, colon);
        auto value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        // Only one space is dropped, so "A:  b" keeps " b" as its value.
        if (value.starts_with(' '))
            value.remove_prefix(1);
        request.headers.emplace_back(name, value);
    }
    request.body = input;
    return request;
}

int run_ipc_request_input(std::string_view input)
{
    auto framed = parse_request_framing(input);
    auto outcome = handle_ipc_request(framed.method, framed.uri, framed.headers, std::move(framed.body));
    // The outcome is either an answer the scheme gives by itself or a call to run; each has its
    // own invariants.
    if (auto* response = std::get_if<ResponseSpec>(&outcome)) {
        check(response->status == 200 || response->status == 405 || response->status == 500, "unknown status");
        check(has_header(*response, ALLOW_ORIGIN_HEADER, "*"), "answer without Access-Control-Allow-Origin");
        check(has_header(*response, EXPOSE_HEADERS_HEADER, RESPONSE_HEADER),
            "answer without Access-Control-Expose-Headers");
        if (response->status != 200)
            check(!response->body.empty() && has_header(*response, CONTENT_TYPE_HEADER, TEXT_PLAIN_TYPE),
                "failure without a text/plain message");
        return response->status;
    }
    auto& request = std::get<BridgeRequest>(outcome);
    check(is_valid_utf8(request.command), "command is not valid UTF-8");
    check(!request.page_url.empty(), "call without a page URL");
    // Byte payloads skip the JSON round trip, as their data is in `bytes` and not in `json`; the
    // list made from them is checked instead.
    if (request.payload.is_bytes)
        check(bytes_as_json_array(request.payload.bytes).starts_with('['), "bytes array");
    else
        check_json_round_trip(request.payload.json);
    return CALL_STATUS;
}

bool run_ipc_message_input(std::string_view input)
{
    auto message = parse_ipc_message(input);
    // The shortcut for the page's own form must read exactly what the full reading reads.
    auto reference = parse_ipc_message_in_full(input);
    // Once this holds, testing `message` alone tells the state of both results, which makes the
    // later uses of `reference` valid.
    check(message.has_value() == reference.has_value(), "the shortcut and the full reading disagree");
    if (!message) {
        check(message.error().message == reference.error().message, "the shortcut's error differs");
        check(!message.error().message.empty(), "failure without a message");
        // The failure goes into the page as a string literal, which must stay one literal.
        auto literal = json_string_literal(message.error().message);
        check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', "error literal");
        return false;
    }
    check(same_message(*message, *reference), "the shortcut's message differs");
    check_json_round_trip(message->payload);
    return true;
}

} // namespace Brevon
