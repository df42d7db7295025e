/*
 * Builds the list of core families, each with its name alone filled in; the order of the names
 * becomes the vector's order.
 */
#include "bridge/core_families.h"

namespace Brevon {

std::vector<CommandFamily> make_core_families()
{
    std::vector<CommandFamily> families;
    for (auto const* name : { "path", "event", "window", "webview", "app", "resources", "image", "menu", "__NATIVE_CHANNEL__" })
        families.push_back(CommandFamily { .name = name, .page_script = {}, .handler = {}, .setup = {}, .event_hook = {} });
    return families;
}

} // namespace Brevon
