#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace Brevon {

// Tells when a burst of work is over. Work is noted piece by piece with its size; once the work noted since the last
// release reaches a count or a size, the owner checks at intervals, and the first check that finds nothing noted
// since the one before answers Release (the counts then start again from nothing). A long burst waits for its end;
// a trickle releases only when it has added up to a limit and then pauses for a whole interval.
class BurstTracker {
public:
    struct Limits {
        size_t count { 0 }; // Pieces of work; 0: no limit by count.
        size_t bytes { 0 }; // Their sizes added up; 0: no limit by size.
    };
    enum class Check { KeepWaiting, Release };

    explicit BurstTracker(Limits limits)
        : m_limits(limits)
    {
    }

    // Notes one piece of work. True when it brings the work since the last release to a limit while no checks are
    // running: the caller then starts them. Any thread.
    [[nodiscard]] bool note(size_t bytes);
    // One check of the running checks. Any thread.
    [[nodiscard]] Check check();

private:
    std::mutex m_mutex;
    Limits const m_limits;
    size_t m_count { 0 }; // Guarded by m_mutex.
    size_t m_bytes { 0 }; // Guarded by m_mutex.
    bool m_is_checking { false }; // Guarded by m_mutex.
    bool m_was_noted_since_check { false }; // Guarded by m_mutex.
};

// Gives memory freed by a burst of work back to the system once the burst is over: a BurstTracker whose checks run
// on the main loop, `check_interval_ms` apart, and call `release` on the main thread (release_free_memory() in the
// program). The pending checks keep the object alive.
class BurstMemoryRelease : public std::enable_shared_from_this<BurstMemoryRelease> {
public:
    static std::shared_ptr<BurstMemoryRelease> create(
        BurstTracker::Limits, unsigned check_interval_ms, std::function<void()> release);

    // Notes one piece of work of that size; starts the checks (posted to the main loop) when it reaches a limit. Any
    // thread.
    void note(size_t bytes);

private:
    BurstMemoryRelease(BurstTracker::Limits limits, unsigned check_interval_ms, std::function<void()> release)
        : m_tracker(limits)
        , m_check_interval_ms(check_interval_ms)
        , m_release(std::move(release))
    {
    }

    BurstTracker m_tracker;
    unsigned const m_check_interval_ms;
    std::function<void()> const m_release; // Main thread.
};

} // namespace Brevon
