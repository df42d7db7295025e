#pragma once

#include "app/json.h"
#include "app/result.h"
#include "bridge/burst_release.h"
#include "window/window_events.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

// The reason given when an event name has a character outside letters, digits, "-", "/", ":" and "_".
constexpr std::string_view EVENT_NAME_RULE_MESSAGE
    = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Every character a Unicode letter or digit (any script) or one of "-", "/", ":", "_"; the empty name passes.
[[nodiscard]] bool is_valid_event_name(std::string_view);

// An argument decoder for event names: a JSON string that passes the rule.
[[nodiscard]] Result<std::string> decode_event_name(const Json&);

// Whom an emission is addressed to, or what a listener wants to hear from.
struct EmitTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind { Kind::Any };
    std::string label; // Only for the labelled kinds.

    bool operator==(const EmitTarget&) const = default;
};

// An argument decoder for targets: an object tagged by "kind", with "label" for the labelled kinds.
[[nodiscard]] Result<EmitTarget> decode_emit_target(const Json&);
// {"kind": ..., "label": ...}, the label only for the labelled kinds.
[[nodiscard]] Json emit_target_json(const EmitTarget&);

// How an emission is addressed: to every listener, to a target, or as an event of one window or web view.
struct Emission {
    enum class Kind { ToAll, ToTarget, WindowEvent, WebviewEvent };
    Kind kind { Kind::ToAll };
    EmitTarget target; // For ToTarget.
    std::string label; // For WindowEvent and WebviewEvent.

    static Emission to_all() { return { Kind::ToAll, {}, {} }; }
    static Emission to(EmitTarget target) { return { Kind::ToTarget, std::move(target), {} }; }
    static Emission window_event(std::string label) { return { Kind::WindowEvent, {}, std::move(label) }; }
    static Emission webview_event(std::string label) { return { Kind::WebviewEvent, {}, std::move(label) }; }
};

// Whether a listener with that target receives the emission.
[[nodiscard]] bool listener_receives(const EmitTarget& listener, const Emission&);

// The next event id from the one process-wide counter (the first is 1). Any thread.
[[nodiscard]] uint32_t next_event_id();

// The script that records a page listener in the page's listener object. The name must pass the rule.
[[nodiscard]] std::string listener_registration_script(
    std::string_view event, uint32_t event_id, const EmitTarget&, uint32_t handler);
// The script that hands one event to the page's dispatch function with the ids of the listeners that match (the list
// may be empty). The name must pass the rule; the payload is JSON text.
[[nodiscard]] std::string event_dispatch_script(
    std::string_view event, std::string_view payload_json, const std::vector<uint32_t>& ids);

// Dispatch calls for one web view as one script, in order; a single call stays as it is.
[[nodiscard]] std::string join_dispatch_scripts(const std::vector<std::string>&);

// An event as a desktop-side handler sees it.
struct DesktopEvent {
    std::string event;
    Json payload;
    uint32_t id { 0 }; // The handler's event id.
};
using DesktopEventHandler = std::function<void(const DesktopEvent&)>;

// The event registry of the program: page listeners by web view label and event name, desktop-side handlers by event
// name, and the delivery of emissions to both. Registration and emission are safe from any thread; scripts are
// evaluated on the main thread only: every emission queues its dispatch calls, and one posted task evaluates what
// has gathered, in emission order. Also the window layer's event sink.
class EventChannel final : public WindowEventSink {
public:
    // Evaluates a script in the web view of that label; false when there is no such web view. Main thread only.
    using Evaluate = std::function<bool(const std::string& webview_label, std::string script)>;

    explicit EventChannel(Evaluate);
    ~EventChannel() override;
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Drops the evaluator: nothing more reaches any page. The program calls it before it goes. Main thread.
    void close();

    // Evaluates the registration script in the web view, then records the listener, so that no dispatch can reach
    // the page before its listener exists. The name must pass the rule. Main thread.
    [[nodiscard]] uint32_t listen(
        const std::string& webview_label, const std::string& event, const EmitTarget&, uint32_t handler);
    // Records a listener without a script (the script is the caller's). Any thread.
    void record_listener(const std::string& webview_label, const std::string& event, const EmitTarget&, uint32_t id);
    // Removes the page listener with that id under (web view label, event name); unknown ids are ignored. Any thread.
    void unlisten(const std::string& webview_label, const std::string& event, uint32_t event_id);
    // Forgets every page listener of a web view that is gone. Any thread.
    void forget_webview(const std::string& webview_label);

    // A desktop-side handler; it runs on the thread of the emission, never while the registry lock is held. Any
    // thread.
    uint32_t listen_desktop(const std::string& event, EmitTarget, DesktopEventHandler);
    void unlisten_desktop(uint32_t event_id);

    // Delivers an event: queues the dispatch call for each web view with page listeners for the name (with the ids
    // that match, possibly none) for the main thread, then runs the matching desktop-side handlers. An emission made
    // while handlers run (from inside one, or from another thread) waits in the pending queue until they are done.
    // Fails for a name that breaks the rule. A web view that is gone is skipped; the scripts' own outcome is not
    // awaited. Shortly after a burst of emissions ends, the memory it freed is given back to the system. Any thread.
    [[nodiscard]] Result<void> emit(const Emission&, std::string_view event, const Json& payload);

    // Whether a page listens for the event on the window itself (a Window or WebviewWindow target of that label).
    [[nodiscard]] bool has_window_listener(const std::string& window_label, std::string_view event);

    // The window layer's events. Drag events of a web view go to its label, since each web view fills its window
    // alone. Main thread.
    void emit_window_event(const std::string& label, std::string_view event, const Json& payload) override;
    void emit_to_all(std::string_view event, const Json& payload) override;
    bool has_close_listener(const std::string& label) override;

private:
    struct PageListener {
        EmitTarget target;
        uint32_t id { 0 };
    };
    struct DesktopListener {
        uint32_t id { 0 };
        EmitTarget target;
        std::shared_ptr<DesktopEventHandler> handler;
    };
    struct PendingEmission {
        Emission emission;
        std::string event;
        Json payload;
    };
    struct Scripts;

    // The size of the dispatch calls it queued.
    size_t deliver_to_pages(const Emission&, std::string_view event, const Json& payload);
    void run_desktop_handlers(Emission, std::string event, Json payload);
    void post_scripts(std::vector<std::pair<std::string, std::string>>);

    std::mutex m_mutex;
    // Web view label -> event name -> listeners in registration order.
    std::map<std::string, std::map<std::string, std::vector<PageListener>, std::less<>>, std::less<>>
        m_page_listeners; // Guarded by m_mutex.
    std::map<std::string, std::vector<DesktopListener>, std::less<>> m_desktop_listeners; // Guarded by m_mutex.

    std::mutex m_pending_mutex;
    bool m_is_running_handlers { false }; // Guarded by m_pending_mutex.
    std::deque<PendingEmission> m_pending; // Guarded by m_pending_mutex.

    // Dispatch calls waiting for the main thread; shared with the posted task that runs them.
    std::shared_ptr<Scripts> m_scripts;

    // Every emission is noted here: after a burst of them, the memory its calls, scripts and workers freed goes back to
    // the system.
    std::shared_ptr<BurstMemoryRelease> m_memory_release;
};

} // namespace Brevon
