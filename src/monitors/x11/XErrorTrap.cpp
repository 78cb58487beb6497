#include "monitors/x11/XErrorTrap.h"

#include <X11/extensions/Xrandr.h>

#include <map>
#include <mutex>

namespace zr_x11 {

namespace {

// Connections with a trap, each with its first recorded error (0 = none yet).
// The handler runs inside an Xlib call on the thread that made it; the lock is
// never held across an Xlib call, so it cannot deadlock with the display lock.
std::mutex trapsMutex;
std::map<Display *, int> traps;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display *display, XErrorEvent *event)
{
    XErrorHandler fallback = nullptr;
    {
        std::lock_guard<std::mutex> lock(trapsMutex);
        auto it = traps.find(display);
        if (it != traps.end()) {
            if (it->second == Success)
                it->second = event->error_code;
            return 0;
        }
        fallback = previousHandler;
    }
    return fallback ? fallback(display, event) : 0;
}

void installHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler old = XSetErrorHandler(trapHandler);
        std::lock_guard<std::mutex> lock(trapsMutex);
        previousHandler = old;
    });
}

} // namespace

XErrorTrap::XErrorTrap(Display *display) : m_display(display)
{
    installHandlerOnce();
    std::lock_guard<std::mutex> lock(trapsMutex);
    traps[m_display] = Success;
}

XErrorTrap::~XErrorTrap()
{
    // Errors of requests still in flight would otherwise reach the previous
    // handler after the trap is gone.
    XSync(m_display, False);
    std::lock_guard<std::mutex> lock(trapsMutex);
    traps.erase(m_display);
}

int XErrorTrap::sync()
{
    XSync(m_display, False);
    return firstError();
}

bool hasRandR(Display *display)
{
    int eventBase = 0;
    int errorBase = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) != 0;
}

int XErrorTrap::firstError() const
{
    std::lock_guard<std::mutex> lock(trapsMutex);
    auto it = traps.find(m_display);
    return it == traps.end() ? Success : it->second;
}

} // namespace zr_x11
