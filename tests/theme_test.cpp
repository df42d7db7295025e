#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "tests/test_support.h"
#include "window/main_window.h"
#include "window/theme.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dbus/dbus.h>
#include <gtk/gtk.h>

namespace Brevon {
namespace {

    constexpr char const* FAKE_PORTAL_INTERFACE = "ai.brevon.test.FakeSettingsPortal";

    // A child process started with its standard output on a pipe; ended with SIGTERM and reaped at destruction.
    class ChildProcess {
    public:
        // Starts the program and reads the first line it prints (without the newline); null when it cannot start.
        static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, std::string& first_line)
        {
            std::vector<char*> argv;
            for (auto const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            GPid pid = 0;
            int output = -1;
            // A test that dies leaves no bus behind: the child gets SIGTERM when this process ends.
            auto const end_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
            if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), end_with_parent, nullptr,
                    &pid, nullptr, &output, nullptr, nullptr))
                return nullptr;
            auto child = std::unique_ptr<ChildProcess>(new ChildProcess(pid));
            // The child's first line says it is ready; EOF (it failed) ends the read too.
            auto* stream = fdopen(output, "r");
            char line[1024] = {};
            if (stream && fgets(line, sizeof line, stream)) {
                first_line = line;
                if (!first_line.empty() && first_line.back() == '\n')
                    first_line.pop_back();
            }
            if (stream)
                fclose(stream);
            return child;
        }

        ~ChildProcess() { stop(); }

        void stop()
        {
            if (m_pid <= 0)
                return;
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }

    private:
        explicit ChildProcess(GPid pid)
            : m_pid(pid)
        {
        }
        GPid m_pid { 0 };
    };

    bool prefers_dark()
    {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark;
    }

    // Each test gets a session bus of its own, so that nothing depends on the desktop the tests run in.
    class ThemeTest : public testing::Test {
    protected:
        void SetUp() override
        {
            if (auto const* old = g_getenv("DBUS_SESSION_BUS_ADDRESS"))
                m_old_address = old;
            std::string address;
            m_bus = ChildProcess::start({ "dbus-daemon", "--session", "--print-address", "--nofork" }, address);
            ASSERT_TRUE(m_bus) << "dbus-daemon did not start";
            ASSERT_TRUE(address.starts_with("unix:")) << address;
            g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
            m_address = address;
            apply_prefer_dark(false);
        }

        void TearDown() override
        {
            m_portal.reset();
            m_bus.reset();
            if (m_old_address)
                g_setenv("DBUS_SESSION_BUS_ADDRESS", m_old_address->c_str(), TRUE);
            else
                g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
            apply_prefer_dark(false);
        }

        void start_portal(std::string value, bool single_variant = false)
        {
            std::vector<std::string> arguments { BREVON_FAKE_SETTINGS_PORTAL, std::move(value) };
            if (single_variant)
                arguments.push_back("single-variant");
            std::string ready;
            m_portal = ChildProcess::start(arguments, ready);
            ASSERT_TRUE(m_portal);
            ASSERT_EQ(ready, "ready");
        }

        // Has the portal emit "SettingChanged"; it has gone out on the bus when this returns.
        void emit_setting_changed(char const* name_space, char const* key, dbus_uint32_t value)
        {
            DBusError error;
            dbus_error_init(&error);
            // Not dbus_bus_get: libdbus keeps the first session address it saw, and each test has a bus of its own.
            auto* connection = dbus_connection_open_private(g_getenv("DBUS_SESSION_BUS_ADDRESS"), &error);
            ASSERT_TRUE(connection) << error.message;
            ASSERT_TRUE(dbus_bus_register(connection, &error)) << error.message;
            dbus_connection_set_exit_on_disconnect(connection, FALSE);
            auto* message
                = dbus_message_new_method_call(PORTAL_DESTINATION, PORTAL_OBJECT_PATH, FAKE_PORTAL_INTERFACE, "Emit");
            dbus_message_append_args(message, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key, DBUS_TYPE_UINT32,
                &value, DBUS_TYPE_INVALID);
            auto* reply = dbus_connection_send_with_reply_and_block(connection, message, 5000, &error);
            dbus_message_unref(message);
            EXPECT_TRUE(reply) << (dbus_error_is_set(&error) ? error.message : "");
            if (reply)
                dbus_message_unref(reply);
            dbus_error_free(&error);
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }

        void stop_portal() { m_portal.reset(); }
        void kill_bus() { m_bus->stop(); }

    private:
        std::optional<std::string> m_old_address;
        std::unique_ptr<ChildProcess> m_bus;
        std::unique_ptr<ChildProcess> m_portal;

    protected:
        std::string m_address;
    };

    TEST_F(ThemeTest, ReadAnswersDarkOnlyForPreferDark)
    {
        start_portal("1");
        EXPECT_EQ(read_portal_theme(), Theme::Dark);
        // The portal's later value is read afresh each time.
        struct Case {
            dbus_uint32_t value;
            Theme expected;
        };
        for (auto const& c :
            { Case { 0, Theme::Light }, Case { 2, Theme::Light }, Case { 7, Theme::Light }, Case { 1, Theme::Dark } }) {
            emit_setting_changed(APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY, c.value);
            EXPECT_EQ(read_portal_theme(), c.expected) << c.value;
        }
    }

    TEST_F(ThemeTest, AnswerOfAnotherShapeIsNoTheme)
    {
        start_portal("1", true);
        EXPECT_EQ(read_portal_theme(), std::nullopt);
    }

    TEST_F(ThemeTest, NoPortalOnTheBusIsNoTheme)
    {
        EXPECT_EQ(read_portal_theme(), std::nullopt);
    }

    TEST_F(ThemeTest, NoBusIsNoThemeAndNoWatcher)
    {
        kill_bus();
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
        EXPECT_EQ(read_portal_theme(), std::nullopt);
        EXPECT_EQ(start_theme_watcher(), nullptr);
        EXPECT_EQ(subscribe_to_theme_changes(), nullptr);
        EXPECT_EQ(start_theme_watcher(nullptr), nullptr);
    }

    TEST_F(ThemeTest, NewWindowAppliesTheDesktopPreference)
    {
        start_portal("1");
        // The GTK application connects to the session bus through GIO, whose shared connection would end the process
        // when this test's bus goes away; it is registered while no bus can be reached.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
        auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
        ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        WindowSettings const settings { .width = 300, .height = 200, .title = "Brevon AI" };
        auto window = MainWindow::create({ .application = application.get(),
            .settings = &settings,
            .icon = {},
            .events = nullptr,
            .on_destroyed = {} });
        ASSERT_TRUE(window) << window.error().message;
        EXPECT_TRUE(prefers_dark());
        EXPECT_EQ((*window)->theme(), Theme::Dark);

        // Without a portal the window remembers the theme it was made with.
        stop_portal();
        EXPECT_EQ((*window)->theme(), Theme::Dark);
        (*window)->set_theme(Theme::Light);
        EXPECT_FALSE(prefers_dark());
        EXPECT_EQ((*window)->theme(), Theme::Light);
        window->reset();
        EXPECT_TRUE(Brevon::Test::wait_until([] { return !g_main_context_pending(nullptr); }));
    }

    TEST_F(ThemeTest, NewWindowTakesTheDesktopPreferenceItIsHanded)
    {
        // No portal on the bus: the window's answer comes from the reader it is given, asked exactly once.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
        auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
        ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        struct Case {
            std::optional<Theme> handed;
            bool was_dark;
            bool is_dark;
            Theme remembered;
        };
        for (auto const& c : { Case { Theme::Dark, false, true, Theme::Dark },
                 Case { Theme::Light, true, false, Theme::Light },
                 // No answer: the preference is left as it was, and the query reads afresh (light without a portal).
                 Case { std::nullopt, true, true, Theme::Light } }) {
            apply_prefer_dark(c.was_dark);
            int reads = 0;
            WindowSettings const settings { .width = 300, .height = 200, .title = "Brevon AI" };
            auto window = MainWindow::create({ .application = application.get(),
                .settings = &settings,
                .icon = {},
                .events = nullptr,
                .on_destroyed = {},
                .read_desktop_theme = [&reads, &c] {
                    ++reads;
                    return c.handed;
                } });
            ASSERT_TRUE(window) << window.error().message;
            EXPECT_EQ(reads, 1);
            EXPECT_EQ(prefers_dark(), c.is_dark);
            EXPECT_EQ((*window)->theme(), c.remembered);
            EXPECT_EQ(reads, 1);
            window->reset();
            EXPECT_TRUE(Brevon::Test::wait_until([] { return !g_main_context_pending(nullptr); }));
        }
    }

    TEST_F(ThemeTest, NewWindowWithoutAPortalLeavesThePreferenceAlone)
    {
        // Set by someone else before the window is made: a failed read must not undo it.
        apply_prefer_dark(true);
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
        auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
        ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        WindowSettings const settings { .width = 300, .height = 200, .title = "Brevon AI" };
        auto window = MainWindow::create({ .application = application.get(),
            .settings = &settings,
            .icon = {},
            .events = nullptr,
            .on_destroyed = {} });
        ASSERT_TRUE(window) << window.error().message;
        EXPECT_TRUE(prefers_dark());
        // Unknown theme: the query reads again, and answers light when that fails too.
        EXPECT_EQ((*window)->theme(), Theme::Light);
        start_portal("1");
        EXPECT_EQ((*window)->theme(), Theme::Dark);
        window->reset();
        EXPECT_TRUE(Brevon::Test::wait_until([] { return !g_main_context_pending(nullptr); }));
    }

    TEST_F(ThemeTest, WatcherFollowsColorSchemeChangesOnly)
    {
        start_portal("0");
        auto watcher = start_theme_watcher();
        ASSERT_TRUE(watcher);

        emit_setting_changed(APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY, 1);
        EXPECT_TRUE(Brevon::Test::wait_until(prefers_dark));

        std::vector<bool> applied;
        auto const handler
            = g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                G_CALLBACK(+[](std::vector<bool>* seen) { seen->push_back(prefers_dark()); }), &applied);
        // Other settings, and the same key in another namespace, are not the colour scheme.
        emit_setting_changed(APPEARANCE_NAMESPACE, "accent-color", 0);
        emit_setting_changed("org.gnome.desktop.interface", COLOR_SCHEME_KEY, 0);
        emit_setting_changed(APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY, 2);
        EXPECT_TRUE(Brevon::Test::wait_until([] { return !prefers_dark(); }));
        g_signal_handler_disconnect(gtk_settings_get_default(), handler);
        // Changes are applied in order, so a wrongly applied light value would have been seen before the last one.
        EXPECT_EQ(std::count(applied.begin(), applied.end(), false), 1) << applied.size();
        EXPECT_TRUE(watcher->is_running());
    }

    TEST_F(ThemeTest, WatcherStartedAfterItsSubscriptionMissesNoChangeInBetween)
    {
        start_portal("0");
        // Subscribed on another thread, as start-up does; the change comes before anyone watches.
        std::unique_ptr<ThemeSubscription> subscription;
        std::thread([&subscription] { subscription = subscribe_to_theme_changes(); }).join();
        ASSERT_TRUE(subscription);
        emit_setting_changed(APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY, 1);
        EXPECT_FALSE(prefers_dark());
        auto watcher = start_theme_watcher(std::move(subscription));
        ASSERT_TRUE(watcher);
        EXPECT_TRUE(Brevon::Test::wait_until(prefers_dark));
        EXPECT_TRUE(watcher->is_running());
    }

    TEST_F(ThemeTest, WatcherEndsWhenTheBusGoesAway)
    {
        auto watcher = start_theme_watcher();
        ASSERT_TRUE(watcher);
        testing::internal::CaptureStderr();
        kill_bus();
        bool const ended = Brevon::Test::wait_until([&] { return !watcher->is_running(); });
        auto const output = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_EQ(output, std::string(THEME_WATCHER_DISCONNECTED_MESSAGE) + "\n");
    }

    TEST_F(ThemeTest, WatcherStopsWhenDestroyed)
    {
        auto watcher = start_theme_watcher();
        ASSERT_TRUE(watcher);
        testing::internal::CaptureStderr();
        watcher.reset();
        // A stop asked for by the program is not a lost bus.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

} // namespace
} // namespace Brevon
