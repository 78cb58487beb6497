// Desktop services of ZR_MonitorsManagerBase for its back ends: the power
// state through the desktop's screen saver over the D-Bus session bus, and
// the working areas the desktop publishes on the X root window.
//
// The screen saver and the root-window property come with the X11 back end;
// until then there is no bus connection (every screen-saver call fails with
// code 1) and no working areas (every monitor's working area is its full
// geometry).
#include "monitors/ZR_MonitorsManagerBase.h"

#include "foundation/ZRLog.h"

void ZR_MonitorsManagerBase::openDesktopBus() { m_dbusConnection = nullptr; }

void ZR_MonitorsManagerBase::closeDesktopBus() { m_dbusConnection = nullptr; }

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> ZR_MonitorsManagerBase::getScreenSaverState()
{
    return kv::ZR_Result<MonitorsState>(false, 1, "dbus connect is null", TurnedOn);
}

kv::ZR_Result<void> ZR_MonitorsManagerBase::setScreenSaverActive(MonitorsState)
{
    return kv::failureResult(1, "dbus connect is null");
}

bool ZR_MonitorsManagerBase::getMonitorsWorkingArea(WorkingAreas &) { return false; }

ZR_MonitorsManagerBase::GeometryType ZR_MonitorsManagerBase::getWorkingGeometryFromGeometry(const GeometryType &g,
                                                                                           const WorkingAreas &areas)
{
    if (areas.empty()) {
        ZR_LOG(QTCORE, "getWorkingGeometryFromGeometry(),Working areas of Monitors is null");
        return g;
    }
    for (const auto &a : areas) {
        // The first rectangle that lies inside the monitor.
        if (g.x <= a.x && a.x < g.x + g.width && g.y <= a.y && a.y < g.y + g.height &&
            a.x + a.width <= g.x + g.width && a.y + a.height <= g.y + g.height)
            return convertGeometry(a);
    }
    return g;
}
