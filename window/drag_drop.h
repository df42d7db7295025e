#pragma once

#include "app/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

// The window events that report a file drag over a web view.
constexpr std::string_view DRAG_ENTER_EVENT = "native://drag-enter";
constexpr std::string_view DRAG_OVER_EVENT = "native://drag-over";
constexpr std::string_view DRAG_DROP_EVENT = "native://drag-drop";
constexpr std::string_view DRAG_LEAVE_EVENT = "native://drag-leave";

// The pointer in the web view, in logical pixels, exactly as GTK reports it.
struct DragPosition {
    int x { 0 };
    int y { 0 };
    bool operator==(const DragPosition&) const = default;
};

struct DragNotification {
    enum class Kind { Enter, Over, Drop, Leave };
    Kind kind { Kind::Enter };
    std::vector<std::string> paths; // Enter and Drop only.
    DragPosition position; // Not for Leave.

    bool operator==(const DragNotification&) const = default;
};

// The window event name of a notification ("native://drag-enter", ...).
[[nodiscard]] std::string_view drag_event_name(DragNotification::Kind);

// The event payload: {"paths": [...], "position": {"x", "y"}} for enter and drop, {"position": ...} for over, null
// for leave.
[[nodiscard]] Json drag_event_payload(const DragNotification&);

// The local path of each URI of a dropped URI list: a leading "file://" removed, then "%" and two hex digits turned
// into that byte. Other bytes, and a "%" not followed by two hex digits, stay as they are: file names are bytes, so
// no text decoding happens here.
[[nodiscard]] std::vector<std::string> drop_uris_to_paths(const std::vector<std::string>& uris);

// The state of a file drag over one web view. It sees the four GTK drag signals in their order, and decides what the
// window layer is told and whether a drop is taken away from the page. Holds no GTK object, so any thread may own
// one, but the web view's is used on the main thread only.
class DragDropState {
public:
    enum class Phase { Idle, Dragging, Left, Dropped };

    // URI-list data of the drag arrived: the drag is now a file drag and the window layer hears of it.
    [[nodiscard]] DragNotification data_received(std::vector<std::string> paths, DragPosition);

    // The pointer moved; reported only while a file drag is over the web view.
    [[nodiscard]] std::optional<DragNotification> motion(DragPosition);

    // The pointer left, or a drop is about to follow (GTK sends "drag-leave" right before "drag-drop"). True when
    // the caller should call deferred_leave() from an idle callback, so that a following drop can cancel the leave.
    [[nodiscard]] bool leave();

    // The idle callback after leave(): the leave notification, unless a drop or a new drag came first. A drag that
    // really left forgets its paths, so a later drag that carries no files cannot be mistaken for it at drop time.
    [[nodiscard]] std::optional<DragNotification> deferred_leave();

    // A drop. Consumed (the page gets no drop of its own) only when it follows the leave of a file drag; the
    // notification is returned then. Nothing means the page handles the drop.
    [[nodiscard]] std::optional<DragNotification> drop(DragPosition);

    Phase phase() const { return m_phase; }
    const std::vector<std::string>& paths() const { return m_paths; }
    DragPosition position() const { return m_position; }

private:
    Phase m_phase { Phase::Idle };
    std::vector<std::string> m_paths;
    DragPosition m_position;
    bool m_is_leave_pending { false };
};

} // namespace Brevon
