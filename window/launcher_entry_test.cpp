#include "window/launcher_entry.h"

#include <array>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace Brevon {
namespace {

    // The stand-in launcher library built beside the tests.
    class LauncherEntryTest : public testing::Test {
    protected:
        void SetUp() override
        {
            // Opening a library that is already loaded gives the same copy, so the log read here
            // is the one the entry under test writes to.
            m_handle = dlopen(BREVON_FAKE_LAUNCHER_LIBRARY, RTLD_LAZY);
            ASSERT_TRUE(m_handle) << dlerror();
            m_log = reinterpret_cast<char const* (*)()>(dlsym(m_handle, "fake_launcher_log"));
            m_reset = reinterpret_cast<void (*)(int)>(dlsym(m_handle, "fake_launcher_reset"));
            // A fatal failure here skips the test body, which would otherwise call through null
            // pointers in log() and reset().
            ASSERT_TRUE(m_log && m_reset);
            m_reset(1);
        }
        void TearDown() override
        {
            // TearDown also runs after a failed SetUp, when the handle may be null.
            if (m_handle)
                dlclose(m_handle);
        }

        std::string log() const { return m_log(); }
        void reset(bool running) { m_reset(running); }

    private:
        void* m_handle { nullptr };
        char const* (*m_log)() { nullptr };
        void (*m_reset)(int) { nullptr };
    };

    TEST_F(LauncherEntryTest, ProgressAndBadgeGoToTheEntryOfTheDesktopFile)
    {
        // The first name cannot be opened, which makes the search go on to the second.
        std::array<char const*, 2> const names { "libbrevon-no-such-launcher.so", BREVON_FAKE_LAUNCHER_LIBRARY };
        LauncherEntry entry(names);
        ASSERT_TRUE(entry.is_available());
        // The identifier itself ends in ".desktop", hence the doubled suffix.
        EXPECT_EQ(entry.desktop_file_name(), "ai.brevon.desktop.desktop");

        struct Case {
            std::optional<uint64_t> progress;
            std::optional<ProgressStatus> status;
            std::string log;
        };
        // The cases share one entry and depend on their order: only the first logs "entry(...)",
        // because the fetched entry is kept afterwards. The second shows the cap, 250 giving 1.
        Case const cases[] = {
            { 50, ProgressStatus::Normal, "entry(ai.brevon.desktop.desktop);progress(0.5);progress_visible(1);" },
            { 250, std::nullopt, "progress(1);" },
            { std::nullopt, ProgressStatus::None, "progress_visible(0);" },
            { 0, ProgressStatus::Paused, "progress(0);progress_visible(1);" },
            { std::nullopt, std::nullopt, "" },
        };
        for (auto const& c : cases) {
            entry.set_progress(c.progress, c.status);
            EXPECT_EQ(log(), c.log);
            reset(true);
        }

        entry.set_badge_count(7);
        EXPECT_EQ(log(), "count(7);count_visible(1);");
        reset(true);
        entry.set_badge_count(std::nullopt);
        EXPECT_EQ(log(), "count(0);count_visible(0);");
    }

    TEST_F(LauncherEntryTest, NothingHappensWhileTheLauncherIsNotRunning)
    {
        // The temporary array may die after this statement, since the names are read only during
        // construction.
        LauncherEntry entry(std::array<char const*, 1> { BREVON_FAKE_LAUNCHER_LIBRARY });
        reset(false);
        entry.set_progress(10, ProgressStatus::Normal, "other.desktop");
        entry.set_badge_count(3);
        // An empty log also shows that no entry was fetched, as a fetch would be logged.
        EXPECT_EQ(log(), "");
        // The name given with a request is remembered for the entry fetched once the launcher runs.
        EXPECT_EQ(entry.desktop_file_name(), "other.desktop");
        reset(true);
        // This request gives no name, so the fetch uses the one remembered while the launcher was
        // not running.
        entry.set_badge_count(3);
        EXPECT_EQ(log(), "entry(other.desktop);count(3);count_visible(1);");
    }

    TEST_F(LauncherEntryTest, WithoutTheLibraryRequestsDoNothing)
    {
        LauncherEntry entry(std::array<char const*, 1> { "libbrevon-no-such-launcher.so" });
        // The requests below must return before using the library pointer, which is null here.
        EXPECT_FALSE(entry.is_available());
        entry.set_progress(10, ProgressStatus::Normal);
        entry.set_badge_count(3);
        EXPECT_EQ(log(), "");
    }

    TEST_F(LauncherEntryTest, TheFirstLibraryThatLoadsIsKeptEvenWithoutTheFunctions)
    {
        // The C math library loads but has none of the launcher's functions; the stand-in after it is not tried.
        LauncherEntry entry(std::array<char const*, 2> { "libm.so.6", BREVON_FAKE_LAUNCHER_LIBRARY });
        // Loading stops at the math library, the lookups fail, and the entry is left without a
        // library.
        EXPECT_FALSE(entry.is_available());
        entry.set_progress(10, ProgressStatus::Normal);
        entry.set_badge_count(3);
        EXPECT_EQ(log(), "");
    }

    TEST(LauncherEntry, TriesTheLauncherLibrariesInOrder)
    {
        std::string joined;
        for (auto const* name : LAUNCHER_LIBRARY_NAMES)
            joined += std::string(name) + " ";
        // The trailing space is there because the loop adds one after each name.
        EXPECT_EQ(joined, "libunity.so.4 libunity.so.6 libunity.so.9 ");
    }

} // namespace
} // namespace Brevon
