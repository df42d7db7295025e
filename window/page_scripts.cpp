#include "window/page_scripts.h"

#include "app/json.h"
#include "app/page_script_text.h"

#include <string_view>

namespace Brevon {

constexpr std::string_view OS_NAME = "linux";
constexpr std::string_view FETCH_CHANNEL_DATA_COMMAND = "plugin:__NATIVE_CHANNEL__|fetch";
// The plain pattern: calls go straight to the transport, with no isolation frame in between.
constexpr std::string_view PATTERN_NAME = "brownfield";
constexpr std::string_view ISOLATION_ORIGIN = "";
constexpr std::string_view PATH_SEPARATOR = "/";
constexpr std::string_view PATH_DELIMITER = ":";

static std::string os_name_literal()
{
    return json_string_literal(OS_NAME);
}

static std::string metadata_script(const PageScriptInputs& inputs)
{
    return fill_template(page_script_text("metadata.js"),
        {
            { "__TEMPLATE_window_label__", json_string_literal(inputs.window_label) },
            { "__TEMPLATE_webview_label__", json_string_literal(inputs.webview_label) },
        });
}

static std::string core_script(const PageScriptInputs& inputs)
{
    auto freeze_prototype = inputs.freeze_prototype ? page_script_text("freeze_prototype.js") : std::string();
    auto pattern = fill_template(page_script_text("pattern.js"),
        { { "__TEMPLATE_pattern__", to_json_text(Json { { "pattern", PATTERN_NAME } }) } });
    auto pattern_entry = fill_template(page_script_text("pattern_entry.js"),
        { { "__TEMPLATE_isolation_origin__", json_string_literal(ISOLATION_ORIGIN) } });
    auto call_api = fill_template(page_script_text("call_api.js"),
        {
            { "__TEMPLATE_os_name__", os_name_literal() },
            { "__TEMPLATE_protocol_scheme__", json_string_literal(inputs.use_https_scheme ? "https" : "http") },
        });
    auto event_initialization = page_script_text("event_init.js");
    return fill_template(page_script_text("core.js"),
        {
            { "__RAW_freeze_prototype__", freeze_prototype },
            { "__RAW_pattern_script__", pattern },
            { "__RAW_ipc_script__", pattern_entry },
            { "__RAW_core_script__", call_api },
            { "__RAW_event_initialization_script__", event_initialization },
        });
}

static std::string zoom_keys_script()
{
    return fill_template(page_script_text("zoom_keys.js"), { { "__TEMPLATE_os_name__", os_name_literal() } });
}

// A family's script runs in a function of its own, so its names stay out of the page's global scope.
static std::string wrap_family_script(const std::string& script)
{
    return "(function () { " + script + " })();";
}

std::string make_bridge_script(const std::string& bridge_key)
{
    return fill_template(page_script_text("bridge.js"),
        {
            { "__RAW_process_ipc_message_fn__", page_script_text("process_ipc_message.js") },
            { "__TEMPLATE_os_name__", os_name_literal() },
            { "__TEMPLATE_fetch_channel_data_command__", json_string_literal(FETCH_CHANNEL_DATA_COMMAND) },
            { "__TEMPLATE_invoke_key__", json_string_literal(bridge_key) },
        });
}

std::vector<UserScript> build_page_scripts(const PageScriptInputs& inputs)
{
    std::vector<UserScript> scripts;
    auto add = [&](std::string source) {
        scripts.push_back(UserScript { .source = std::move(source), .top_frame_only = true });
    };
    add(page_script_text("ipc_handler.js"));
    add(page_script_text("bootstrap.js"));
    add(inputs.bridge_script);
    add(metadata_script(inputs));
    add(core_script(inputs));
    for (auto const& family_script : inputs.family_scripts)
        add(wrap_family_script(family_script));
    if (inputs.zoom_hotkeys_enabled)
        add(zoom_keys_script());
    return scripts;
}

std::string path_family_script()
{
    return fill_template(page_script_text("path_family.js"),
        {
            { "__TEMPLATE_sep__", json_string_literal(PATH_SEPARATOR) },
            { "__TEMPLATE_delimiter__", json_string_literal(PATH_DELIMITER) },
        });
}

std::string event_family_script()
{
    return fill_template(page_script_text("event_family.js"),
        { { "__RAW_unregister_listener_function__", page_script_text("unregister_listener.js") } });
}

std::string drag_region_script()
{
    return fill_template(page_script_text("drag_region.js"), { { "__TEMPLATE_os_name__", os_name_literal() } });
}

} // namespace Brevon
