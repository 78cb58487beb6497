// X window activation helpers (xcb): find every top-level and child window of
// the default X display that belongs to a process (by its "_NET_WM_PID"
// property) and ask the window manager to activate each of them with a
// "_NET_ACTIVE_WINDOW" request, optionally activating one chosen window last
// so that it ends on top.
//
// Errors: a false return (no display, no screen, no window of the process).
// The two remembered values (process id, window to activate last) are
// process-wide: do not call these from two threads at once. Each call opens
// and closes its own xcb connection.
#pragma once

#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

namespace zr_x11 {

// The remembered window value that means "none".
constexpr int64_t kNoWindow = -1;

// A node of the window search: the window and its pending tree request.
struct WindowNode {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_query_tree_cookie_t tree{};
};

// Remembers lastWindow (kNoWindow: none), activates the windows of the
// process with findAndActivateWindows, then forgets the window again.
bool activateWindowsOfProcess(int32_t pid, int64_t lastWindow);

// Activates every window of the process in the order found (the remembered
// last window excepted), then the remembered last window when there is one.
// True when at least one window of the process was found.
bool findAndActivateWindows(int32_t pid);

// The window's "_NET_WM_PID", or -1 when it has none or the property is not
// exactly one 32-bit item.
int32_t getWindowPid(xcb_connection_t *connection, xcb_window_t window);

// One "_NET_ACTIVE_WINDOW" client message for the window, sent to the root
// window (source: a pager or tool, current time, no active window).
void sendActiveWindowRequest(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window);

// Screen number screen of the connection, or null.
xcb_screen_t *getScreenOfConnection(xcb_connection_t *connection, int screen);

// Appends the windows below the node that belong to the remembered process,
// top-most first, each before the windows inside it. False when the node's
// tree cannot be read.
bool collectWindowsOfProcess(std::vector<xcb_window_t> &result, WindowNode node, int depth);

// The remembered values (for tests): the process id and the last window.
int32_t rememberedProcessId();
int64_t rememberedLastWindow();

} // namespace zr_x11
