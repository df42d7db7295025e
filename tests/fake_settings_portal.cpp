// A stand-in for the desktop settings portal, for tests: owns "org.freedesktop.portal.Desktop" on the session bus and
// answers "Read" for the colour scheme.
//
//   brevon_fake_settings_portal VALUE [single-variant]
//
// VALUE is the colour scheme to answer with; "single-variant" answers v(u) instead of the portal's v(v(u)).
// The test drives it with the method "Emit" (ss namespace, key; u value) of interface FAKE_INTERFACE: the portal
// emits "SettingChanged" with those arguments, remembers the value when it is the colour scheme, then replies. It
// prints "ready" once it owns the name and runs until killed or until the bus goes away.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dbus/dbus.h>

namespace {

constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr char const* FAKE_INTERFACE = "ai.brevon.test.FakeSettingsPortal";
constexpr char const* APPEARANCE = "org.freedesktop.appearance";
constexpr char const* COLOR_SCHEME = "color-scheme";

dbus_uint32_t g_color_scheme = 0;
bool g_single_variant = false;

void append_uint32_variant(DBusMessageIter* iterator, dbus_uint32_t value, int depth)
{
    if (depth == 0) {
        dbus_message_iter_append_basic(iterator, DBUS_TYPE_UINT32, &value);
        return;
    }
    DBusMessageIter variant;
    dbus_message_iter_open_container(iterator, DBUS_TYPE_VARIANT, depth == 1 ? "u" : "v", &variant);
    append_uint32_variant(&variant, value, depth - 1);
    dbus_message_iter_close_container(iterator, &variant);
}

void reply(DBusConnection* connection, DBusMessage* reply_message)
{
    dbus_connection_send(connection, reply_message, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply_message);
}

void handle_read(DBusConnection* connection, DBusMessage* message)
{
    char const* name_space = nullptr;
    char const* key = nullptr;
    if (!dbus_message_get_args(
            message, nullptr, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)
        || strcmp(name_space, APPEARANCE) != 0 || strcmp(key, COLOR_SCHEME) != 0) {
        reply(connection,
            dbus_message_new_error(message, "org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
        return;
    }
    auto* answer = dbus_message_new_method_return(message);
    DBusMessageIter iterator;
    dbus_message_iter_init_append(answer, &iterator);
    append_uint32_variant(&iterator, g_color_scheme, g_single_variant ? 1 : 2);
    reply(connection, answer);
}

void handle_emit(DBusConnection* connection, DBusMessage* message)
{
    char const* name_space = nullptr;
    char const* key = nullptr;
    dbus_uint32_t value = 0;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
            DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) {
        reply(connection, dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "expected (ssu)"));
        return;
    }
    if (strcmp(name_space, APPEARANCE) == 0 && strcmp(key, COLOR_SCHEME) == 0)
        g_color_scheme = value;
    auto* signal = dbus_message_new_signal(PORTAL_PATH, SETTINGS_INTERFACE, "SettingChanged");
    DBusMessageIter iterator;
    dbus_message_iter_init_append(signal, &iterator);
    dbus_message_iter_append_basic(&iterator, DBUS_TYPE_STRING, &name_space);
    dbus_message_iter_append_basic(&iterator, DBUS_TYPE_STRING, &key);
    append_uint32_variant(&iterator, value, 1);
    dbus_connection_send(connection, signal, nullptr);
    dbus_message_unref(signal);
    reply(connection, dbus_message_new_method_return(message));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s VALUE [single-variant]\n", argv[0]);
        return 2;
    }
    g_color_scheme = static_cast<dbus_uint32_t>(strtoul(argv[1], nullptr, 10));
    g_single_variant = argc > 2 && std::string(argv[2]) == "single-variant";

    DBusError error;
    dbus_error_init(&error);
    auto* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection) {
        fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
    if (dbus_bus_request_name(connection, PORTAL_NAME, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
        != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        fprintf(stderr, "could not own %s\n", PORTAL_NAME);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    while (dbus_connection_read_write(connection, -1)) {
        while (auto* message = dbus_connection_pop_message(connection)) {
            if (dbus_message_is_method_call(message, SETTINGS_INTERFACE, "Read"))
                handle_read(connection, message);
            else if (dbus_message_is_method_call(message, FAKE_INTERFACE, "Emit"))
                handle_emit(connection, message);
            else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL)
                reply(connection, dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "unknown method"));
            dbus_message_unref(message);
        }
    }
    return 0;
}
