// The web manager part of the settings (settings.json), with its defaults.
#pragma once

#include "settings/SettingsSchema.h"

#include <ostream>
#include <string>

namespace settings {

// The fields and their defaults: the web rows of the settings schema.
struct WebManagerSettings {
    KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_WEB_FIELD)
};

WebManagerSettings MakeDefaultWebManagerSettings();

// "KVRSWebManagerParams {" block for the log.
std::ostream &operator<<(std::ostream &out, const WebManagerSettings &settings);

} // namespace settings
