// test-labels: tsan
// test-program: alone
// The loopback channel's sender check on a kernel that cannot look up UDP
// sockets through its socket diagnostics: it then reads the kernel's UDP
// socket tables under /proc instead. This program is such a system for
// itself: before main, a seccomp filter makes every
// socket(AF_NETLINK, ..., NETLINK_SOCK_DIAG) fail as it does where the kernel
// lacks the diagnostics, so the channel's probe (once per process) finds no
// look-up.
#include "foundation/net/IpcChannel.h"
#include "foundation/net/UdpSocketTable.h"
#include "rig/LogCapture.h"
#include "HeldListener.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/SyscallFilter.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

namespace {

// Before main: nothing in this program has asked the kernel anything yet.
const std::string filterFailure = testsupport::refuseSocketDiagnostics();

} // namespace

// The senders a listening channel meets, judged from /proc/net/udp: another
// user's socket is refused (also beside this user's socket on the any-address
// at the same port); this user's socket bound to 127.0.0.1 and kept
// identifies its sender; one on the any-address, whose port another user's
// socket may share, or one gone by the time of the look, is delivered
// unchecked.
TEST(IpcChannelWithoutSocketDiagnostics, SendersAreJudgedFromTheSocketTable)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_EQ(filterFailure, "");
    const int diagnostics = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    const int error = errno;
    if (diagnostics >= 0)
        ::close(diagnostics);
    ASSERT_EQ(diagnostics, -1);
    ASSERT_EQ(error, EPROTONOSUPPORT);
    ASSERT_FALSE(utils::net::UdpSocketLookup::supported());

    testsupport::LogCapture log;
    testsupport::HeldListener listener;
    ASSERT_TRUE(listener.bound());
    const std::uint16_t port = listener.port;
    // The loop holds the first datagram until every sender below is done, so
    // that a closed socket is gone when its datagram is judged.
    RawUdpPeer own;
    ASSERT_TRUE(listener.hold(own, "hold"));

    enum class From { Own, OwnAnyAddress, OwnClosed, Stranger, StrangerBesideOwnAnyAddress };
    const std::uint16_t sharedPort = 25350;
    const std::uint16_t strangerOwnPort = 25351;
    RawUdpPeer anyAddress(0, "0.0.0.0");
    // As an mDNS or SSDP responder keeps one.
    RawUdpPeer sharing(sharedPort, "0.0.0.0", true);
    const struct {
        const char *what;
        From from;
        bool delivered;
        bool identified;
        const char *record; // after "from 127.0.0.1:<port>"; nullptr: none
    } cases[] = {
        {"this user's socket bound to 127.0.0.1, kept", From::Own, true, true, nullptr},
        {"this user's socket on the any-address, kept", From::OwnAnyAddress, true, false,
         " unchecked: its socket is bound to an any-address"},
        {"this user's socket, closed before the look", From::OwnClosed, true, false,
         " unchecked: its socket is gone"},
        {"another user's socket bound to 127.0.0.1, kept", From::Stranger, false, false,
         ": the sending socket belongs to uid 65534"},
        {"another user's socket at the port of this user's on the any-address, kept",
         From::StrangerBesideOwnAnyAddress, false, false, ": the sending socket belongs to uid 65534"},
    };
    std::vector<std::uint16_t> senderPorts;
    std::vector<std::unique_ptr<testsupport::StrangerSocket>> kept;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string datagram = frameDatagram("ROOM_URL_CHANGED", "case " + std::to_string(i));
        switch (cases[i].from) {
        case From::Own:
            ASSERT_TRUE(own.sendTo(port, datagram));
            senderPorts.push_back(own.port());
            break;
        case From::OwnAnyAddress:
            // The datagram leaves from 127.0.0.1 at the socket's port.
            ASSERT_TRUE(anyAddress.sendTo(port, datagram));
            senderPorts.push_back(anyAddress.port());
            break;
        case From::OwnClosed: {
            RawUdpPeer closed;
            ASSERT_TRUE(closed.sendTo(port, datagram));
            senderPorts.push_back(closed.port());
            break;
        }
        case From::Stranger:
        case From::StrangerBesideOwnAnyAddress: {
            const bool beside = cases[i].from == From::StrangerBesideOwnAnyAddress;
            const std::uint16_t strangerPort = beside ? sharedPort : strangerOwnPort;
            kept.push_back(std::make_unique<testsupport::StrangerSocket>(
                port, datagram, testsupport::StrangerSocket::Binding{"127.0.0.1", strangerPort, beside}, true));
            ASSERT_TRUE(kept.back()->sent());
            senderPorts.push_back(strangerPort);
            break;
        }
        }
    }
    ASSERT_TRUE(own.sendTo(port, frameDatagram("AFTER", "after")));
    listener.release();
    ASSERT_TRUE(listener.waitFor("AFTER"));
    ASSERT_TRUE(listener.stop());
    kept.clear();
    const std::vector<testsupport::HeldListener::Got> got = listener.all();

    std::vector<testsupport::HeldListener::Got> expected{{"HOLD", "hold", true, own.port()}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].delivered)
            expected.push_back({"ROOM_URL_CHANGED", "case " + std::to_string(i), cases[i].identified, senderPorts[i]});
    expected.push_back({"AFTER", "after", true, own.port()});
    ASSERT_EQ(got.size(), expected.size()) << log.text();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].payload);
        EXPECT_EQ(got[i].payload, expected[i].payload);
        EXPECT_EQ(got[i].identified, expected[i].identified);
        EXPECT_EQ(got[i].port, expected[i].port);
    }
    const std::string text = log.text();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string from = "from 127.0.0.1:" + std::to_string(senderPorts[i]);
        if (cases[i].record)
            EXPECT_NE(text.find(from + cases[i].record), std::string::npos) << text;
        else
            EXPECT_EQ(text.find(from), std::string::npos) << text;
    }
}
