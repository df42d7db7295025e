#include "app/task_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Brevon {

namespace {

using Task = std::move_only_function<void()>;

// A worker that has had nothing to do for this long ends.
constexpr auto IDLE_LIFETIME = std::chrono::seconds(15);

// The queue and its workers. The hand-over goes through a standard mutex and condition variable (not GLib's thread
// pool, whose locks a thread sanitizer cannot see), so every task's move from one thread to another is visible.
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    size_t idle_workers { 0 };
};

Pool& shared_pool()
{
    // Made on first use (thread-safe static) and never freed: workers may still be running when the process exits.
    static Pool* const s_pool = new Pool;
    return *s_pool;
}

void work(Pool& pool)
{
    std::unique_lock lock(pool.mutex);
    for (;;) {
        ++pool.idle_workers;
        bool has_task = pool.wake.wait_for(lock, IDLE_LIFETIME, [&pool] { return !pool.queue.empty(); });
        --pool.idle_workers;
        if (!has_task)
            return;
        Task task = std::move(pool.queue.front());
        pool.queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Nothing above a worker can take the exception; the task's own code reports what matters.
        }
        // The task's captures go before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
}

} // namespace

void run_in_background(std::move_only_function<void()> task)
{
    auto& pool = shared_pool();
    std::unique_lock lock(pool.mutex);
    pool.queue.push_back(std::move(task));
    // A task never waits for a busy worker: without an idle worker for every queued task, one more worker starts.
    bool idle_worker_free = pool.idle_workers >= pool.queue.size();
    lock.unlock();
    if (idle_worker_free) {
        pool.wake.notify_one();
        return;
    }
    try {
        std::thread(work, std::ref(pool)).detach();
    } catch (const std::system_error&) {
        // No thread could start at this moment: the task stays queued and the next worker to finish takes it.
    }
}

} // namespace Brevon
