// The messages the station's programs exchange over the loopback channel
// (IpcChannel): their names, matched byte for byte, the command codes the
// room service takes in "KVRS_STATE_CHANGED" and the datagram that wakes a
// listener. One place for every end: the room service, its control client,
// the room manager and the test stand-ins.
#pragma once

#include <chrono>

namespace ipc_protocol {

// To the room service (kvrsPort): one signed byte, a command code below, then
// the request id. Carried out only once confirmed (IpcExchange.h): the
// control client and the room manager send it as a PendingRequest.
inline constexpr const char *kvrsStateChanged = "KVRS_STATE_CHANGED";
// The room service's answer to a confirmed "KVRS_STATE_CHANGED": its body is
// one byte, what became of the command (CommandOutcome). Sent once the
// service has decided, before it carries the command out.
inline constexpr const char *kvrsCommandTaken = "KVRS_COMMAND_TAKEN";
enum class CommandOutcome : signed char {
    carriedOut = 0,
    // A stop read while the programs start: carried out once they are up.
    deferred = 1,
    // A restart read while a start, stop or restart was already running, or
    // a code that is no command.
    dropped = 2,
};
// How long a sender repeats a command until it is answered. The service
// answers the next command only once it has carried out the one before, and a
// restart's stop of the programs may take its full kill limit (10 s) and more.
inline constexpr std::chrono::seconds commandAnswerWait{30};
// From the room service to the primary room manager (roomMngPort): quit. The
// body is empty; carried out only once confirmed (IpcExchange.h) by the socket
// at the service's port kvrsPort. The service sends it from that socket as a
// PendingRequest before it stops the programs.
inline constexpr const char *roomManagerClose = "ROOM_MANAGER_CLOSE";
// The room manager's answer to a confirmed "ROOM_MANAGER_CLOSE" (an empty
// body): it quits.
inline constexpr const char *roomManagerClosing = "ROOM_MANAGER_CLOSING";
// How long the service repeats the close request for the manager's answer.
// A manager that does not answer in time (hung, or its listener kept busy)
// is stopped with its signal like the other programs.
inline constexpr std::chrono::seconds closeAnswerWait{5};
// From a second room manager to the primary one: show the settings window.
// The body is empty; carried out only once confirmed (IpcExchange.h).
inline constexpr const char *roomManagerShow = "ROOM_MANAGER_SHOW";
// The primary room manager's answer to a confirmed "ROOM_MANAGER_SHOW" (an
// empty body).
inline constexpr const char *roomManagerShown = "ROOM_MANAGER_SHOWN";
// From the room application to the room manager: one length-prefixed text,
// the room's address. Heard only from a socket that the room application the
// station started (or a process it started) holds when it is read.
inline constexpr const char *roomUrlChanged = "ROOM_URL_CHANGED";
// From the room manager to SleepMode (scrSaverPort): the settings changed.
inline constexpr const char *kvrsSettingsChanged = "KVRS_SETTINGS_CHANGED";
// From the room application to the room service: a master room server is up
// (one length-prefixed text, its address). Heard as "ROOM_URL_CHANGED" is.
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
