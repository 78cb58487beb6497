// The room part of the settings (settings.json), with its defaults.
#pragma once

#include "settings/SettingsSchema.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace settings {

// The fields and their defaults: the room rows of the settings schema.
struct RoomManagerSettings {
    KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_ROOM_FIELD)
};

RoomManagerSettings MakeDefaultRoomManagerSettings();

// "KVRSRoomManagerParams {" block for the log. The PIN itself is never shown,
// only whether one is set.
std::ostream &operator<<(std::ostream &out, const RoomManagerSettings &settings);

} // namespace settings
