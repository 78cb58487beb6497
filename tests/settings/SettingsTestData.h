// Shared data of the settings tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rig/DaemonStation.h"

namespace settingstest {

// The settings folder and settings.json at their real places (rig tests only).
using daemonstation::settingsFolder;
using daemonstation::settingsPath;

// Creates the settings folder when missing and removes everything in it.
inline void emptySettingsFolder()
{
    // create_directories does nothing when the folder already exists, so the iterator below always
    // starts on a present folder, and it also makes any missing parents.
    std::filesystem::create_directories(settingsFolder);
    // Each entry is removed with remove_all rather than the folder itself, so the folder stays in
    // place while files and nested subfolders alike are cleared; the settings tests rely on
    // finding it there.
    for (const auto &entry : std::filesystem::directory_iterator(settingsFolder))
        std::filesystem::remove_all(entry.path());
}

// The names in a folder, sorted.
inline std::vector<std::string> folderEntries(const std::string &dir)
{
    // The bare file names go in, not the full paths, so callers can compare against short literals
    // such as "settings.json".
    std::vector<std::string> names;
    // directory_iterator lists entries in no set order and throws when dir is missing; "." and
    // ".." never appear.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorting makes the result comparable to a fixed vector: a folder holding only settings.json
    // always gives {"settings.json"}, whatever order the iterator used.
    std::sort(names.begin(), names.end());
    return names;
}

// The text SerializeSettings writes for the default records.
inline const std::string defaultFileText =
    "{\n"
    "    \"KVRSpid\": -1,\n"
    "    \"roomMonitorId\": \"\",\n"
    "    \"SleepModeTimeoutS\": 300,\n"
    "    \"kvrsPort\": 12345,\n"
    "    \"roomMngPort\": 12348,\n"
    "    \"roomPort\": 12346,\n"
    "    \"scrSaverPort\": 12347,\n"
    "    \"isRoomMonitorDefault\": true,\n"
    "    \"pin\": \"\",\n"
    "    \"startScript\": \"\",\n"
    "    \"stopScript\": \"\",\n"
    "    \"roomExtArg\": \"\",\n"
    "    \"interfaceLanguage\": \"en\",\n"
    "    \"customLogoPath\": \"\",\n"
    "    \"isLogoVisible\": true,\n"
    "    \"isQrVisible\": true,\n"
    "    \"isMasterSlaveModeEnabled\": false,\n"
    "    \"isSlaveHidden\": true,\n"
    "    \"slaveMonitorId\": \"\",\n"
    "    \"slaveMonitorCaption\": \"\",\n"
    "    \"roomMonitorCaption\": \"\",\n"
    "    \"webMonitorId\": \"\",\n"
    "    \"isWebMgrMonitorDefault\": true,\n"
    "    \"isOpenAsAdmin\": false,\n"
    "    \"isForceVirtualKeyboard\": false,\n"
    "    \"webMgrStartMode\": \"Manual\",\n"
    "    \"webMgrPosition\": \"Full screen\",\n"
    "    \"webMgrUrl\": \"http://127.0.0.1\",\n"
    "    \"argForWebDebug\": \"\",\n"
    "    \"webMgrMonitorCaption\": \"\",\n"
    "    \"isActivitySettingsEnabled\": false,\n"
    "    \"monitorActivitySchedule\": {\n"
    "        \"MON\": false,\n"
    "        \"TUE\": false,\n"
    "        \"WED\": false,\n"
    "        \"THU\": false,\n"
    "        \"FRI\": false,\n"
    "        \"SAT\": false,\n"
    "        \"SUN\": false\n"
    "    },\n"
    "    \"activityStartTime\": \"10:00\",\n"
    "    \"activityEndTime\": \"19:00\"\n"
    "}";

} // namespace settingstest
