#pragma once

#include <functional>

#include <glib.h>

namespace Brevon {

// Main-loop priorities, in one place.
constexpr int POST_PRIORITY = G_PRIORITY_DEFAULT_IDLE; // 200: work posted to the GUI thread.
constexpr int MAXIMIZE_AT_CREATION_PRIORITY = 100;

// Records the calling thread as the GUI main thread. Called once, first thing in start-up and in test set-up.
void mark_main_thread();
[[nodiscard]] bool is_main_thread();

// Queues a task on the default main context. Always queues (never runs inline), so posts run in arrival order.
// Safe to call from any thread.
void post_to_main_loop(std::move_only_function<void()> task, int priority = POST_PRIORITY);

} // namespace Brevon

#define BREVON_ASSERT_MAIN_THREAD() g_assert(::Brevon::is_main_thread())
