// Reading the kernel's UDP socket table from its text form.
#include "foundation/net/UdpSocketTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

using utils::net::UdpSocketTable;

namespace {

// Rows in the /proc/net/udp layout, with addresses and ports in hex. The header, the garbage line
// and the row with a non-hex port must not become entries, which leaves three. 3039 is port 12345,
// rx_queue 300 is 0x300, and the uids are 0, 1000 and 65534.
const char v4Table[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  100: 0100007F:3039 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 41001 2 0000000000000000 0\n"
    "  200: 00000000:303A 00000000:0000 07 00000000:00000300 00:00000000 00000000  1000        0 41002 2 0000000000000000 0\n"
    "  300: 0200007F:303B 0100007F:3039 01 00000000:00000000 00:00000000 00000000 65534        0 41003 2 0000000000000000 0\n"
    "garbage line\n"
    "  400: 0100007F:ZZZZ 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 41004 2 0000000000000000 0\n";

// IPv6 rows with 32-digit addresses, ports 0x303C to 0x303E and uids 7, 8 and 9.
const char v6Table[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "   10: 00000000000000000000000000000000:303C 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     7        0 42001 2 0000000000000000 0\n"
    "   11: 0000000000000000FFFF00000100007F:303D 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     8        0 42002 2 0000000000000000 0\n"
    "   12: 00000000000000000000000001000000:303E 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     9        0 42003 2 0000000000000000 0\n";

// Converts dotted text to an address in network byte order. If the text does not parse, the
// address stays all zeros.
in_addr ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

} // namespace

TEST(UdpSocketTable, ParsesAddressPortQueueUidAndInode)
{
    auto v4 = UdpSocketTable::parse(v4Table, false);
    ASSERT_EQ(v4.size(), 3u);
    // The kernel prints the address word in host order; parsing gives back the
    // address bytes in network order.
    in_addr first{};
    std::memcpy(&first, v4[0].address.data(), 4);
    if (htonl(1) != 1) {
        EXPECT_EQ(first.s_addr, ip("127.0.0.1").s_addr);
        EXPECT_EQ(v4[2].address[3], 2);
    }
    EXPECT_EQ(v4[0].port, 12345);
    EXPECT_EQ(v4[0].uid, 0u);
    EXPECT_EQ(v4[0].inode, 41001u);
    EXPECT_EQ(v4[1].receiveQueue, 0x300u);
    EXPECT_EQ(v4[1].uid, 1000u);
    EXPECT_EQ(v4[2].uid, 65534u);
    EXPECT_FALSE(v4[0].ipv6);

    auto v6 = UdpSocketTable::parse(v6Table, true);
    ASSERT_EQ(v6.size(), 3u);
    EXPECT_TRUE(v6[0].ipv6);
    EXPECT_EQ(v6[1].port, 0x303D);
    EXPECT_EQ(v6[2].uid, 9u);
    // The IPv4 rows give no entries when read as IPv6, and empty text gives none either.
    EXPECT_TRUE(UdpSocketTable::parse(v4Table, true).empty());
    EXPECT_TRUE(UdpSocketTable::parse("", false).empty());
}

TEST(UdpSocketTable, LiveTableCanBeRead)
{
    // The test binds nothing; the table of this network may well be empty.
    UdpSocketTable table;
    // Only the success of reading is checked, because the table may hold no rows.
    EXPECT_TRUE(table.load());
}
