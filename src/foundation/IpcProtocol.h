// The messages the station's programs exchange over the loopback channel
// (IpcChannel): their names, matched byte for byte, and the command codes the
// room service takes in "KVRS_STATE_CHANGED". One place for both ends.
#pragma once

namespace ipc_protocol {

// To the room service (kvrsPort): one signed byte, a command code below.
inline constexpr const char *kvrsStateChanged = "KVRS_STATE_CHANGED";
// From the room service to the primary room manager (roomMngPort): quit.
inline constexpr const char *roomManagerClose = "ROOM_MANAGER_CLOSE";
// From a second room manager to the primary one: show the settings window.
inline constexpr const char *roomManagerShow = "ROOM_MANAGER_SHOW";
// From the room application to the room manager: one length-prefixed text,
// the room's address.
inline constexpr const char *roomUrlChanged = "ROOM_URL_CHANGED";
// From the room manager to SleepMode (scrSaverPort): the settings changed.
inline constexpr const char *kvrsSettingsChanged = "KVRS_SETTINGS_CHANGED";
// From the room application to the room service: a master room server is up.
inline constexpr const char *roomMasterServerCreated = "ROOM_MASTER_SERVER_CREATED";

// Command codes of "KVRS_STATE_CHANGED".
inline constexpr signed char stopCommand = 2;
inline constexpr signed char restartCommand = 3;

} // namespace ipc_protocol
