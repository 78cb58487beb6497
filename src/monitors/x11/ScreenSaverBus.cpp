#include "monitors/x11/ScreenSaverBus.h"

#include <dbus/dbus.h>

namespace zr_dbus {

namespace {

constexpr int kReplyTimeoutMs = 5000;

// The callers' texts ("dbus connect is null", "we can set/get monitor state on
// wayland only on gnome/kde!", also on X11) as they stand: the manager's
// results carry them, and tools and tests compare them.
ScreenSaverReply failure(int code, std::string text)
{
    return kv::failureResult<int>(code, std::move(text));
}

// Owns one DBusError for a call.
struct ErrorGuard {
    DBusError error;
    ErrorGuard() { dbus_error_init(&error); }
    ~ErrorGuard() { dbus_error_free(&error); }
    bool isSet() const { return dbus_error_is_set(&error); }
    std::string message() const { return error.message ? error.message : ""; }
};

} // namespace

const char *serviceName(ScreenSaverService service)
{
    return service == ScreenSaverService::Gnome ? "org.gnome.ScreenSaver" : "org.freedesktop.ScreenSaver";
}

const char *objectPath(ScreenSaverService service)
{
    return service == ScreenSaverService::Gnome ? "/org/gnome/ScreenSaver" : "/org/freedesktop/ScreenSaver";
}

DBusConnection *connectSessionBus(std::string &errorText, bool &errorSet)
{
    ErrorGuard error;
    DBusConnection *connection = dbus_bus_get(DBUS_BUS_SESSION, &error.error);
    errorSet = error.isSet();
    errorText = errorSet ? error.message() : std::string();
    if (connection) {
        // The shared connection's default is to exit() the process when the
        // bus disconnects; a lost bus only makes the screen-saver calls fail.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
    }
    return connection;
}

void releaseConnection(DBusConnection *connection)
{
    if (!connection)
        return;
    dbus_connection_flush(connection);
    dbus_connection_unref(connection);
}

ScreenSaverReply getScreenSaverState(DBusConnection *connection, const ScreenSaverService *service)
{
    if (!connection)
        return failure(1, "dbus connect is null");
    if (!service)
        return failure(2, "we can set/get monitor state on wayland only on gnome/kde!");
    DBusMessage *call =
        dbus_message_new_method_call(serviceName(*service), objectPath(*service), serviceName(*service), "GetActive");
    if (!call)
        return failure(3, "dbus message is null");
    ErrorGuard error;
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, kReplyTimeoutMs, &error.error);
    dbus_message_unref(call);
    if (!reply) {
        if (error.isSet())
            return failure(6, "dbus send error: " + error.message());
        return failure(7, "unknown error");
    }
    DBusMessageIter args;
    if (!dbus_message_iter_init(reply, &args)) {
        dbus_message_unref(reply);
        return failure(5, "failed to iterate through the dbus message reply");
    }
    if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_BOOLEAN) {
        dbus_message_unref(reply);
        return failure(4, "dbus returned type is not boolean");
    }
    dbus_bool_t active = FALSE;
    dbus_message_iter_get_basic(&args, &active);
    dbus_message_unref(reply);
    return kv::successResult(active ? kTurnedOff : kTurnedOn);
}

ScreenSaverReply setScreenSaverActive(DBusConnection *connection, const ScreenSaverService *service, int state)
{
    if (!connection)
        return failure(1, "dbus connect is null");
    if (!service)
        return failure(2, "we can set/get monitor state on wayland only on gnome/kde!");
    DBusMessage *call =
        dbus_message_new_method_call(serviceName(*service), objectPath(*service), serviceName(*service), "SetActive");
    if (!call)
        return failure(3, "dbus message is null");
    dbus_bool_t active = state != kTurnedOn ? TRUE : FALSE;
    if (!dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return failure(4, "failed to append args to the dbus message");
    }
    ErrorGuard error;
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, kReplyTimeoutMs, &error.error);
    dbus_message_unref(call);
    if (reply)
        dbus_message_unref(reply);
    if (error.isSet())
        return failure(5, "dbus send error: " + error.message());
    const ScreenSaverReply readBack = getScreenSaverState(connection, service);
    if (!readBack.ok)
        return failure(6, readBack.errorText);
    if (readBack.value != state)
        return failure(7, "internal error");
    return kv::successResult(readBack.value);
}

} // namespace zr_dbus
