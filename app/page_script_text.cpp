#include "app/page_script_text.h"

#include "app/glib_ptr.h"


#include <gio/gio.h>

extern "C" GResource* brevon_scripts_get_resource(void);

namespace Brevon {

std::string page_script_text(std::string_view file_name)
{
    auto path = std::string("/ai/brevon/scripts/").append(file_name);
    GUniqueOutPtr<GError> error;
    GUniquePtr<GBytes> bytes { g_resource_lookup_data(
        brevon_scripts_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error.out_ptr()) };
    if (!bytes)
        g_error("page script %s is not bundled: %s", path.c_str(), error->message);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

std::string fill_template(std::string_view script, const std::vector<TemplateValue>& values)
{
    // One pass over the template: a filled-in value is never searched again, so a value that happens to contain a
    // placeholder's text (a label, say) stays as it is.
    std::string text;
    text.reserve(script.size());
    size_t start = 0;
    for (;;) {
        size_t earliest = std::string_view::npos;
        const TemplateValue* found = nullptr;
        for (auto const& value : values) {
            if (value.placeholder.empty())
                continue;
            auto at = script.find(value.placeholder, start);
            if (at < earliest) {
                earliest = at;
                found = &value;
            }
        }
        if (!found)
            break;
        text.append(script, start, earliest - start);
        text.append(found->text);
        start = earliest + found->placeholder.size();
    }
    text.append(script, start);
    return text;
}

} // namespace Brevon
