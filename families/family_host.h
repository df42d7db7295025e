#pragma once

#include "app/app_config.h"
#include "app/result.h"
#include "app/window_settings.h"
#include "bridge/event_channel.h"
#include "window/main_window.h"
#include "window/web_view.h"

#include <memory>
#include <string>
#include <vector>

namespace Brevon {

// What the command families need from the running program: its windows and web views by label. Implemented by the
// program at the top of the stack. Main thread only; families call it from tasks posted to the main loop, and look
// objects up anew each time, since a window may be gone by then.
class FamilyHost {
public:
    virtual ~FamilyHost() = default;

    virtual const AppConfig& config() const = 0;
    // The open window of that label, or null.
    virtual MainWindow* find_window(const std::string& label) = 0;
    // The live web view of that label, or null.
    virtual WebView* find_web_view(const std::string& label) = 0;
    // The labels of the open windows and of their web views, in creation order.
    virtual std::vector<std::string> window_labels() = 0;
    virtual std::vector<std::string> webview_labels() = 0;
    // The label of the window that holds the web view of that label; each window holds one web view of its own label.
    virtual std::string window_label_of(const std::string& webview_label) { return webview_label; }
    // Opens a window with its web view, as the configured windows are opened at start-up.
    [[nodiscard]] virtual Result<void> create_window(const WindowSettings&) = 0;
    // The program's event channel; a host without one gets an event family that only installs its page script.
    virtual std::shared_ptr<EventChannel> event_channel() { return nullptr; }
};

} // namespace Brevon
