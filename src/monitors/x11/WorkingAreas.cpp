#include "monitors/x11/WorkingAreas.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "foundation/log/ZRLog.h"
#include "monitors/x11/XErrorTrap.h"

namespace zr_x11 {

namespace {

const char *const kWorkAreasAtom = "_GTK_WORKAREAS_D0";
constexpr long kMaxItems = 128;

// Reads the property into data; false with a record when it cannot be used.
bool getPropertyValue(Display *display, Window root, Atom atom, unsigned char **data, unsigned long *items)
{
    Atom type = None;
    int format = 0;
    unsigned long remaining = 0;
    XErrorTrap trap(display);
    const int status = XGetWindowProperty(display, root, atom, 0, kMaxItems, False, AnyPropertyType, &type,
                                          &format, items, &remaining, data);
    if (status != Success || trap.firstError() != Success) {
        ZR_LOG(QTCORE, "getPropertyValue(), XGetWindowProperty failed");
        *data = nullptr;
        return false;
    }
    bool ok = false;
    if (type == None || format == 0)
        ZR_LOG(QTCORE, "getPropertyValue(), window is missing atom '%s'", kWorkAreasAtom);
    else if (remaining > 0)
        ZR_LOG(QTCORE, "getPropertyValue(), atom '%s' is too big for me", kWorkAreasAtom);
    else if (format != 32)
        ZR_LOG(QTCORE, "getPropertyValue(), atom '%s' has bad format", kWorkAreasAtom);
    else
        ok = true;
    if (!ok && *data) {
        XFree(*data);
        *data = nullptr;
    }
    return ok;
}

} // namespace

bool readWorkingAreas(std::vector<WorkArea> &areas)
{
    Display *display = zr_x11::openDisplay();
    if (!display) {
        ZR_LOG(QTCORE, "getMonitorsWorkingArea(), open display == 0");
        return false;
    }
    bool result = false;
    const Atom atom = XInternAtom(display, kWorkAreasAtom, True);
    unsigned char *data = nullptr;
    unsigned long items = 0;
    if (atom == None) {
        ZR_LOG(QTCORE, "getPropertyValue(), atom '%s' does not exist", kWorkAreasAtom);
    } else if (getPropertyValue(display, XDefaultRootWindow(display), atom, &data, &items)) {
        if (items % 4 != 0) {
            ZR_LOG(QTCORE, "getMonitorsWorkingArea(),_GTK_WORKAREAS_D0 has bad length");
        } else {
            int count = -1;
            XRRMonitorInfo *monitors = nullptr;
            if (hasRandR(display)) {
                // A server without RandR answers the request with an error.
                XErrorTrap trap(display);
                monitors = XRRGetMonitors(display, XRootWindow(display, 0), True, &count);
                if (trap.firstError() != Success)
                    count = -1;
            }
            if (count < 0) {
                ZR_LOG(QTCORE, "getMonitorsWorkingArea(), count of mintors < 0");
            } else {
                // Format-32 items arrive as longs. Only as many rectangles as
                // the property holds: the rest of the monitors keep their
                // full geometry.
                const long *values = reinterpret_cast<const long *>(data);
                const unsigned long rectangles = std::min<unsigned long>(static_cast<unsigned long>(count), items / 4);
                for (unsigned long i = 0; i < rectangles; ++i)
                    areas.push_back(WorkArea{values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]});
                result = true;
            }
            if (monitors)
                XRRFreeMonitors(monitors);
        }
    }
    if (data)
        XFree(data);
    zr_x11::closeDisplay(display);
    return result;
}

} // namespace zr_x11
