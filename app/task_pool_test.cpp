/*
 * Checks the background pool from outside, through run_in_background alone: tasks leave the
 * calling thread, an exception does not stop later tasks, and blocked tasks do not delay new ones.
 * Promises carry the results back, with waits limited to five seconds.
 */
#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace Brevon {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, RunsTasksOffTheCallingThread)
{
    std::promise<std::thread::id> ran_on;
    run_in_background([&] { ran_on.set_value(std::this_thread::get_id()); });
    auto future = ran_on.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(TaskPool, KeepsRunningTasksAfterOneThrows)
{
    run_in_background([] { throw std::runtime_error("a task that fails"); });
    std::promise<void> done;
    run_in_background([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(TaskPool, ABlockedTaskDoesNotHoldUpTheNextOnes)
{
    // More blocked tasks than the machine has cores: the pool must grow past them.
    std::promise<void> release;
    auto released = release.get_future().share();
    // hardware_concurrency may return 0 when the count is unknown; adding 2 still leaves two
    // blocked tasks.
    unsigned const blocked = std::thread::hardware_concurrency() + 2;
    std::atomic<unsigned> waiting { 0 };
    for (unsigned i = 0; i < blocked; ++i) {
        run_in_background([&waiting, released] {
            ++waiting;
            released.wait();
        });
    }
    std::promise<void> quick;
    run_in_background([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
    // The tasks hold waiting by reference, so the test must not return until each has counted
    // itself.
    while (waiting.load() < blocked)
        std::this_thread::sleep_for(1ms);
}

} // namespace
} // namespace Brevon
