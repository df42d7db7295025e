/*
 * Serves the native scheme to a real WebKit view and checks what a page receives from it. A test
 * loads a page, waits for the load to finish and, where it needs answers, runs a fetch script in
 * it. The script writes what it saw into the document title as JSON, and the test polls the title
 * and compares the result with the embedded start page. A policy handler refuses and records
 * navigations to other places, which also lets a redirect be tested without following it.
 */
#include "app/build_settings.h"
#include "app/glib_ptr.h"
#include "app/json.h"
#include "tests/test_support.h"
#include "window/native_scheme.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace Brevon {
namespace {

// Has no slash at the end: the tests compare it with the allowed-origin header as it stands and
// append "/" or "/app" themselves.
constexpr std::string_view HOSTED_ORIGIN = BREVON_HOSTED_ORIGIN;

// Fetches the picture three ways (plain, with a Range header, as a POST) and puts what the page saw into the title.
constexpr std::string_view FETCH_SCRIPT = R"js(
(async () => {
    const requests = [{}, { headers: { Range: 'bytes=0-9' } }, { method: 'POST', body: 'ignored' }];
    const seen = [];
    for (const options of requests) {
        const response = await fetch('native://localhost/picture.svg', options);
        seen.push({
            status: response.status,
            contentType: response.headers.get('content-type'),
            allowOrigin: response.headers.get('access-control-allow-origin'),
            contentRange: response.headers.get('content-range'),
            body: await response.text(),
        });
    }
    document.title = JSON.stringify(seen);
})().catch(error => { document.title = 'failed: ' + error; });
)js";

// Asks for many paths at once and puts, in request order, the status, type and whether the body was the start page
// into the title.
constexpr std::string_view PARALLEL_FETCH_SCRIPT = R"js(
(async () => {
    const page = await (await fetch('native://localhost/index.html')).text();
    const paths = [];
    for (let i = 0; i < 24; ++i)
        paths.push(i % 2 ? 'picture' + i + '.svg' : 'route/' + i + '/?q=' + i);
    // The method plays no part in the answer.
    const methods = ['GET', 'PUT', 'DELETE', 'PATCH'];
    const seen = await Promise.all(paths.map(async (path, i) => {
        const response = await fetch('native://localhost/' + path, { method: methods[i % 4], cache: 'no-store' });
        return [response.status, response.headers.get('content-type'), (await response.text()) === page];
    }));
    document.title = JSON.stringify(seen);
})().catch(error => { document.title = 'failed: ' + error; });
)js";

// Owns the view and the state its signal handlers write. Those handlers get a bare pointer to the
// fixture, so they must be disconnected before it goes away.
class NativeSchemeView : public testing::Test {
protected:
    void SetUp() override
    {
        // An ephemeral context keeps its data in memory, so no cache or cookies pass from one test
        // to the next.
        m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
        // As in the program: secure, so that an https page may fetch from it.
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(m_context.get()), "native");
        // WebKit is given the address of `m_scheme` with no destroy callback, so it has to be a
        // member that stays in place as long as the context may call it.
        m_scheme = make_native_scheme(std::make_shared<const AppConfig>(), std::string(HOSTED_ORIGIN));
        webkit_web_context_register_uri_scheme(
            m_context.get(), m_scheme.name.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) { static_cast<CustomScheme*>(data)->handler(request); },
            &m_scheme, nullptr);

        // A new widget comes with a floating reference, so it is retained, while the context's
        // full reference is adopted.
        m_view = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context.get())));
        // GObject sets `m_view_alive` to null when the view is destroyed, which is how TearDown
        // can tell whether something still holds it. Registering doesn't fill the variable, so it
        // is assigned afterwards.
        g_object_add_weak_pointer(G_OBJECT(m_view.get()), &m_view_alive);
        m_view_alive = m_view.get();
        g_signal_connect_swapped(m_view.get(), "decide-policy",
            G_CALLBACK(+[](NativeSchemeView* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
                return self->decide_policy(decision, type);
            }),
            this);
        g_signal_connect_swapped(m_view.get(), "load-changed",
            G_CALLBACK(+[](NativeSchemeView* self, WebKitLoadEvent event) {
                if (event == WEBKIT_LOAD_FINISHED)
                    self->m_did_finish_load = true;
            }),
            this);
    }

    // The handlers go first, so nothing calls into the fixture while the view is torn down, and
    // the view goes before its context. If the view is still alive, its weak pointer is removed,
    // because GObject would otherwise write into the fixture after its end.
    void TearDown() override
    {
        g_signal_handlers_disconnect_by_data(m_view.get(), this);
        m_view.reset();
        m_context.reset();
        EXPECT_EQ(m_view_alive, nullptr) << "the web view outlived its test";
        if (m_view_alive)
            g_object_remove_weak_pointer(G_OBJECT(m_view_alive), &m_view_alive);
    }

    // Nothing may leave the machine: navigations to anything but local content and the test's own pages are
    // refused, and remembered.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
    {
        // FALSE leaves the decision to WebKit's default. New windows and responses are not judged
        // here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Allowed pages must match in full: allowing the hosted origin with its "/" doesn't allow
        // its "/app".
        if (uri.starts_with("native:") || m_allowed_pages.contains(uri))
            return FALSE;
        m_refused_navigations.push_back(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    void load_and_wait(const std::function<void()>& load)
    {
        // Cleared before the load starts, or the flag from an earlier load would end the wait at
        // once.
        m_did_finish_load = false;
        load();
        ASSERT_TRUE(Brevon::Test::wait_until([&] { return m_did_finish_load; }));
    }

    // Runs a fetch script in the page and gives back what it saw, one entry per request.
    Json fetch_from_page(std::string_view script = FETCH_SCRIPT)
    {
        // The length is passed along, so the script needn't end in a null character. The script's
        // own result is ignored, since the answer travels through the title.
        webkit_web_view_evaluate_javascript(m_view.get(), script.data(), script.size(), nullptr,
            "resource:///tests/native_scheme_fetch.js", nullptr, nullptr, nullptr);
        std::string title;
        // The loaded page may have a title of its own, so the wait is for one of the two
        // beginnings a script can write, not for any text.
        const bool did_finish = Brevon::Test::wait_until([&] {
            const auto* text = webkit_web_view_get_title(m_view.get());
            title = text ? text : "";
            return title.starts_with("[") || title.starts_with("failed");
        });
        EXPECT_TRUE(did_finish) << "the page's fetches never settled";
        EXPECT_FALSE(title.starts_with("failed")) << title;
        // Parsing without exceptions gives a discarded value on bad input. The caller then gets an
        // empty array and stops at its size check.
        auto seen = Json::parse(title, nullptr, false);
        EXPECT_TRUE(seen.is_array()) << title;
        return seen.is_array() ? seen : Json::array();
    }

    // Reads the expected body directly from the embedded files, past the scheme handler. A missing
    // file gives an empty string.
    static std::string start_page()
    {
        auto page = EmbeddedResources {}.read_file("/index.html");
        return page ? *page : std::string();
    }

    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitWebView> m_view;
    gpointer m_view_alive { nullptr };
    CustomScheme m_scheme;
    bool m_did_finish_load { false };
    std::set<std::string> m_allowed_pages;
    std::vector<std::string> m_refused_navigations;
};

// The page's onward navigation is refused by the policy handler, so its target can be read from
// the record and the view stays at the local address.
TEST_F(NativeSchemeView, StartPageSendsTheBrowserOnToTheHostedApp)
{
    load_and_wait([&] { webkit_web_view_load_uri(m_view.get(), "native://localhost/"); });
    EXPECT_STREQ(webkit_web_view_get_uri(m_view.get()), "native://localhost/");
    // The redirect is only followed when the page was read as HTML.
    ASSERT_TRUE(Brevon::Test::wait_until([&] { return !m_refused_navigations.empty(); }));
    EXPECT_EQ(m_refused_navigations.front(), std::string(HOSTED_ORIGIN) + "/app");
}

TEST_F(NativeSchemeView, LocalPageSeesEveryHeaderAndTheWholeBody)
{
    load_and_wait([&] { webkit_web_view_load_uri(m_view.get(), "native://localhost/index.html"); });
    auto seen = fetch_from_page();
    ASSERT_EQ(seen.size(), 3u);
    // The plain, Range and POST requests must all get the same answer. "picture.svg" gets the
    // start page's content, while its type follows the ending of the path. An honoured `bytes=0-9`
    // would show as a partial status and ten bytes.
    for (const auto& response : seen) {
        SCOPED_TRACE(response.dump());
        EXPECT_EQ(response["status"], 200);
        EXPECT_EQ(response["contentType"], "image/svg+xml");
        EXPECT_EQ(response["allowOrigin"], HOSTED_ORIGIN);
        // Ranges are not honoured: the whole body, and no range header.
        EXPECT_TRUE(response["contentRange"].is_null());
        EXPECT_EQ(response["body"], start_page());
    }
}

TEST_F(NativeSchemeView, HostedPageMayReadLocalContentAcrossOrigins)
{
    // The page can read the answer only because it names the page's own origin as allowed.
    const auto base = std::string(HOSTED_ORIGIN) + "/";
    // Loading HTML with a base address counts as a navigation to that address, so it has to be
    // allowed first. The markup is passed in directly and isn't fetched from the host.
    m_allowed_pages.insert(base);
    load_and_wait([&] { webkit_web_view_load_html(m_view.get(), "<p>hosted</p>", base.c_str()); });
    auto seen = fetch_from_page();
    ASSERT_EQ(seen.size(), 3u);
    // The allowed-origin header isn't compared here, since a cross-origin page can't read that
    // header. Being able to read the status and body at all proves the point.
    for (const auto& response : seen) {
        SCOPED_TRACE(response.dump());
        EXPECT_EQ(response["status"], 200);
        EXPECT_EQ(response["contentType"], "image/svg+xml");
        EXPECT_EQ(response["body"], start_page());
    }
    EXPECT_TRUE(m_refused_navigations.empty());
}

// Starts 24 requests together, so an answer mixed up with its neighbour's would show as a wrong
// type.
TEST_F(NativeSchemeView, ConcurrentRequestsAreEachAnsweredWithTheirOwnType)
{
    load_and_wait([&] { webkit_web_view_load_uri(m_view.get(), "native://localhost/index.html"); });
    auto seen = fetch_from_page(PARALLEL_FETCH_SCRIPT);
    ASSERT_EQ(seen.size(), 24u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // Results keep request order, whichever finished first. Index 3 is "picture3.svg",
        // expected as SVG; index 4 is "route/4/?q=4", expected as HTML. The last element says that
        // the body equals the start page.
        EXPECT_EQ(seen[i], Json::array({ 200, i % 2 ? "image/svg+xml" : "text/html", true }));
    }
}

} // namespace
} // namespace Brevon
