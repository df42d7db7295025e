#pragma once

#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The part of a command that touches windows or web views: runs on the main thread and answers a JSON value or an
// error text.
using GuiWork = std::move_only_function<Result<Json>()>;

// Runs one call as a task on the worker pool: `prepare` decodes the arguments there and returns the main-thread work
// (or the argument error); the work is queued to the main loop behind everything posted before it, and the task
// waits for its result. The reply is the value as JSON or the error's text. Any thread.
void run_gui_command(Responder, std::move_only_function<Result<GuiWork>()> prepare);

// The optional `label` argument. A bytes payload has no keys, so it names no label: the call acts on the calling
// window, and the commands that read a keyed argument report the bytes payload for that key instead.
[[nodiscard]] Result<std::optional<std::string>> read_label_arg(const BridgeRequest&, std::string_view command);

} // namespace Brevon
