#include "families/app_family.h"

#include <map>

#include <webkit2/webkit2.h>

namespace Brevon {

namespace {

// The version of the web view layer the program runs on.
std::string web_engine_version()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
        + std::to_string(webkit_get_micro_version());
}

} // namespace

CommandFamily make_app_family(std::shared_ptr<const AppConfig> config)
{
    using Command = Json (*)(const AppConfig&);
    static std::map<std::string, Command, std::less<>> const commands {
        { "version", [](const AppConfig& c) { return Json(c.identity.version.value_or("")); } },
        { "name", [](const AppConfig& c) { return Json(c.identity.product_name.value_or("")); } },
        { "native_version", [](const AppConfig&) { return Json(web_engine_version()); } },
        { "identifier", [](const AppConfig& c) { return Json(c.identity.identifier); } },
        // The program is not built into any package kind.
        { "bundle_type", [](const AppConfig&) { return Json(nullptr); } },
        { "supports_multiple_windows", [](const AppConfig&) { return Json(true); } },
    };
    return CommandFamily {
        .name = "app",
        .page_script = {},
        .handler =
            [config](std::string_view command, BridgeRequest, Responder responder) {
                auto found = commands.find(command);
                if (found == commands.end())
                    return std::move(responder).error("Command " + std::string(command) + " not found");
                std::move(responder).ok(to_json_text(found->second(*config)));
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
