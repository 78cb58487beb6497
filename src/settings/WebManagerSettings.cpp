#include "settings/WebManagerSettings.h"

namespace settings {

WebManagerSettings MakeDefaultWebManagerSettings()
{
    return WebManagerSettings{};
}

std::ostream &operator<<(std::ostream &out, const WebManagerSettings &settings)
{
    out << "KVRSWebManagerParams {\n"
        << "\tmonitor id='" << settings.webMonitorId << "'\n"
        << "\tis default=" << std::boolalpha << settings.isWebMgrMonitorDefault << "\n"
        << "\tstart mode=" << settings.webMgrStartMode << "\n"
        << "\tposition=" << settings.webMgrPosition << "\n"
        << "}" << std::endl;
    return out;
}

} // namespace settings
