#include "app/build_settings.h"
#include "window/native_scheme.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace Brevon {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view HOSTED_ORIGIN = BREVON_HOSTED_ORIGIN;

std::string start_page()
{
    auto page = EmbeddedResources {}.read_file("/index.html");
    return page ? *page : std::string();
}

struct UriCase {
    std::string_view uri;
    std::string_view path;
    std::string_view content_type;
};

TEST(NativeScheme, EveryUriIsAnsweredWithTheStartPage)
{
    // The only file is the start page: every path ends up there, typed by its requested path and its bytes.
    const UriCase cases[] = {
        { "native://localhost", "index.html", "text/html" },
        { "native://localhost/", "index.html", "text/html" },
        { "native://localhost/index.html", "index.html", "text/html" },
        { "native://localhost/index.html?x=1#top", "index.html", "text/html" },
        { "native://localhost/%69ndex.html", "index.html", "text/html" },
        { "native://localhost/some/route", "some/route", "text/html" },
        { "native://localhost/docs/", "docs", "text/html" },
        { "native://localhost/picture.svg", "picture.svg", "image/svg+xml" },
        { "native://localhost/picture.svg?v=2", "picture.svg", "image/svg+xml" },
        // The bytes are HTML, and sniffing comes before the extension.
        { "native://localhost/style.css", "style.css", "text/html" },
        { "native://localhost/a#b?c", "a", "text/html" },
        { "native://localhost/a?b#c", "a", "text/html" },
        { "native://otherhost/anything", "index.html", "text/html" },
        { "https://chat.brevon.ai/index.html", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        // Only one trailing and one leading "/" are dropped.
        { "native://localhost//", "", "text/html" },
        { "native://localhost//x//", "/x/", "text/html" },
        { "native://localhost/caf%C3%A9/", "caf\xC3\xA9", "text/html" },
        // Query and fragment are cut before decoding, the trailing "/" before decoding and the leading one after.
        { "native://localhost/a%3Fb.svg", "a?b.svg", "image/svg+xml" },
        { "native://localhost/a%23b", "a#b", "text/html" },
        { "native://localhost/picture%2Esvg", "picture.svg", "image/svg+xml" },
        { "native://localhost/picture.svg/", "picture.svg", "image/svg+xml" },
        { "native://localhost/docs%2F", "docs/", "text/html" },
        { "native://localhost/%2F", "/", "text/html" },
        { "native://localhost%2F", "", "text/html" },
        { "native://localhost%2Findex.html", "index.html", "text/html" },
        // The name of an SVG file is matched as it is written.
        { "native://localhost/Picture.SVG", "Picture.SVG", "text/html" },
        // The host is a plain prefix of the URI.
        { "native://localhostile/x", "ile/x", "text/html" },
        { "native://LOCALHOST/picture.svg", "index.html", "text/html" },
    };
    AppConfig config;
    const auto page = start_page();
    ASSERT_FALSE(page.empty());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.uri);
        EXPECT_EQ(native_path_from_uri(test.uri), test.path);
        EXPECT_EQ(find_local_file(config.resources, test.path), page);
        auto response = answer_native_request(config, test.uri, HOSTED_ORIGIN);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers,
            (Headers { { "Access-Control-Allow-Origin", std::string(HOSTED_ORIGIN) },
                { "Content-Type", std::string(test.content_type) } }));
        EXPECT_EQ(response.body, page);
    }
}

TEST(NativeScheme, PercentEncodedNamesReachTheFileDirectly)
{
    // The decoded path is a key of the content as it stands, before any fall-back.
    auto path = native_path_from_uri("native://localhost/%69ndex%2Ehtml");
    EXPECT_EQ(path, "index.html");
    EXPECT_TRUE(EmbeddedResources {}.read_file("/" + path).has_value());
}

TEST(NativeScheme, PercentDecodingKeepsBadEscapesAndReplacesBadUtf8)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "/%69ndex.html", "/index.html" },
        { "/plugin%3Ashell%7Copen", "/plugin:shell|open" },
        { "/caf%c3%a9", "/caf\xC3\xA9" },
        { "/%zz", "/%zz" },
        { "/%", "/%" },
        { "/%2", "/%2" },
        { "/%%41", "/%A" },
        { "/%2g", "/%2g" },
        { std::string_view("/a%00b"), std::string_view("/a\0b", 4) },
        // A truncated sequence is one maximal subpart: one replacement character.
        { "/%E2%82", "/\xEF\xBF\xBD" },
        { "/%E2%82%41",
            "/\xEF\xBF\xBD"
            "A" },
        // Overlong forms, surrogates and values above U+10FFFF: each byte is replaced.
        { "/%F0%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/%F4%90%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/%FF", "/\xEF\xBF\xBD" },
        { "/%80x", "/\xEF\xBF\xBDx" },
        // Well-formed four-byte and raw (unescaped) multi-byte text pass through.
        { "/%F0%9F%98%80", "/\xF0\x9F\x98\x80" },
        { "/\xC3\xA9", "/\xC3\xA9" },
        { "/\xC3", "/\xEF\xBF\xBD" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(percent_decode_utf8_lossy(input), expected) << input;
}

TEST(NativeScheme, InvalidPercentSequencesStillGetTheStartPage)
{
    AppConfig config;
    for (auto uri : { "native://localhost/%zz", "native://localhost/%E2%82", "native://localhost/%FF%FE/" }) {
        auto response = answer_native_request(config, uri, HOSTED_ORIGIN);
        EXPECT_EQ(response.status, 200) << uri;
        EXPECT_EQ(response.body, start_page()) << uri;
    }
    EXPECT_EQ(native_path_from_uri("native://localhost/%FF%FE/"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(NativeScheme, FindsTheStartPageForEveryPath)
{
    EmbeddedResources resources;
    const auto page = start_page();
    for (auto path : { "index.html", "/index.html", "index", "", "/", "some/route", "missing.js", "index.html/x" })
        EXPECT_EQ(find_local_file(resources, path), page) << path;
}

struct TypeCase {
    std::string_view path;
    std::string_view bytes;
    std::string_view content_type;
};

TEST(NativeScheme, SniffsHtmlByItsOpeningTag)
{
    const TypeCase cases[] = {
        { "page.txt", "<p>hello</p>", "text/html" },
        { "page.txt", "<!doctype html><title>x</title>", "text/html" },
        { "page.txt", "<!DOCTYPE HTML>", "text/html" },
        { "page.txt", " \t\n\f\r<HtMl lang=en>", "text/html" },
        { "page.txt", "<head>", "text/html" },
        { "page.txt", "<script>1</script>", "text/html" },
        { "page.txt", "<iframe src=x>", "text/html" },
        { "page.txt", "<h1>T</h1>", "text/html" },
        { "page.txt", "<div>", "text/html" },
        { "page.txt", "<font size=2>", "text/html" },
        { "page.txt", "<table>", "text/html" },
        { "page.txt", "<a href=x>", "text/html" },
        { "page.txt", "<style>", "text/html" },
        { "page.txt", "<title>", "text/html" },
        { "page.txt", "<b>bold</b>", "text/html" },
        { "page.txt", "<body>", "text/html" },
        { "page.txt", "<BR>", "text/html" },
        { "page.txt", "<!-- note -->", "text/html" },
        // The tag must end at a space or ">": other tags and cut-off tags fall through to the extension.
        { "page.txt", "<abbr>x</abbr>", "text/plain" },
        { "page.txt", "<pre>x</pre>", "text/plain" },
        { "page.txt", "<p", "text/plain" },
        { "page.txt", "<p\n>", "text/plain" },
        { "page.txt", "<!---->", "text/plain" },
        { "page.txt", "x <p>", "text/plain" },
        // Only tab, line feed, form feed, carriage return and space may come first.
        { "page.txt", "\v<p>", "text/plain" },
        { "page.txt", "\xC2\xA0<p>", "text/plain" },
        { "page.txt", "\xEF\xBB\xBF<p>", "text/plain" },
        { "page.txt", "<p ", "text/html" },
        { "page.txt", "<!doctype\thtml>", "text/plain" },
        { "page.txt", "<!DOCTYPE HTML5>", "text/plain" },
        { "page.txt", "<Table border=1>", "text/html" },
        { "page.txt", "<bR>", "text/html" },
        { "page.css", "<h2>", "text/css" },
        // SVG paths are typed by name alone.
        { "picture.svg", "<p>hello</p>", "image/svg+xml" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(content_type_for(test.path, test.bytes), test.content_type) << test.path << ": " << test.bytes;
}

TEST(NativeScheme, SniffsXmlAndBinarySignaturesBeforeTheExtension)
{
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1F\x15\xC4\x89", 33);
    const std::string gif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 35);
    const TypeCase cases[] = {
        { "image.txt", png, "image/png" },
        { "route", png, "image/png" },
        { "anim.json", gif, "image/gif" },
        { "doc.html", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n", "application/pdf" },
        { "feed.json", "<?xml version=\"1.0\"?><feed/>", "text/xml" },
        { "feed.json", "\n  <?xml version=\"1.0\"?><feed/>", "text/xml" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(content_type_for(test.path, test.bytes), test.content_type) << test.path;
}

TEST(NativeScheme, FallsBackToTheExtensionTable)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "app.css", "text/css" },
        { "app.less", "text/css" },
        { "app.sass", "text/css" },
        { "app.styl", "text/css" },
        { "table.csv", "text/csv" },
        { "page.html", "text/html" },
        { "favicon.ico", "image/vnd.microsoft.icon" },
        { "main.js", "text/javascript" },
        { "main.mjs", "text/javascript" },
        { "data.json", "application/json" },
        { "data.jsonld", "application/ld+json" },
        { "clip.mp4", "video/mp4" },
        { "blob.bin", "application/octet-stream" },
        { "letter.rtf", "application/rtf" },
        { "picture.svg", "image/svg+xml" },
        { "notes.txt", "text/plain" },
        // Only the text after the last "." counts; no match or no extension is HTML.
        { "archive.txt.gz", "text/html" },
        { "some/route", "text/html" },
        { "json", "application/json" },
        { "dir.js/file", "text/html" },
        { "trailing.", "text/html" },
        { "", "text/html" },
    };
    // Plain text and empty bodies say nothing of their type.
    for (std::string_view bytes : { "plain words", "" }) {
        for (const auto& [path, type] : cases)
            EXPECT_EQ(content_type_for(path, bytes), type) << path << " with " << bytes.size() << " bytes";
    }
}

TEST(NativeScheme, ConfiguredHeadersComeFirstAndBadValuesGiveAServerError)
{
    AppConfig config;
    config.app.security.headers = Headers { { "Cross-Origin-Opener-Policy", "same-origin" } };
    auto response = answer_native_request(config, "native://localhost/", HOSTED_ORIGIN);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers,
        (Headers { { "Cross-Origin-Opener-Policy", "same-origin" },
            { "Access-Control-Allow-Origin", std::string(HOSTED_ORIGIN) }, { "Content-Type", "text/html" } }));

    config.app.security.headers = Headers { { "X-Content-Type-Options", "nosniff\r\nX-Injected: 1" } };
    response = answer_native_request(config, "native://localhost/", HOSTED_ORIGIN);
    EXPECT_EQ(response.status, 500);
    // The error answer names its type first, and carries none of the configured headers.
    EXPECT_EQ(response.headers,
        (Headers { { "Content-Type", "text/plain" }, { "Access-Control-Allow-Origin", std::string(HOSTED_ORIGIN) } }));
    EXPECT_EQ(response.body, "Invalid value for header X-Content-Type-Options");
}

TEST(NativeScheme, EngineErrorTextsAreExact)
{
    EXPECT_EQ(NATIVE_NO_URI_MESSAGE, "Could not get uri.");
    EXPECT_EQ(NATIVE_BAD_REQUEST_MESSAGE, "Internal server error: could not create request.");
}

TEST(NativeScheme, WindowOriginIsSchemeHostAndExplicitPort)
{
    const std::pair<WebViewUrl, std::string_view> cases[] = {
        { { WebViewUrl::Kind::External, "https://chat.brevon.ai/login" }, "https://chat.brevon.ai" },
        { { WebViewUrl::Kind::External, "https://Chat.Brevon.AI/login?x=1#y" }, "https://chat.brevon.ai" },
        { { WebViewUrl::Kind::External, "http://127.0.0.1:8080/x" }, "http://127.0.0.1:8080" },
        { { WebViewUrl::Kind::External, "https://chat.brevon.ai:8443/" }, "https://chat.brevon.ai:8443" },
        { { WebViewUrl::Kind::External, "https://chat.brevon.ai:443/" }, "https://chat.brevon.ai" },
        { { WebViewUrl::Kind::External, "http://chat.brevon.ai:80/" }, "http://chat.brevon.ai" },
        { { WebViewUrl::Kind::External, "http://[::1]:3000/" }, "http://[::1]:3000" },
        { { WebViewUrl::Kind::External, "https://user:secret@chat.brevon.ai/" }, "https://chat.brevon.ai" },
        { { WebViewUrl::Kind::CustomScheme, "data:text/html,<p>hi</p>" }, "null" },
        { { WebViewUrl::Kind::CustomScheme, "foo://Bar:12/x" }, "foo://Bar:12" },
        { { WebViewUrl::Kind::CustomScheme, "native://localhost/index.html" }, "native://localhost" },
        { { WebViewUrl::Kind::LocalPath, "index.html" }, "native://localhost" },
        { { WebViewUrl::Kind::LocalPath, "sub/page.html" }, "native://localhost" },
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(window_origin(url), origin) << url.text;
}

} // namespace
} // namespace Brevon
