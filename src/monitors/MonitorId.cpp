#include "monitors/MonitorId.h"

#include <locale>
#include <utility>

#include "monitors/ZR_DetectDesktopShell.h"

bool isMonitorIdOfCurrentSession(std::string id)
{
    // The session type is all the rule needs; the detector object would also
    // run "hostnamectl" for the operating-system name.
    if (ZR_DetectDesktopShell::isWaylandSession()) {
        const auto &ctype = std::use_facet<std::ctype<char>>(std::locale());
        std::string lower = id;
        for (char &c : lower)
            c = ctype.tolower(c);
        return lower == id;
    }
    return id.size() >= 3 && id.compare(0, 3, "xid") == 0;
}

bool isValidMonitorId(std::string id)
{
    return isMonitorIdOfCurrentSession(std::move(id));
}
