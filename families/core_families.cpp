#include "families/core_families.h"

#include "families/app_family.h"
#include "families/event_family.h"
#include "window/page_scripts.h"

namespace Brevon {

namespace {

CommandFamily family(std::string name, std::optional<std::string> page_script = std::nullopt)
{
    return CommandFamily {
        .name = std::move(name), .page_script = std::move(page_script), .handler = {}, .setup = {}, .event_hook = {}
    };
}

} // namespace

std::vector<CommandFamily> make_core_families(
    std::shared_ptr<const AppConfig> config, std::shared_ptr<ChannelQueue> channels, FamilyHost& host)
{
    std::vector<CommandFamily> families;
    families.push_back(family("path", path_family_script()));
    auto events = host.event_channel();
    families.push_back(events ? make_event_family(std::move(events)) : family("event", event_family_script()));
    families.push_back(family("window", drag_region_script()));
    families.push_back(family("webview"));
    families.push_back(make_app_family(std::move(config)));
    for (auto const* name : { "resources", "image", "menu" })
        families.push_back(family(name));
    families.push_back(make_channel_family(std::move(channels)));
    return families;
}

} // namespace Brevon
