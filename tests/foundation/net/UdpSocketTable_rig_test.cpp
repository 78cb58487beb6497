// The live UDP socket table: which sockets hold an address and port.
#include "foundation/net/UdpSocketTable.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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
