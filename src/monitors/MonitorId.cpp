#include "monitors/MonitorId.h"

#include <locale>
#include <utility>

#include "monitors/ZR_DetectDesktopShell.h"

std::string toLowerMonitorId(std::string id)
{
    const auto &ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (char &c : id)
        c = ctype.tolower(c);
    return id;
}

bool isMonitorIdOfCurrentSession(std::string id)
{
    // The session type is all the rule needs; the detector object would also
    // run "hostnamectl" for the operating-system name.
    if (ZR_DetectDesktopShell::isWaylandSession())
        return toLowerMonitorId(id) == id;
    return id.size() >= 3 && id.compare(0, 3, "xid") == 0;
}

bool isValidMonitorId(std::string id)
{
    return isMonitorIdOfCurrentSession(std::move(id));
}
