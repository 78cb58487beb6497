// The web manager part of the settings (settings.json), with its defaults.
#pragma once

#include <ostream>
#include <string>

namespace settings {

struct WebManagerSettings {
    bool isWebMgrMonitorDefault = true;
    bool isOpenAsAdmin = false;
    bool isForceVirtualKeyboard = false;
    std::string webMgrStartMode = "Manual";      // "Manual", "Auto start", "Context menu"
    std::string webMgrPosition = "Full screen";  // "Full screen", "Left", "Right"
    std::string webMgrUrl = "http://127.0.0.1";
    std::string webMonitorId;
    std::string argForWebDebug;
    std::string webMgrMonitorCaption;
};

WebManagerSettings MakeDefaultWebManagerSettings();

// "KVRSWebManagerParams {" block for the log.
std::ostream &operator<<(std::ostream &out, const WebManagerSettings &settings);

} // namespace settings
