/*
 * Checks a MainWindow on a real display by reading its state back through its own queries, through
 * GTK and GDK, and through the events it reports. The fixture gives its windows a sink that
 * appends events to one list, and tests look at the part of that list added since an index or a
 * clear() taken just before an action. The window system answers in its own time, so such results
 * are waited for by running the main loop, while events delivered by hand are checked at once. At
 * the end the fixture destroys its window and uses weak pointers to check that no GtkWindow made
 * through create() is still alive.
 */
#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "tests/test_support.h"
#include "window/main_window.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace Brevon {
namespace {

    // The label is empty for an event sent to all windows, and the payload is null for an event
    // that carries no data.
    struct RecordedEvent {
        std::string label;
        std::string name;
        Json payload;
    };

    // Records every event; "on_destroyed" calls are recorded as an event named "on_destroyed".
    class RecordingSink final : public WindowEventSink {
    public:
        void emit_window_event(const std::string& label, std::string_view event, const Json& payload) override
        {
            // The name is copied into a string, as the view is only sure to be valid during the
            // call.
            events.push_back({ label, std::string(event), payload });
        }
        void emit_to_all(std::string_view event, const Json& payload) override
        {
            events.push_back({ "", std::string(event), payload });
        }
        bool has_close_listener(const std::string& label) override
        {
            // Queries are recorded so that a test can check that the window asked, how often, and
            // with which label.
            close_listener_queries.push_back(label);
            return has_listener;
        }

        // The close, destroy and on_destroyed records, in order; the window system's own configure and focus events
        // arrive whenever they like.
        std::vector<RecordedEvent> life_cycle() const
        {
            std::vector<RecordedEvent> result;
            for (auto const& event : events) {
                if (event.name == CLOSE_REQUESTED_EVENT || event.name == DESTROYED_EVENT
                    || event.name == "on_destroyed")
                    result.push_back(event);
            }
            return result;
        }
        std::vector<std::string> life_cycle_names() const
        {
            std::vector<std::string> result;
            for (auto const& event : life_cycle())
                result.push_back(event.name);
            return result;
        }
        std::optional<RecordedEvent> last(std::string_view name) const
        {
            // Searches from the newest event back. The result is a copy, so it stays valid when
            // more events are added to the list.
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                if (it->name == name)
                    return *it;
            }
            return std::nullopt;
        }

        std::vector<RecordedEvent> events;
        std::vector<std::string> close_listener_queries;
        // What has_close_listener() answers. With false a close request goes on to destroy the
        // window; with true it stops at the request event.
        bool has_listener { false };
    };

    // The sizes and the colour are repeated as literal numbers in the tests below, so a change
    // here means changing those too.
    WindowSettings configured_settings()
    {
        return WindowSettings {
            .label = "main",
            .center = true,
            .width = 1280,
            .height = 860,
            .min_width = 420,
            .min_height = 560,
            .title = "Brevon AI",
            .background_color = Color { 10, 13, 24, 255 },
        };
    }

    GdkRGBA background_of(GtkWindow* window)
    {
        auto* context = gtk_widget_get_style_context(GTK_WIDGET(window));
        GdkRGBA* color = nullptr;
        // GTK allocates the colour it hands back, so it is copied into a plain value and then
        // freed.
        gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &color, nullptr);
        GdkRGBA result = *color;
        gdk_rgba_free(color);
        return result;
    }

    class MainWindowTest : public testing::Test {
    protected:
        void SetUp() override
        {
            // No desktop portal: the theme read fails at once instead of reaching whatever bus the runner has.
            if (auto const* old = g_getenv("DBUS_SESSION_BUS_ADDRESS"))
                m_old_address = old;
            g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
            m_application
                = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
            // Registering runs the application's startup, which GTK requires before windows are
            // added. Adding one earlier logs a critical message, and the test program makes those
            // fatal.
            ASSERT_TRUE(g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr));
        }

        void TearDown() override
        {
            // The window has to go first, and the queue has to run after it, so that deferred work
            // holding a reference to the GtkWindow is finished before the check.
            m_window.reset();
            drain();
            // GObject sets a weak pointer to null when its object is finalised, so a null here
            // means that nothing holds the GtkWindow any more.
            for (auto* pointer : m_watched)
                EXPECT_EQ(*pointer, nullptr) << "a window outlived its test";
            for (auto* pointer : m_watched)
                delete pointer;
            // The environment belongs to the whole process, so the old address is put back, or the
            // variable removed if there was none.
            if (m_old_address)
                g_setenv("DBUS_SESSION_BUS_ADDRESS", m_old_address->c_str(), TRUE);
            else
                g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }

        MainWindow& create(const WindowSettings& settings)
        {
            // The window is given a pointer to the settings, so they are copied into the fixture,
            // where they outlive the caller's temporary.
            m_settings = settings;
            auto window = MainWindow::create({
                .application = m_application.get(),
                .settings = &m_settings,
                .icon = {},
                .events = &m_sink,
                .on_destroyed =
                    [this](const std::string& label) {
                        m_sink.events.push_back({ label, "on_destroyed", nullptr });
                        m_destroyed_labels.push_back(label);
                    },
            });
            // ASSERT_TRUE cannot be used here, because it returns nothing and this function has to
            // return a reference.
            EXPECT_TRUE(window) << window.error().message;
            m_window = std::move(*window);
            // GObject remembers the address of the weak pointer, so the pointer lives in its own
            // heap cell. As a plain vector element it would move when the vector grows.
            auto** pointer = new GtkWindow*(m_window->gtk_window());
            g_object_add_weak_pointer(G_OBJECT(*pointer), reinterpret_cast<gpointer*>(pointer));
            m_watched.push_back(pointer);
            drain();
            return *m_window;
        }

        // Runs everything already queued on the main loop, including the window's deferred requests.
        void drain()
        {
            // The marker runs after the work posted before it, so waiting for it covers that work.
            // The loop then handles whatever is still ready, without blocking when there is
            // nothing left.
            bool done = false;
            post_to_main_loop([&done] { done = true; });
            EXPECT_TRUE(Brevon::Test::wait_until([&] { return done; }));
            while (g_main_context_pending(nullptr))
                g_main_context_iteration(nullptr, FALSE);
        }

        // Waits for the window's next configure event after `action`.
        bool configure_after(const std::function<void()>& action)
        {
            // Taken before the action, so events reported during the action count and older ones
            // do not.
            auto const before = m_sink.events.size();
            action();
            return Brevon::Test::wait_until([&] {
                for (auto i = before; i < m_sink.events.size(); ++i) {
                    // The window reports a move and then a resize for a configure event, so once
                    // the resize is there the move is there too.
                    if (m_sink.events[i].name == RESIZE_EVENT)
                        return true;
                }
                return false;
            });
        }

        // The payload of the first resize event after `action` that reports another size than `previous`.
        std::optional<Json> resize_after(const std::function<void()>& action, PhysicalSize previous)
        {
            // A configure event that only moves the window repeats the old size and must not be
            // taken for the answer. With a previous size of 1280x860, the events 1280x860 and
            // 420x560 give 420x560. If no other size comes in time the result is empty, which
            // fails the caller's comparison.
            Json const old_size { { "width", previous.width }, { "height", previous.height } };
            auto const before = m_sink.events.size();
            action();
            std::optional<Json> size;
            Brevon::Test::wait_until([&] {
                for (auto i = before; i < m_sink.events.size(); ++i) {
                    if (m_sink.events[i].name == RESIZE_EVENT && m_sink.events[i].payload != old_size) {
                        size = m_sink.events[i].payload;
                        return true;
                    }
                }
                return false;
            });
            return size;
        }

        GObjectPtr<GtkApplication> m_application;
        WindowSettings m_settings;
        RecordingSink m_sink;
        // Declared after the application, the settings and the sink, so it is destroyed before
        // them. The window is given pointers to all three.
        std::unique_ptr<MainWindow> m_window;
        std::vector<std::string> m_destroyed_labels;

    private:
        std::optional<std::string> m_old_address;
        std::vector<GtkWindow**> m_watched;
    };

    TEST_F(MainWindowTest, MakesTheConfiguredWindowCentredOnTheScreen)
    {
        auto& window = create(configured_settings());
        ASSERT_TRUE(window.gtk_window());
        EXPECT_EQ(window.label(), "main");
        EXPECT_EQ(window.title(), "Brevon AI");
        EXPECT_EQ(window.id(), gtk_application_window_get_id(GTK_APPLICATION_WINDOW(window.gtk_window())));
        EXPECT_TRUE(GTK_IS_BOX(window.container()));
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window.gtk_window())), GTK_WIDGET(window.container()));

        auto* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
        ASSERT_TRUE(monitor);
        GdkRectangle work_area;
        gdk_monitor_get_workarea(monitor, &work_area);
        // The same sum the window should use. In a work area of 1920x1080 at 0,0 it gives x =
        // (1920 - 1280) / 2 = 320 and y = (1080 - 860) / 2 = 110. Adding the origin matters when a
        // panel or another monitor shifts the area.
        PhysicalPosition const centre { (work_area.width - 1280) / 2 + work_area.x,
            (work_area.height - 860) / 2 + work_area.y };
        EXPECT_TRUE(Brevon::Test::wait_until([&] {
            return window.inner_size() == PhysicalSize { 1280, 860 } && window.outer_position() == centre;
        })) << window.inner_size().width
            << "x" << window.inner_size().height << " at " << window.outer_position().x << ","
            << window.outer_position().y;

        // The window system put it there: not only the values stored at creation.
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
        ASSERT_TRUE(gdk_window);
        EXPECT_TRUE(Brevon::Test::wait_until([&] {
            int x = -1;
            int y = -1;
            gdk_window_get_root_origin(gdk_window, &x, &y);
            return PhysicalPosition { x, y } == centre;
        }));
        EXPECT_NE(window.id(), 0u);

        int width = 0;
        int height = 0;
        gtk_window_get_size(window.gtk_window(), &width, &height);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 860);

        // At a scale of 1 the logical size in the settings and the physical sizes compared here
        // are the same numbers.
        EXPECT_EQ(window.scale_factor(), 1);
        EXPECT_TRUE(window.is_visible());
        EXPECT_TRUE(window.is_decorated());
        EXPECT_TRUE(window.is_resizable());
        EXPECT_TRUE(window.is_closable());
        EXPECT_TRUE(window.is_enabled());
        EXPECT_FALSE(window.is_maximized());
        EXPECT_FALSE(window.is_minimized());
        EXPECT_FALSE(window.is_always_on_top());
        EXPECT_EQ(window.outer_size(), (PhysicalSize { 1280, 860 }));
    }

    TEST_F(MainWindowTest, NeverSmallerThanTheMinimumSize)
    {
        auto& window = create(configured_settings());
        // Both sides are below the minimum of 420x560, so both are raised to it.
        auto const size = resize_after([&] { window.set_size({ 100, 100 }); }, { 1280, 860 });
        EXPECT_EQ(size, (Json { { "width", 420 }, { "height", 560 } }));
        EXPECT_EQ(window.inner_size(), (PhysicalSize { 420, 560 }));

        // The limit can be lifted, and a maximum set.
        window.set_min_size(std::nullopt);
        // With the minimum lifted, 300x200 is taken as it is, though both sides are below the old
        // limit.
        EXPECT_EQ(resize_after(
                      [&] {
                          window.set_size({ 300, 200 });
                      },
                      { 420, 560 }),
            (Json { { "width", 300 }, { "height", 200 } }));
        window.set_max_size(LogicalSize { 350, 250 });
        // Both sides are above the maximum, so 900x900 becomes 350x250.
        EXPECT_EQ(resize_after(
                      [&] {
                          window.set_size({ 900, 900 });
                      },
                      { 300, 200 }),
            (Json { { "width", 350 }, { "height", 250 } }));
    }

    TEST_F(MainWindowTest, EveryConfigureEventReportsMoveThenResize)
    {
        auto& window = create(configured_settings());
        ASSERT_TRUE(configure_after([&] { window.set_position({ 10, 20 }); }));
        auto const moved = m_sink.last(MOVE_EVENT);
        ASSERT_TRUE(moved);
        // The configure event waited for above may still carry an older position, so this waits
        // until the newest move is the one asked for.
        EXPECT_TRUE(Brevon::Test::wait_until([&] {
            return m_sink.last(MOVE_EVENT)->payload == Json { { "x", 10 }, { "y", 20 } };
        }));
        EXPECT_EQ(window.outer_position(), (PhysicalPosition { 10, 20 }));

        // A configure event that changes nothing is reported all the same, and always as a move then a resize.
        auto const before = m_sink.events.size();
        auto* event = gdk_event_new(GDK_CONFIGURE);
        // gdk_event_free() drops a reference to the event's window, so the event needs one of its
        // own.
        event->configure.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))));
        event->configure.x = 10;
        event->configure.y = 20;
        event->configure.width = 1280;
        event->configure.height = 860;
        // Delivered straight to the widget and handled before the call returns, so the two new
        // events can be checked without waiting.
        gtk_widget_event(GTK_WIDGET(window.gtk_window()), event);
        gdk_event_free(event);
        ASSERT_EQ(m_sink.events.size(), before + 2);
        EXPECT_EQ(m_sink.events[before].name, MOVE_EVENT);
        EXPECT_EQ(m_sink.events[before].label, "main");
        EXPECT_EQ(m_sink.events[before].payload, (Json { { "x", 10 }, { "y", 20 } }));
        EXPECT_EQ(m_sink.events[before + 1].name, RESIZE_EVENT);
        EXPECT_EQ(m_sink.events[before + 1].payload, (Json { { "width", 1280 }, { "height", 860 } }));

        // Goes through the whole list, including the events from the window's creation. A move at
        // the very end, with no resize after it, fails the bounds check.
        for (size_t i = 0; i < m_sink.events.size(); ++i) {
            if (m_sink.events[i].name == MOVE_EVENT) {
                ASSERT_LT(i + 1, m_sink.events.size());
                EXPECT_EQ(m_sink.events[i + 1].name, RESIZE_EVENT);
            }
        }
    }

    TEST_F(MainWindowTest, CloseRequestDestroysTheWindow)
    {
        auto& window = create(configured_settings());
        m_sink.events.clear();
        // GTK handles the close from the main loop and not within this call, so the result has to
        // be waited for.
        gtk_window_close(window.gtk_window());
        // on_destroyed is the last step of the three, so by then the other two events are in the
        // list.
        ASSERT_TRUE(Brevon::Test::wait_until([&] { return !m_destroyed_labels.empty(); }));
        EXPECT_EQ(m_sink.life_cycle_names(),
            (std::vector<std::string> { CLOSE_REQUESTED_EVENT, DESTROYED_EVENT, "on_destroyed" }));
        for (auto const& event : m_sink.life_cycle()) {
            EXPECT_EQ(event.label, "main");
            EXPECT_TRUE(event.payload.is_null());
        }
        EXPECT_EQ(m_sink.close_listener_queries, (std::vector<std::string> { "main" }));
        // The MainWindow itself still exists, owned by the fixture. Only the GTK window behind it
        // has gone, which is why the reference can still be used below.
        EXPECT_EQ(window.gtk_window(), nullptr);
        EXPECT_EQ(window.container(), nullptr);
        // Operations on a window that has gone are ignored.
        window.set_title("gone");
        window.close();
        EXPECT_EQ(window.title(), "");
        // The close() above did not report the destruction a second time.
        EXPECT_EQ(m_destroyed_labels.size(), 1u);
    }

    TEST_F(MainWindowTest, ACloseListenerKeepsTheWindowOpen)
    {
        auto& window = create(configured_settings());
        m_sink.has_listener = true;
        m_sink.events.clear();
        gtk_window_close(window.gtk_window());
        ASSERT_TRUE(Brevon::Test::wait_until([&] { return m_sink.last(CLOSE_REQUESTED_EVENT).has_value(); }));
        // A second request through the window's own close(), after the one through GTK. Both must
        // take the same path and ask the listener.
        window.close();
        // Gives a wrongly queued destruction the chance to run before the list is compared.
        drain();
        EXPECT_EQ(
            m_sink.life_cycle_names(), (std::vector<std::string> { CLOSE_REQUESTED_EVENT, CLOSE_REQUESTED_EVENT }));
        EXPECT_NE(window.gtk_window(), nullptr);

        // The page decides: destroying needs no request.
        window.destroy();
        // Compared without waiting: destroy() has reported everything by the time it returns.
        EXPECT_EQ(m_sink.life_cycle_names(),
            (std::vector<std::string> {
                CLOSE_REQUESTED_EVENT, CLOSE_REQUESTED_EVENT, DESTROYED_EVENT, "on_destroyed" }));
        EXPECT_EQ(window.gtk_window(), nullptr);
    }

    TEST_F(MainWindowTest, BackgroundColourIsAWindowStyleRule)
    {
        auto& window = create(configured_settings());
        auto color = background_of(window.gtk_window());
        // GDK colour channels run from 0 to 1, so a channel value of 10 reads back as 10 / 255.
        EXPECT_DOUBLE_EQ(color.red, 10 / 255.0);
        EXPECT_DOUBLE_EQ(color.green, 13 / 255.0);
        EXPECT_DOUBLE_EQ(color.blue, 24 / 255.0);
        EXPECT_DOUBLE_EQ(color.alpha, 1);

        // A new colour replaces the old rule rather than stacking on it.
        window.set_background_color(Color { 200, 0, 100, 51 });
        color = background_of(window.gtk_window());
        EXPECT_DOUBLE_EQ(color.red, 200 / 255.0);
        // The alpha of 51 is 51 / 255 = 0.2.
        EXPECT_DOUBLE_EQ(color.alpha, 0.2);

        window.set_background_color(std::nullopt);
        color = background_of(window.gtk_window());
        // Without a colour the theme decides, and its colour is not known here. So the test only
        // rules out the two colours that were set before.
        EXPECT_FALSE(color.red == 200 / 255.0 && color.alpha == 0.2);
        EXPECT_FALSE(color.red == 10 / 255.0 && color.green == 13 / 255.0 && color.blue == 24 / 255.0);
    }

    TEST_F(MainWindowTest, MaximisingANonResizableWindowLeavesItNonResizable)
    {
        // Covers both ways to maximise: through the settings at creation, and by a call on a
        // finished window.
        for (bool at_creation : { true, false }) {
            auto settings = configured_settings();
            settings.resizable = false;
            settings.maximized = at_creation;
            std::vector<bool> resizable_changes;
            auto& window = create(settings);
            if (!at_creation) {
                EXPECT_FALSE(window.is_resizable());
                // The swapped connection passes the vector first and the window last, which is the
                // order of the lambda's parameters.
                g_signal_connect_swapped(window.gtk_window(), "notify::resizable",
                    G_CALLBACK(+[](std::vector<bool>* changes, GParamSpec*, GtkWindow* changed) {
                        changes->push_back(gtk_window_get_resizable(changed));
                    }),
                    &resizable_changes);
                window.maximize();
                // Drained more than once, because replies from the window system can arrive after
                // one drain has ended and bring more work.
                drain();
                drain();
                drain();
                // Resizable for the moment of the maximise request, then back.
                EXPECT_EQ(resizable_changes, (std::vector<bool> { true, false }));
            }
            EXPECT_FALSE(window.is_resizable()) << at_creation;
            // The signal handler writes to resizable_changes, so the window must be gone before
            // that vector leaves scope at the end of this round.
            m_window.reset();
        }
    }

    TEST_F(MainWindowTest, OperationsAreReflectedByQueries)
    {
        auto& window = create(configured_settings());
        window.set_title("Other title");
        EXPECT_EQ(window.title(), "Other title");
        window.set_resizable(false);
        EXPECT_FALSE(window.is_resizable());
        window.set_closable(false);
        EXPECT_FALSE(window.is_closable());
        window.set_enabled(false);
        EXPECT_FALSE(window.is_enabled());
        window.set_decorations(false);
        EXPECT_FALSE(window.is_decorated());
        window.hide();
        EXPECT_FALSE(window.is_visible());
        window.show();
        EXPECT_TRUE(window.is_visible());
        window.set_skip_taskbar(true);
        // One call sets two hints: the window is left out of the taskbar and of the pager.
        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window.gtk_window()));
        EXPECT_TRUE(gtk_window_get_skip_pager_hint(window.gtk_window()));
        window.request_user_attention(UserAttention::Informational);
        EXPECT_TRUE(gtk_window_get_urgency_hint(window.gtk_window()));
        window.request_user_attention(std::nullopt);
        EXPECT_FALSE(gtk_window_get_urgency_hint(window.gtk_window()));
        window.set_focusable(false);
        EXPECT_FALSE(gtk_window_get_accept_focus(window.gtk_window()));
        // Hiding the cursor and showing it again must leave a real cursor on the window, which the
        // checks below look for.
        window.set_cursor_icon("pointer");
        window.set_cursor_visible(false);
        window.set_cursor_visible(true);
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
        ASSERT_TRUE(gdk_window);
        auto* cursor = gdk_window_get_cursor(gdk_window);
        ASSERT_TRUE(cursor);
        EXPECT_EQ(gdk_cursor_get_display(cursor), gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));

        // The window stays in place when re-centred.
        ASSERT_TRUE(configure_after([&] { window.set_position({ 0, 0 }); }));
        // Starts from the corner, so that centring has to move the window and a configure event
        // follows.
        ASSERT_TRUE(configure_after([&] { window.center(); }));
        auto const primary = window.primary_monitor();
        ASSERT_TRUE(primary);
        EXPECT_TRUE(Brevon::Test::wait_until([&] {
            auto const& area = primary->work_area_size;
            auto const& origin = primary->work_area_position;
            return window.outer_position()
                == PhysicalPosition { (static_cast<int32_t>(area.width) - 1280) / 2 + origin.x,
                       (static_cast<int32_t>(area.height) - 860) / 2 + origin.y };
        }));
    }

    TEST_F(MainWindowTest, AWindowMadeWithoutFocusAcceptsFocusOnceDrawn)
    {
        struct Case {
            bool focusable;
            bool accepts_focus_later;
        };
        // In both cases the window first refuses focus. Drawing it lifts that only if the settings
        // let it have focus at all.
        for (auto const& c : { Case { true, true }, Case { false, false } }) {
            auto settings = configured_settings();
            settings.focus = false;
            settings.focusable = c.focusable;
            m_settings = settings;
            // Not made through create(), which drains the main loop: the window could be drawn
            // there, before the first check and before the handler below is connected.
            auto window = MainWindow::create({ .application = m_application.get(),
                .settings = &m_settings,
                .icon = {},
                .events = &m_sink,
                .on_destroyed = {} });
            ASSERT_TRUE(window);
            auto* gtk_window = (*window)->gtk_window();
            EXPECT_FALSE(gtk_window_get_accept_focus(gtk_window));
            bool drawn = false;
            g_signal_connect_swapped(gtk_window, "draw", G_CALLBACK(+[](bool* seen, cairo_t*) -> gboolean {
                *seen = true;
                // FALSE lets the drawing go on to the handlers after this one.
                return FALSE;
            }),
                &drawn);
            ASSERT_TRUE(Brevon::Test::wait_until([&] { return drawn; }));
            EXPECT_EQ(gtk_window_get_accept_focus(gtk_window), c.accepts_focus_later) << c.focusable;
        }
    }

    TEST_F(MainWindowTest, MonitorQueriesDescribeGdkMonitors)
    {
        auto& window = create(configured_settings());
        auto* display = gdk_display_get_default();
        auto const monitors = window.available_monitors();
        ASSERT_EQ(monitors.size(), static_cast<size_t>(gdk_display_get_n_monitors(display)));
        ASSERT_FALSE(monitors.empty());
        GdkRectangle geometry;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &geometry);
        // Both lists are expected in GDK's order, so the first entry is GDK's monitor 0.
        EXPECT_EQ(monitors[0].size,
            (PhysicalSize { static_cast<uint32_t>(geometry.width), static_cast<uint32_t>(geometry.height) }));
        EXPECT_EQ(monitors[0].position, (PhysicalPosition { geometry.x, geometry.y }));
        EXPECT_EQ(window.primary_monitor(), describe_monitor(gdk_display_get_primary_monitor(display)));
        // The window was centred on the primary monitor, so that is also the one it is on.
        EXPECT_EQ(window.current_monitor(), window.primary_monitor());
        // One pixel in from the corner, so the point lies on the monitor and not on its edge.
        EXPECT_EQ(window.monitor_from_point(geometry.x + 1, geometry.y + 1), monitors[0]);

        window.set_cursor_position({ 33, 44 });
        // The window system moves the pointer, so the new position may take a moment to show.
        EXPECT_TRUE(Brevon::Test::wait_until([&] { return window.cursor_position() == PhysicalPosition { 33, 44 }; }));
    }

    TEST_F(MainWindowTest, FocusAndScaleChangesAreReportedAndKeysGoOn)
    {
        auto& window = create(configured_settings());
        auto* widget = GTK_WIDGET(window.gtk_window());
        auto* gdk_window = gtk_widget_get_window(widget);
        ASSERT_TRUE(gdk_window);

        struct Case {
            bool in;
            char const* event;
        };
        for (auto const& c : { Case { true, FOCUS_EVENT }, Case { false, BLUR_EVENT }, Case { true, FOCUS_EVENT } }) {
            // Cleared in each round, so that last() cannot find an event of the round before.
            m_sink.events.clear();
            auto* event = gdk_event_new(GDK_FOCUS_CHANGE);
            event->focus_change.window = GDK_WINDOW(g_object_ref(gdk_window));
            event->focus_change.in = c.in;
            gtk_widget_send_focus_change(widget, event);
            gdk_event_free(event);
            auto const reported = m_sink.last(c.event);
            ASSERT_TRUE(reported) << c.event;
            EXPECT_EQ(reported->label, "main");
            EXPECT_TRUE(reported->payload.is_null());
            // The opposite event must not have been reported along with the right one.
            EXPECT_FALSE(m_sink.last(c.in ? BLUR_EVENT : FOCUS_EVENT)) << c.event;
        }

        // The scale factor is reported as a number with the inner size in physical pixels.
        m_sink.events.clear();
        // Announces a change without making one: the scale stays 1, so the physical size expected
        // below is still 1280x860.
        g_object_notify(G_OBJECT(widget), "scale-factor");
        auto const scale_change = m_sink.last(SCALE_CHANGE_EVENT);
        ASSERT_TRUE(scale_change);
        // Compared as text, so the form of the number, 1.0 and not 1, is checked as well.
        EXPECT_EQ(to_json_text(scale_change->payload), R"({"scaleFactor":1.0,"size":{"width":1280,"height":860}})");

        // The window's own key handlers let every key go on to whatever handles it next.
        bool key_went_on = false;
        g_signal_connect_swapped(widget, "key-press-event", G_CALLBACK(+[](bool* seen, GdkEvent*) -> gboolean {
            *seen = true;
            // TRUE ends the key's way here. This handler was connected after the window's own, so
            // it is only reached if those let the key pass.
            return TRUE;
        }),
            &key_went_on);
        auto* key = gdk_event_new(GDK_KEY_PRESS);
        key->key.window = GDK_WINDOW(g_object_ref(gdk_window));
        key->key.keyval = GDK_KEY_a;
        // gdk_event_free() frees this string, so it has to be a heap copy and not a literal.
        key->key.string = g_strdup("a");
        key->key.length = 1;
        // An event made by hand has no device until one is set.
        gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
        gtk_widget_event(widget, key);
        gdk_event_free(key);
        EXPECT_TRUE(key_went_on);
    }

    TEST_F(MainWindowTest, TheIconIsAnRgbaPixbuf)
    {
        // Four pixels of four bytes, two to a row: opaque red and half-transparent green, then
        // transparent blue and 1, 2, 3, 4. The differing values would show swapped channels,
        // swapped rows or colours multiplied by their alpha.
        std::vector<uint8_t> const pixels { 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4 };
        m_settings = configured_settings();
        auto window = MainWindow::create({ .application = m_application.get(),
            .settings = &m_settings,
            .icon = { .rgba = pixels, .width = 2, .height = 2 },
            .events = &m_sink,
            .on_destroyed = {} });
        ASSERT_TRUE(window);
        auto* icon = gtk_window_get_icon((*window)->gtk_window());
        ASSERT_TRUE(icon);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), 2);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(icon), 8);
        auto const* bytes = gdk_pixbuf_read_pixels(icon);
        auto const stride = gdk_pixbuf_get_rowstride(icon);
        // Rows are compared one at a time. A row holds 2 * 4 = 8 bytes of pixels, but the pixbuf
        // may pad it, so the second row starts at the stride and not at byte 8.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8));
        EXPECT_EQ(std::vector<uint8_t>(bytes + stride, bytes + stride + 8),
            std::vector<uint8_t>(pixels.begin() + 8, pixels.end()));
        // This window was not made through create(), so TearDown() does not know it. It is
        // destroyed here, while the sink and settings it points to are still in place.
        window->reset();
        drain();
    }

    TEST_F(MainWindowTest, AnUndecoratedWindowShowsResizeCursorsInItsBorderBand)
    {
        auto& window = create(configured_settings());
        auto* widget = GTK_WIDGET(window.gtk_window());
        auto* gdk_window = gtk_widget_get_window(widget);
        ASSERT_TRUE(gdk_window);
        auto* display = gtk_widget_get_display(widget);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);

        // The position is given in root coordinates, to match the frame extents above. The widget
        // handles the event before the call returns, so the cursor can be checked straight away.
        auto const move_pointer_to = [&](double x, double y) {
            auto* event = gdk_event_new(GDK_MOTION_NOTIFY);
            event->motion.window = GDK_WINDOW(g_object_ref(gdk_window));
            event->motion.x_root = x;
            event->motion.y_root = y;
            gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
            gtk_widget_event(widget, event);
            gdk_event_free(event);
        };
        // GDK keeps one cursor object per name, so the window's cursor can be compared with a fresh look-up.
        auto const shows = [&](char const* name) {
            auto expected = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, name));
            return expected && gdk_window_get_cursor(gdk_window) == expected.get();
        };
        {
            auto first = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, "w-resize"));
            auto second = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, "w-resize"));
            // The comparison by pointer below only works if two look-ups give the same object, so
            // the test is skipped on a display where they do not.
            if (!first || first.get() != second.get())
                GTEST_SKIP() << "this display has no resize cursors, or makes a new one per look-up";
        }

        // Decorated: the window manager's frame resizes, and the cursor is left alone.
        move_pointer_to(frame.x + 1, frame.y + 100);
        // The point is one pixel inside the left edge, where the same window shows w-resize once
        // it is undecorated.
        EXPECT_FALSE(shows("w-resize"));

        window.set_decorations(false);
        struct Case {
            double x, y;
            char const* cursor;
        };
        double const left = frame.x;
        double const top = frame.y;
        double const right = frame.x + frame.width;
        double const bottom = frame.y + frame.height;
        // The band is five pixels wide. On the left the offsets 0 to 4 are in it and 5 is not;
        // right is one past the last pixel, so right - 5 is still in. An offset of 4.5 shows that
        // fractions below 5 count. Near two edges at once the corner's cursor wins over either
        // side's.
        Case const cases[] = {
            { left + 4, top + 100, "w-resize" },
            { left + 5, top + 100, "default" },
            { right - 5, top + 100, "e-resize" },
            { left + 100, top + 4.5, "n-resize" },
            { left + 100, bottom - 1, "s-resize" },
            { right - 1, bottom - 1, "se-resize" },
            { left + 1, top + 1, "nw-resize" },
            { left + 100, top + 100, "default" },
        };
        // The order matters: a "default" entry follows a resize cursor, so it also checks that the
        // cursor is put back when the pointer leaves the band.
        for (auto const& c : cases) {
            move_pointer_to(c.x, c.y);
            EXPECT_TRUE(shows(c.cursor)) << c.cursor << " at " << c.x << "," << c.y;
        }

        // A window that cannot be resized has no band.
        window.set_resizable(false);
        move_pointer_to(left + 1, top + 100);
        EXPECT_TRUE(shows("default"));
    }

} // namespace
} // namespace Brevon
