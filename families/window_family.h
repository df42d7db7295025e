#pragma once

#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"
#include "app/window_settings.h"
#include "families/family_host.h"
#include "window/launcher_entry.h"
#include "window/main_window.h"
#include "window/resize_edge.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

constexpr std::string_view WINDOW_NOT_FOUND_TEXT = "window not found";

// Names of the window permission manifest that this platform does not answer: each gets "Command <name> not found".
constexpr std::array<std::string_view, 5> UNANSWERED_WINDOW_COMMANDS { "activity_name", "scene_identifier",
    "set_badge_label", "set_overlay_icon", "set_icon" };

// The "window" family: every command acts on the window named by `label` (absent: the calling window), runs as a task
// on the worker pool and carries its window work to the main thread, where the window is looked up each time. The
// host outlives the family.
[[nodiscard]] CommandFamily make_window_family(FamilyHost&);

// Argument readers of the family, each failing with the decoder's message. Pure; any thread.
[[nodiscard]] Result<Theme> read_theme_arg(const Json&);
[[nodiscard]] Result<UserAttention> read_user_attention_arg(const Json&);
[[nodiscard]] Result<ResizeDirection> read_resize_direction_arg(const Json&);
// A page's cursor name ("hand", "notAllowed", "nwseResize"...) as the display's cursor name ("pointer",
// "not-allowed", "nwse-resize"...).
[[nodiscard]] Result<std::string> read_cursor_icon_arg(const Json&);
[[nodiscard]] Result<TitleBarStyle> read_title_bar_style_arg(const Json&);

// { "status": "none" | "normal" | "indeterminate" | "paused" | "error", "progress": 0…, "desktopFilename": "x.desktop"
// }, each member optional.
struct ProgressBarArg {
    std::optional<ProgressStatus> status;
    std::optional<uint64_t> progress;
    std::optional<std::string> desktop_file_name;
    bool operator==(const ProgressBarArg&) const = default;
};
[[nodiscard]] Result<ProgressBarArg> read_progress_bar_arg(const Json&);

// A window description from a page: the configuration record's window fields, with a label of the characters that
// permissions and events accept.
[[nodiscard]] Result<WindowSettings> read_window_options_arg(const Json&);

// A page may name a browsing-data directory only inside the application's own: a relative path without "..", which
// is joined to the default directory. Absent stays absent.
[[nodiscard]] Result<void> confine_data_directory(WindowSettings&, const std::string& application_identifier);

} // namespace Brevon
