// test-labels: tsan
// The monitors layer's own X connections against a server that goes away
// while a connection is being set up: a failed open, never the end of the
// process (not even by SIGPIPE, when a request is written to a connection the
// server has closed). The server here is a small stand-in on a display socket
// of its own that speaks the connection set-up and then leaves at a chosen step.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "X11Station.h"
#include "monitors/x11/XErrorTrap.h"

// LeakSanitizer (in the sanitizer build): a connection whose server leaves
// inside XOpenDisplay is left half-built, and when that happens while
// XOpenDisplay makes a screen's default GC, the GC (160 bytes, allocated just
// before the request that finds the server gone) is referenced from nowhere.
// Nothing in this program calls XCreateGC itself. Read only by the leak
// checker of the sanitizer build.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:XCreateGC\n";
}

namespace {

// Where the stand-in leaves the client.
enum class Leave {
    AtAccept,            // closes as soon as the client connects
    WithGarbage,         // answers the client's greeting with bytes that are no set-up reply
    AfterSetUp,          // sends a whole set-up reply, then closes
    AtTheFirstRequest,   // sends the set-up reply, reads the first request, then closes
    TakingNoRequest,     // stops reading before it sends the set-up reply: the
                         // client's first request meets a closed socket
};

void put8(std::vector<uint8_t> &b, uint8_t v) { b.push_back(v); }
void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v & 0xff));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v & 0xffff));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// An accepted set-up (little-endian): one screen of 640x480, depth 24 with
// one TrueColor visual, one pixmap format.
std::vector<uint8_t> setUpReply()
{
    std::vector<uint8_t> body;
    put32(body, 12000000);   // release
    put32(body, 0x00200000); // resource id base
    put32(body, 0x001fffff); // resource id mask
    put32(body, 256);        // motion buffer
    const std::string vendor = "Stand-in";
    put16(body, static_cast<uint16_t>(vendor.size()));
    put16(body, 65535); // maximum request length
    put8(body, 1);      // screens
    put8(body, 1);      // pixmap formats
    put8(body, 0);      // image byte order: LSB first
    put8(body, 0);      // bitmap bit order
    put8(body, 32);     // scanline unit
    put8(body, 32);     // scanline pad
    put8(body, 8);      // min keycode
    put8(body, 255);    // max keycode
    put32(body, 0);
    body.insert(body.end(), vendor.begin(), vendor.end());
    while (body.size() % 4)
        put8(body, 0);
    // Pixmap format: depth 24, 32 bits per pixel, pad 32.
    put8(body, 24);
    put8(body, 32);
    put8(body, 32);
    for (int i = 0; i < 5; ++i)
        put8(body, 0);
    // Screen.
    put32(body, 0x100); // root
    put32(body, 0x20);  // default colormap
    put32(body, 0xffffff);
    put32(body, 0);
    put32(body, 0); // current input masks
    put16(body, 640);
    put16(body, 480);
    put16(body, 169);
    put16(body, 127);
    put16(body, 1);
    put16(body, 1);
    put32(body, 0x21); // root visual
    put8(body, 0);     // backing store: never
    put8(body, 0);
    put8(body, 24); // root depth
    put8(body, 1);  // depths
    // Depth 24 with one visual.
    put8(body, 24);
    put8(body, 0);
    put16(body, 1);
    put32(body, 0);
    put32(body, 0x21);
    put8(body, 4); // TrueColor
    put8(body, 8);
    put16(body, 256);
    put32(body, 0xff0000);
    put32(body, 0x00ff00);
    put32(body, 0x0000ff);
    put32(body, 0);

    std::vector<uint8_t> reply;
    put8(reply, 1); // success
    put8(reply, 0);
    put16(reply, 11);
    put16(reply, 0);
    put16(reply, static_cast<uint16_t>(body.size() / 4));
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

bool readAll(int fd, size_t n)
{
    std::vector<char> buffer(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buffer.data() + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t w = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

// A stand-in X server on display :57 of the rig (its own /tmp), serving one
// client after the other, each left at the same step.
class LeavingServer {
public:
    explicit LeavingServer(Leave leave) : m_leave(leave)
    {
        mkdir("/tmp/.X11-unix", 01777);
        unlink(kPath);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kPath);
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0)
            throw std::runtime_error(std::string("stand-in X server: ") + std::strerror(errno));
        m_thread = std::thread([this] { serve(); });
    }
    ~LeavingServer()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        unlink(kPath);
    }
    static constexpr const char *kDisplay = ":57";

private:
    static constexpr const char *kPath = "/tmp/.X11-unix/X57";

    void serve()
    {
        for (;;) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            serveOne(client);
            close(client);
        }
    }

    void serveOne(int client)
    {
        if (m_leave == Leave::AtAccept)
            return;
        // The client's greeting: byte order, versions, then the lengths of
        // an authorisation name and data, each padded to 4 bytes.
        uint8_t greeting[12];
        if (read(client, greeting, sizeof greeting) != static_cast<ssize_t>(sizeof greeting))
            return;
        const size_t nameLength = greeting[6] | (greeting[7] << 8);
        const size_t dataLength = greeting[8] | (greeting[9] << 8);
        if (!readAll(client, ((nameLength + 3) & ~size_t(3)) + ((dataLength + 3) & ~size_t(3))))
            return;
        if (m_leave == Leave::WithGarbage) {
            writeAll(client, {7, 7, 7, 7, 7, 7, 7, 7});
            return;
        }
        if (m_leave == Leave::TakingNoRequest) {
            // Shutting the reading side of a local stream socket closes the
            // client's writing side at once, before the client has the
            // set-up reply: its first write fails (EPIPE, and SIGPIPE unless
            // ignored). The socket stays open until the client has let it go:
            // a client that saw the end of the connection would not write.
            shutdown(client, SHUT_RD);
            if (writeAll(client, setUpReply()))
                waitForHangUp(client);
            return;
        }
        if (!writeAll(client, setUpReply()))
            return;
        if (m_leave == Leave::AtTheFirstRequest) {
            uint8_t request[4];
            readAll(client, sizeof request);
        }
    }

    // Until the client has shut or closed its end (or the server is ending).
    void waitForHangUp(int client)
    {
        pollfd ends[] = {{client, 0, 0}, {m_listener, 0, 0}};
        while (poll(ends, 2, -1) < 0 && errno == EINTR) {
        }
    }

    const Leave m_leave;
    int m_listener = -1;
    std::thread m_thread;
};

} // namespace

TEST(XConnection, AServerLeavingDuringTheSetUpIsAFailedOpen)
{
    struct Row {
        const char *what;
        Leave leave;
    };
    const Row rows[] = {
        {"closed at accept", Leave::AtAccept},
        {"garbage for a set-up reply", Leave::WithGarbage},
        {"closed after the set-up reply", Leave::AfterSetUp},
        {"closed at the first request", Leave::AtTheFirstRequest},
        {"no request taken", Leave::TakingNoRequest},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        LeavingServer server(row.leave);
        // On a thread of its own, as the polls open theirs on pool threads;
        // twice, so a first failure leaves nothing behind that a second trips on.
        for (int i = 0; i < 2; ++i) {
            Display *display = reinterpret_cast<Display *>(1);
            std::thread([&] { display = zr_x11::openDisplay(LeavingServer::kDisplay); }).join();
            EXPECT_EQ(display, nullptr);
        }
    }
}

// The layer itself keeps a write to a closed connection from ending the
// process: here in a fresh process (the test program run again for this
// statement alone) whose SIGPIPE is at its default, as a program's is unless
// it chose otherwise.
TEST(XConnection, AWriteToAServerThatHasGoneLeavesTheProcessRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            bool failedOpen = false;
            {
                LeavingServer server(Leave::TakingNoRequest);
                failedOpen = zr_x11::openDisplay(LeavingServer::kDisplay) == nullptr;
            }
            std::exit(failedOpen ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(XConnection, AManagerOnAServerThatLeavesDuringTheSetUpStaysEmpty)
{
    setenv("XDG_SESSION_TYPE", "x11", 1);
    setenv("XDG_CURRENT_DESKTOP", "openbox", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    LeavingServer server(Leave::AtTheFirstRequest);
    setenv("DISPLAY", LeavingServer::kDisplay, 1);
    auto manager = x11test::startManager();
    EXPECT_TRUE(manager->getMonitors().ok);
    EXPECT_TRUE(manager->getMonitors().value.empty());
    EXPECT_FALSE(manager->isDpmsAvailable());
    // The polls open their connections on pool threads: one more run of each
    // kind, on this thread and on another, fails the same way.
    EXPECT_FALSE(manager->needToUpdateMonitorsDpi());
    std::thread([&] { EXPECT_TRUE(manager->checkMonitorsChanges()); }).join();
    ZR_MonitorsManagerBase::MonitorObjects fresh;
    EXPECT_FALSE(manager->getMonitors(fresh));
    manager.reset();
}
