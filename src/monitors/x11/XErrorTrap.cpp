#include "monitors/x11/XErrorTrap.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/log/ZRLog.h"

// Xlib's own definitions, for the connection's inner lock (LockDisplay); last,
// since it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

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
// Connections whose server went away while XOpenDisplay was still setting
// them up. Xlib's state of such a connection is half-built and cannot be
// closed through Xlib; it is kept here (a few kilobytes each) and never used
// again. The list itself is never destroyed either, so the connections stay
// reachable up to the process's very end.
std::vector<Display *> *const abandonedDisplays = new std::vector<Display *>;
XIOErrorHandler previousIOHandler = nullptr;

// Where openDisplay goes back to when the connection that this thread is
// opening breaks inside XOpenDisplay (null when the thread opens none).
thread_local sigjmp_buf *openingJump = nullptr;
thread_local Display *openingBroken = nullptr;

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
    if (openingJump) {
        // The connection is not registered yet, so its exit handler is still
        // Xlib's default (exit the process), and Xlib took that handler
        // before it called this one: returning would end the process. Leave
        // XOpenDisplay instead; nothing of ours on the way holds a resource,
        // and Xlib has released the connection's lock before calling here.
        sigjmp_buf *jump = openingJump;
        openingJump = nullptr;
        openingBroken = display;
        siglongjmp(*jump, 1);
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
    // Before it calls the handlers Xlib takes the connection's user lock
    // (XLockDisplay) for this thread and releases its inner lock, expecting
    // the process to exit. Neither holds once the handler returns: the user
    // lock would be kept for ever (every other thread that touched the
    // connection afterwards, the next poll or the destructor's
    // XCloseDisplay, would wait for it), and the Xlib function that met the
    // break still releases the inner lock on its way out, a second time.
    // Give the user lock back and take the inner lock again, so that the
    // function's own release balances.
    XUnlockDisplay(display);
    LockDisplay(display);
    std::lock_guard<std::mutex> lock(ownMutex);
    brokenDisplays.insert(display);
}

void installIOHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib writes to a server that may have closed the connection: with
        // SIGPIPE at its default the write ends the process before any
        // handler hears of it. A program that chose its own disposition keeps
        // it; otherwise the write fails with EPIPE and the connection breaks
        // as above.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
        XIOErrorHandler old = XSetIOErrorHandler(ioErrorHandler);
        std::lock_guard<std::mutex> lock(ownMutex);
        previousIOHandler = old;
    });
}

// XOpenDisplay that fails instead of ending the process when the server goes
// away during the set-up. No C++ object may live in this frame across the
// jump.
Display *openOrAbandon(const char *name)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        Display *broken = openingBroken;
        openingBroken = nullptr;
        // Close the socket (the server may stay up and count its clients);
        // the rest of Xlib's half-built state stays where it is.
        xcb_disconnect(XGetXCBConnection(broken));
        std::lock_guard<std::mutex> lock(ownMutex);
        abandonedDisplays->push_back(broken);
        return nullptr;
    }
    openingJump = &jump;
    Display *display = XOpenDisplay(name);
    openingJump = nullptr;
    return display;
}

} // namespace

Display *openDisplay(const char *name)
{
    installIOHandlerOnce();
    Display *display = openOrAbandon(name);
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
