// The two settings records that every load yields and every save takes.
#pragma once

#include "settings/RoomManagerSettings.h"
#include "settings/WebManagerSettings.h"

namespace settings {

struct SettingsPair {
    RoomManagerSettings room;
    WebManagerSettings web;
};

} // namespace settings
