// The display modes of the RandR outputs of the default X display: which modes
// an output offers, which one it shows and switching it to another one. These
// are the working parts behind the monitor's display-mode operations; each
// call works on a connection of its own (ScreenResourcesGuard) that lives for
// that call.
//
// Errors: protocol errors of the server are caught (XErrorTrap) and turn into
// a skipped output or a refused mode change, never into the end of the
// process.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace zr_x11 {

struct Resolution {
    int32_t width = 0;
    int32_t height = 0;
};

inline bool operator==(const Resolution &a, const Resolution &b)
{
    return a.width == b.width && a.height == b.height;
}

struct ModeEntry {
    uint64_t modeId = 0;
    Resolution resolution;
};

// One output that can be listed: it has a name, at least one usable mode, a
// CRTC, and the CRTC shows a usable mode.
struct OutputModes {
    std::string name;
    ModeEntry currentMode;
    std::vector<ModeEntry> modes; // usable modes in the output's own order
};

// The default display and the screen resources of its default screen's root
// window, both released when the guard goes.
class ScreenResourcesGuard {
public:
    ScreenResourcesGuard() = default;
    ~ScreenResourcesGuard() { close(); }
    ScreenResourcesGuard(const ScreenResourcesGuard &) = delete;
    ScreenResourcesGuard &operator=(const ScreenResourcesGuard &) = delete;

    // True when both the display and its screen resources could be had.
    bool open();
    void close();

    Display *display() const { return m_display; }
    XRRScreenResources *resources() const { return m_resources; }

private:
    Display *m_display = nullptr;
    XRRScreenResources *m_resources = nullptr;
};

// Refresh rate of a mode in whole hertz (truncated): dot clock divided by
// horizontal total times vertical total (0 when the product is 0).
uint64_t refreshRate(const XRRModeInfo &mode);
// Whether a mode may be offered: 60 Hz or more and not interlaced (no "i" in
// its name).
bool isUsableMode(const XRRModeInfo &mode);

// Usable modes of the screen resources by mode id (the first entry of an id
// wins).
std::unordered_map<RRMode, Resolution> collectUsableModes(const XRRScreenResources &resources);

// Records of the outputs, in the server's order. Disconnected outputs,
// outputs without a CRTC, outputs whose CRTC shows no usable mode, outputs
// without usable modes or without a name, and outputs whose information the
// server refuses are left out.
std::vector<OutputModes> collectOutputModes(Display *display, XRRScreenResources *resources);

// Sets the CRTC of the named output to the mode, keeping its position,
// rotation and the CRTC's own outputs. False when the output or its CRTC
// cannot be found, or the server refuses the configuration (a mode larger
// than the screen, for example).
bool applyOutputMode(Display *display, XRRScreenResources *resources, const std::string &outputName,
                     RRMode modeId);

} // namespace zr_x11
