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
    if (ZR_DetectDesktopShell::instance().isWayland())
        return toLowerMonitorId(id) == id;
    return id.size() >= 3 && id.compare(0, 3, "xid") == 0;
}

bool isValidMonitorId(std::string id)
{
    return isMonitorIdOfCurrentSession(std::move(id));
}
