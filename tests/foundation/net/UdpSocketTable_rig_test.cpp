// The live UDP socket table: which sockets hold an address and port.
#include "foundation/net/UdpSocketTable.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::RawUdpPeer;
using utils::net::UdpSocketTable;

namespace {

in_addr ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

std::size_t holders(std::uint16_t port, const char *address = "127.0.0.1")
{
    UdpSocketTable table;
    EXPECT_TRUE(table.load());
    return table.socketsAt(ip(address), port).size();
}

} // namespace

// The ports the kernel may pick for a socket bound to port 0: those of its
// ephemeral range, both ends included, that are not reserved. A room at such
// a port could have had it lent by the kernel to anyone a moment before. What
// cannot be read tells nothing, and says which file it was. The range and the
// reserved ports are the rig's network's own.
TEST(UdpSocketTableRig, TheKernelMayPickAPortOfItsRangeThatIsNotReserved)
{
    ASSERT_TRUE(testsupport::insideRig());
    const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
    const std::string reservedFile = "/proc/sys/net/ipv4/ip_local_reserved_ports";
    const std::string savedRange = testsupport::readFile(rangeFile);
    const std::string savedReserved = testsupport::readFile(reservedFile);
    testsupport::TempDir folder;
    const std::string garbled = folder.file("reserved");
    testsupport::writeFile(garbled, "40000-\n");
    // Bound over the reserved ports: a list that does not parse, or a file
    // that nobody may read (root neither).
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    const std::optional<bool> unknown;
    const struct {
        const char *what;
        std::uint16_t port;
        const char *reserved; // the list written
        std::string boundOver; // else a file bound over the list
        std::optional<bool> mayPick;
    } cases[] = {
        {"below the range", 32767, "", "", false},
        {"the range's first port", 32768, "", "", true},
        {"inside the range", 40000, "", "", true},
        {"the range's last port", 60999, "", "", true},
        {"above the range", 61000, "", "", false},
        {"the first port reserved", 32768, "32768", "", false},
        {"the last port reserved", 60999, "60000-60999", "", false},
        {"reserved as the first of a run", 40000, "1024,40000-40010", "", false},
        {"reserved as the last of a run", 40000, "39990-40000,50000", "", false},
        {"the ports beside it reserved", 40000, "39990-39999,40001-40010", "", true},
        {"the reserved ports unreadable", 40000, nullptr, unreadable, unknown},
        {"the reserved ports garbled", 40000, nullptr, garbled, unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(rangeFile, "32768 60999\n");
        if (c.reserved) {
            testsupport::writeFile(reservedFile, std::string(c.reserved) + "\n");
        } else {
            ASSERT_EQ(::mount(c.boundOver.c_str(), reservedFile.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        std::string why;
        const std::optional<bool> mayPick = utils::net::kernelMayPickPort(c.port, &why);
        if (!c.reserved) {
            EXPECT_EQ(::umount2(reservedFile.c_str(), 0), 0);
        }
        testsupport::writeFile(rangeFile, savedRange);
        testsupport::writeFile(reservedFile, savedReserved);
        EXPECT_EQ(mayPick, c.mayPick) << why;
        if (c.mayPick == unknown) {
            EXPECT_EQ(why, "the kernel's reserved ports (/proc/sys/net/ipv4/ip_local_reserved_ports) cannot be read");
        } else if (*c.mayPick) {
            EXPECT_EQ(why, "port " + std::to_string(c.port) +
                               " lies in the kernel's ephemeral port range 32768-60999 "
                               "(net.ipv4.ip_local_port_range) and is not reserved");
        }
    }
}

TEST(UdpSocketTableRig, SocketsAtMatchesTheAddressAndTheAnyAddresses)
{
    ASSERT_TRUE(testsupport::insideRig());
    struct Case {
        const char *bindIp;
        std::size_t at127001;
        std::size_t at127002;
    };
    const Case cases[] = {
        {"127.0.0.1", 1, 0},
        {"0.0.0.0", 1, 1},
        {"127.0.0.2", 0, 1},
        {"::", 1, 1},
        {"::ffff:127.0.0.1", 1, 0},
        {"::1", 0, 0},
    };
    std::uint16_t port = 24000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bindIp);
        ++port;
        EXPECT_EQ(holders(port), 0u);
        RawUdpPeer peer(port, c.bindIp);
        EXPECT_EQ(holders(port), c.at127001);
        EXPECT_EQ(holders(port, "127.0.0.2"), c.at127002);
        EXPECT_EQ(holders(port + 1), 0u);
    }
}

TEST(UdpSocketTableRig, ReportsOwnerAndQueuedBytes)
{
    RawUdpPeer receiver(24100);
    RawUdpPeer sender;
    ASSERT_TRUE(sender.sendTo(24100, "queued"));
    UdpSocketTable table;
    ASSERT_TRUE(table.load());
    auto found = table.socketsAt(ip("127.0.0.1"), 24100);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uid, static_cast<std::uint32_t>(geteuid()));
    EXPECT_GT(found[0].receiveQueue, 0u);
    EXPECT_NE(found[0].inode, 0u);

    ASSERT_TRUE(receiver.receive(std::chrono::seconds(5)));
    ASSERT_TRUE(table.load());
    EXPECT_EQ(table.socketsAt(ip("127.0.0.1"), 24100).at(0).receiveQueue, 0u);
}

// Whether the socket holding an address was bound to that address itself or
// to an any-address, in both the exact look-up and the table.
TEST(UdpSocketTableRig, TellsASocketBoundToTheAddressItselfFromOneOnAnAnyAddress)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(utils::net::UdpSocketLookup::supported());
    struct Case {
        const char *bindIp;
        bool boundToAddress;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"::ffff:127.0.0.1", true},
        {"0.0.0.0", false},
        {"::", false},
    };
    std::uint16_t port = 24200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bindIp);
        ++port;
        RawUdpPeer peer(port, c.bindIp);
        utils::net::UdpSocketLookup lookup;
        utils::net::UdpSocketLookup::Owner owner;
        ASSERT_EQ(lookup.find(ip("127.0.0.1"), port, 1, owner), utils::net::UdpSocketLookup::Outcome::Found);
        EXPECT_EQ(owner.uid, static_cast<std::uint32_t>(geteuid()));
        EXPECT_EQ(owner.boundToAddress, c.boundToAddress);

        UdpSocketTable table;
        ASSERT_TRUE(table.load());
        const auto found = table.socketsAt(ip("127.0.0.1"), port);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].inode, owner.inode);
        EXPECT_EQ(found[0].boundTo(ip("127.0.0.1")), c.boundToAddress);
        EXPECT_FALSE(found[0].boundTo(ip("127.0.0.2")));
    }
}

// Every socket at one port, whatever its address, family and state, listed by
// the kernel's socket diagnostics at one look (and by the table under /proc),
// with what tells whether it can send to 127.0.0.1 from that port: an IPv6
// socket bound to an IPv6 address of its own (which the kernel makes
// IPv6-only), or made IPv6-only, cannot.
TEST(UdpSocketTableRig, ListsEverySocketAtAPortOnEveryAddress)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(utils::net::UdpSocketLookup::supported());
    const std::uint16_t port = 24300;
    RawUdpPeer loopback(port, "127.0.0.1");
    RawUdpPeer other(port, "127.0.0.2");
    RawUdpPeer mapped(port, "::ffff:127.0.0.3");
    // Sharing the port with the IPv6-only one on the any-address.
    RawUdpPeer ipv6(port, "::1", true);
    RawUdpPeer elsewhere(port + 1, "127.0.0.1");
    const int ipv6Only = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(ipv6Only, -1);
    const int on = 1;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    ASSERT_EQ(::setsockopt(ipv6Only, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
    ASSERT_EQ(::setsockopt(ipv6Only, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(::bind(ipv6Only, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    // Connected: the kernel binds it to its source address.
    const int connected = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(connected, -1);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = ip("127.0.0.4");
    const sockaddr_in peer = testsupport::loopbackAddress(port + 1);
    ASSERT_EQ(::bind(connected, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(connected, reinterpret_cast<const sockaddr *>(&peer), sizeof peer), 0);

    const auto text = [](const UdpSocketTable::Entry &entry) {
        char address[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(entry.ipv6 ? AF_INET6 : AF_INET, entry.address.data(), address, sizeof address);
        return std::string(address) + (entry.ipv6Only ? " only" : "") +
               (UdpSocketTable::mayReachIPv4(entry) ? " reaches" : "");
    };
    utils::net::UdpSocketLookup lookup;
    std::vector<UdpSocketTable::Entry> listed;
    ASSERT_EQ(lookup.socketsAtPort(port, listed), utils::net::UdpSocketLookup::Outcome::Found);
    std::multiset<std::string> found;
    for (const auto &entry : listed) {
        EXPECT_EQ(entry.port, port);
        EXPECT_EQ(entry.uid, static_cast<std::uint32_t>(geteuid()));
        EXPECT_NE(entry.inode, 0u);
        found.insert(text(entry));
    }
    EXPECT_EQ(found, (std::multiset<std::string>{"127.0.0.1 reaches", "127.0.0.2 reaches", "127.0.0.4 reaches",
                                                  "::ffff:127.0.0.3 reaches", "::1 only", ":: only"}));

    // The table has no IPV6_V6ONLY: such a socket counts there.
    UdpSocketTable table;
    ASSERT_TRUE(table.load());
    std::multiset<std::string> read;
    for (const auto &entry : table.socketsAtPort(port))
        read.insert(text(entry));
    EXPECT_EQ(read, (std::multiset<std::string>{"127.0.0.1 reaches", "127.0.0.2 reaches", "127.0.0.4 reaches",
                                                 "::ffff:127.0.0.3 reaches", ":: reaches"}));
    ::close(ipv6Only);
    ::close(connected);
}
