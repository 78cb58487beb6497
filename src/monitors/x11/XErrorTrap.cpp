#include "monitors/x11/XErrorTrap.h"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "foundation/log/ZRLog.h"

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

namespace {

// Connections of openDisplay. A broken one of them is reported by the
// handler below and then left dead; others go to the handler that was
// installed before (by default: print and exit).
std::mutex ownMutex;
std::set<Display *> ownDisplays;
// Own connections whose server has gone.
std::set<Display *> brokenDisplays;
XIOErrorHandler previousIOHandler = nullptr;

bool isOwn(Display *display)
{
    std::lock_guard<std::mutex> lock(ownMutex);
    return ownDisplays.count(display) != 0;
}

int ioErrorHandler(Display *display)
{
    if (isOwn(display)) {
        ZR_LOG(QTCORE, "X connection to %s broken", DisplayString(display));
        return 0;
    }
    XIOErrorHandler fallback = nullptr;
    {
        std::lock_guard<std::mutex> lock(ownMutex);
        fallback = previousIOHandler;
    }
    return fallback ? fallback(display) : 0;
}

void keepRunning(Display *display, void *)
{
    // Returning marks the connection dead: every later request on it fails.
    if (!isOwn(display))
        std::exit(1);
    // Xlib takes the connection's user lock (XLockDisplay) for the thread
    // that met the error before it calls this handler, expecting the process
    // to exit, and never gives it back: every other thread that touched the
    // connection afterwards (the next poll, the destructor's XCloseDisplay)
    // would wait for it for ever. Give it back.
    XUnlockDisplay(display);
    std::lock_guard<std::mutex> lock(ownMutex);
    brokenDisplays.insert(display);
}

} // namespace

Display *openDisplay(const char *name)
{
    static std::once_flag once;
    std::call_once(once, [] {
        XIOErrorHandler old = XSetIOErrorHandler(ioErrorHandler);
        std::lock_guard<std::mutex> lock(ownMutex);
        previousIOHandler = old;
    });
    Display *display = XOpenDisplay(name);
    if (display) {
        {
            std::lock_guard<std::mutex> lock(ownMutex);
            ownDisplays.insert(display);
        }
        XSetIOErrorExitHandler(display, keepRunning, nullptr);
    }
    return display;
}

void closeDisplay(Display *display)
{
    if (!display)
        return;
    // Still ours while it closes: closing syncs with the server, which may
    // be gone by now.
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(ownMutex);
    ownDisplays.erase(display);
    brokenDisplays.erase(display);
}

bool isBroken(Display *display)
{
    std::lock_guard<std::mutex> lock(ownMutex);
    return brokenDisplays.count(display) != 0;
}

bool hasRandR(Display *display)
{
    // Asked through the core protocol: libXrandr keeps (and never frees)
    // per-display data once it has been asked about a server without RandR.
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    return XQueryExtension(display, "RANDR", &opcode, &eventBase, &errorBase) != 0;
}

int XErrorTrap::firstError() const
{
    std::lock_guard<std::mutex> lock(trapsMutex);
    auto it = traps.find(m_display);
    return it == traps.end() ? Success : it->second;
}

} // namespace zr_x11
