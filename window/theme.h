#pragma once

#include "app/window_settings.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace Brevon {

// Names of the desktop settings portal and of the colour-scheme setting it holds.
constexpr char const* PORTAL_DESTINATION = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_OBJECT_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* PORTAL_SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr char const* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr char const* COLOR_SCHEME_KEY = "color-scheme";
constexpr int PORTAL_TIMEOUT_MILLISECONDS = 5000;
// The portal's value for "prefer dark"; every other value means light.
constexpr uint32_t COLOR_SCHEME_PREFER_DARK = 1;

constexpr char const* THEME_WATCHER_DISCONNECTED_MESSAGE = "Failed to read/write data, disconnected from D-Bus?";

// Asks the desktop settings portal on the session bus for the light or dark preference, waiting at most 5 seconds.
// Nothing when there is no bus, no portal, no answer in time or an answer of another shape. Blocks; any thread.
[[nodiscard]] std::optional<Theme> read_portal_theme();

// Sets GTK's application-wide "gtk-application-prefer-dark-theme". Main thread only.
void apply_prefer_dark(bool dark);

struct PrivateBusConnection;
class ThemeWatcher;

// A private session-bus connection subscribed to the portal's setting changes, not watched yet: start-up subscribes
// while GTK starts and starts the watcher once the main loop is made.
class ThemeSubscription {
public:
    explicit ThemeSubscription(std::unique_ptr<PrivateBusConnection>);
    ~ThemeSubscription();
    ThemeSubscription(const ThemeSubscription&) = delete;
    ThemeSubscription& operator=(const ThemeSubscription&) = delete;

private:
    friend std::unique_ptr<ThemeWatcher> start_theme_watcher(std::unique_ptr<ThemeSubscription>);
    std::unique_ptr<PrivateBusConnection> m_connection;
};

// Connects to the session bus and subscribes to the portal's setting changes. Null when the bus cannot be reached or
// refuses the subscription. Blocks (at most 5 seconds for the subscription); any thread.
[[nodiscard]] std::unique_ptr<ThemeSubscription> subscribe_to_theme_changes();

// Follows the desktop's colour-scheme changes on a thread of its own with a private session-bus connection, and has
// the main loop apply each change. Destroying it stops and joins the thread promptly.
class ThemeWatcher {
    struct ConstructionKey { };

public:
    ThemeWatcher(ConstructionKey, std::unique_ptr<PrivateBusConnection>, int wake_fd);
    ~ThemeWatcher();
    ThemeWatcher(const ThemeWatcher&) = delete;
    ThemeWatcher& operator=(const ThemeWatcher&) = delete;

    // False once the thread has ended (the bus went away).
    bool is_running() const { return m_running.load(); }

private:
    friend std::unique_ptr<ThemeWatcher> start_theme_watcher(std::unique_ptr<ThemeSubscription>);
    void run(std::stop_token);

    std::unique_ptr<PrivateBusConnection> m_connection; // Used only by the thread once it runs.
    int m_wake_fd { -1 }; // An eventfd that interrupts the thread's wait.
    std::atomic<bool> m_running { true };
    std::jthread m_thread;
};

// Starts watching a subscription: no change made after it was subscribed is missed. Null for a null subscription.
// Called on the main thread once the main loop is made.
[[nodiscard]] std::unique_ptr<ThemeWatcher> start_theme_watcher(std::unique_ptr<ThemeSubscription>);

// Subscribes (subscribe_to_theme_changes) and starts watching. Null when the bus cannot be reached or refuses the
// subscription. Main thread, once the main loop is made.
[[nodiscard]] std::unique_ptr<ThemeWatcher> start_theme_watcher();

} // namespace Brevon
