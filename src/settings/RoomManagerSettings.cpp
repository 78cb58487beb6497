#include "settings/RoomManagerSettings.h"

namespace settings {

RoomManagerSettings MakeDefaultRoomManagerSettings()
{
    return RoomManagerSettings{};
}

std::ostream &operator<<(std::ostream &out, const RoomManagerSettings &settings)
{
    out << "KVRSRoomManagerParams {\n"
        << "\tmonitor id='" << settings.roomMonitorId << "'\n"
        << "\tis default=" << std::boolalpha << settings.isRoomMonitorDefault << "\n"
        << "\tpin=" << (settings.pin.empty() ? "not set" : "set") << "\n"
        << "\tstart script path=" << settings.startScript << "\n"
        << "\tstop script path=" << settings.stopScript << "\n"
        << "\tkvrs port=" << settings.kvrsPort << "\n"
        << "\troom manager port=" << settings.roomMngPort << "\n"
        << "\troom port=" << settings.roomPort << "\n"
        << "\tscreen saver port=" << settings.scrSaverPort << "\n"
        << "}" << std::endl;
    return out;
}

} // namespace settings
