/*
 * Carries events to page listeners and desktop-side handlers. An emission has its name checked, is
 * matched against the page listeners, and leaves its dispatch scripts in a queue that one posted
 * main-thread task drains; then the desktop handlers run, or the emission waits behind a run in
 * progress. The registry, the script queue and the pending emissions have a mutex each, and none
 * of them is held while another is taken or while a script or handler runs. Decoders turn JSON
 * arguments into event names and targets for the registry.
 */
#include "bridge/event_channel.h"

#include "app/main_thread.h"
#include "bridge/command_args.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include <glib.h>

namespace Brevon {

namespace {

// A JavaScript expression, not a bare name. The registration script also spells the property name
// out when it creates the object, so the two must be changed together.
constexpr std::string_view LISTENERS_OBJECT = "window['__internal_unstable_listeners_object_id__']";
constexpr std::string_view CLOSE_REQUESTED_EVENT = "native://close-requested";
constexpr std::string_view DRAG_EVENT_PREFIX = "native://drag-";

// A burst: this many emissions, or dispatch calls of this size, since the memory was last given back. It counts as
// over when a whole check interval passes without an emission.
constexpr BurstTracker::Limits MEMORY_RELEASE_LIMITS { .count = 1000, .bytes = 1024 * 1024 };
constexpr unsigned MEMORY_RELEASE_CHECK_INTERVAL_MS = 250;

// One row ties a kind to its name in JSON and says whether a label goes with it. Decoding and
// encoding both read this table, which keeps them in step.
struct KindName {
    EmitTarget::Kind kind;
    std::string_view name;
    bool has_label;
};
constexpr std::array<KindName, 6> KIND_NAMES { {
    { EmitTarget::Kind::Any, "Any", false },
    { EmitTarget::Kind::AnyLabel, "AnyLabel", true },
    { EmitTarget::Kind::App, "App", false },
    { EmitTarget::Kind::Window, "Window", true },
    { EmitTarget::Kind::Webview, "Webview", true },
    { EmitTarget::Kind::WebviewWindow, "WebviewWindow", true },
} };

// The search result is dereferenced unchecked, so every enumerator of Kind needs a row in the
// table.
const KindName& kind_name(EmitTarget::Kind kind)
{
    return *std::ranges::find(KIND_NAMES, kind, &KindName::kind);
}

bool is_labelled(const EmitTarget& target, EmitTarget::Kind kind, std::string_view label)
{
    return target.kind == kind && target.label == label;
}

std::atomic<uint32_t> s_next_event_id { 0 };

} // namespace

// Validation comes first because the GLib functions that step through the text require valid
// UTF-8. The length is passed along since a string_view need not end in a null byte. An empty name
// skips the loop and passes.
bool is_valid_event_name(std::string_view name)
{
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return false;
    for (auto const* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at)) {
        gunichar const character = g_utf8_get_char(at);
        if (character == '-' || character == '/' || character == ':' || character == '_')
            continue;
        if (!g_unichar_isalnum(character))
            return false;
    }
    return true;
}

// A value that is no string fails with the JSON decoder's message, a string that breaks the rule
// with the rule's own text.
Result<std::string> decode_event_name(const Json& value)
{
    auto name = TRY(decode_json_value<std::string>(value));
    if (!is_valid_event_name(name))
        return make_error(std::string(EVENT_NAME_RULE_MESSAGE));
    return name;
}

// Checks run from the outside in, and the first failure gives the message: an object, a `kind`, a
// string, a known name, then the label if the kind needs one.
Result<EmitTarget> decode_emit_target(const Json& value)
{
    if (!value.is_object())
        return make_error(invalid_type_message(value, "an object tagged by `kind`"));
    auto kind = value.find("kind");
    if (kind == value.end())
        return make_error("missing field `kind`");
    // Must precede get_ref, which takes the string by reference and does not convert other types.
    if (!kind->is_string())
        return make_error(invalid_type_message(*kind, "variant identifier"));
    auto const& name = kind->get_ref<const std::string&>();
    auto found = std::ranges::find(KIND_NAMES, std::string_view(name), &KindName::name);
    if (found == KIND_NAMES.end()) {
        return make_error("unknown variant `" + name
            + "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
    }
    EmitTarget target { .kind = found->kind, .label = {} };
    // A label sent with an unlabelled kind is ignored: {"kind":"App","label":"x"} decodes to App
    // with an empty label.
    if (!found->has_label)
        return target;
    auto label = value.find("label");
    if (label == value.end())
        return make_error("missing field `label`");
    target.label = TRY(decode_json_value<std::string>(*label));
    return target;
}

// decode_emit_target turns the result back into an equal target, provided that an unlabelled kind
// carries an empty label.
Json emit_target_json(const EmitTarget& target)
{
    auto const& kind = kind_name(target.kind);
    Json json = Json::object();
    json["kind"] = kind.name;
    if (kind.has_label)
        json["label"] = target.label;
    return json;
}

// Decides by the listener's kind first, then by the way the emission is addressed. A window event
// for `main` reaches Window and WebviewWindow listeners labelled `main`, but not an AnyLabel one.
// An emission to the target Window `main` reaches Window and AnyLabel listeners of that label, but
// not a WebviewWindow one.
bool listener_receives(const EmitTarget& listener, const Emission& emission)
{
    using Kind = EmitTarget::Kind;
    if (listener.kind == Kind::Any)
        return true;
    switch (emission.kind) {
    case Emission::Kind::ToAll:
        return true;
    case Emission::Kind::WindowEvent:
        return is_labelled(listener, Kind::Window, emission.label)
            || is_labelled(listener, Kind::WebviewWindow, emission.label);
    case Emission::Kind::WebviewEvent:
        return is_labelled(listener, Kind::Webview, emission.label)
            || is_labelled(listener, Kind::WebviewWindow, emission.label);
    case Emission::Kind::ToTarget:
        break;
    }
    auto const& target = emission.target;
    switch (target.kind) {
    case Kind::Any:
        return true;
    case Kind::App:
        return listener.kind == Kind::App;
    case Kind::AnyLabel:
        // Listeners of kind Any have returned already, so this leaves the labelled kinds, and the
        // label alone decides.
        return listener.kind != Kind::App && listener.label == target.label;
    case Kind::Window:
    case Kind::Webview:
    case Kind::WebviewWindow:
        return is_labelled(listener, Kind::AnyLabel, target.label) || is_labelled(listener, target.kind, target.label);
    }
    return false;
}

uint32_t next_event_id()
{
    // fetch_add returns the old value, hence the 1 added to make the first id 1. Relaxed order is
    // enough, because only the uniqueness of the number matters and no other data is published
    // through it.
    return s_next_event_id.fetch_add(1, std::memory_order_relaxed) + 1;
}

// For the event `tick` and id 7 the script leaves a property 7 under listeners["tick"], holding
// the target and the handler id. Both containers are made on first use and without a prototype, so
// that an event named `constructor` does not find an inherited member. Only the id entry is
// configurable and can be deleted again.
std::string listener_registration_script(
    std::string_view event, uint32_t event_id, const EmitTarget& target, uint32_t handler)
{
    auto const name = json_string_literal(event);
    auto const listeners = std::string(LISTENERS_OBJECT);
    auto const value
        = "{ target: " + to_json_text(emit_target_json(target)) + ", handlerId: " + std::to_string(handler) + " }";
    return "(function () { if (" + listeners + " === undefined) { Object.defineProperty(window, "
        + "'__internal_unstable_listeners_object_id__', { value: Object.create(null) }); } if (" + listeners + "["
        + name + "] === undefined) { Object.defineProperty(" + listeners + ", " + name
        + ", { value: Object.create(null) }); } Object.defineProperty(" + listeners + "[" + name + "], "
        + std::to_string(event_id) + ", { value: " + value + ", configurable: true }); })()";
}

// For `tick`, the payload 5 and the ids 3 and 8 the call reads fn({event: 'tick', payload: 5},
// [3,8]). The `fn &&` in front makes the script do nothing in a page that has no dispatch
// function.
std::string event_dispatch_script(
    std::string_view event, std::string_view payload_json, const std::vector<uint32_t>& ids)
{
    // The name passed the rule, so it holds no quote, backslash or line break and may stand in single quotes.
    std::string script = "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({"
                         "event: '";
    script.append(event);
    script.append("', payload: ");
    script.append(payload_json);
    script.append("}, [");
    for (size_t index = 0; index < ids.size(); ++index) {
        if (index)
            script.push_back(',');
        script.append(std::to_string(ids[index]));
    }
    script.append("]) })()");
    return script;
}

std::string join_dispatch_scripts(const std::vector<std::string>& scripts)
{
    // A lone script needs no guard, as no later call could suffer when it throws.
    if (scripts.size() == 1)
        return scripts.front();
    // Each call apart, so that a listener that throws costs only the rest of its own event.
    std::string joined;
    for (auto const& script : scripts) {
        joined.append("try { ");
        joined.append(script);
        joined.append(" } catch (_) { }\n");
    }
    return joined;
}

// Dispatch calls waiting for the main thread, drained by one posted task at a time; the calls for one web view that
// have gathered by then are evaluated as one script.
struct EventChannel::Scripts {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> queue; // Guarded by mutex.
    bool is_posted { false }; // Guarded by mutex.
    Evaluate evaluate; // Main thread only.

    void drain()
    {
        // The queue is swapped out and evaluated without the lock, so that an emission made during
        // an evaluation can queue its scripts. The flag is cleared in the same locked step: a
        // script that arrives after the swap then posts a new task and is not left lying.
        std::vector<std::pair<std::string, std::string>> batch;
        {
            std::scoped_lock lock(mutex);
            batch.swap(queue);
            is_posted = false;
        }
        // Runs of calls for the same web view become one script; the order of all calls is kept.
        std::vector<std::string> run;
        // Calls for the web views a, a, b, a give three evaluations: the first two joined, then b,
        // then a. Only the script text is moved out of the batch, so the labels can still be
        // compared.
        for (size_t index = 0; index < batch.size(); ++index) {
            run.push_back(std::move(batch[index].second));
            bool const is_run_end = index + 1 == batch.size() || batch[index + 1].first != batch[index].first;
            if (!is_run_end)
                continue;
            if (evaluate)
                evaluate(batch[index].first, join_dispatch_scripts(run));
            run.clear();
        }
    }
};

// The evaluator is stored in the shared state and not in the channel itself, since the posted task
// holds that state and may run after the channel is gone.
EventChannel::EventChannel(Evaluate evaluate)
    : m_scripts(std::make_shared<Scripts>())
    , m_memory_release(
          BurstMemoryRelease::create(MEMORY_RELEASE_LIMITS, MEMORY_RELEASE_CHECK_INTERVAL_MS, release_free_memory))
{
    m_scripts->evaluate = std::move(evaluate);
}

EventChannel::~EventChannel()
{
    // A drain still posted must not reach an evaluator whose owner is going.
    m_scripts->evaluate = nullptr;
}

void EventChannel::close()
{
    BREVON_ASSERT_MAIN_THREAD();
    m_scripts->evaluate = nullptr;
}

uint32_t EventChannel::listen(
    const std::string& webview_label, const std::string& event, const EmitTarget& target, uint32_t handler)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto const id = next_event_id();
    // After close() there is no evaluator; the listener is still recorded and gets its id.
    if (m_scripts->evaluate)
        m_scripts->evaluate(webview_label, listener_registration_script(event, id, target, handler));
    record_listener(webview_label, event, target, id);
    return id;
}

void EventChannel::record_listener(
    const std::string& webview_label, const std::string& event, const EmitTarget& target, uint32_t id)
{
    std::scoped_lock lock(m_mutex);
    m_page_listeners[webview_label][event].push_back(PageListener { .target = target, .id = id });
}

// Only the registry changes here: no script is sent to the page, whose own listener entry stays as
// it is.
void EventChannel::unlisten(const std::string& webview_label, const std::string& event, uint32_t event_id)
{
    std::scoped_lock lock(m_mutex);
    auto view = m_page_listeners.find(webview_label);
    if (view == m_page_listeners.end())
        return;
    auto listeners = view->second.find(event);
    if (listeners == view->second.end())
        return;
    std::erase_if(listeners->second, [event_id](const PageListener& listener) { return listener.id == event_id; });
    // An empty entry would still draw dispatch calls with empty id lists.
    if (listeners->second.empty())
        view->second.erase(listeners);
    if (view->second.empty())
        m_page_listeners.erase(view);
}

void EventChannel::forget_webview(const std::string& webview_label)
{
    std::scoped_lock lock(m_mutex);
    m_page_listeners.erase(webview_label);
}

// The handler sits behind a shared pointer, so a run that has copied the pointer can finish it
// even if it is unregistered meanwhile.
uint32_t EventChannel::listen_desktop(const std::string& event, EmitTarget target, DesktopEventHandler handler)
{
    auto const id = next_event_id();
    std::scoped_lock lock(m_mutex);
    m_desktop_listeners[event].push_back(DesktopListener {
        .id = id, .target = std::move(target), .handler = std::make_shared<DesktopEventHandler>(std::move(handler)) });
    return id;
}

// The id comes without an event name, so every entry is searched. The loop head has no increment
// because erase already returns the next entry.
void EventChannel::unlisten_desktop(uint32_t event_id)
{
    std::scoped_lock lock(m_mutex);
    for (auto entry = m_desktop_listeners.begin(); entry != m_desktop_listeners.end();) {
        std::erase_if(entry->second, [event_id](const DesktopListener& listener) { return listener.id == event_id; });
        entry = entry->second.empty() ? m_desktop_listeners.erase(entry) : std::next(entry);
    }
}

// The name is checked before anything is queued, because the dispatch script puts it between
// quotes unescaped. Pages come before desktop handlers, so what a handler emits is queued for the
// pages after the event it reacts to. An emission without page listeners is noted with 0 bytes and
// still counts as one.
Result<void> EventChannel::emit(const Emission& emission, std::string_view event, const Json& payload)
{
    if (!is_valid_event_name(event))
        return make_error(std::string(EVENT_NAME_RULE_MESSAGE));
    auto const queued_bytes = deliver_to_pages(emission, event, payload);
    run_desktop_handlers(emission, std::string(event), payload);
    m_memory_release->note(queued_bytes);
    return {};
}

size_t EventChannel::deliver_to_pages(const Emission& emission, std::string_view event, const Json& payload)
{
    // 1. The payload's text once, for every web view.
    std::optional<std::string> payload_text;
    std::vector<std::pair<std::string, std::string>> scripts;
    {
        std::scoped_lock lock(m_mutex);
        for (auto const& [label, by_event] : m_page_listeners) {
            auto listeners = by_event.find(event);
            if (listeners == by_event.end())
                continue;
            // 2. A web view with listeners for the name gets the call even when none of them match.
            std::vector<uint32_t> ids;
            for (auto const& listener : listeners->second) {
                if (listener_receives(listener.target, emission))
                    ids.push_back(listener.id);
            }
            // The text is made at the first web view that needs it, so an event no page listens
            // for costs no serialization.
            if (!payload_text)
                payload_text = to_json_text(payload);
            scripts.emplace_back(label, event_dispatch_script(event, *payload_text, ids));
        }
    }
    // Counted before the scripts are moved into the queue, and outside the registry lock.
    size_t bytes = 0;
    for (auto const& entry : scripts)
        bytes += entry.second.size();
    if (!scripts.empty())
        post_scripts(std::move(scripts));
    return bytes;
}

void EventChannel::post_scripts(std::vector<std::pair<std::string, std::string>> scripts)
{
    bool should_post = false;
    {
        std::scoped_lock lock(m_scripts->mutex);
        for (auto& entry : scripts)
            m_scripts->queue.push_back(std::move(entry));
        // The exchange returns the old flag, so only the emission that finds it false posts a
        // task. Three emissions made before the main loop gets to run share one task.
        should_post = !std::exchange(m_scripts->is_posted, true);
    }
    // One posted task drains whatever has gathered by the time it runs, in arrival order, also for emissions made on
    // the main thread: a burst of events then costs a few evaluations instead of one each.
    if (should_post)
        post_to_main_loop([scripts = m_scripts] { scripts->drain(); }, EVENT_DELIVERY_PRIORITY);
}

// The arguments are taken by value since they may be moved into the pending queue, and since the
// loop reuses them for each emission it takes from there. One thread at a time runs handlers. A
// later emission is queued and its call returns at once; the thread already in the loop runs its
// handlers. An emission made inside a handler therefore does not nest.
void EventChannel::run_desktop_handlers(Emission emission, std::string event, Json payload)
{
    {
        std::scoped_lock lock(m_pending_mutex);
        if (m_is_running_handlers) {
            m_pending.push_back(PendingEmission {
                .emission = std::move(emission), .event = std::move(event), .payload = std::move(payload) });
            return;
        }
        m_is_running_handlers = true;
    }
    // The handlers are chosen anew for each emission, so a queued one sees the registrations as
    // they are when its turn comes. Within one round the copied list is fixed: a handler
    // unregistered by an earlier one in that round still runs.
    while (true) {
        // Copied out of the registry, so that handlers may listen, unlisten and emit.
        std::vector<std::pair<uint32_t, std::shared_ptr<DesktopEventHandler>>> handlers;
        {
            std::scoped_lock lock(m_mutex);
            if (auto listeners = m_desktop_listeners.find(event); listeners != m_desktop_listeners.end()) {
                for (auto const& listener : listeners->second) {
                    if (listener_receives(listener.target, emission))
                        handlers.emplace_back(listener.id, listener.handler);
                }
            }
        }
        for (auto const& [id, handler] : handlers)
            (*handler)(DesktopEvent { .event = event, .payload = payload, .id = id });

        // Looking for more work and clearing the flag happen under one lock. Otherwise an emission
        // could queue itself between the two steps, and no thread would pick it up. The lock ends
        // with the loop body, before the next round takes the registry lock.
        std::scoped_lock lock(m_pending_mutex);
        if (m_pending.empty()) {
            m_is_running_handlers = false;
            return;
        }
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        // The pages had the queued emission when it was made; its handlers run now, after the ones before it.
        emission = std::move(next.emission);
        event = std::move(next.event);
        payload = std::move(next.payload);
    }
}

// The label is compared with the listener's target and not with the web view that registered it,
// so a listener in another page counts too. Any and AnyLabel targets do not count, although an Any
// listener would receive the event.
bool EventChannel::has_window_listener(const std::string& window_label, std::string_view event)
{
    std::scoped_lock lock(m_mutex);
    for (auto const& [label, by_event] : m_page_listeners) {
        auto listeners = by_event.find(event);
        if (listeners == by_event.end())
            continue;
        for (auto const& listener : listeners->second) {
            if (is_labelled(listener.target, EmitTarget::Kind::Window, window_label)
                || is_labelled(listener.target, EmitTarget::Kind::WebviewWindow, window_label))
                return true;
        }
    }
    return false;
}

void EventChannel::emit_window_event(const std::string& label, std::string_view event, const Json& payload)
{
    BREVON_ASSERT_MAIN_THREAD();
    // Drag events go out to an AnyLabel target and so reach Window, Webview, WebviewWindow and
    // AnyLabel listeners of the label. The other events reach only Window and WebviewWindow
    // listeners of it. Listeners of kind Any get both.
    auto emission = event.starts_with(DRAG_EVENT_PREFIX)
        ? Emission::to(EmitTarget { .kind = EmitTarget::Kind::AnyLabel, .label = label })
        : Emission::window_event(label);
    // The names come from the window layer and pass the rule.
    (void)emit(emission, event, payload);
}

void EventChannel::emit_to_all(std::string_view event, const Json& payload)
{
    BREVON_ASSERT_MAIN_THREAD();
    (void)emit(Emission::to_all(), event, payload);
}

bool EventChannel::has_close_listener(const std::string& label)
{
    return has_window_listener(label, CLOSE_REQUESTED_EVENT);
}

} // namespace Brevon
