#include "app/main_thread.h"

#include <atomic>
#include <thread>

namespace Brevon {

namespace {
std::atomic<std::thread::id> g_main_thread_id;
}

void mark_main_thread()
{
    g_main_thread_id = std::this_thread::get_id();
}

bool is_main_thread()
{
    return g_main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main_loop(std::move_only_function<void()> task, int priority)
{
    // The task crosses threads through GLib's main context, whose locks thread checkers cannot see; the flag's
    // release and acquire make the hand-over visible to them. It costs nothing measurable.
    struct Posted {
        std::move_only_function<void()> task;
        std::atomic<bool> is_ready { false };
    };
    auto* posted = new Posted { std::move(task) };
    posted->is_ready.store(true, std::memory_order_release);
    auto run = [](gpointer data) -> gboolean {
        auto* arrived = static_cast<Posted*>(data);
        if (arrived->is_ready.load(std::memory_order_acquire))
            arrived->task();
        return G_SOURCE_REMOVE;
    };
    auto destroy = [](gpointer data) {
        auto* done = static_cast<Posted*>(data);
        (void)done->is_ready.load(std::memory_order_acquire);
        delete done;
    };
    g_idle_add_full(priority, run, posted, destroy);
}

} // namespace Brevon
