#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevon {

// The text of a bundled page script ("bridge.js"), byte for byte. Aborts for a name that is not bundled: the set
// of scripts is fixed at build time.
[[nodiscard]] std::string page_script_text(std::string_view file_name);

// The value filled into a placeholder: "__RAW_<name>__" takes the text as is, "__TEMPLATE_<name>__" takes it as
// a JSON literal (the caller passes that literal, already written by the JSON writer).
struct TemplateValue {
    std::string placeholder;
    std::string text;
};

// Replaces every occurrence of each placeholder in one pass over the template; filled-in text is not searched again.
[[nodiscard]] std::string fill_template(std::string_view script, const std::vector<TemplateValue>& values);

} // namespace Brevon
