#pragma once

#include "app/command_family.h"
#include "families/family_host.h"

#include <string_view>

namespace Brevon {

constexpr std::string_view WEBVIEW_NOT_FOUND_TEXT = "webview not found";
// Each window holds exactly one web view, of its own label.
constexpr std::string_view SECOND_WEBVIEW_TEXT = "a window holds a single web view on this platform";
constexpr std::string_view REPARENT_TEXT = "a web view cannot move to another window on this platform";

// The "webview" family: every command acts on the web view named by `label` (absent: the calling one), runs as a task
// on the worker pool and carries its work to the main thread, where the web view is looked up each time. The host
// outlives the family.
[[nodiscard]] CommandFamily make_webview_family(FamilyHost&);

} // namespace Brevon
