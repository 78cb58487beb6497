// The cases of the rule by which a datagram from 127.0.0.1:port counts as a
// process tree's own (utils::sys::portHeldOnlyByDescendantsOf), inside the
// rig, with real sockets of this user's and of another account's. Run as they
// are and where the kernel gives no UDP socket diagnostics (the rule then
// reads the tables under /proc). Header-only.
#pragma once

#include "foundation/process/SocketHolders.h"
#include "rig/LocalAddresses.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace portsockets {

inline const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
inline const std::string reservedFile = "/proc/sys/net/ipv4/ip_local_reserved_ports";

// A child process that alone holds a socket bound to 127.0.0.1:port (0: one
// the kernel picks): the tree whose socket the rule is asked about.
class TreeWithASocket {
public:
    explicit TreeWithASocket(std::uint16_t port)
    {
        const int s = testsupport::bindLoopbackUdp(port);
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

// Beside the tree's socket on 127.0.0.1 at its own port (outside the
// ephemeral range), another socket at the same port: of this process (the
// station's user, but not the tree) or of another account, on another
// loopback address, a non-loopback local address, or the IPv4-mapped form of
// one, kept: the port is not the tree's alone. An IPv6 socket bound to an IPv6
// address of its own cannot send to 127.0.0.1 and does not count. A socket
// that asks the kernel for the tree's port on another address (bound to port
// 0, the pick narrowed to that port) gets another one and leaves it: the port
// stays the tree's.
inline void everySocketAtThePortOnEveryAddressMustBeTheTrees()
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    enum class Beside { Nothing, Own, Stranger, StrangerPicking };
    const struct {
        const char *address;
        Beside beside;
        bool trees;
    } cases[] = {
        {"", Beside::Nothing, true},
        {"127.0.0.2", Beside::Own, false},
        {"192.0.2.10", Beside::Own, false},
        {"::ffff:127.0.0.2", Beside::Own, false},
        {"::1", Beside::Own, true},
        {"127.0.0.2", Beside::Stranger, false},
        {"192.0.2.10", Beside::Stranger, false},
        {"127.0.0.2", Beside::StrangerPicking, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.beside == Beside::Own ? "" : " (another account's)") +
                     (c.beside == Beside::StrangerPicking ? ", the kernel's pick" : ""));
        TreeWithASocket tree(12346);
        ASSERT_EQ(tree.port(), 12346);
        std::unique_ptr<testsupport::RawUdpPeer> own;
        std::unique_ptr<testsupport::StrangerSocket> stranger;
        switch (c.beside) {
        case Beside::Nothing:
            break;
        case Beside::Own:
            ASSERT_NO_THROW(own = std::make_unique<testsupport::RawUdpPeer>(tree.port(), c.address));
            break;
        case Beside::Stranger:
        case Beside::StrangerPicking: {
            const bool picking = c.beside == Beside::StrangerPicking;
            testsupport::StrangerSocket::Binding binding{c.address, picking ? std::uint16_t{0} : tree.port()};
            binding.pick = picking ? tree.port() : 0;
            binding.leave = picking;
            stranger = std::make_unique<testsupport::StrangerSocket>(0, "", binding, true);
            ASSERT_TRUE(stranger->sent());
            if (picking && testsupport::kernelNarrowsPortPicks()) {
                EXPECT_NE(stranger->boundPort(), tree.port());
            }
            break;
        }
        }
        std::string why;
        EXPECT_EQ(tree.heldOnlyByIt(&why), c.trees) << why;
    }
}

// A port the kernel may pick for a socket bound to port 0 (inside the
// ephemeral range as it stands when the rule is asked, and not reserved) is
// never the tree's, even held by the tree alone; the refusal says what the
// room must do. Nor is any port when the range cannot be read. The range and
// the reserved ports are the rig's network's own.
inline void aPortTheKernelMayPickIsNeverTheTrees()
{
    ASSERT_TRUE(testsupport::insideRig());
    const std::string savedRange = testsupport::readFile(rangeFile);
    const std::string savedReserved = testsupport::readFile(reservedFile);
    testsupport::TempDir folder;
    const std::string unreadable = folder.file("range");
    testsupport::writeFile(unreadable, "32768\n");
    const std::string picked = "lies in the kernel's ephemeral port range ";
    const std::string remedy = "the room must bind its port (roomPort) or any fixed port outside that range";
    const struct {
        const char *what;
        std::uint16_t port; // 0: one the kernel picked
        const char *range; // written once the tree holds its port; nullptr: as it is
        const char *reserved; // the same; nullptr: none
        bool trees;
        std::string why; // part of the refusal; empty when trees
    } cases[] = {
        {"a port the kernel picked", 0, nullptr, nullptr, false, picked},
        {"a fixed port inside the range", 40000, nullptr, nullptr, false, picked + "32768-60999"},
        {"a fixed port outside the range", 12346, nullptr, nullptr, true, ""},
        {"the port reserved", 40000, nullptr, "40000", true, ""},
        {"the port reserved among others", 40000, nullptr, "1024,39990-40010,50000", true, ""},
        {"other ports reserved", 40000, nullptr, "39990-39999,40001", false, picked + "32768-60999"},
        {"the range grown over the port", 12346, "10000 60999", nullptr, false, picked + "10000-60999"},
        {"the range shrunk below the port", 40000, "32768 39999", nullptr, true, ""},
        {"the range unreadable", 12346, "", nullptr, false,
         "the kernel's ephemeral port range (/proc/sys/net/ipv4/ip_local_port_range) cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TreeWithASocket tree(c.port);
        ASSERT_NE(tree.port(), 0);
        bool covered = false;
        if (c.range && *c.range) {
            testsupport::writeFile(rangeFile, std::string(c.range) + "\n");
        } else if (c.range) {
            // A range that cannot be read: one number, bound over the file
            // in the rig's own mounts.
            ASSERT_EQ(::mount(unreadable.c_str(), rangeFile.c_str(), nullptr, MS_BIND, nullptr), 0);
            covered = true;
        }
        if (c.reserved)
            testsupport::writeFile(reservedFile, std::string(c.reserved) + "\n");
        std::string why;
        const bool trees = tree.heldOnlyByIt(&why);
        if (covered) {
            EXPECT_EQ(::umount2(rangeFile.c_str(), 0), 0);
        }
        testsupport::writeFile(rangeFile, savedRange);
        testsupport::writeFile(reservedFile, savedReserved);
        EXPECT_EQ(trees, c.trees) << why;
        if (c.trees)
            continue;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.why.rfind(picked, 0) == 0) {
            EXPECT_NE(why.find(remedy), std::string::npos) << why;
        }
    }
}

// No socket at the port (the tree's has ended) is no socket of the tree's.
inline void aPortNobodyHoldsIsNotTheTrees()
{
    ASSERT_TRUE(testsupport::insideRig());
    constexpr std::uint16_t port = 12346;
    EXPECT_FALSE(utils::sys::portHeldOnlyByDescendantsOf(port, [](pid_t) { return true; }));
    testsupport::RawUdpPeer again(port);
    EXPECT_TRUE(utils::sys::portHeldOnlyByDescendantsOf(port, [](pid_t pid) { return pid == ::getpid(); }));
}

} // namespace portsockets
