// The main window on a Wayland display: the header bar it has from creation, and the minimum size of the window
// with that header bar. On other displays these tests are skipped; .ci/wayland runs them under weston.

#include "app/glib_ptr.h"
#include "tests/test_support.h"
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace Brevon {
namespace {

    class NoEvents final : public WindowEventSink {
    public:
        void emit_window_event(const std::string&, std::string_view, const Json&) override { }
        void emit_to_all(std::string_view, const Json&) override { }
        bool has_close_listener(const std::string&) override { return false; }
    };

    class WaylandWindow : public testing::Test {
    protected:
        // GTEST_SKIP and a failed ASSERT_TRUE both return from here. GoogleTest then leaves out
        // the test body but still runs TearDown, where resetting an empty m_window does nothing.
        void SetUp() override
        {
#ifdef GDK_WINDOWING_WAYLAND
            if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
                GTEST_SKIP() << "needs a Wayland display (.ci/wayland)";
#else
            GTEST_SKIP() << "GTK without Wayland";
#endif
            // No desktop portal: the theme read fails at once.
            g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
            m_application
                = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
            // Registration emits startup, and a GtkApplication can take windows only after that.
            ASSERT_TRUE(g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr));
            // A member rather than a local, because the window receives a pointer to it. The tests
            // measure against the start size 1280x860 and the minimum 420x560.
            m_settings = WindowSettings {
                .label = "main",
                .center = true,
                .width = 1280,
                .height = 860,
                .min_width = 420,
                .min_height = 560,
                .title = "Brevon AI",
                .background_color = Color { 10, 13, 24, 255 },
            };
            auto window = MainWindow::create({
                .application = m_application.get(),
                .settings = &m_settings,
                .icon = {},
                .events = &m_events,
                .on_destroyed = [](const std::string&) {},
            });
            ASSERT_TRUE(window) << window.error().message;
            m_window = std::move(*window);
            // The tests read allocations and mapped state, which mean something only once the
            // window is mapped.
            ASSERT_TRUE(Brevon::Test::wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_window->gtk_window())); }));
        }

        void TearDown() override
        {
            // The window goes first, while the application, settings and event sink it was given
            // still exist. The wait then lets the work left by its destruction run before the next
            // test.
            m_window.reset();
            Brevon::Test::wait_until([] { return !g_main_context_pending(nullptr); });
        }

        // The window as the compositor places it: title bar and content, without the shadow around them.
        GtkAllocation frame() const
        {
            auto* window = m_window->gtk_window();
            GtkAllocation title;
            GtkAllocation content;
            gtk_widget_get_allocation(gtk_window_get_titlebar(window), &title);
            gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
            GdkRectangle both;
            // The union is the smallest rectangle that holds both: a title bar of 420x40 directly
            // above content of 420x520 gives 420x560.
            gdk_rectangle_union(&title, &content, &both);
            return both;
        }

        // Members are destroyed in reverse order, so m_window has to stay last, after everything
        // it was given pointers to.
        GObjectPtr<GtkApplication> m_application;
        WindowSettings m_settings;
        NoEvents m_events;
        std::unique_ptr<MainWindow> m_window;
    };

    // Finds the header bar whether it is the titlebar widget itself or the child of a single-child
    // container used as titlebar. Without a titlebar the type checks fail on null and the result
    // is nullptr.
    GtkHeaderBar* header_bar_of(GtkWindow* window)
    {
        auto* titlebar = gtk_window_get_titlebar(window);
        if (GTK_IS_HEADER_BAR(titlebar))
            return GTK_HEADER_BAR(titlebar);
        if (GTK_IS_BIN(titlebar) && GTK_IS_HEADER_BAR(gtk_bin_get_child(GTK_BIN(titlebar))))
            return GTK_HEADER_BAR(gtk_bin_get_child(GTK_BIN(titlebar)));
        return nullptr;
    }

    TEST_F(WaylandWindow, HasAHeaderBarWithTheTitleAndItsButtonsFromCreation)
    {
        auto* header_bar = header_bar_of(m_window->gtk_window());
        ASSERT_TRUE(header_bar);
        EXPECT_STREQ(gtk_header_bar_get_title(header_bar), "Brevon AI");
        EXPECT_TRUE(gtk_header_bar_get_show_close_button(header_bar));
        EXPECT_STREQ(gtk_header_bar_get_decoration_layout(header_bar), "menu:minimize,maximize,close");
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(header_bar)));
        m_window->set_resizable(false);
        EXPECT_STREQ(gtk_header_bar_get_decoration_layout(header_bar), "menu:minimize,close");
        EXPECT_EQ(m_window->title(), "Brevon AI");
    }

    TEST_F(WaylandWindow, TheWindowWithItsHeaderBarKeepsTheMinimumSize)
    {
        EXPECT_TRUE(Brevon::Test::wait_until([&] { return frame().width == 1280 && frame().height == 860; }))
            << frame().width << "x" << frame().height;
        // Below the minimum on both axes, so each one has to stop at its own limit, 420 and 560.
        m_window->set_size({ 100, 100 });
        // The size settles at the limit, header bar included; never below it.
        bool const settled = Brevon::Test::wait_until([&] { return frame().width < 1280 && frame().height < 860; });
        EXPECT_TRUE(settled);
        // The predicate is never true, so this uses up the full 300 ms: a late resize has time to
        // arrive before the exact comparison.
        Brevon::Test::wait_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(frame().width, 420);
        EXPECT_EQ(frame().height, 560);
    }

} // namespace
} // namespace Brevon
