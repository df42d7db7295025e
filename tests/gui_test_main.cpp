#include "app/main_thread.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

namespace {

class GtkEnvironment : public testing::Environment {
    void SetUp() override
    {
        Brevon::mark_main_thread();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new GtkEnvironment);
    return RUN_ALL_TESTS();
}
