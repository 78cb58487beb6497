// The room part of the settings (settings.json), with its defaults.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace settings {

struct RoomManagerSettings {
    std::int32_t KVRSpid = -1;              // process id of the running room service
    std::int32_t SleepModeTimeoutS = 300;   // seconds
    std::uint16_t kvrsPort = 12345;         // the room service's loopback port
    std::uint16_t roomMngPort = 12348;      // the room manager's loopback port
    std::uint16_t roomPort = 12346;         // the room application's port
    std::uint16_t scrSaverPort = 12347;     // the screen saver's port
    bool isRoomMonitorDefault = true;
    std::string pin;
    std::string startScript;
    std::string stopScript;
    std::string roomExtArg;
    std::string interfaceLanguage = "en";
    std::string roomMonitorId;
    bool isLogoVisible = true;
    bool isQrVisible = true;
    bool isMasterSlaveModeEnabled = false;
    bool isSlaveHidden = true;
    std::string slaveMonitorId;
    std::string slaveMonitorCaption;
    std::string customLogoPath;
    std::string roomMonitorCaption;
    bool isActivitySettingsEnabled = false;
    std::vector<bool> monitorActivitySchedule = std::vector<bool>(7, false); // Monday .. Sunday
    std::string activityStartTime = "10:00";
    std::string activityEndTime = "19:00";
};

RoomManagerSettings MakeDefaultRoomManagerSettings();

// "KVRSRoomManagerParams {" block for the log. The PIN itself is never shown,
// only whether one is set.
std::ostream &operator<<(std::ostream &out, const RoomManagerSettings &settings);

} // namespace settings
