// The display-mode operations of a monitor on X11 (ZR_Monitor delegates its
// getDeviceResolutions, getCurrentDeviceResolution and setDeviceResolution
// here): the output is found by the monitor's output name, on a connection of
// its own that lives for one call.
//
// Errors: kv::ZR_Result with the monitor operations' codes: -1 in a Wayland
// session, -2 no X server or no screen resources, -3 no usable output of
// that name, -4 no usable mode of that size, -5 the server refused the mode.
// Texts begin with "ZR_Monitor::" and the operation's name.
#pragma once

#include <string>
#include <vector>

#include "monitors/Monitor.h"

namespace zr_x11 {

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> getDeviceResolutions(const std::string &outputName);
kv::ZR_Result<kv::Monitor::DeviceResolution> getCurrentDeviceResolution(const std::string &outputName);
kv::ZR_Result<void> setDeviceResolution(const std::string &outputName,
                                        const kv::Monitor::DeviceResolution &resolution);

} // namespace zr_x11
