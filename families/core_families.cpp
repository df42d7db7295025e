/*
 * Builds the list of built-in command families and ties them to the objects they share. One set of
 * resource tables goes to the app, resources, image and menu families, so an id stored by one can
 * be looked up by the others.
 */
#include "families/core_families.h"

#include "families/app_family.h"
#include "families/event_family.h"
#include "families/image_family.h"
#include "families/menu_family.h"
#include "families/path_family.h"
#include "families/resource_table.h"
#include "families/resources_family.h"
#include "families/webview_family.h"
#include "families/window_family.h"
#include "window/page_scripts.h"

namespace Brevon {

namespace {

// Makes a family with a name and perhaps a page script, but an empty handler.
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
    auto resources = std::make_shared<ResourceTables>();
    // The host is captured by reference and must outlive the tables. An unknown label and a view
    // without a native web view both give null.
    resources->watch_web_views([&host](const std::string& label) -> GObject* {
        auto* view = host.find_web_view(label);
        return view && view->web_view() ? G_OBJECT(view->web_view()) : nullptr;
    });
    families.push_back(make_path_family(config));
    // A host without an event channel (a test's) still gets the family's page script.
    auto events = host.event_channel();
    families.push_back(events ? make_event_family(std::move(events)) : family("event", event_family_script()));
    families.push_back(make_window_family(host));
    families.push_back(make_webview_family(host));
    families.push_back(make_app_family(config, host, resources));
    families.push_back(make_resources_family(resources));
    families.push_back(make_image_family(resources));
    families.push_back(make_menu_family(resources, channels, host));
    // Moves the queue, so this must stay after the menu family, which takes its own copy of the
    // pointer.
    families.push_back(make_channel_family(std::move(channels)));
    return families;
}

} // namespace Brevon
