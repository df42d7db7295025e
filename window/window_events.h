#pragma once

#include "app/json.h"

#include <string>
#include <string_view>

namespace Brevon {

// Where windows and web views report their events ("native://resize", ...). The event channel implements it; until
// then the program's own sink. Main thread only.
class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    // Emits a window event to the pages of the window with that label.
    virtual void emit_window_event(const std::string& label, std::string_view event, const Json& payload) = 0;
    // Emits an event to every listener ("native://window-created", "native://webview-created").
    virtual void emit_to_all(std::string_view event, const Json& payload) = 0;
    // Whether a page listens for "native://close-requested" on that window; such a listener prevents closing.
    virtual bool has_close_listener(const std::string& label) = 0;
};

} // namespace Brevon
