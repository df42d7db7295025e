#include "app/bridge_key.h"
#include "app/glib_ptr.h"
#include "app/json.h"
#include "app/page_script_text.h"
#include "window/page_scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace {

using namespace Brevon;

// A fixed key of the right form: a real one must not show up in test output.
constexpr std::string_view TEST_KEY = "rC2B>]qGxyW-N.Ij6%iT";

PageScriptInputs inputs_with(std::vector<std::string> family_scripts = {})
{
    return PageScriptInputs {
        .window_label = "main",
        .webview_label = "main",
        .bridge_script = make_bridge_script(std::string(TEST_KEY)),
        .freeze_prototype = false,
        .use_https_scheme = false,
        .zoom_hotkeys_enabled = false,
        .family_scripts = std::move(family_scripts),
    };
}

std::vector<std::string> real_family_scripts()
{
    return { path_family_script(), event_family_script(), drag_region_script() };
}

size_t count_of(std::string_view text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The engine's own parser: every injected script must at least be a valid script.
std::string syntax_error(const std::string& source)
{
    auto context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
    JSCException* exception = nullptr;
    auto result = jsc_context_check_syntax(context.get(), source.data(), static_cast<gssize>(source.size()),
        JSC_CHECK_SYNTAX_MODE_SCRIPT, "test.js", 1, &exception);
    if (result == JSC_CHECK_SYNTAX_RESULT_SUCCESS)
        return {};
    auto owned_exception = GObjectPtr<JSCException>::adopt(exception);
    GUniquePtr<char> report { owned_exception ? jsc_exception_report(owned_exception.get())
                                              : g_strdup("syntax error") };
    return report.get();
}

// A bare engine context whose global object stands in for the page's window, for scripts that need no page.
class BareWindow {
public:
    BareWindow()
        : m_context(GObjectPtr<JSCContext>::adopt(jsc_context_new()))
    {
        run("var window = globalThis;");
    }

    // Runs a script and gives its completion value as JSON, or the text of the exception it threw.
    std::string run(const std::string& source)
    {
        auto value = GObjectPtr<JSCValue>::adopt(
            jsc_context_evaluate(m_context.get(), source.data(), static_cast<gssize>(source.size())));
        if (auto* exception = jsc_context_get_exception(m_context.get())) {
            std::string text = std::string("exception: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context.get());
            return text;
        }
        if (!value || jsc_value_is_undefined(value.get()))
            return "undefined";
        GUniquePtr<char> json { jsc_value_to_json(value.get(), 0) };
        // A value without a JSON form (the window itself) leaves an exception that must not leak into the next run.
        jsc_context_clear_exception(m_context.get());
        return json ? json.get() : "no JSON form";
    }

private:
    GObjectPtr<JSCContext> m_context;
};

TEST(PageScripts, PayloadEncoderHasItsFixedSize)
{
    EXPECT_EQ(page_script_text("process_ipc_message.js").size(), 1187u);
}

TEST(PageScripts, ListRunsInInjectionOrderWithFamilyScriptsWrapped)
{
    auto inputs = inputs_with({ "first();", "second();" });
    inputs.zoom_hotkeys_enabled = true;
    auto scripts = build_page_scripts(inputs);

    ASSERT_EQ(scripts.size(), 8u);
    EXPECT_EQ(scripts[0].source, page_script_text("ipc_handler.js"));
    EXPECT_EQ(scripts[1].source, page_script_text("bootstrap.js"));
    EXPECT_TRUE(scripts[2].source == inputs.bridge_script);
    EXPECT_NE(scripts[3].source.find("currentWindow: { label: \"main\" }"), std::string::npos);
    EXPECT_NE(scripts[4].source.find("'__internal_unstable_listeners_function_id__'"), std::string::npos);
    EXPECT_EQ(scripts[5].source, "(function () { first(); })();");
    EXPECT_EQ(scripts[6].source, "(function () { second(); })();");
    EXPECT_NE(scripts[7].source.find("'plugin:webview|set_webview_zoom'"), std::string::npos);
    for (auto const& script : scripts)
        EXPECT_TRUE(script.top_frame_only);

    inputs.zoom_hotkeys_enabled = false;
    inputs.family_scripts.clear();
    EXPECT_EQ(build_page_scripts(inputs).size(), 5u);
}

TEST(PageScripts, EveryBuiltScriptIsFilledAndParses)
{
    for (bool freeze : { false, true }) {
        for (bool https : { false, true }) {
            auto inputs = inputs_with(real_family_scripts());
            inputs.freeze_prototype = freeze;
            inputs.use_https_scheme = https;
            inputs.zoom_hotkeys_enabled = true;
            auto scripts = build_page_scripts(inputs);
            ASSERT_EQ(scripts.size(), 9u);
            for (size_t index = 0; index < scripts.size(); ++index) {
                SCOPED_TRACE(
                    testing::Message() << "script " << index + 1 << ", freeze " << freeze << ", https " << https);
                auto const& source = scripts[index].source;
                EXPECT_EQ(source.find("__RAW_"), std::string::npos);
                EXPECT_EQ(source.find("__TEMPLATE_"), std::string::npos);
                EXPECT_EQ(syntax_error(source), "");
            }
        }
    }
}

TEST(PageScripts, CoreScriptJoinsItsPartsInOrder)
{
    auto inputs = inputs_with();
    auto plain = build_page_scripts(inputs)[4].source;
    EXPECT_EQ(plain.find("Object.freeze(Object.prototype)"), std::string::npos);
    EXPECT_NE(plain.find("const protocolScheme = \"http\";"), std::string::npos);

    inputs.freeze_prototype = true;
    inputs.use_https_scheme = true;
    auto core = build_page_scripts(inputs)[4].source;
    EXPECT_NE(core.find("const protocolScheme = \"https\";"), std::string::npos);
    EXPECT_NE(core.find("const osName = \"linux\";"), std::string::npos);
    EXPECT_NE(core.find("deepFreeze({\"pattern\":\"brownfield\"})"), std::string::npos);
    EXPECT_NE(core.find("const isolationOrigin = \"\";"), std::string::npos);

    auto freeze = core.find("Object.freeze(Object.prototype)");
    auto pattern = core.find("'__NATIVE_PATTERN__'");
    auto entry = core.find("Object.defineProperty(internals, 'ipc'");
    auto call_api = core.find("define('invoke', invoke)");
    auto events = core.find("'__internal_unstable_listeners_function_id__'");
    ASSERT_NE(freeze, std::string::npos);
    ASSERT_NE(pattern, std::string::npos);
    ASSERT_NE(entry, std::string::npos);
    ASSERT_NE(call_api, std::string::npos);
    ASSERT_NE(events, std::string::npos);
    EXPECT_LT(freeze, pattern);
    EXPECT_LT(pattern, entry);
    EXPECT_LT(entry, call_api);
    EXPECT_LT(call_api, events);
}

// Only the transport script may carry the key, and only as a string literal inside its closure.
TEST(PageScripts, BridgeKeyAppearsOnlyInTheTransportScriptAsALiteral)
{
    auto key = make_bridge_key();
    ASSERT_TRUE(key.has_value());
    auto bridge_script = make_bridge_script(*key);
    EXPECT_EQ(count_of(bridge_script, *key), 1u);
    EXPECT_EQ(count_of(bridge_script, "const invokeKey = " + json_string_literal(*key) + ";"), 1u);

    auto inputs = inputs_with(real_family_scripts());
    inputs.bridge_script = bridge_script;
    inputs.zoom_hotkeys_enabled = true;
    auto scripts = build_page_scripts(inputs);
    for (size_t index = 0; index < scripts.size(); ++index)
        EXPECT_EQ(count_of(scripts[index].source, *key), index == 2 ? 1u : 0u) << "script " << index + 1;
}

TEST(PageScripts, TransportScriptIsFilledInItsOwnOrder)
{
    auto script = make_bridge_script(std::string(TEST_KEY));
    EXPECT_NE(script.find("const processIpcMessage = " + page_script_text("process_ipc_message.js") + ";"),
        std::string::npos);
    EXPECT_NE(script.find("const osName = \"linux\";"), std::string::npos);
    EXPECT_NE(script.find("const fetchChannelDataCommand = \"plugin:__NATIVE_CHANNEL__|fetch\";"), std::string::npos);
    EXPECT_NE(script.find("'IPC custom protocol failed, Native will now use the postMessage interface instead'"),
        std::string::npos);
}

TEST(PageScripts, LabelsAreWrittenAsJsonStrings)
{
    auto inputs = inputs_with();
    inputs.window_label = "say \"hi\"\\";
    inputs.webview_label = "line\nbreak </script>";
    auto metadata = build_page_scripts(inputs)[3].source;
    EXPECT_NE(metadata.find(R"(currentWindow: { label: "say \"hi\"\\" })"), std::string::npos);
    EXPECT_NE(metadata.find(R"(currentWebview: { label: "line\nbreak </script>" })"), std::string::npos);
    EXPECT_EQ(syntax_error(metadata), "");
}

TEST(PageScripts, FamilyScriptsCarryTheirValues)
{
    EXPECT_NE(path_family_script().find("{ sep: \"/\", delimiter: \":\" }"), std::string::npos);
    EXPECT_NE(event_family_script().find("unregisterListener: " + page_script_text("unregister_listener.js")),
        std::string::npos);
    EXPECT_NE(drag_region_script().find("const osName = \"linux\";"), std::string::npos);
}

// Another script at document start may have made the bridge object already; the bootstrap must keep it.
TEST(PageScripts, BootstrapKeepsAnExistingBridgeObject)
{
    BareWindow page;
    EXPECT_EQ(page.run(page_script_text("bootstrap.js")), "undefined");
    EXPECT_EQ(page.run("[window.isNative, window.__NATIVE_INTERNALS__]"), R"([true,{"plugins":{}}])");

    BareWindow page_with_object;
    page_with_object.run("var existing = { mark: 1 }; window.__NATIVE_INTERNALS__ = existing;");
    EXPECT_EQ(page_with_object.run(page_script_text("bootstrap.js")), "undefined");
    EXPECT_EQ(
        page_with_object.run("[window.__NATIVE_INTERNALS__ === existing, 'plugins' in existing, window.isNative]"),
        "[true,false,true]");
}

TEST(PageScripts, PatternIsFrozenAllTheWayDown)
{
    BareWindow page;
    page.run("Object.defineProperty(window, '__NATIVE_INTERNALS__', { value: {} });");
    auto pattern = fill_template(page_script_text("pattern.js"),
        { { "__TEMPLATE_pattern__", R"({"pattern":"brownfield","options":{"nested":{"list":[1,{"x":2}]}}})" } });
    EXPECT_EQ(page.run(pattern), "undefined");
    EXPECT_EQ(page.run(R"(
        const pattern = window.__NATIVE_INTERNALS__.__NATIVE_PATTERN__;
        [pattern, pattern.options, pattern.options.nested, pattern.options.nested.list,
         pattern.options.nested.list[1]].map((value) => Object.isFrozen(value)))"),
        "[true,true,true,true,true]");
}

} // namespace
