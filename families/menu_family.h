#pragma once

#include "app/command_family.h"
#include "bridge/channels.h"
#include "families/family_host.h"
#include "families/resource_table.h"

#include <memory>

namespace Brevon {

constexpr std::string_view NOT_A_CHILD_MESSAGE
    = "menu error: This menu item is not a child of this `Menu` or `Submenu`";

// The "menu" family: menus, submenus and items (normal, check, icon, predefined, separator) held in the calling web
// view's resource table and shown as GTK menus: a window's menu bar above its web view, or a pop-up at the pointer.
// Each call runs as a task on the worker pool; the task does its menu and GTK work on the main thread and waits for
// it. An item's activation is sent to the channel given as `handler` when it was made.
[[nodiscard]] CommandFamily make_menu_family(
    std::shared_ptr<ResourceTables>, std::shared_ptr<ChannelQueue>, FamilyHost&);

} // namespace Brevon
