// The rule by which a datagram from 127.0.0.1:port counts as a process
// tree's own (utils::sys::portHeldOnlyByDescendantsOf): every socket at the
// port, on every local address that can send IPv4, is the station's and held
// by the tree alone; inside the rig, with real sockets of this user's and of
// another account's.
#include "foundation/process/SocketHolders.h"
#include "rig/LocalAddresses.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::RawUdpPeer;
using testsupport::StrangerSocket;

namespace {

// A child process that alone holds a socket bound to 127.0.0.1 (a free port):
// the tree whose socket the rule is asked about.
class TreeWithASocket {
public:
    TreeWithASocket()
    {
        const int s = testsupport::bindLoopbackUdp(0);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        if (s < 0 || ::getsockname(s, reinterpret_cast<sockaddr *>(&own), &length) != 0 || ::pipe(release) != 0)
            return;
        boundPort = ntohs(own.sin_port);
        child = ::fork();
        if (child == 0) {
            char byte;
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(release[1]);
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(s);
    }
    ~TreeWithASocket()
    {
        ::close(release[1]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
    }
    TreeWithASocket(const TreeWithASocket &) = delete;
    TreeWithASocket &operator=(const TreeWithASocket &) = delete;

    std::uint16_t port() const { return boundPort; }
    bool heldOnlyByIt(std::string *why = nullptr) const
    {
        const pid_t top = child;
        return utils::sys::portHeldOnlyByDescendantsOf(boundPort, [top](pid_t pid) { return pid == top; }, why);
    }

private:
    pid_t child = -1;
    int release[2] = {-1, -1};
    std::uint16_t boundPort = 0;
};

} // namespace

// Beside the tree's socket on 127.0.0.1, another socket at the same port: of
// this process (the station's user, but not the tree) or of another account,
// on another loopback address, a non-loopback local address, or the
// IPv4-mapped form of one, kept: the port is not the tree's alone. An IPv6
// socket bound to an IPv6 address of its own cannot send to 127.0.0.1 and
// does not count.
TEST(PortSockets, EverySocketAtThePortOnEveryAddressMustBeTheTrees)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    const struct {
        const char *address; // beside the tree's socket; empty: nothing
        bool stranger; // another account's socket, else this process's
        bool trees;
    } cases[] = {
        {"", false, true},
        {"127.0.0.2", false, false},
        {"192.0.2.10", false, false},
        {"::ffff:127.0.0.2", false, false},
        {"::1", false, true},
        {"127.0.0.2", true, false},
        {"192.0.2.10", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.stranger ? " (another account's)" : ""));
        TreeWithASocket tree;
        ASSERT_NE(tree.port(), 0);
        std::unique_ptr<RawUdpPeer> own;
        std::unique_ptr<StrangerSocket> stranger;
        if (*c.address != '\0' && c.stranger) {
            stranger = std::make_unique<StrangerSocket>(0, "", StrangerSocket::Binding{c.address, tree.port()}, true);
            ASSERT_TRUE(stranger->sent());
        } else if (*c.address != '\0') {
            ASSERT_NO_THROW(own = std::make_unique<RawUdpPeer>(tree.port(), c.address));
        }
        std::string why;
        EXPECT_EQ(tree.heldOnlyByIt(&why), c.trees) << why;
    }
}

// No socket at the port (the tree's has ended) is no socket of the tree's.
TEST(PortSockets, APortNobodyHoldsIsNotTheTrees)
{
    ASSERT_TRUE(testsupport::insideRig());
    const std::uint16_t port = RawUdpPeer().port();
    EXPECT_FALSE(utils::sys::portHeldOnlyByDescendantsOf(port, [](pid_t) { return true; }));
    RawUdpPeer again(port);
    EXPECT_TRUE(utils::sys::portHeldOnlyByDescendantsOf(port, [](pid_t pid) { return pid == ::getpid(); }));
}
