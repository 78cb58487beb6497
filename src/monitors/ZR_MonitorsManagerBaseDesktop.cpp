// Desktop services of ZR_MonitorsManagerBase for its back ends: the power
// state through the desktop's screen saver over the D-Bus session bus (GNOME
// and KDE Plasma only), and the working areas the desktop publishes on the X
// root window. The work is done by the X11 back end's library
// (monitors/x11/ScreenSaverBus, monitors/x11/WorkingAreas); this file turns
// it into the base's results and records.
#include "monitors/ZR_MonitorsManagerBase.h"

#include "foundation/log/ZRLog.h"
#include "monitors/ZR_DetectDesktopShell.h"
#include "monitors/x11/ScreenSaverBus.h"
#include "monitors/x11/WorkingAreas.h"

const std::vector<std::string> kPowerSavingModes = {"Balanced", "Maximum saving"};

namespace {

// The screen saver of the session's desktop, GNOME first; null for others.
const zr_dbus::ScreenSaverService *desktopScreenSaver()
{
    static const zr_dbus::ScreenSaverService gnome = zr_dbus::ScreenSaverService::Gnome;
    static const zr_dbus::ScreenSaverService kde = zr_dbus::ScreenSaverService::Kde;
    const auto &desktop = ZR_DetectDesktopShell::instance();
    if (desktop.isGnome())
        return &gnome;
    if (desktop.isKde())
        return &kde;
    return nullptr;
}

} // namespace

void ZR_MonitorsManagerBase::openDesktopBus()
{
    m_dbusConnection = nullptr;
    if (!desktopScreenSaver()) {
        // The records below as they stand (a Wayland remark also on X11, a
        // member name of another implementation): the log is read by tools
        // and tests.
        ZR_LOG_RAW("%s: wayland DPMS Info is not checkable!", "ZR_MonitorsManagerBase");
        return;
    }
    std::string error;
    bool errorSet = false;
    m_dbusConnection = zr_dbus::connectSessionBus(error, errorSet);
    if (errorSet)
        ZR_LOG_RAW("%s: dbus connection Error 1 (%s)", "ZR_MonitorsManagerBase", error.c_str());
    if (!m_dbusConnection)
        ZR_LOG_RAW("%s: dbus connection Error 2 (m_connect == NULL)", "ZR_MonitorsManagerBase");
}

void ZR_MonitorsManagerBase::closeDesktopBus()
{
    zr_dbus::releaseConnection(m_dbusConnection);
    m_dbusConnection = nullptr;
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> ZR_MonitorsManagerBase::getScreenSaverState()
{
    const auto reply = zr_dbus::getScreenSaverState(m_dbusConnection, desktopScreenSaver());
    return kv::ZR_Result<MonitorsState>(reply.ok, reply.errorCode, reply.errorText,
                                        reply.ok ? static_cast<MonitorsState>(reply.value) : TurnedOn);
}

kv::ZR_Result<void> ZR_MonitorsManagerBase::setScreenSaverActive(MonitorsState state)
{
    const auto reply = zr_dbus::setScreenSaverActive(m_dbusConnection, desktopScreenSaver(), state);
    return kv::ZR_Result<void>(reply.ok, reply.errorCode, reply.errorText);
}

bool ZR_MonitorsManagerBase::getMonitorsWorkingArea(WorkingAreas &areas)
{
    std::vector<zr_x11::WorkArea> read;
    if (!zr_x11::readWorkingAreas(read))
        return false;
    for (const auto &a : read)
        areas.emplace_back(a.x, a.y, a.width, a.height);
    return true;
}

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
