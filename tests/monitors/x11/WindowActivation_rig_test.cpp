// test-labels: tsan
// The X window activation helpers on Xvfb, watched by a catcher client that
// redirects the root window's substructure (as a window manager does) and
// records every "_NET_ACTIVE_WINDOW" request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

#include "monitors/x11/WindowActivation.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

using testsupport::XServer;
using namespace zr_x11;

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The window manager's seat: records the windows of activation requests, and
// ends on a request for the window kStop.
class Catcher {
public:
    static constexpr uint32_t kStop = 0x7fffffff;

    Catcher()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("catcher: no display");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_active = atom(m_c, "_NET_ACTIVE_WINDOW");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        auto *err = xcb_request_check(
            m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, &mask));
        if (err) {
            std::free(err);
            throw std::runtime_error("catcher: root substructure is taken");
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Catcher()
    {
        stop();
        xcb_disconnect(m_c);
    }

    // Waits for count requests (at most 20 s), then ends the catcher with a
    // stop request of its own; every request it saw.
    std::vector<std::vector<uint32_t>> finish(std::size_t count = 0)
    {
        testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_requests.size() >= count;
            },
            std::chrono::seconds(20));
        stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void stop()
    {
        if (!m_thread.joinable())
            return;
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = kStop;
        event.type = m_active;
        xcb_send_event(c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char *>(&event));
        xcb_flush(c);
        m_thread.join();
        xcb_disconnect(c);
    }

    void run()
    {
        while (xcb_generic_event_t *e = xcb_wait_for_event(m_c)) {
            const bool client = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
            if (client) {
                auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
                if (m->type == m_active && m->window == kStop) {
                    std::free(e);
                    return;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back({m->window, m->type == m_active ? 1u : 0u, m->format, m->data.data32[0],
                                      m->data.data32[1], m->data.data32[2]});
            }
            std::free(e);
        }
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_active = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<uint32_t>> m_requests;
};

// Windows of a pretend process, made on a connection of their own.
class Windows {
public:
    Windows()
    {
        m_c = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_pid = atom(m_c, "_NET_WM_PID");
    }
    ~Windows() { xcb_disconnect(m_c); }

    // A window (unmapped: the search sees the whole tree) with a _NET_WM_PID
    // of the given 32-bit items (none: no property).
    xcb_window_t make(xcb_window_t parent, const std::vector<uint32_t> &pidItems, uint8_t format = 32)
    {
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, parent ? parent : m_root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!pidItems.empty())
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_pid, XCB_ATOM_CARDINAL, format,
                                format == 32 ? pidItems.size() : pidItems.size() * 4, pidItems.data());
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); // round trip
        return w;
    }

private:
    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_atom_t m_pid;
};

std::vector<uint32_t> request(uint32_t window)
{
    return {window, 1, 32, 2, 0, 0};
}

constexpr int32_t kPid = 4242;

} // namespace

TEST(WindowActivation, ActivatesTheProcessWindowsTopMostFirstAndTheChosenOneLast)
{
    XServer x = XServer::xvfb("800x600");
    setenv("DISPLAY", x.display().c_str(), 1);
    Windows make;
    const xcb_window_t bottom = make.make(0, {kPid});
    const xcb_window_t stranger = make.make(0, {kPid + 1});
    const xcb_window_t middle = make.make(0, {kPid});
    const xcb_window_t inner = make.make(middle, {kPid});
    make.make(0, {});                              // no property
    make.make(0, {kPid, kPid});                    // two items: not a process id
    make.make(0, {static_cast<uint32_t>(kPid)}, 8); // 4 bytes, but 8-bit items
    const xcb_window_t top = make.make(0, {kPid});
    (void)stranger;

    {
        Catcher catcher;
        EXPECT_TRUE(activateWindowsOfProcess(kPid, static_cast<int64_t>(middle)));
        EXPECT_EQ(catcher.finish(4),
                  (std::vector<std::vector<uint32_t>>{request(top), request(inner), request(bottom), request(middle)}));
    }
    EXPECT_EQ(rememberedLastWindow(), kNoWindow);
    {
        Catcher catcher;
        EXPECT_TRUE(activateWindowsOfProcess(kPid, kNoWindow));
        EXPECT_EQ(catcher.finish(4), (std::vector<std::vector<uint32_t>>{request(top), request(middle), request(inner),
                                                                        request(bottom)}));
    }
}

TEST(WindowActivation, NoWindowsOfTheProcessSendsNothing)
{
    XServer x = XServer::xvfb("800x600");
    setenv("DISPLAY", x.display().c_str(), 1);
    Windows make;
    make.make(0, {kPid + 1});
    Catcher catcher;
    EXPECT_FALSE(activateWindowsOfProcess(kPid, kNoWindow));
    EXPECT_FALSE(findAndActivateWindows(kPid));
    EXPECT_TRUE(catcher.finish().empty());
    EXPECT_EQ(rememberedProcessId(), kPid);
}

TEST(WindowActivation, NothingRemembersAWindowBeforeAndAfterACall)
{
    EXPECT_EQ(rememberedLastWindow(), kNoWindow);
    setenv("DISPLAY", ":999", 1);
    EXPECT_FALSE(activateWindowsOfProcess(kPid, 77));
    EXPECT_EQ(rememberedLastWindow(), kNoWindow);
}
