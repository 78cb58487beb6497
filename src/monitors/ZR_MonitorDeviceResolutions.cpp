// The display-mode operations of ZR_Monitor: RandR on the X server, done by
// the X11 back end's library (monitors/x11/OutputResolutions) for the output
// of this monitor's name.
#include "monitors/ZR_Monitor.h"

#include "monitors/x11/OutputResolutions.h"

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> ZR_Monitor::getDeviceResolutions() const
{
    return zr_x11::getDeviceResolutions(getName());
}

kv::ZR_Result<kv::Monitor::DeviceResolution> ZR_Monitor::getCurrentDeviceResolution() const
{
    return zr_x11::getCurrentDeviceResolution(getName());
}

kv::ZR_Result<void> ZR_Monitor::setDeviceResolution(const DeviceResolution &resolution)
{
    return zr_x11::setDeviceResolution(getName(), resolution);
}
