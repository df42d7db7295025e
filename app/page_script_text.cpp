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
    std::string text(script);
    for (auto const& value : values) {
        if (value.placeholder.empty())
            continue;
        std::string out;
        out.reserve(text.size() + value.text.size());
        size_t start = 0;
        for (size_t at; (at = text.find(value.placeholder, start)) != std::string::npos;) {
            out.append(text, start, at - start);
            out.append(value.text);
            start = at + value.placeholder.size();
        }
        out.append(text, start);
        text = std::move(out);
    }
    return text;
}

} // namespace Brevon
