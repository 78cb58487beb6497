// Shared data of the settings tests.
#pragma once

#include <string>

namespace settingstest {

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
