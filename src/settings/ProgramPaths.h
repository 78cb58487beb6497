// Fixed program names, the paths of the programs the room service starts
// (beside its own executable), the per-program log and crash folders under the
// user's home, and the test whether a room service runs.
#pragma once

#include <cstdint>

#include <filesystem>
#include <string>

// Appended, as text, to the home folder.
inline constexpr const char *LogBaseFolder = "/.config/kestrova/room/logs";
inline constexpr const char *CrashLogBaseFolder = "/.config/kestrova/room/crashlogs";

// The variable of the room manager's environment in which the room service
// that starts it names the room application it started just before
// ("<pid>:<start ticks>", see utils::sys::ProcessIdentity): the one process
// whose sockets the manager takes the room's address from.
inline constexpr const char *RoomProcessVariable = "KESTROVA_ROOM_PROCESS";

// "KestrovaRoomService", the room service's executable file name.
std::string GetRoomServiceName();

// The folder of the running executable joined with "kestrova-room",
// "kestrova-room-manager", "SleepMode" or "kestrova-room-wait-indicator"
// (the bare name when the executable's path is unknown). File-system errors
// of the executable lookup pass as std::filesystem::filesystem_error.
std::filesystem::path GetRoomExecutablePath();
std::filesystem::path GetRoomManagerExecutablePath();
std::filesystem::path GetSleepModeExecutablePath();
std::filesystem::path GetWaitIndicatorExecutablePath();
// "kestrova-room" in the folder of the executable that the process runs (also
// when that file has since been replaced or removed); empty when the
// process's executable cannot be read.
std::filesystem::path GetRoomExecutablePathBesideProcess(std::int64_t pid);

// Home folder of the real user id from the user database (HOME is not read);
// empty when the database has no entry.
std::filesystem::path GetHomeDirectory();

// home + LogBaseFolder or CrashLogBaseFolder + "/roomManager/", "/screenSaver/"
// or "/roomService/", joined as plain text. Nothing is created.
std::filesystem::path GetRoomManagerLogDirectory();
std::filesystem::path GetRoomManagerCrashLogDirectory();
std::filesystem::path GetSleepModeLogDirectory();
std::filesystem::path GetRoomServiceLogDirectory();

// True when something already exists at the path or the missing folders were
// created; false when the creation failed. A failing status query other than
// the path's absence throws std::filesystem::filesystem_error.
bool CreateDirectoryIfMissing(const std::filesystem::path &path);

// True when the process whose id settings.json holds in KVRSpid runs an
// executable named "KestrovaRoomService" (also when that file has since been
// replaced or removed). Any failure of the query gives false.
bool IsRoomServiceRunning();
// The same test for a process id already known (no settings.json read).
bool IsRoomServiceProcess(std::int64_t pid);
