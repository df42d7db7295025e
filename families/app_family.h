#pragma once

#include "app/app_config.h"
#include "app/command_family.h"
#include "families/family_host.h"
#include "families/resource_table.h"

#include <memory>

namespace Brevon {

// The "app" family. The information commands (version, name, native_version, identifier, bundle_type,
// supports_multiple_windows) answer from the configuration record; app_show and app_hide show and hide every open
// window; set_app_theme sets the theme of every window and of the application; default_window_icon stores the
// configured icon as an image in the calling web view's resource table; fetch_data_store_identifiers,
// remove_data_store and set_dock_visibility answer what this platform has (no data stores, no dock);
// register_listener and remove_listener keep per-web-view listener ids. All answer at once, on the main thread.
[[nodiscard]] CommandFamily make_app_family(
    std::shared_ptr<const AppConfig>, FamilyHost&, std::shared_ptr<ResourceTables>);

} // namespace Brevon
