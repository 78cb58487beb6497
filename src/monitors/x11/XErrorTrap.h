// A scoped catcher of X protocol errors on one Xlib connection.
//
// Xlib reports a protocol error (BadMatch, BadValue, ...) to one process-wide
// handler whose default prints the error and exits the process. Requests of
// the monitors layer that the server may refuse (reading a CRTC that has just
// gone, setting a mode that does not fit the screen, reading a property of a
// window that vanished) run inside an XErrorTrap: while one exists for a
// connection, errors on that connection are recorded instead, and
// XErrorTrap::sync flushes the requests and tells whether any failed. Errors
// on connections without a trap still go to the handler that was installed
// before (so other X users of the process keep their behaviour).
//
// Use: one trap per connection at a time, on the thread that uses the
// connection. Traps on different connections may live at the same time on
// different threads.
#pragma once

#include <X11/Xlib.h>

namespace zr_x11 {

class XErrorTrap {
public:
    explicit XErrorTrap(Display *display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;

    // Waits until the server has handled every request sent so far (XSync)
    // and returns the error code of the first one it refused since the trap
    // was set (Success, 0, when none was refused).
    int sync();
    // The first error recorded so far, without a round trip.
    int firstError() const;

private:
    Display *m_display;
};

// XOpenDisplay for this layer's own connections: when the server goes away,
// Xlib's default is to exit() the process from whatever thread noticed; on
// these connections the requests fail instead (the connection stays dead).
// A server that goes away while the connection is still being set up gives
// null, as an unreachable one does. The first call also ignores SIGPIPE when
// the program left it at its default (a write to a closed connection would
// otherwise end the process).
Display *openDisplay(const char *name = nullptr);
// Closes a connection of openDisplay.
void closeDisplay(Display *display);
// Whether the server of a connection of openDisplay has gone (the connection
// is dead for good; close it and open a new one).
bool isBroken(Display *display);

// Whether the server has the RandR extension. libXrandr's requests must not
// be made without it: some of them crash inside Xlib instead of failing.
bool hasRandR(Display *display);

} // namespace zr_x11
