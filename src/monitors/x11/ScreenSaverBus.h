// The desktop's screen saver on the D-Bus session bus (libdbus-1): GNOME's
// "org.gnome.ScreenSaver" or KDE Plasma's "org.freedesktop.ScreenSaver", read
// with "GetActive" and switched with "SetActive", each call waiting at most
// 5000 ms for its reply. The monitors managers use it for the monitors' power
// state: an active screen saver means the monitors are off.
//
// Errors: every call returns a ScreenSaverReply, the layer's kv::ZR_Result
// with a code and a fixed English text (the manager's result codes) and, when
// ok, the power state as value; nothing throws or logs here.
#pragma once

#include "monitors/ZR_Result.h"

#include <string>

struct DBusConnection;

namespace zr_dbus {

enum class ScreenSaverService { Gnome, Kde };

// Bus name (also the interface name) and object path of a service.
const char *serviceName(ScreenSaverService service);
const char *objectPath(ScreenSaverService service);

// Power states as the monitors manager counts them.
constexpr int kTurnedOn = 0;
constexpr int kLowPower = 1;
constexpr int kTurnedOff = 2;

// value: kTurnedOff when the screen saver is active, kTurnedOn otherwise
// (kTurnedOn too when the call failed).
using ScreenSaverReply = kv::ZR_Result<int>;

// A connection to the session bus that does not end the process when the bus
// goes away (libdbus's shared connection would call exit()). Null on
// failure; errorText then holds libdbus's message, or stays empty when no
// connection came back without an error. Release with releaseConnection.
DBusConnection *connectSessionBus(std::string &errorText, bool &errorSet);
void releaseConnection(DBusConnection *connection);

// The screen saver's state. service null: the desktop is neither GNOME nor
// KDE. Codes: 1 no connection, 2 no service for the desktop, 3 no message,
// 4 reply not boolean, 5 reply without arguments, 6 "dbus send error: ...",
// 7 no reply and no error.
ScreenSaverReply getScreenSaverState(DBusConnection *connection, const ScreenSaverService *service);

// Switches the screen saver on for every state but kTurnedOn, off for
// kTurnedOn, and reads it back. Codes: 1, 2, 3 as above, 4 the argument
// could not be added, 5 "dbus send error: ...", 6 the read-back failed (its
// text), 7 "internal error" (read back a different state; always so for
// kLowPower, which the screen saver cannot report).
ScreenSaverReply setScreenSaverActive(DBusConnection *connection, const ScreenSaverService *service, int state);

} // namespace zr_dbus
