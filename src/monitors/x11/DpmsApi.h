// The X server's DPMS extension behind a small interface: the X11 monitors
// manager reaches DPMS only through it, so its power-state logic can be run
// against a stand-in where no server offers DPMS (no headless server does).
//
// Errors: the calls report what Xext reports (bool / Status); protocol errors
// are caught by the caller's XErrorTrap.
#pragma once

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xmd.h>

namespace zr_x11 {

class DpmsApi {
public:
    virtual ~DpmsApi() = default;
    // Whether the server has the extension; with it, its version.
    virtual bool query(Display *display, int *major, int *minor) = 0;
    // The current power level and whether DPMS is enabled.
    virtual bool info(Display *display, CARD16 *level, BOOL *enabled) = 0;
    virtual Status forceLevel(Display *display, CARD16 level) = 0;
    virtual Status enable(Display *display) = 0;
    virtual Status disable(Display *display) = 0;
};

// The real extension (libXext).
std::shared_ptr<DpmsApi> xextDpms();

} // namespace zr_x11
