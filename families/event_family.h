#pragma once

#include "app/command_family.h"
#include "bridge/event_channel.h"

#include <memory>

namespace Brevon {

// The "event" family: listen, unlisten, emit and emit_to, on the program's event channel. Each call runs as a task
// on the worker pool; listen waits there for the main thread, which evaluates the registration script in the calling
// web view. Its page script defines the page's unregisterListener.
[[nodiscard]] CommandFamily make_event_family(std::shared_ptr<EventChannel>);

} // namespace Brevon
