/*
 * Checks what a parsed pattern accepts, which texts the parser refuses and what expression it
 * compiles for a component. The bulk is a table of pattern, URL and expected verdict: each pattern
 * goes through UrlPattern::parse, and the result is asked about the URL with test. Separate tests
 * cover the letter case of hosts, the refused texts and the exact regular expressions, so a wrong
 * verdict in the table can be traced to the component that caused it.
 */
#include "bridge/url_pattern.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

    // One row of the table. The pattern has to parse even where the expected verdict is false, so
    // a row cannot express a refused pattern; those belong in the list of invalid texts further
    // down.
    struct MatchCase {
        const char* pattern;
        const char* url;
        bool matches;
    };

    // Expected results agree with a reference implementation of the URL Pattern standard.
    constexpr MatchCase MATCH_CASES[] = {
        { "https://app.example.com/*", "https://APP.example.com/x", true },
        { "https://app.example.com/*", "https://app.example.com:443/x", true },
        { "https://app.example.com/*", "https://app.example.com:8443/x", false },
        { "https://app.example.com", "https://app.example.com/login", true },
        { "https://app.example.com", "https://app.example.com:444/login", false },
        { "https://*.example.com/*", "https://example.com/x", false },
        { "https://*.example.com/*", "https://app.example.com/x", true },
        { "https://*.example.com/*", "https://a.b.example.com/x", true },
        { "https://*.example.com/*", "https://app.example.org/x", false },
        { "https://app.example.com/:path*", "https://app.example.com/a/b", true },
        { "https://app.example.com/:path*", "https://app.example.com/", false },
        { "https://app.example.com/:path+", "https://app.example.com/", false },
        { "https://app.example.com/:path", "https://app.example.com/a/b", false },
        { "https://app.example.com/:path", "https://app.example.com/a", true },
        { "native://localhost/*", "native://localhost/index.html", true },
        { "native://localhost/*", "native://localhost", false },
        { "https://chat.brevon.ai/*", "https://chat.brevon.ai/login", true },
        { "https://chat.brevon.ai/*", "https://chat.brevon.ai/app?x=1#y", true },
        { "https://chat.brevon.ai/*", "http://chat.brevon.ai/login", false },
        { "https://chat.brevon.ai/*", "https://chat.brevon.ai.evil.com/login", false },
        { "https://chat.brevon.ai/*", "https://evil.com/chat.brevon.ai/x", false },
        { "https://chat.brevon.ai/*", "https://user:pw@chat.brevon.ai/x", true },
        { "http://127.0.0.1:*/*", "http://127.0.0.1:8080/x", true },
        { "http://127.0.0.1:*/*", "http://127.0.0.1/x", true },
        { "http://127.0.0.1:*/*", "http://127.0.0.2:8080/x", false },
        { "http://127.0.0.1:8080/*", "http://127.0.0.1:8080/", true },
        { "http://127.0.0.1:8080/*", "http://127.0.0.1:8081/", false },
        { "http{s}?://example.com/*", "http://example.com/a", true },
        { "http{s}?://example.com/*", "https://example.com/a", true },
        { "http{s}?://example.com/*", "ftp://example.com/a", false },
        { "https://{www.}?example.com/*", "https://www.example.com/a", true },
        { "https://{www.}?example.com/*", "https://example.com/a", true },
        { "https://{www.}?example.com/*", "https://wwwexample.com/a", false },
        { "https://example.com/a/*/c", "https://example.com/a/b/c", true },
        { "https://example.com/a/*/c", "https://example.com/a/b/x/c", true },
        { "https://example.com/a/*/c", "https://example.com/a/c", false },
        { "https://example.com/*.html", "https://example.com/a/b.html", true },
        { "https://example.com/*.html", "https://example.com/b.htm", false },
        { "https://example.com/foo", "https://example.com/foo?q=1", true },
        { "https://example.com/foo", "https://example.com/foo/", false },
        { "https://example.com/foo?*", "https://example.com/foo?q=1", true },
        { "https://example.com/foo?q=1", "https://example.com/foo?q=2", false },
        { "https://example.com/foo?q=1", "https://example.com/foo?q=1", true },
        { "https://example.com/foo#bar", "https://example.com/foo#bar", true },
        { "https://example.com/foo#bar", "https://example.com/foo#baz", false },
        { "https://example.com/foo#bar", "https://example.com/foo", false },
        { "https://example.com/:a/:b", "https://example.com/x/y", true },
        { "https://example.com/:a/:b?", "https://example.com/x", true },
        { "https://example.com/:a/:b?", "https://example.com/x/", false },
        { "https://example.com/a b", "https://example.com/a%20b", true },
        { "https://EXAMPLE.com/*", "https://example.com/x", true },
        { "HTTPS://example.com/*", "https://example.com/x", true },
        { "https://example.com/\\*", "https://example.com/*", true },
        { "https://example.com/\\*", "https://example.com/x", false },
        { "*://example.com/*", "wss://example.com/x", true },
        { "*://example.com/*", "custom://example.com/x", true },
        { "https://*:*@example.com/*", "https://u:p@example.com/x", true },
        { "https://example.com:443/*", "https://example.com/x", true },
        { "https://example.com:80/*", "https://example.com/x", false },
        { "https://example.com:80/*", "https://example.com:80/x", true },
        { "http://localhost:*", "http://localhost:3000/anything", true },
        { "file:///home/*", "file:///home/user/a", true },
        { "data:*", "data:text/html,hi", true },
        { "https://example.com/*", "not a url", false },
        { "https://example.com/*", "/relative/path", false },
        { "https://example.com/books/:id?", "https://example.com/books", true },
        { "https://example.com/books/:id?", "https://example.com/books/", false },
        { "https://example.com/books/:id?", "https://example.com/books/12", true },
        { "https://example.com/{a/}?b", "https://example.com/b", true },
        { "https://example.com/{a/}?b", "https://example.com/a/b", true },
        { "https://example.com/{:x.}+html", "https://example.com/a.b.html", true },
        { "https://example.com/{:x.}*html", "https://example.com/html", true },
        { "https://example.com/:a+", "https://example.com/x/y/z", true },
        { "https://:sub.example.com/*", "https://app.example.com/q", true },
        { "https://:sub.example.com/*", "https://a.b.example.com/q", false },
        { "https://example.com/*?q=*", "https://example.com/x?q=abc", false },
        { "https://example.com/*\\?q", "https://example.com/x%3Fq", false },
        { "https://example.com/*#*", "https://example.com/x#frag", true },
        { "https://example.com", "https://example.com", true },
        { "https://example.com", "https://example.com/?a#b", true },
        { "https://user@example.com/*", "https://user@example.com/x", true },
        { "https://user@example.com/*", "https://other@example.com/x", false },
        { "https://user@example.com/*", "https://example.com/x", false },
        { "http://example.com:8080", "http://example.com:8080/", true },
        { "http://example.com:8080", "http://example.com/", false },
        { "https://example.com/é", "https://example.com/%C3%A9", true },
        { "ws://example.com/*", "ws://example.com/s", true },
        { "wss://*.example.com:*/*", "wss://a.example.com:9000/s", true },
        { "https://example.com/**", "https://example.com/a", true },
        { "https://example.com/*/*", "https://example.com/a", false },
        { "https://example.com/*/*", "https://example.com/a/b", true },
        { "https://example.com/foo*", "https://example.com/foobar/baz", true },
        { "https://example.com/foo/*", "https://example.com/foo", false },
        { "https://example.com/foo{/*}?", "https://example.com/foo", true },
        { "https:", "https://example.com/x", false },
        { "https://", "https://example.com/x", false },
        { "https://*", "https://example.com/x", true },
        { "about:*", "about:srcdoc", true },
        { "mailto:*@example.com", "mailto:joe@example.com", true },
        { "mailto:*@example.com", "mailto:joe@example.org", false },
        { "https://example.com/:a:b", "https://example.com/x", false },
        { "http://127.0.0.1:*", "http://127.0.0.1:5000", true },
        { "http://127.0.0.1:*/", "http://127.0.0.1:5000/a", false },
        { "https://example.com/foo?", "https://example.com/foo", true }, // An empty search matches only none.
        { "https://example.com/foo?", "https://example.com/foo?x", false },
        { "https://example.com/foo#", "https://example.com/foo#x", false },
        { "https://example.com/:a{-:b}?", "https://example.com/x-y", true },
        { "https://example.com/:a{-:b}?", "https://example.com/x", true },
        { "https://example.com/a%2Fb", "https://example.com/a/b", false },
        { "https://*.example.com", "https://.example.com/x", true },
    };

    TEST(UrlPattern, MatchesUrlsLikeTheStandard)
    {
        for (const auto& test : MATCH_CASES) {
            auto pattern = UrlPattern::parse(test.pattern);
            // Has to stop the test, because the next statement dereferences the result and a
            // failed parse holds no pattern. Rows after the failing one are then not run.
            ASSERT_TRUE(pattern) << test.pattern << ": " << pattern.error().message;
            // A wrong verdict does not end the loop, so one run lists every mismatched row, and
            // the message names the pattern and URL since all rows share this line.
            EXPECT_EQ(pattern->test(test.url), test.matches) << test.pattern << " against " << test.url;
        }
    }

    // The counterpart of the "APP.example.com" row: https is a special scheme and its host is
    // lowercased, whereas "native" is not, so its host keeps the case it was written in.
    TEST(UrlPattern, KeepsTheCaseOfHostsOfOtherSchemes)
    {
        // Hosts of non-special schemes are opaque: the engine reports them as written, and so do we.
        auto pattern = UrlPattern::parse("native://localhost/*");
        ASSERT_TRUE(pattern);
        EXPECT_TRUE(pattern->test("native://localhost/index.html"));
        // Differs from the accepted URL only in the case of the host. Folding case for every
        // scheme would turn this into a match.
        EXPECT_FALSE(pattern->test("native://LOCALHOST/index.html"));
    }

    TEST(UrlPattern, RefusesPatternsItCannotHonour)
    {
        // Each text sits close to an accepted one. "/:a/:b" parses but "/:a/:a" reuses a name;
        // "/foo*" parses because a star after fixed text is a wildcard, but "+" has no such second
        // meaning and needs a group before it. Port 99999 is above 65535, the largest a URL can
        // carry.
        constexpr const char* INVALID[] = {
            "https://example.com/:id(\\d+)", // Custom regular-expression groups.
            "/relative/*", // No protocol and no base URL.
            "about:blank", // ":blank" reads as a named group, leaving no protocol.
            "https://example.com/a+b", // A modifier after fixed text.
            "https://example.com/:a/:a", // The same group name twice.
            "https://example.com/{",
            "https://example.com/}",
            "https://example.com:99999/*",
        };
        // Only the failure is checked, not its message, so the wording of parse errors can change
        // without touching this test.
        for (const char* text : INVALID)
            EXPECT_FALSE(UrlPattern::parse(text)) << text;
    }

    // Compares exact text, so even an equivalent rewrite of the generated expressions fails here
    // and has to be updated on purpose.
    TEST(UrlPattern, BuildsOneAnchoredRegexPerComponent)
    {
        auto pattern = UrlPattern::parse("https://*.example.com/:path*");
        ASSERT_TRUE(pattern);
        // The anchors make the expression cover the whole component; without the closing one,
        // "http" would also be found in "https".
        EXPECT_EQ(pattern->component_regex(UrlPattern::Component::Protocol), "^https$");
        // The star may take dots and may take nothing, so "a.b.example.com" and ".example.com"
        // both fit. The escaped dot before "example" is still required, which is why plain
        // "example.com" does not.
        EXPECT_EQ(pattern->component_regex(UrlPattern::Component::Hostname), "^(.*)\\.example\\.com$");
        // The text gives a host and no port, which means the scheme's default port, and that is
        // reported as empty.
        EXPECT_EQ(pattern->component_regex(UrlPattern::Component::Port), "^$");
        // For "/a/b" the slash is consumed first, then "a", then the repeated part takes "/b", and
        // the capture holds "a/b". The outer `?` lets the entire group vanish, so an empty path
        // passes. A lone "/" fails, because a slash must be followed by at least one character
        // that is not a slash.
        EXPECT_EQ(
            pattern->component_regex(UrlPattern::Component::Pathname), "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$");
        // The text ends in the path, so the search is open, unlike the port, which comes before
        // the path and is fixed as empty.
        EXPECT_EQ(pattern->component_regex(UrlPattern::Component::Search), "^(.*)$");
    }

} // namespace
} // namespace Brevon
