// The messages the station's programs exchange over the loopback channel
// (IpcChannel): their names, matched byte for byte, the command codes the
// room service takes in "KVRS_STATE_CHANGED" and the datagram that wakes a
// listener. One place for every end: the room service, its control client,
// the room manager and the test stand-ins.
#pragma once

#include <chrono>

namespace ipc_protocol {

// To the room service (kvrsPort): one signed byte, a command code below.
inline constexpr const char *kvrsStateChanged = "KVRS_STATE_CHANGED";
// From the room service back to the sender of "KVRS_STATE_CHANGED" (when it
// sent from 127.0.0.1), no payload, once it has read the command. The service
// carries a command out only from a sending socket it can still see (whose
// user it knows), so its senders (the control client, the room manager) keep
// their socket until this answer comes, at most commandAnswerWait: the service
// reads a command at once unless it is still carrying out an earlier one.
inline constexpr const char *kvrsCommandTaken = "KVRS_COMMAND_TAKEN";
inline constexpr std::chrono::seconds commandAnswerWait{5};
// From the room service to the primary room manager (roomMngPort): quit.
inline constexpr const char *roomManagerClose = "ROOM_MANAGER_CLOSE";
// From a second room manager to the primary one: show the settings window.
inline constexpr const char *roomManagerShow = "ROOM_MANAGER_SHOW";
// From the primary room manager back to the sender of "ROOM_MANAGER_SHOW",
// once it has taken the request. The primary takes it only from a sending
// socket it can still see (whose user it knows), so the sender keeps its
// socket until this answer comes.
inline constexpr const char *roomManagerShown = "ROOM_MANAGER_SHOWN";
// From the room application to the room manager: one length-prefixed text,
// the room's address.
inline constexpr const char *roomUrlChanged = "ROOM_URL_CHANGED";
// From the room manager to SleepMode (scrSaverPort): the settings changed.
inline constexpr const char *kvrsSettingsChanged = "KVRS_SETTINGS_CHANGED";
// From the room application to the room service: a master room server is up.
inline constexpr const char *roomMasterServerCreated = "ROOM_MASTER_SERVER_CREATED";

// Command codes of "KVRS_STATE_CHANGED". The service takes 1 (start) as a
// restart too; senders use the two below.
inline constexpr signed char startCommand = 1;
inline constexpr signed char stopCommand = 2;
inline constexpr signed char restartCommand = 3;

inline constexpr bool isStopCommand(signed char code) { return code == stopCommand; }
inline constexpr bool isRestartCommand(signed char code)
{
    return code == startCommand || code == restartCommand;
}

// Sent by a listener's owner to its own port so that a receive blocked in the
// listener's loop returns; too short for a name's length field, so it is
// never taken for a message.
inline constexpr char wakeUpDatagram[4] = {'0', 'x', '0', '\0'};

} // namespace ipc_protocol
