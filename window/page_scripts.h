#pragma once

#include "window/web_view.h"

#include <string>
#include <vector>

namespace Brevon {

// What the page scripts of one web view are built from.
struct PageScriptInputs {
    std::string window_label;
    std::string webview_label;
    // The filled transport script, from make_bridge_script(); it carries the bridge key.
    std::string bridge_script;
    bool freeze_prototype { false }; // The configuration's security switch.
    bool use_https_scheme { false }; // The window entry's switch.
    bool zoom_hotkeys_enabled { false }; // The window entry's switch.
    // The page scripts of the command families, in registry order (FamilyRegistry::page_scripts()).
    std::vector<std::string> family_scripts;
};

// The transport script with the payload encoder, the platform name, the channel data fetch command and the bridge
// key filled in. Made once per run at start-up; the result holds the key, so it must never be logged. Any thread.
[[nodiscard]] std::string make_bridge_script(const std::string& bridge_key);

// The scripts injected at the start of every top-frame document of a web view, in injection order. Called once per
// web view when it is made. Any thread.
[[nodiscard]] std::vector<UserScript> build_page_scripts(const PageScriptInputs&);

// The page scripts of the path, event and window command families, filled in. Any thread.
[[nodiscard]] std::string path_family_script();
[[nodiscard]] std::string event_family_script();
[[nodiscard]] std::string drag_region_script();

} // namespace Brevon
