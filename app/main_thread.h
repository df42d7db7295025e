#pragma once

#include <functional>
#include <future>
#include <optional>

#include <glib.h>

namespace Brevon {

// Main-loop priorities, in one place.
constexpr int POST_PRIORITY = G_PRIORITY_DEFAULT_IDLE; // 200: work posted to the GUI thread.
constexpr int MAXIMIZE_AT_CREATION_PRIORITY = 100;
// Event dispatch calls and the event family's replies: the priority at which the page's calls come in, so that a flood
// of calls is answered as it arrives instead of being taken in whole before the first answer.
constexpr int EVENT_DELIVERY_PRIORITY = G_PRIORITY_DEFAULT;

// Records the calling thread as the GUI main thread. Called once, first thing in start-up and in test set-up.
void mark_main_thread();
[[nodiscard]] bool is_main_thread();

// Queues a task on the default main context. Always queues (never runs inline), so posts run in arrival order.
// Safe to call from any thread.
void post_to_main_loop(std::move_only_function<void()> task, int priority = POST_PRIORITY);

// Runs a task on the main thread, after everything posted before it, and waits for its result. For worker threads
// only: called on the main thread it would wait forever. Nothing when the task was dropped without running (the main
// loop went away first).
template<typename T>
[[nodiscard]] std::optional<T> call_on_main_thread(std::move_only_function<T()> task)
{
    g_assert(!is_main_thread());
    std::promise<T> promise;
    auto future = promise.get_future();
    post_to_main_loop([task = std::move(task), promise = std::move(promise)]() mutable {
        try {
            promise.set_value(task());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace Brevon

#define BREVON_ASSERT_MAIN_THREAD() g_assert(::Brevon::is_main_thread())
