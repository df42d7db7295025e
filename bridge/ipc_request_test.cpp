/*
 * Exercises the request path of the custom scheme from the outside: the tests start from headers
 * that pass, change what a case is about, and look at whether a BridgeRequest or a ResponseSpec
 * comes back and what it holds. Many go through post(), which runs the method, header and body
 * stages in one call; others call check_request_headers(), read_request_payload() or
 * parse_media_type() directly to see one stage alone. Header names and the refusals of the header
 * checks are spelled out rather than taken from the constants, so a change of wire text shows up
 * as a failure.
 */
#include "app/json.h"
#include "bridge/ipc_request.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace Brevon {
namespace {

    constexpr std::string_view KEY = "0123456789abcdefghij";

    // A request as the page script sends it; each test changes what it is about.
    std::map<std::string, std::optional<std::string>> valid_headers()
    {
        // The values are optional so that a test can set one to nullopt to leave that header out,
        // which an empty string would not do: empty is still a header that was sent.
        return {
            { "Content-Type", "application/json" },
            { "Native-Invoke-Key", std::string(KEY) },
            { "Origin", "https://chat.brevon.ai" },
            { "Native-Callback", "11" },
            { "Native-Error", "12" },
        };
    }

    // Drops the nullopt entries. The list comes out sorted by name because it is read from a
    // std::map, so repeated headers are tested with entries appended by hand.
    HeaderList to_list(const std::map<std::string, std::optional<std::string>>& headers)
    {
        HeaderList list;
        for (auto const& [name, value] : headers) {
            if (value)
                list.emplace_back(name, *value);
        }
        return list;
    }

    // Runs the whole path for a POST. The defaults are a JSON object and a URI that decodes to the
    // command "plugin:app|version", so a call that names only headers fails, if at all, because of
    // them.
    std::variant<ResponseSpec, BridgeRequest> post(const std::map<std::string, std::optional<std::string>>& headers,
        std::string body = "{}", std::string_view uri = "ipc://localhost/plugin%3Aapp%7Cversion")
    {
        return handle_ipc_request("POST", uri, to_list(headers), std::move(body));
    }

    std::string header_value(const ResponseSpec& response, std::string_view name)
    {
        // Response headers are a plain list, not a HeaderMap, so the name must match in case, and
        // the first match wins.
        auto entry = std::ranges::find_if(response.headers, [&](auto const& header) { return header.first == name; });
        // A marker instead of an empty string, so a missing header cannot pass for one with an
        // empty value.
        return entry == response.headers.end() ? std::string("<absent>") : entry->second;
    }

    void expect_cors_headers(const ResponseSpec& response)
    {
        EXPECT_EQ(header_value(response, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header_value(response, "Access-Control-Expose-Headers"), "Native-Response");
    }

    // One refusal: the changes are laid over valid_headers(), and message is the whole expected
    // response body, not a part of it.
    struct FailureCase {
        const char* name;
        std::map<std::string, std::optional<std::string>> changes; // nullopt removes the header.
        std::string body;
        std::string message;
    };

    // Rows with one change pin the text of a refusal; rows with two pin the order of the checks,
    // because the message shows which check came first. For instance "a b/c" with no key gives
    // "unknown content type": the type token ends at the space, where a '/' must stand. A
    // well-formed but unsupported type is refused only after the other headers, so a missing
    // Native-Error wins over text/plain.
    TEST(IpcRequest, RefusesEachHeaderProblemWithItsTextInCheckOrder)
    {
        // The number rows sit at the edges of parse_decimal_u32(): "4294967296" is one above the
        // largest uint32_t, "+" is empty once the sign is gone, and "++7" still has a sign after
        // the first is removed. In "application/x+json" the '+' is a token character, so the type
        // parses and is refused as another type, while "application/json, text/plain" does not
        // parse at all. The last row has good headers and fails in the JSON parser.
        std::vector<FailureCase> const cases {
            { "unparsable content type", { { "Content-Type", "json" } }, "{}", "unknown content type" },
            { "content type without subtype", { { "Content-Type", "application/" } }, "{}", "unknown content type" },
            // The content type is read before the key: a bad one wins over a missing key.
            { "content type before key", { { "Content-Type", "a b/c" }, { "Native-Invoke-Key", std::nullopt } }, "{}",
                "unknown content type" },
            { "missing key", { { "Native-Invoke-Key", std::nullopt } }, "{}", "missing Native-Invoke-Key header" },
            { "key with non-ASCII", { { "Native-Invoke-Key", "k\xC3\xA9y" } }, "{}",
                "Native invoke key header value must be a string" },
            { "key before origin", { { "Native-Invoke-Key", std::nullopt }, { "Origin", std::nullopt } }, "{}",
                "missing Native-Invoke-Key header" },
            { "missing origin", { { "Origin", std::nullopt } }, "{}", "missing Origin header" },
            { "origin with control byte", { { "Origin", "https://a\x7F" } }, "{}",
                "Origin header value must be a string" },
            { "origin null", { { "Origin", "null" } }, "{}", "Origin header is not a valid URL" },
            { "origin without scheme", { { "Origin", "chat.brevon.ai" } }, "{}", "Origin header is not a valid URL" },
            { "origin before callback", { { "Origin", std::nullopt }, { "Native-Callback", std::nullopt } }, "{}",
                "missing Origin header" },
            { "missing callback", { { "Native-Callback", std::nullopt } }, "{}", "missing Native-Callback header" },
            { "callback with non-ASCII", { { "Native-Callback", "7\xFF" } }, "{}",
                "Native callback header value must be a string" },
            { "callback negative", { { "Native-Callback", "-7" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback empty", { { "Native-Callback", "" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback 2^32", { { "Native-Callback", "4294967296" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback with letter", { { "Native-Callback", "7a" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback plus only", { { "Native-Callback", "+" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback double plus", { { "Native-Callback", "++7" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback with space", { { "Native-Callback", " 7" } }, "{}",
                "Native callback header value must be a numeric string" },
            { "callback before error", { { "Native-Callback", "x" }, { "Native-Error", std::nullopt } }, "{}",
                "Native callback header value must be a numeric string" },
            { "missing error", { { "Native-Error", std::nullopt } }, "{}", "missing Native-Error header" },
            { "error with non-ASCII", { { "Native-Error", "\xC3\xA9" } }, "{}",
                "Native error header value must be a string" },
            { "error negative", { { "Native-Error", "-7" } }, "{}",
                "Native error header value must be a numeric string" },
            { "error empty", { { "Native-Error", "" } }, "{}", "Native error header value must be a numeric string" },
            { "error 2^32", { { "Native-Error", "4294967296" } }, "{}",
                "Native error header value must be a numeric string" },
            { "error with letter", { { "Native-Error", "7a" } }, "{}",
                "Native error header value must be a numeric string" },
            { "error before payload", { { "Native-Error", std::nullopt }, { "Content-Type", "text/plain" } }, "{}",
                "missing Native-Error header" },
            { "text/plain", { { "Content-Type", "text/plain" } }, "hello",
                "content type text/plain is not implemented" },
            { "JSON type with a suffix", { { "Content-Type", "application/jsonx" } }, "{}",
                "content type application/jsonx is not implemented" },
            { "JSON type as a structured suffix", { { "Content-Type", "application/x+json" } }, "{}",
                "content type application/x+json is not implemented" },
            { "JSON type followed by another", { { "Content-Type", "application/json, text/plain" } }, "{}",
                "unknown content type" },
            { "JSON type with a space inside", { { "Content-Type", "application/ json" } }, "{}",
                "unknown content type" },
            { "type named in lower case", { { "Content-Type", "Text/HTML" } }, "",
                "content type text/html is not implemented" },
            { "duplicate key in body", {}, R"({"a":1,"a":2})", "duplicate field `a`" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.name);
            // A fresh copy for each row, so no change carries over to the next.
            auto headers = valid_headers();
            for (auto const& [name, value] : test.changes)
                headers[name] = value;
            auto outcome = post(headers, test.body);
            ASSERT_TRUE(std::holds_alternative<ResponseSpec>(outcome));
            auto const& response = std::get<ResponseSpec>(outcome);
            EXPECT_EQ(response.status, 500);
            EXPECT_EQ(response.body, test.message);
            EXPECT_EQ(header_value(response, "Content-Type"), "text/plain");
            expect_cors_headers(response);
        }
    }

    TEST(IpcRequest, RefusesABodyThatIsNotExactlyOneJsonValueWithTheParserText)
    {
        // In turn: an object never closed, two values in a row, a comma with nothing after it, and
        // a cut-off literal. The second shows that a valid value followed by more is refused too.
        for (std::string body : { "{", "{} {}", "[1,]", "nul" }) {
            SCOPED_TRACE(body);
            auto outcome = post(valid_headers(), body);
            ASSERT_TRUE(std::holds_alternative<ResponseSpec>(outcome));
            auto const& response = std::get<ResponseSpec>(outcome);
            EXPECT_EQ(response.status, 500);
            // The expected text comes from parse_json() itself, so this shows that the parser's
            // message reaches the page unchanged, whatever its wording; the next line keeps two
            // empty texts from passing as equal.
            EXPECT_EQ(response.body, parse_json(body).error().message);
            EXPECT_FALSE(response.body.empty());
        }
    }

    TEST(IpcRequest, RefusesABodyNestedPastTheLimit)
    {
        // A parser that recursed once for each bracket with no limit could exhaust the stack at
        // this depth, so the answer has to come from a limit.
        constexpr size_t DEPTH = 1000000;
        // The brackets balance, so depth alone is at fault. The second body puts the nesting in an
        // object member with another member after it, so the limit must also end the parse from
        // inside an object.
        for (std::string body : { std::string(DEPTH, '[') + std::string(DEPTH, ']'),
                 R"({"a":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + R"(,"b":1})" }) {
            auto outcome = post(valid_headers(), body);
            ASSERT_TRUE(std::holds_alternative<ResponseSpec>(outcome));
            auto const& response = std::get<ResponseSpec>(outcome);
            EXPECT_EQ(response.status, 500);
            EXPECT_EQ(response.body, JSON_TOO_DEEP_MESSAGE);
        }
    }

    TEST(IpcRequest, ReadsCallbackIdsAsStrictDecimalNumbers)
    {
        struct Case {
            const char* text;
            uint32_t value;
        };
        // "+7" loses its sign, "007" shows that leading zeros are accepted, and 4294967295 is the
        // largest value that fits.
        for (auto const& test :
            std::vector<Case> { { "+7", 7 }, { "0", 0 }, { "007", 7 }, { "4294967295", 4294967295u } }) {
            SCOPED_TRACE(test.text);
            auto headers = valid_headers();
            headers["Native-Callback"] = test.text;
            headers["Native-Error"] = test.text;
            auto outcome = post(headers);
            ASSERT_TRUE(std::holds_alternative<BridgeRequest>(outcome));
            EXPECT_EQ(std::get<BridgeRequest>(outcome).callback, test.value);
            EXPECT_EQ(std::get<BridgeRequest>(outcome).error, test.value);
        }
    }

    TEST(IpcRequest, BuildsTheCallFromAValidRequest)
    {
        auto headers = valid_headers();
        headers["X-Custom"] = "kept";
        auto outcome = post(headers, R"({"value":"Brevon AI"})", "ipc://localhost/plugin%3Awindow%7Cset_title");
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(outcome));
        auto const& request = std::get<BridgeRequest>(outcome);
        EXPECT_EQ(request.command, "plugin:window|set_title");
        EXPECT_EQ(request.callback, 11u);
        EXPECT_EQ(request.error, 12u);
        EXPECT_EQ(request.page_url, "https://chat.brevon.ai");
        EXPECT_EQ(request.invoke_key, KEY);
        EXPECT_FALSE(request.payload.is_bytes);
        EXPECT_EQ(request.payload.json, Json({ { "value", "Brevon AI" } }));
        // Every request header reaches the command, looked up without regard to case.
        ASSERT_TRUE(request.headers.contains("x-custom"));
        EXPECT_EQ(request.headers.at("X-CUSTOM"), "kept");
        EXPECT_EQ(request.headers.at("native-callback"), "11");
    }

    TEST(IpcRequest, ReadsTheBodyByItsContentType)
    {
        // The length is needed: the first byte is NUL, and without it the string would end there
        // and be empty. The seven bytes are three escapes, "raw" and a brace; as they are not
        // valid JSON, a row that read them as JSON would be refused.
        std::string const raw("\x00\x01\xFFraw{", 7);
        struct Case {
            const char* name;
            std::optional<std::string> content_type;
            std::string body;
            bool is_bytes;
            Json json;
        };
        // An empty JSON body reads as an empty object, while "null" reads as null, so the two stay
        // distinct. The rows with a byte outside visible ASCII end as raw bytes because the header
        // check skips parse_media_type() for them; if parsed, "application/json" with 0xFF behind
        // it would be refused as an unknown type. Parameters do not matter to the choice, as only
        // the essence is compared.
        std::vector<Case> const cases {
            { "empty JSON body", "application/json", "", false, Json::object() },
            { "JSON with white space", "application/json", " \n[1, 2] \t", false, Json::array({ 1, 2 }) },
            { "JSON type in other case", "Application/JSON", "null", false, nullptr },
            { "octet-stream", "application/octet-stream", raw, true, {} },
            { "octet-stream in other case", "APPLICATION/Octet-Stream", raw, true, {} },
            { "no content type", std::nullopt, raw, true, {} },
            // A header the page could not have written as text is no content type at all.
            { "content type with non-ASCII", "text/pl\xC3\xA4in", raw, true, {} },
            // Only the two media types themselves select their readings: a JSON type with a stray byte is raw data.
            { "JSON type with a byte past ASCII", "application/json\xFF", raw, true, {} },
            { "JSON type with a control inside", "application/\x01json", raw, true, {} },
            { "JSON type with DEL", "application/json\x7F", raw, true, {} },
            { "JSON type with a parameter", "application/json; charset=utf-8", "[1]", false, Json::array({ 1 }) },
            { "octet-stream with a parameter", "application/octet-stream;x=1", raw, true, {} },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.name);
            auto headers = valid_headers();
            headers["Content-Type"] = test.content_type;
            auto outcome = post(headers, test.body);
            ASSERT_TRUE(std::holds_alternative<BridgeRequest>(outcome));
            auto const& payload = std::get<BridgeRequest>(outcome).payload;
            EXPECT_EQ(payload.is_bytes, test.is_bytes);
            if (test.is_bytes)
                EXPECT_EQ(payload.bytes, test.body);
            else
                EXPECT_EQ(payload.json, test.json);
        }
    }

    TEST(IpcRequest, TakesTheCommandFromThePathOnly)
    {
        struct Case {
            const char* uri;
            std::string command;
        };
        // Query and fragment drop out before decoding, so %7C in a query never reaches the
        // command, while %2F in the path becomes a '/' inside it. Malformed escapes stay as
        // written: "%zz%4%" comes back whole. The NUL row needs an explicit length of 3, or the
        // expected string would end after "a". %E2%82 is one cut-off sequence and gives one
        // U+FFFD; %F0%80%80 gives three, because 0x80 cannot follow 0xF0 and each byte stands
        // alone.
        std::vector<Case> const cases {
            { "ipc://localhost/plugin%3Ashell%7Copen", "plugin:shell|open" },
            { "/plugin%3Ashell%7Copen", "plugin:shell|open" },
            { "ipc://localhost/plugin%3Aa%7Cb%C3%A9%E2%82%AC", "plugin:a|b\xC3\xA9\xE2\x82\xAC" },
            { "ipc://localhost/plugin:a|b|c", "plugin:a|b|c" },
            { "ipc://localhost/cmd?x=1&y=%7C", "cmd" },
            { "ipc://localhost/cmd#frag", "cmd" },
            { "ipc://otherhost/cmd", "cmd" },
            { "ipc://localhost", "" },
            { "ipc://localhost/a%2Fb", "a/b" },
            { "ipc://localhost/%zz%4%", "%zz%4%" },
            { "ipc://localhost/a%00b", std::string("a\0b", 3) },
            // Invalid UTF-8: one U+FFFD for each maximal invalid piece.
            { "ipc://localhost/%E2%82", "\xEF\xBF\xBD" },
            { "ipc://localhost/%F0%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
            { "ipc://localhost/%FFx%C3", "\xEF\xBF\xBDx\xEF\xBF\xBD" },
            { "ipc://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
            { "ipc://localhost/%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.uri);
            auto outcome = post(valid_headers(), "{}", test.uri);
            // Even an empty command is a BridgeRequest here: whether such a command exists is not
            // checked on this path.
            ASSERT_TRUE(std::holds_alternative<BridgeRequest>(outcome));
            EXPECT_EQ(std::get<BridgeRequest>(outcome).command, test.command);
        }
    }

    TEST(IpcRequest, AnswersOtherMethodsBeforeLookingAtTheRequest)
    {
        // The header list is empty: sent as POST, the same request would be refused for its
        // missing key, so a 200 shows that the method is judged first.
        auto options = handle_ipc_request("OPTIONS", "ipc://localhost/x", {}, "");
        ASSERT_TRUE(std::holds_alternative<ResponseSpec>(options));
        auto const& preflight = std::get<ResponseSpec>(options);
        EXPECT_EQ(preflight.status, 200);
        EXPECT_EQ(preflight.body, "");
        EXPECT_EQ(header_value(preflight, "Access-Control-Allow-Headers"), "*");
        expect_cors_headers(preflight);

        // Headers and body are valid here, so the method alone causes the refusal. "post" is in
        // the list because methods are compared with regard to case, and the empty method is
        // refused like the others.
        for (auto method : { "GET", "PUT", "DELETE", "post", "" }) {
            SCOPED_TRACE(method);
            auto outcome = handle_ipc_request(method, "ipc://localhost/x", to_list(valid_headers()), "{}");
            ASSERT_TRUE(std::holds_alternative<ResponseSpec>(outcome));
            auto const& response = std::get<ResponseSpec>(outcome);
            EXPECT_EQ(response.status, 405);
            EXPECT_EQ(response.body, "only POST and OPTIONS are allowed");
            EXPECT_EQ(header_value(response, "Content-Type"), "text/plain");
            expect_cors_headers(response);
        }
    }

    TEST(IpcRequest, ParsesMediaTypes)
    {
        struct Case {
            const char* text;
            // nullopt means that the text must not parse; normalized is then not looked at.
            std::optional<std::string> essence;
            std::string normalized;
        };
        // In the Charset row the space before ';' goes, the name is lower-cased, and the value
        // keeps its quotes and the ';' inside them. A lone trailing ';' is accepted, but a name
        // without '=' or a quote never closed is not.
        std::vector<Case> const cases {
            { "application/json", "application/json", "application/json" },
            { " Application/JSON ", "application/json", "application/json" },
            { "text/plain;charset=UTF-8", "text/plain", "text/plain; charset=UTF-8" },
            { "text/plain ; Charset=\"a;b\"", "text/plain", "text/plain; charset=\"a;b\"" },
            { "text/plain;", "text/plain", "text/plain" },
            { "text", std::nullopt, "" },
            { "/plain", std::nullopt, "" },
            { "text/plain garbage", std::nullopt, "" },
            { "text/plain; charset", std::nullopt, "" },
            { "text/plain; charset=\"open", std::nullopt, "" },
            { "", std::nullopt, "" },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.text);
            auto parsed = parse_media_type(test.text);
            ASSERT_EQ(parsed.has_value(), test.essence.has_value());
            if (parsed) {
                EXPECT_EQ(parsed->essence, *test.essence);
                EXPECT_EQ(parsed->text, test.normalized);
            }
        }
    }

    TEST(IpcRequest, ChecksEveryHeaderBeforeTheBodyIsRead)
    {
        // The scheme handler looks at the presented key before it touches the body, so the header checks must not
        // depend on it.
        auto headers = valid_headers();
        headers["Native-Callback"] = "+7";
        auto checked = check_request_headers("ipc://localhost/plugin%3Aa%7Cb", to_list(headers));
        ASSERT_TRUE(std::holds_alternative<UnreadBodyRequest>(checked));
        auto const& unread = std::get<UnreadBodyRequest>(checked);
        EXPECT_EQ(unread.request.command, "plugin:a|b");
        EXPECT_EQ(unread.request.invoke_key, KEY);
        EXPECT_EQ(unread.request.page_url, "https://chat.brevon.ai");
        EXPECT_EQ(unread.request.callback, 7u);
        EXPECT_EQ(unread.request.error, 12u);

        // unread is const, so each call gets its own copy; that is what lets the same checked
        // headers meet a good body here and a cut-off one further down.
        auto read = read_request_payload(unread, ByteBuffer("[true]"));
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read));
        EXPECT_EQ(std::get<BridgeRequest>(read).payload.json, Json::array({ true }));
        EXPECT_EQ(std::get<BridgeRequest>(read).invoke_key, KEY);
        auto bad = read_request_payload(unread, ByteBuffer("[true"));
        ASSERT_TRUE(std::holds_alternative<ResponseSpec>(bad));
        EXPECT_EQ(std::get<ResponseSpec>(bad).body, parse_json("[true").error().message);

        headers["Content-Type"] = "text/plain";
        auto plain = check_request_headers("/x", to_list(headers));
        ASSERT_TRUE(std::holds_alternative<ResponseSpec>(plain));
        EXPECT_EQ(std::get<ResponseSpec>(plain).body, "content type text/plain is not implemented");

        // Content-Type is still text/plain, so two checks would fail; the missing Origin is
        // reported because support for the type is checked last.
        headers.erase("Origin");
        auto missing = check_request_headers("/x", to_list(headers));
        ASSERT_TRUE(std::holds_alternative<ResponseSpec>(missing));
        EXPECT_EQ(std::get<ResponseSpec>(missing).body, "missing Origin header");
    }

    TEST(IpcRequest, TakesAnOriginThatPassedBeforeWithoutParsingItAgain)
    {
        struct Case {
            const char* name;
            const char* origin;
            const char* known;
            bool passes;
        };
        // An exact match with known is accepted as it is; any other origin has to parse as a URL,
        // so "null" fails with or without a known one. The empty pair covers two equal empty
        // strings, which must not count as a match. The comparison minds case, so the upper-case
        // scheme does not match but passes as a URL.
        Case const cases[] {
            { "the known origin", "http://127.0.0.1:8123", "http://127.0.0.1:8123", true },
            { "another URL", "https://chat.brevon.ai", "http://127.0.0.1:8123", true },
            { "not a URL, another known one", "null", "http://127.0.0.1:8123", false },
            { "not a URL, nothing known", "null", "", false },
            { "empty, nothing known", "", "", false },
            { "differs in case only", "HTTP://127.0.0.1:8123", "http://127.0.0.1:8123", true },
        };
        for (auto const& test : cases) {
            SCOPED_TRACE(test.name);
            auto headers = valid_headers();
            headers["Origin"] = test.origin;
            // Only the overload that takes a HeaderMap accepts a known origin, so the fields are
            // collected here first.
            HeaderMap map;
            for (auto const& [name, value] : to_list(headers))
                add_header_field(map, name, value);
            auto checked = check_request_headers("/x", std::move(map), test.known);
            ASSERT_EQ(std::holds_alternative<UnreadBodyRequest>(checked), test.passes);
            if (test.passes)
                EXPECT_EQ(std::get<UnreadBodyRequest>(checked).request.page_url, test.origin);
            else
                EXPECT_EQ(std::get<ResponseSpec>(checked).body, "Origin header is not a valid URL");
        }
    }

    TEST(IpcRequest, JoinsRepeatedHeadersIntoOneList)
    {
        // Built as a list because a std::map would sort "X-Thing" before "x-thing", and the joined
        // value depends on the order of arrival.
        auto list = to_list(valid_headers());
        list.emplace_back("x-thing", "a");
        // Differs from the one before in case only, which HeaderMap treats as the same name.
        list.emplace_back("X-Thing", "b");
        auto outcome = handle_ipc_request("POST", "/x", list, "{}");
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(outcome));
        EXPECT_EQ(std::get<BridgeRequest>(outcome).headers.at("x-thing"), "a, b");

        // The scheme handler collects the fields into the map itself; the checks read it the same way.
        HeaderMap map;
        for (auto const& [name, value] : list)
            add_header_field(map, name, value);
        auto checked = check_request_headers("/x", std::move(map));
        ASSERT_TRUE(std::holds_alternative<UnreadBodyRequest>(checked));
        EXPECT_EQ(std::get<UnreadBodyRequest>(checked).request.headers.at("X-THING"), "a, b");
        // A header sent once is left as it was, with nothing joined to it.
        EXPECT_EQ(std::get<UnreadBodyRequest>(checked).request.callback, 11u);
    }

} // namespace
} // namespace Brevon
