#include "monitors/x11/WindowActivation.h"

#include <cstdlib>
#include <cstring>

namespace zr_x11 {

namespace {

int32_t searchedPid = 0;
// "None" is -1: window 0 does not exist, but an explicit -1 keeps "no window"
// and any real window apart whatever the caller passes.
int64_t windowToActivateLast = kNoWindow;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

int32_t rememberedProcessId()
{
    return searchedPid;
}

int64_t rememberedLastWindow()
{
    return windowToActivateLast;
}

bool activateWindowsOfProcess(int32_t pid, int64_t lastWindow)
{
    windowToActivateLast = lastWindow;
    const bool found = findAndActivateWindows(pid);
    windowToActivateLast = kNoWindow;
    return found;
}

xcb_screen_t *getScreenOfConnection(xcb_connection_t *connection, int screen)
{
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         --screen, xcb_screen_next(&it)) {
        if (screen == 0)
            return it.data;
    }
    return nullptr;
}

int32_t getWindowPid(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr);
    if (!atom)
        return -1;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    std::free(atom);
    int32_t pid = -1;
    // Exactly one 32-bit item: a longer property also yields 4 bytes for a
    // one-unit read, but then it is not a process id.
    if (reply && reply->format == 32 && reply->value_len == 1 && reply->bytes_after == 0 &&
        xcb_get_property_value_length(reply) == 4)
        std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
    std::free(reply);
    return pid;
}

void sendActiveWindowRequest(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window)
{
    const xcb_atom_t active = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = active;
    event.data.data32[0] = 2; // source: a pager or tool
    event.data.data32[1] = 0; // timestamp: current time
    event.data.data32[2] = 0; // no window is active now
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
}

bool collectWindowsOfProcess(std::vector<xcb_window_t> &result, WindowNode node, int depth)
{
    if (depth == 0)
        xcb_flush(node.connection);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(node.connection, node.tree, nullptr);
    if (!tree)
        return false;
    const int count = xcb_query_tree_children_length(tree);
    const xcb_window_t *children = xcb_query_tree_children(tree);
    std::vector<WindowNode> nodes;
    nodes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        nodes.push_back(WindowNode{node.connection, children[i], xcb_query_tree(node.connection, children[i])});
    xcb_flush(node.connection);
    // The reply lists the children bottom to top: the top-most comes first here.
    for (int i = count - 1; i >= 0; --i) {
        if (getWindowPid(node.connection, nodes[i].window) == searchedPid)
            result.push_back(nodes[i].window);
        collectWindowsOfProcess(result, nodes[i], depth + 1);
    }
    std::free(tree);
    return true;
}

bool findAndActivateWindows(int32_t pid)
{
    searchedPid = pid;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return false;
    }
    xcb_screen_t *screen = getScreenOfConnection(connection, 0);
    if (!screen) {
        xcb_disconnect(connection);
        return false;
    }
    std::vector<xcb_window_t> windows;
    collectWindowsOfProcess(windows, WindowNode{connection, screen->root, xcb_query_tree(connection, screen->root)},
                            0);
    for (xcb_window_t window : windows) {
        if (static_cast<int64_t>(window) != windowToActivateLast)
            sendActiveWindowRequest(connection, screen->root, window);
    }
    if (windowToActivateLast != kNoWindow)
        sendActiveWindowRequest(connection, screen->root, static_cast<xcb_window_t>(windowToActivateLast));
    // One round trip before leaving: a server that sees the connection close
    // may drop requests it has not read yet, and the last one is the window
    // that should end on top.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return !windows.empty();
}

} // namespace zr_x11
