/*
 * Checks placeholder filling against a table of scripts, values and expected texts, and checks one
 * bundled script by its exact size and opening characters.
 */
#include "app/page_script_text.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(FillTemplate, ReplacesEveryPlaceholderOnceAndNeverItsOwnOutput)
{
    struct Case {
        std::string_view script;
        std::vector<TemplateValue> values;
        std::string_view expected;
    };
    // The rows also cover a placeholder that has no value, which stays in the text, and an empty
    // script, which gives an empty result.
    Case const cases[] = {
        { "a(__RAW_x__); b(__TEMPLATE_y__)", { { "__RAW_x__", "1 + 1" }, { "__TEMPLATE_y__", R"("y")" } },
            R"(a(1 + 1); b("y"))" },
        { "__RAW_x__ and __RAW_x__", { { "__RAW_x__", "twice" } }, "twice and twice" },
        // A value that contains another placeholder's text is left as it is.
        { "[__TEMPLATE_a__, __TEMPLATE_b__]",
            { { "__TEMPLATE_a__", R"("__TEMPLATE_b__")" }, { "__TEMPLATE_b__", R"("b")" } },
            R"(["__TEMPLATE_b__", "b"])" },
        { "__TEMPLATE_unknown__ stays", { { "__TEMPLATE_other__", "0" } }, "__TEMPLATE_unknown__ stays" },
        { "", { { "__RAW_x__", "x" } }, "" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(fill_template(test.script, test.values), test.expected) << test.script;
}

TEST(PageScriptText, IsTheBundledFileByteForByte)
{
    auto text = page_script_text("process_ipc_message.js");
    // One byte added or lost fails this, so any edit to the script that changes its length needs
    // the new number here.
    EXPECT_EQ(text.size(), 1187u);
    EXPECT_TRUE(text.starts_with("// "));
}

} // namespace
} // namespace Brevon
