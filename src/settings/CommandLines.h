// Command lines of the programs the room service starts (the room
// application, the room manager as web manager, SleepMode, a slave room
// instance), the process descriptions of the operator's scripts, the PIN
// generator and the small text helpers they need. Free functions without
// state.
#pragma once

#include "foundation/text/ArgumentSplitter.h"
#include "foundation/process/Process.h"
#include "settings/RoomManagerSettings.h"
#include "settings/WebManagerSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Quote-aware splitter (quotes flip a quoted state and are dropped).
using utils::SplitArguments;

// Appends "--" + name, and "=" + value when the value is not empty.
void MakeArgument(std::vector<std::string> &args, std::string_view name, std::string_view value = {});

std::vector<std::string> MakeRoomArguments(const settings::RoomManagerSettings &room,
                                           const settings::WebManagerSettings &web);
std::vector<std::string> MakeWebManagerArguments(const settings::RoomManagerSettings &room,
                                                 const settings::WebManagerSettings &web);
std::vector<std::string> MakeSleepModeArguments(const settings::RoomManagerSettings &room,
                                                const settings::WebManagerSettings &web);
// payload: the text announced with "ROOM_MASTER_SERVER_CREATED" (up to its
// first zero byte). Every slave gets a freshly generated PIN.
std::vector<std::string> MakeSlaveRoomArguments(const settings::RoomManagerSettings &room,
                                                const char *payload);

// The monitor the room application leaves to a full-screen web manager that
// starts by itself on another monitor; empty otherwise.
std::string GetIgnoredMonitorId(const settings::RoomManagerSettings &room,
                                const settings::WebManagerSettings &web);

// "mqtv", the value of the room application's "master" argument.
const char *GetMasterArgumentValue();

// The text without leading and trailing blanks, tabs, line feeds, vertical
// tabs, form feeds and carriage returns.
std::string TrimString(std::string_view text);

// Eight characters of a-z0-9 from the minimal standard generator (16807 mod
// 2^31-1) seeded with seed; the same seed always gives the same PIN.
std::string GeneratePin(std::uint32_t seed);
// A seed from the operating system's random source (never the clock: PINs
// drawn close together must not be guessable from the time).
std::uint32_t GetRandomPinSeed();
// GeneratePin(GetRandomPinSeed()).
std::string GenerateRandomPin();

// The operator's scripts: the first word of the setting is the program, the
// other words its arguments with the first "{PIN}" of each replaced by the
// configured PIN; stop signal SIGTERM. Nothing for an empty or blank setting.
std::optional<utils::sys::Process> MakeStartScriptProcess(const settings::RoomManagerSettings &room);
std::optional<utils::sys::Process> MakeStopScriptProcess(const settings::RoomManagerSettings &room);
