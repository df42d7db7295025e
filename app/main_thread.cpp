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
    using Task = std::move_only_function<void()>;
    auto run = [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
    };
    g_idle_add_full(priority, run, new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

} // namespace Brevon
