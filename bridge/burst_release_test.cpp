/*
 * Drives a burst tracker through scripted sequences of work and checks, then runs the releasing
 * object on a real GLib main context. The table test needs neither clock nor thread: each step
 * notes work or asks for a check, and the answer is compared at once. The second test notes work
 * from a worker thread and then from the main one, turning the loop until the callback has counted
 * the expected releases.
 */
#include "app/main_thread.h"
#include "bridge/burst_release.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace Brevon {
namespace {

using Check = BurstTracker::Check;

// One step of a sequence: a piece of work of some size and whether it starts the checks, or a check and its answer.
struct Step {
    enum class Kind { Noting, Checking } kind;
    size_t bytes { 0 };
    bool starts_checks { false };
    Check answer { Check::KeepWaiting };
};

Step note(size_t bytes, bool starts_checks)
{
    return { Step::Kind::Noting, bytes, starts_checks, {} };
}
Step check(Check answer)
{
    return { Step::Kind::Checking, 0, false, answer };
}

TEST(BurstTracker, StartsChecksAtALimitAndReleasesAfterAQuietCheck)
{
    constexpr auto Release = Check::Release;
    constexpr auto KeepWaiting = Check::KeepWaiting;
    struct Case {
        std::string name;
        BurstTracker::Limits limits;
        std::vector<Step> steps;
    };
    // A limit of zero switches that criterion off. Limits are inclusive: with 100 bytes, 60 + 39 =
    // 99 starts nothing and the next single byte does.
    Case const cases[] = {
        { "the count reaches its limit; the counts start again after the release", { .count = 3, .bytes = 0 },
            { note(1, false), note(1, false), note(1, true), check(Release), note(1, false), note(1, false),
                note(1, true) } },
        { "work during the checks puts the release off until a check finds none", { .count = 2, .bytes = 0 },
            { note(0, false), note(0, true), note(0, false), check(KeepWaiting), note(0, false), check(KeepWaiting),
                check(Release) } },
        { "the piece that starts the checks does not itself put the release off", { .count = 1, .bytes = 0 },
            { note(0, true), check(Release) } },
        { "sizes add up to their limit", { .count = 0, .bytes = 100 },
            { note(60, false), note(39, false), note(1, true), check(Release) } },
        { "one large piece is enough", { .count = 1000, .bytes = 100 }, { note(4096, true), check(Release) } },
        { "the size starts again from nothing after a release", { .count = 0, .bytes = 100 },
            { note(100, true), check(Release), note(50, false), note(49, false), note(1, true) } },
        { "no second start while the checks run", { .count = 1, .bytes = 1 },
            { note(5, true), note(5, false), note(5, false), check(KeepWaiting), check(Release), note(5, true) } },
        { "without limits nothing starts", { .count = 0, .bytes = 0 },
            { note(size_t(1) << 40, false), note(1, false) } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Steps build on each other's counts, so a case keeps one tracker and the next case gets a
        // fresh one.
        BurstTracker tracker(test_case.limits);
        for (size_t index = 0; index < test_case.steps.size(); ++index) {
            SCOPED_TRACE("step " + std::to_string(index));
            auto const& step = test_case.steps[index];
            if (step.kind == Step::Kind::Noting)
                EXPECT_EQ(tracker.note(step.bytes), step.starts_checks);
            else
                EXPECT_EQ(tracker.check(), step.answer);
        }
    }
}

class BurstMemoryReleaseTest : public testing::Test {
protected:
    // The callback asserts that it runs on the main thread, so the thread running the test must be
    // marked before any release can fire.
    void SetUp() override { mark_main_thread(); }

    // Runs the main loop until the release count reaches `count`.
    void run_until_released(int count)
    {
        // The count is cumulative over the test, so a second wait asks for 2. Each blocking
        // iteration sleeps until a source is ready.
        while (m_releases < count)
            g_main_context_iteration(nullptr, TRUE);
    }

    int m_releases { 0 };
};

TEST_F(BurstMemoryReleaseTest, ReleasesOnTheMainThreadAfterABurstFromAnyThreadAndAgainAfterTheNext)
{
    auto release = BurstMemoryRelease::create({ .count = 50, .bytes = 0 }, 1, [this] {
        EXPECT_TRUE(is_main_thread());
        ++m_releases;
    });
    std::thread worker([&release] {
        for (int index = 0; index < 100; ++index)
            release->note(10);
    });
    // The loop does not turn until the worker has finished, so all 100 notes precede the first
    // release and end in one, although the limit is 50.
    worker.join();
    run_until_released(1);

    for (int index = 0; index < 50; ++index)
        release->note(10);
    // The pending checks hold the object: it may go before the burst is over.
    release.reset();
    run_until_released(2);
}

} // namespace
} // namespace Brevon
