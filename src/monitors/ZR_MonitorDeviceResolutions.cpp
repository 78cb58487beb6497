// The display-mode operations of ZR_Monitor. They need the X server's RandR
// extension, which the X11 back end brings; until it is built in they answer
// as a monitor without a reachable X server would (code -2), and code -1 in a
// Wayland session, where they are not available at all.
#include "monitors/ZR_Monitor.h"

#include "monitors/ZR_DetectDesktopShell.h"

namespace {

template <typename T>
kv::ZR_Result<T> unavailable(const char *operation)
{
    const std::string prefix = std::string("ZR_Monitor::") + operation;
    if (ZR_DetectDesktopShell::instance().isWayland())
        return kv::ZR_Result<T>(false, -1, prefix + " is not implemented");
    return kv::ZR_Result<T>(false, -2, prefix + ": Could not connect to x11 compositor");
}

} // namespace

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> ZR_Monitor::getDeviceResolutions() const
{
    return unavailable<std::vector<DeviceResolution>>("getDeviceResolutions");
}

kv::ZR_Result<kv::Monitor::DeviceResolution> ZR_Monitor::getCurrentDeviceResolution() const
{
    return unavailable<DeviceResolution>("getCurrentDeviceResolution");
}

kv::ZR_Result<void> ZR_Monitor::setDeviceResolution(const DeviceResolution &)
{
    return unavailable<void>("setDeviceResolution");
}
