#include "window/theme.h"

#include "app/main_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dbus/dbus.h>
#include <gtk/gtk.h>

namespace Brevon {

namespace {

    constexpr char const* BUS_DESTINATION = "org.freedesktop.DBus";
    constexpr char const* BUS_OBJECT_PATH = "/org/freedesktop/DBus";
    constexpr char const* BUS_INTERFACE = "org.freedesktop.DBus";
    constexpr char const* SETTING_CHANGED_MATCH_RULE
        = "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged'";
    constexpr char const* PREFER_DARK_PROPERTY = "gtk-application-prefer-dark-theme";

    struct MessageDeleter {
        void operator()(DBusMessage* message) const { dbus_message_unref(message); }
    };
    using MessagePtr = std::unique_ptr<DBusMessage, MessageDeleter>;

    // Frees a DBusError when it goes out of scope.
    struct ScopedError {
        ScopedError() { dbus_error_init(&error); }
        ~ScopedError() { dbus_error_free(&error); }
        DBusError error;
    };

    // Reads a uint32 wrapped in `depth` variants, the form the portal gives the colour scheme in.
    std::optional<uint32_t> read_variant_uint32(DBusMessageIter* iterator, int depth)
    {
        for (int i = 0; i < depth; ++i) {
            if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_VARIANT)
                return std::nullopt;
            DBusMessageIter inner;
            dbus_message_iter_recurse(iterator, &inner);
            *iterator = inner;
        }
        if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_UINT32)
            return std::nullopt;
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(iterator, &value);
        return value;
    }

    std::optional<std::string_view> read_string(DBusMessageIter* iterator)
    {
        if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_STRING)
            return std::nullopt;
        char const* text = nullptr;
        dbus_message_iter_get_basic(iterator, &text);
        return std::string_view(text);
    }

} // namespace

// The session bus's address: the environment's, else the user's bus socket when there is one.
std::string session_bus_address()
{
    if (auto const* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (auto const* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::string socket = std::string(runtime) + "/bus";
        struct stat status;
        if (stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

// A private session-bus connection: private so that closing it never affects anyone else's, and so that losing the
// bus never ends the process (libdbus's default for bus connections).
struct PrivateBusConnection {
    static std::unique_ptr<PrivateBusConnection> open_session_bus()
    {
        dbus_threads_init_default();
        ScopedError error;
        DBusConnection* connection = nullptr;
        // libdbus remembers the session address it saw first; the environment is read afresh so that every
        // connection goes to the bus the process is told about now. Without an address, only the user's own bus
        // socket is tried: a bus that libdbus would autolaunch (forking a daemon) could hold no settings portal.
        auto address = session_bus_address();
        if (address.empty())
            return nullptr;
        connection = dbus_connection_open_private(address.c_str(), &error.error);
        if (connection && !dbus_bus_register(connection, &error.error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            return nullptr;
        }
        if (!connection)
            return nullptr;
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        return std::make_unique<PrivateBusConnection>(connection);
    }

    explicit PrivateBusConnection(DBusConnection* bus_connection)
        : connection(bus_connection)
    {
    }
    ~PrivateBusConnection()
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    PrivateBusConnection(const PrivateBusConnection&) = delete;
    PrivateBusConnection& operator=(const PrivateBusConnection&) = delete;

    MessagePtr call(DBusMessage* message)
    {
        ScopedError error;
        return MessagePtr(
            dbus_connection_send_with_reply_and_block(connection, message, PORTAL_TIMEOUT_MILLISECONDS, &error.error));
    }

    DBusConnection* connection;
};

std::optional<Theme> read_portal_theme()
{
    auto connection = PrivateBusConnection::open_session_bus();
    if (!connection)
        return std::nullopt;
    MessagePtr request(
        dbus_message_new_method_call(PORTAL_DESTINATION, PORTAL_OBJECT_PATH, PORTAL_SETTINGS_INTERFACE, "Read"));
    if (!request)
        return std::nullopt;
    char const* name_space = APPEARANCE_NAMESPACE;
    char const* key = COLOR_SCHEME_KEY;
    if (!dbus_message_append_args(
            request.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID))
        return std::nullopt;
    auto reply = connection->call(request.get());
    if (!reply)
        return std::nullopt;
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(reply.get(), &iterator))
        return std::nullopt;
    auto value = read_variant_uint32(&iterator, 2);
    if (!value)
        return std::nullopt;
    return *value == COLOR_SCHEME_PREFER_DARK ? Theme::Dark : Theme::Light;
}

void apply_prefer_dark(bool dark)
{
    BREVON_ASSERT_MAIN_THREAD();
    g_object_set(gtk_settings_get_default(), PREFER_DARK_PROPERTY, dark ? TRUE : FALSE, nullptr);
}

ThemeSubscription::ThemeSubscription(std::unique_ptr<PrivateBusConnection> connection)
    : m_connection(std::move(connection))
{
}

ThemeSubscription::~ThemeSubscription() = default;

std::unique_ptr<ThemeSubscription> subscribe_to_theme_changes()
{
    auto connection = PrivateBusConnection::open_session_bus();
    if (!connection)
        return nullptr;
    MessagePtr add_match(dbus_message_new_method_call(BUS_DESTINATION, BUS_OBJECT_PATH, BUS_INTERFACE, "AddMatch"));
    if (!add_match)
        return nullptr;
    char const* rule = SETTING_CHANGED_MATCH_RULE;
    if (!dbus_message_append_args(add_match.get(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID))
        return nullptr;
    if (!connection->call(add_match.get()))
        return nullptr;
    return std::make_unique<ThemeSubscription>(std::move(connection));
}

std::unique_ptr<ThemeWatcher> start_theme_watcher(std::unique_ptr<ThemeSubscription> subscription)
{
    // The signals that arrived since the subscription wait in the connection's queue for the thread.
    if (!subscription || !subscription->m_connection)
        return nullptr;
    int const wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        return nullptr;
    return std::make_unique<ThemeWatcher>(
        ThemeWatcher::ConstructionKey {}, std::move(subscription->m_connection), wake_fd);
}

std::unique_ptr<ThemeWatcher> start_theme_watcher()
{
    return start_theme_watcher(subscribe_to_theme_changes());
}

ThemeWatcher::ThemeWatcher(ConstructionKey, std::unique_ptr<PrivateBusConnection> connection, int wake_fd)
    : m_connection(std::move(connection))
    , m_wake_fd(wake_fd)
    , m_thread([this](std::stop_token stop) { run(stop); })
{
}

ThemeWatcher::~ThemeWatcher()
{
    m_thread.request_stop();
    uint64_t const one = 1;
    // The thread may be waiting for bus traffic: wake it instead of letting it sit out its timeout.
    [[maybe_unused]] auto written = write(m_wake_fd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    close(m_wake_fd);
}

void ThemeWatcher::run(std::stop_token stop)
{
    auto* connection = m_connection->connection;
    int bus_fd = -1;
    bool disconnected = !dbus_connection_get_unix_fd(connection, &bus_fd);

    auto handle = [](DBusMessage* message) {
        if (!dbus_message_is_signal(message, PORTAL_SETTINGS_INTERFACE, "SettingChanged"))
            return;
        DBusMessageIter iterator;
        if (!dbus_message_iter_init(message, &iterator))
            return;
        if (read_string(&iterator) != APPEARANCE_NAMESPACE || !dbus_message_iter_next(&iterator))
            return;
        if (read_string(&iterator) != COLOR_SCHEME_KEY || !dbus_message_iter_next(&iterator))
            return;
        auto value = read_variant_uint32(&iterator, 1);
        if (!value)
            return;
        bool const dark = *value == COLOR_SCHEME_PREFER_DARK;
        post_to_main_loop([dark] { apply_prefer_dark(dark); });
    };

    while (!stop.stop_requested()) {
        // 1. Everything already queued on the connection.
        while (auto* message = dbus_connection_pop_message(connection)) {
            if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
                disconnected = true;
            else
                handle(message);
            dbus_message_unref(message);
        }
        if (disconnected)
            break;
        // 2. Wait for bus traffic (or for the owner to stop us), then let libdbus read it.
        pollfd fds[2] = { { bus_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 } };
        int const ready = poll(fds, 2, PORTAL_TIMEOUT_MILLISECONDS);
        if (ready < 0 && errno != EINTR) {
            disconnected = true;
            continue;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents && !dbus_connection_read_write(connection, 0))
            disconnected = true;
    }
    if (disconnected && !stop.stop_requested()) {
        fprintf(stderr, "%s\n", THEME_WATCHER_DISCONNECTED_MESSAGE);
        fflush(stderr);
    }
    m_running = false;
}

} // namespace Brevon
