/*
 * Turns the drag signals of a web view into notifications, and notifications into event names and
 * JSON payloads. DragDropState shares one phase, the file paths and the last pointer position
 * between its methods: data_received() starts a file drag, leave() marks it as left, and then
 * drop() or deferred_leave() settles which of the two it was. That order matters, because drop()
 * accepts a drag only in the Left phase.
 */
#include "window/drag_drop.h"

#include "app/percent_decoding.h"

#include <utility>

namespace Brevon {

namespace {

constexpr std::string_view FILE_URI_PREFIX = "file://";

Json position_json(DragPosition position)
{
    return Json { { "x", position.x }, { "y", position.y } };
}

} // namespace

std::string_view drag_event_name(DragNotification::Kind kind)
{
    switch (kind) {
    case DragNotification::Kind::Enter:
        return DRAG_ENTER_EVENT;
    case DragNotification::Kind::Over:
        return DRAG_OVER_EVENT;
    case DragNotification::Kind::Drop:
        return DRAG_DROP_EVENT;
    case DragNotification::Kind::Leave:
        return DRAG_LEAVE_EVENT;
    }
    return DRAG_LEAVE_EVENT;
}

Json drag_event_payload(const DragNotification& notification)
{
    switch (notification.kind) {
    case DragNotification::Kind::Enter:
    case DragNotification::Kind::Drop:
        return Json { { "paths", notification.paths }, { "position", position_json(notification.position) } };
    case DragNotification::Kind::Over:
        return Json { { "position", position_json(notification.position) } };
    case DragNotification::Kind::Leave:
        break;
    }
    return nullptr;
}

std::vector<std::string> drop_uris_to_paths(const std::vector<std::string>& uris)
{
    std::vector<std::string> paths;
    paths.reserve(uris.size());
    for (std::string_view uri : uris) {
        if (uri.starts_with(FILE_URI_PREFIX))
            uri.remove_prefix(FILE_URI_PREFIX.size());
        paths.push_back(percent_decode_bytes(uri));
    }
    return paths;
}

DragNotification DragDropState::data_received(std::vector<std::string> paths, DragPosition position)
{
    m_paths = std::move(paths);
    m_position = position;
    m_phase = Phase::Dragging;
    return { .kind = DragNotification::Kind::Enter, .paths = m_paths, .position = m_position };
}

std::optional<DragNotification> DragDropState::motion(DragPosition position)
{
    // Stored before the phase check, so position() stays current even when no file drag is
    // reported.
    m_position = position;
    if (m_phase != Phase::Dragging)
        return std::nullopt;
    return DragNotification { .kind = DragNotification::Kind::Over, .paths = {}, .position = m_position };
}

bool DragDropState::leave()
{
    // The phase must stay Dropped here, or a pending deferred_leave() would report a leave after
    // the drop.
    if (m_phase == Phase::Dropped)
        return false;
    m_phase = Phase::Left;
    // The first call returns true, and further ones false until deferred_leave() clears the flag,
    // so one idle callback at most is asked for at a time.
    return !std::exchange(m_is_leave_pending, true);
}

std::optional<DragNotification> DragDropState::deferred_leave()
{
    // Cleared even when nothing is reported; otherwise the next leave() would ask for no callback
    // and its leave would be lost.
    m_is_leave_pending = false;
    if (m_phase != Phase::Left)
        return std::nullopt;
    m_paths.clear();
    return DragNotification { .kind = DragNotification::Kind::Leave, .paths = {}, .position = {} };
}

std::optional<DragNotification> DragDropState::drop(DragPosition position)
{
    // Both checks are needed: a drag without files also reaches Left, but with no paths.
    if (m_phase != Phase::Left || m_paths.empty())
        return std::nullopt;
    m_position = position;
    m_phase = Phase::Dropped;
    return DragNotification { .kind = DragNotification::Kind::Drop, .paths = m_paths, .position = m_position };
}

} // namespace Brevon
