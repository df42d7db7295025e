/*
 * Adds up work until it reaches a limit, then checks on a main loop timer until an interval passes
 * without new work, and only then calls the release function. Work may be noted on any thread, so
 * the counts and flags sit behind the tracker's mutex. While checks are running, note() returns
 * false, so a busy burst does not start further timers.
 */
#include "bridge/burst_release.h"

#include "app/main_thread.h"

#include <utility>

#include <glib.h>

namespace Brevon {

bool BurstTracker::note(size_t bytes)
{
    std::scoped_lock lock(m_mutex);
    ++m_count;
    m_bytes += bytes;
    m_was_noted_since_check = true;
    if (m_is_checking)
        return false;
    // A limit of 0 is skipped. With a count limit of 3 and no byte limit, the third piece returns
    // true.
    bool const is_at_limit
        = (m_limits.count && m_count >= m_limits.count) || (m_limits.bytes && m_bytes >= m_limits.bytes);
    if (!is_at_limit)
        return false;
    // The first check looks at what comes after this piece.
    m_is_checking = true;
    m_was_noted_since_check = false;
    return true;
}

BurstTracker::Check BurstTracker::check()
{
    std::scoped_lock lock(m_mutex);
    if (std::exchange(m_was_noted_since_check, false))
        return Check::KeepWaiting;
    // Reset before the release function runs, so work noted during the release counts towards the
    // next burst.
    m_count = 0;
    m_bytes = 0;
    m_is_checking = false;
    return Check::Release;
}

std::shared_ptr<BurstMemoryRelease> BurstMemoryRelease::create(
    BurstTracker::Limits limits, unsigned check_interval_ms, std::function<void()> release)
{
    return std::shared_ptr<BurstMemoryRelease>(new BurstMemoryRelease(limits, check_interval_ms, std::move(release)));
}

void BurstMemoryRelease::note(size_t bytes)
{
    if (!m_tracker.note(bytes))
        return;
    // The task holds a share of the object and passes one to the timer, which frees it when the
    // timer is removed.
    post_to_main_loop([self = shared_from_this()] {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT_IDLE, self->m_check_interval_ms,
            [](gpointer data) -> gboolean {
                auto& owner = *static_cast<std::shared_ptr<BurstMemoryRelease>*>(data);
                if (owner->m_tracker.check() == BurstTracker::Check::KeepWaiting)
                    return G_SOURCE_CONTINUE;
                if (owner->m_release)
                    owner->m_release();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<BurstMemoryRelease>(self),
            [](gpointer data) { delete static_cast<std::shared_ptr<BurstMemoryRelease>*>(data); });
    });
}

} // namespace Brevon
