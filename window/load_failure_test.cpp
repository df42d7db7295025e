/*
 * Pins down the behaviour of the failed-load functions with tables of inputs and expected answers.
 * The first two tests cover the path from an error's domain and code to a verdict and a sentence,
 * the next two the colours and the finished page, and the last the comparison of addresses. The
 * page test reads the real bundled template, so it also fails when template and code disagree on a
 * marker. The tests share no fixture and can run in any order.
 */
#include "window/load_failure.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace Brevon {
namespace {

    TEST(LoadFailure, OnlyNetworkReasonsEarnThePage)
    {
        struct Case {
            GQuark domain;
            int code;
            bool is_network;
        };
        // The engine's network domain and the I/O domain appear with both outcomes, because there
        // the code decides and not the domain alone.
        Case const cases[] = {
            { G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true },
            { G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true },
            { G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true },
            { G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true },
            { G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true },
            { G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true },
            { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, true },
            { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true },
            { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true },
            // The page or the user went elsewhere, or a policy stopped the load: not a failure to show.
            { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false },
            { G_IO_ERROR, G_IO_ERROR_CANCELLED, false },
            { WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false },
            { WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false },
            { WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, false },
            { WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION, false },
            { 0, 0, false },
        };
        for (auto const& c : cases) {
            // The domain's name and the code identify the failing row. g_quark_to_string gives
            // null for 0, which must not be streamed as text, hence the word used for that row.
            EXPECT_EQ(is_network_failure({ .domain = c.domain, .code = c.code, .message = "m" }), c.is_network)
                << (c.domain ? g_quark_to_string(c.domain) : "none") << " " << c.code;
        }
    }

    TEST(LoadFailure, TheSentenceSaysWhatFailedAndNamesTheHost)
    {
        struct Case {
            GQuark domain;
            int code;
            char const* sentence;
        };
        // Whole sentences are compared, so a change of wording has to be made here too. The last
        // row has a code with no wording of its own and so reaches the general sentence.
        Case const cases[] = {
            { G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                "The address chat.brevon.ai could not be found. Check that this computer is online." },
            { G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "chat.brevon.ai refused the connection." },
            { G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "chat.brevon.ai took too long to answer." },
            { G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "chat.brevon.ai cannot be reached from this network." },
            { G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "A secure connection to chat.brevon.ai could not be made." },
            { SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING,
                "chat.brevon.ai sent an answer that could not be read." },
            { WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "chat.brevon.ai could not be reached." },
        };
        // The message "m" does not contain "TLS", so domain and code alone pick the sentence.
        for (auto const& c : cases)
            EXPECT_EQ(load_failure_sentence({ .domain = c.domain, .code = c.code, .message = "m" }, "chat.brevon.ai"),
                c.sentence);
        // With an empty host the sentence gets a subject of its own.
        EXPECT_EQ(load_failure_sentence({ .domain = G_IO_ERROR, .code = G_IO_ERROR_CONNECTION_REFUSED, .message = "m" }, ""),
            "The server refused the connection.");
    }

    TEST(LoadFailure, TextIsReadableInBothThemes)
    {
        for (auto theme : { Theme::Light, Theme::Dark }) {
            auto const palette = load_failure_palette(theme);
            // WCAG: 7 for the main text (AAA), 4.5 for the rest (AA).
            EXPECT_GE(contrast_ratio(palette.text, palette.page), 7.0);
            EXPECT_GE(contrast_ratio(palette.quiet, palette.page), 4.5);
            // The label is measured against the button it is drawn on, not against the page.
            EXPECT_GE(contrast_ratio(palette.button_text, palette.button), 4.5);
        }
        // The reference points of the formula.
        EXPECT_DOUBLE_EQ(contrast_ratio({ 0, 0, 0 }, { 255, 255, 255 }), 21.0);
        // Equal colours divide a number by itself, whatever their luminance.
        EXPECT_DOUBLE_EQ(contrast_ratio({ 10, 13, 24 }, { 10, 13, 24 }), 1.0);
    }

    TEST(LoadFailure, ThePageCarriesEscapedTextAndFollowsTheTheme)
    {
        // The sentence carries tags, the address an ampersand and quotes, and the detail a script
        // element, so a field put in unescaped would show up in one of the searches below.
        auto const page = load_failure_page(Theme::Dark, "Brevon AI", "x <b>refused</b> the connection.",
            "https://chat.brevon.ai/login?a=1&b=\"2\"", "Error: <script>alert(1)</script>");
        EXPECT_TRUE(page.starts_with("<!doctype html>"));
        EXPECT_NE(page.find("<html lang=\"en\" class=\"dark\">"), std::string::npos);
        EXPECT_NE(page.find("<h1 id=\"product\">Brevon AI</h1>"), std::string::npos);
        EXPECT_NE(page.find("x &lt;b&gt;refused&lt;/b&gt; the connection."), std::string::npos);
        EXPECT_NE(page.find("https://chat.brevon.ai/login?a=1&amp;b=&quot;2&quot;"), std::string::npos);
        // The page has a script element of its own, so the search is for the start of the one
        // passed in as detail.
        EXPECT_EQ(page.find("<script>alert"), std::string::npos);
        EXPECT_NE(page.find("id=\"retry\""), std::string::npos);
        EXPECT_NE(page.find("location.reload()"), std::string::npos);
        // A marker left over would mean that the template asks for a value the code does not
        // supply.
        EXPECT_EQ(page.find("__RAW_"), std::string::npos);
        // Nothing on the page goes past a failure: no link and no other control than Retry.
        EXPECT_EQ(page.find("<a "), std::string::npos);
        // The second search starts one character past the first match and so finds only a further
        // button. Without any button npos + 1 wraps to 0 and this check would pass; the search for
        // the retry id above demands the control.
        EXPECT_EQ(page.find("<button", page.find("<button") + 1), std::string::npos);

        auto const light = load_failure_page(Theme::Light, "Brevon AI", "s", "https://a.test/", "d");
        EXPECT_NE(light.find("class=\"light\""), std::string::npos);
    }

    TEST(LoadFailure, OriginsCompareSchemeHostAndPort)
    {
        struct Case {
            char const* first;
            char const* second;
            bool is_same;
        };
        // The matching rows differ in path, in the case of the host or in a default port written
        // out; each of these must not count. The others differ in scheme, host or port, or have no
        // host to compare.
        Case const cases[] = {
            { "https://chat.brevon.ai/login", "https://chat.brevon.ai/app?x=1", true },
            { "https://chat.brevon.ai/login", "https://CHAT.brevon.ai:443/", true },
            { "http://127.0.0.1:8080/", "http://127.0.0.1:8080/a", true },
            { "http://a.test/", "http://a.test:80/", true },
            { "https://chat.brevon.ai/login", "http://chat.brevon.ai/login", false },
            { "https://chat.brevon.ai/login", "https://other.brevon.ai/login", false },
            { "http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false },
            { "https://chat.brevon.ai/login", "native://localhost/index.html", false },
            { "https://chat.brevon.ai/login", "not a uri", false },
            { "about:blank", "about:blank", false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(is_same_origin(c.first, c.second), c.is_same) << c.first << " " << c.second;
        // The port is not part of the host.
        EXPECT_EQ(uri_host("https://chat.brevon.ai:8443/login"), "chat.brevon.ai");
        // Text that is no absolute address gives an empty string, just as an address without a
        // host does.
        EXPECT_EQ(uri_host("no host"), "");
    }

} // namespace
} // namespace Brevon
