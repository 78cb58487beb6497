#include "manager/core/X11KeyCapturer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <shared_mutex>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

// Every capturer of the process, in order of construction. Emissions hold
// the lock shared, so a capturer is never freed while a loop emits on it.
struct Instances {
    std::shared_mutex mutex;
    std::vector<X11KeyCapturer *> list;
};

Instances &instances()
{
    static Instances all;
    return all;
}

void sleepOnePass()
{
    timespec left{0, 200 * 1000 * 1000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// Selects the capturer's events on the focus window. Sent as a checked xcb
// request, so that an error (the focus is None or PointerRoot, or the window
// went away meanwhile) comes back here instead of reaching the process's Xlib
// error handler, whose default ends the process.
void selectKeyEvents(Display *display, Window window, long mask)
{
    if (window == None || window == PointerRoot)
        return;
    xcb_connection_t *connection = XGetXCBConnection(display);
    const std::uint32_t value = static_cast<std::uint32_t>(mask);
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &value);
    std::free(xcb_request_check(connection, cookie));
}

} // namespace

X11KeyCapturer::X11KeyCapturer() : context(std::make_unique<Context>())
{
    start();
    registerCapturer(this);
}

X11KeyCapturer::~X11KeyCapturer()
{
    unregisterCapturer(this);
    stop();
}

bool X11KeyCapturer::isWatching() const
{
    return context->loopResult.valid();
}

void X11KeyCapturer::start()
{
    context->display = XOpenDisplay(nullptr);
    if (!context->display)
        return;
    context->eventMask = eventMask;
    context->running = true;
    context->loopResult = std::async(std::launch::async, [this] { captureLoop(); });
}

void X11KeyCapturer::stop()
{
    context->running = false;
    if (context->loopResult.valid())
        context->loopResult.wait();
}

void X11KeyCapturer::captureLoop()
{
    Display *display = context->display;
    for (;;) {
        if (!context->running) {
            XCloseDisplay(display);
            context->display = nullptr;
            return;
        }
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        context->focusWindow = focus;
        context->revertTo = revertTo;
        selectKeyEvents(display, focus, context->eventMask);
        ++context->passes;

        if (XPending(display) == 0) {
            sleepOnePass();
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        emitOnAll(static_cast<int>(event.xkey.keycode));
    }
}

void X11KeyCapturer::emitOnAll(int keycode)
{
    if (keycode != keycodeMenu && keycode != keycodeBack && keycode != keycodeF11)
        return;
    Instances &all = instances();
    std::shared_lock<std::shared_mutex> guard(all.mutex);
    for (X11KeyCapturer *capturer : all.list) {
        if (keycode == keycodeMenu)
            capturer->keyMenuPressed();
        else if (keycode == keycodeBack)
            capturer->keyBackPressed();
        else
            capturer->keyF11Pressed();
    }
}

void X11KeyCapturer::registerCapturer(X11KeyCapturer *capturer)
{
    Instances &all = instances();
    std::unique_lock<std::shared_mutex> guard(all.mutex);
    all.list.push_back(capturer);
}

void X11KeyCapturer::unregisterCapturer(X11KeyCapturer *capturer)
{
    Instances &all = instances();
    std::unique_lock<std::shared_mutex> guard(all.mutex);
    all.list.erase(std::remove(all.list.begin(), all.list.end(), capturer), all.list.end());
}
