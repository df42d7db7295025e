#include "app/task_pool.h"

#include <glib.h>

namespace Brevon {

namespace {

using Task = std::move_only_function<void()>;

void run_task(gpointer data, gpointer)
{
    auto* task = static_cast<Task*>(data);
    try {
        (*task)();
    } catch (...) {
        // Nothing above a worker can take the exception; the task's own code reports what matters.
    }
    delete task;
}

GThreadPool* shared_pool()
{
    // Made on first use (thread-safe static), with no upper limit on threads, and never freed: workers may still be
    // running when the process exits.
    static GThreadPool* const s_pool = g_thread_pool_new(run_task, nullptr, -1, FALSE, nullptr);
    return s_pool;
}

} // namespace

void run_in_background(std::move_only_function<void()> task)
{
    // A non-exclusive pool queues the task even when it cannot start another thread at this moment; an idle or
    // finishing worker picks it up, so the error is of no use here.
    g_thread_pool_push(shared_pool(), new Task(std::move(task)), nullptr);
}

} // namespace Brevon
