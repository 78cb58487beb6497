// Socket utilities that bind no port: addresses, hex and MAC texts, error
// texts, and the calls that work on any descriptor (tried on socket pairs).
#include "foundation/net/NetUtils.h"
#include "rig/ThrownText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace net = utils::net;
using testsupport::thrownText;

namespace {

// "<path>/NetUtils.cpp:<line>: <detail>"
void expectThrowSite(const std::string &text, const std::string &detail)
{
    // The detail must be the exact tail after ": ", and the rest is the site, whose last colon
    // must be followed by a positive line number. For "src/NetUtils.cpp:42: Invalid ip" with
    // detail "Invalid ip", the site is "src/NetUtils.cpp:42" and the number is 42.
    const std::string tail = ": " + detail;
    // This guards the substr calls below. A text no longer than the tail has no site, and a
    // shorter one would make the unsigned start offset wrap.
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    const std::string site = text.substr(0, text.size() - tail.size());
    const auto colon = site.rfind(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_NE(site.find("NetUtils.cpp"), std::string::npos) << text;
    EXPECT_GT(std::stoi(site.substr(colon + 1)), 0) << text;
}

} // namespace

TEST(NetUtils, HexTexts)
{
    const std::uint8_t two[] = {0x0A, 0xFF};
    // Each byte becomes two hex digits, joined by colons with none trailing. A length of 1 reads
    // only the first byte, and a length of 0 gives an empty text.
    EXPECT_EQ(net::toHexUpper(two, 2), "0A:FF");
    EXPECT_EQ(net::toHexLower(two, 2), "0a:ff");
    EXPECT_EQ(net::toHexUpper(two, 1), "0A");
    EXPECT_EQ(net::toHexLower(two, 0), "");
}

TEST(NetUtils, ParseMacAddress)
{
    std::uint8_t out[6] = {};
    const char full[] = "01:23:45:67:89:aB";
    // The length is passed apart from the text: 17 is six two-digit pairs plus five separators.
    // Mixed-case digits are taken, as "aB" comes back as "ab".
    net::parseMacAddress(17, full, out);
    EXPECT_EQ(net::toHexLower(out, 6), "01:23:45:67:89:ab");

    std::uint8_t partial[6] = {9, 9, 9, 9, 9, 9};
    // A shorter text fills only the leading bytes: "aa-bb" sets two of them and leaves the four 9s
    // untouched. A dash works as a separator just as a colon does.
    net::parseMacAddress(5, "aa-bb", partial);
    EXPECT_EQ(net::toHexLower(partial, 6), "aa:bb:09:09:09:09");

    // Only six bytes are taken from a longer text.
    std::uint8_t six[6] = {};
    net::parseMacAddress(20, "01:02:03:04:05:06:07", six);
    EXPECT_EQ(net::toHexLower(six, 6), "01:02:03:04:05:06");

    // Each case is refused with the same fixed message: a one-digit last group, a non-hex digit,
    // an empty text and a lone digit.
    for (const char *bad : {"01:23:45:67:89:a", "0g:11", "", "1"}) {
        SCOPED_TRACE(bad);
        try {
            net::parseMacAddress(std::strlen(bad), bad, out);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid MAC address format");
        }
    }
}

TEST(NetUtils, AddressTextsAndValidation)
{
    EXPECT_TRUE(net::isValidIPv4("127.0.0.1"));
    EXPECT_FALSE(net::isValidIPv4("localhost"));
    EXPECT_FALSE(net::isValidIPv4("::1"));
    EXPECT_TRUE(net::isValidIPv6("::1"));
    EXPECT_FALSE(net::isValidIPv6("127.0.0.1"));

    // The port stays 0 and the address is in network byte order, so it equals htonl of the
    // loopback constant.
    sockaddr_in v4 = net::makeIPv4Address("127.0.0.1");
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(v4.sin_port, 0);
    EXPECT_EQ(v4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(net::addressToString(reinterpret_cast<const sockaddr *>(&v4)), "127.0.0.1");

    sockaddr_in6 v6 = net::makeIPv6Address("fe80::1");
    sockaddr_storage stored{};
    // The sockaddr_storage overload reads the family from the copied bytes. The rest of the zeroed
    // storage is left beyond the IPv6 structure.
    std::memcpy(&stored, &v6, sizeof v6);
    EXPECT_EQ(net::addressToString(stored), "fe80::1");

    sockaddr_storage unknown{};
    unknown.ss_family = AF_UNIX;
    // A family other than the two IP ones is refused. thrownText returns the what() text, which
    // must end with the detail after a NetUtils.cpp site.
    expectThrowSite(thrownText<net::BadNetwork>([&] { net::addressToString(unknown); }), "Unknown address family");
    expectThrowSite(thrownText<net::BadNetwork>([] { net::makeIPv4Address("host.example"); }), "Invalid ip");
    expectThrowSite(thrownText<net::BadNetwork>([] { net::makeIPv6Address("127.0.0.1"); }), "Invalid IPv6");
}

TEST(NetUtils, ServerSocketsRejectHostNames)
{
    std::uint16_t port = 0;
    // Host names are refused with the same details as the make*Address calls. The V6 variants also
    // refuse an IPv4 text.
    expectThrowSite(thrownText<net::BadNetwork>([&] { net::createUdpServerSocket("localhost", port); }), "Invalid ip");
    expectThrowSite(thrownText<net::BadNetwork>([&] { net::createTcpServerSocket("localhost", port); }), "Invalid ip");
    expectThrowSite(thrownText<net::BadNetwork>(
                        [&] { net::createUdpServerSocketV6("localhost", port); }), "Invalid IPv6");
    expectThrowSite(thrownText<net::BadNetwork>(
                        [&] { net::createTcpServerSocketV6("127.0.0.1", port); }), "Invalid IPv6");
}

TEST(NetUtils, ResolveNumericAddresses)
{
    // Each result has an isIPv6 flag and an address that addressToString renders; only the first
    // entry is checked.
    auto v4 = net::resolveAddresses("127.0.0.1");
    ASSERT_FALSE(v4.empty());
    EXPECT_FALSE(v4[0].isIPv6);
    EXPECT_EQ(net::addressToString(v4[0].address), "127.0.0.1");
    auto v6 = net::resolveAddresses("::1");
    ASSERT_FALSE(v6.empty());
    EXPECT_TRUE(v6[0].isIPv6);
    EXPECT_EQ(net::addressToString(v6[0].address), "::1");
    // Names are not looked up.
    const std::string text = thrownText<net::BadNetwork>([] { net::resolveAddresses("localhost"); });
    // For a name only the throwing site is checked, not the detail.
    EXPECT_NE(text.find("NetUtils.cpp:"), std::string::npos) << text;
}

TEST(NetUtils, CloseAndErrnoHelpers)
{
    // A -1 descriptor is skipped quietly. A number far beyond any open descriptor fails with
    // EBADF, whose strerror text becomes the detail.
    EXPECT_NO_THROW(net::closeSocket(-1));
    const std::string text = thrownText<net::BadNetwork>([] { net::closeSocket(1 << 20); });
    expectThrowSite(text, std::strerror(EBADF));
    // Both helpers read errno as it stands, so it is set just before them.
    errno = EINVAL;
    EXPECT_EQ(net::lastErrno(), EINVAL);
    EXPECT_EQ(net::errnoText(), std::strerror(EINVAL));
    EXPECT_EQ(net::netToHost16(net::hostToNet16(0x1234)), 0x1234);
    EXPECT_EQ(net::hostToNet16(0x1234), htons(0x1234));
    EXPECT_EQ(net::hostToNet32(0x12345678u), htonl(0x12345678u));
    EXPECT_EQ(net::netToHost32(htonl(7u)), 7u);
    // 12345 is not a known address family, so socket() fails with EAFNOSUPPORT.
    expectThrowSite(thrownText<net::BadNetwork>([] { net::createSocket(12345, SOCK_DGRAM, 0); }),
                    std::strerror(EAFNOSUPPORT));
}

TEST(NetUtils, SendReceivePollAndDrainOnASocketPair)
{
    int pair[2];
    // A datagram pair keeps message boundaries: three sends of 5 bytes queue three separate
    // datagrams.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    EXPECT_EQ(net::sendAll(pair[0], "hello", 5, 0), 5);
    EXPECT_EQ(net::sendAll(pair[0], "again", 5, 0), 5);
    EXPECT_EQ(net::sendAll(pair[0], "third", 5, 0), 5);
    pollfd p{pair[1], POLLIN, 0};
    EXPECT_EQ(net::pollSockets(&p, 1, 1000), 1);
    int queued = 0;
    // FIONREAD on a datagram socket gives the size of the next datagram, 5, not the 15 bytes
    // queued.
    EXPECT_EQ(net::ioctlSocket(pair[1], FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 5);
    char buf[16];
    // Only one datagram is taken, even though the buffer has room for 16 bytes.
    EXPECT_EQ(net::receive(pair[1], buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // The two datagrams still queued are thrown away, so a poll with zero timeout then finds
    // nothing to read.
    EXPECT_TRUE(net::drainSocket(pair[1]));
    p.revents = 0;
    EXPECT_EQ(net::pollSockets(&p, 1, 0), 0);
    // The descriptor is blocking again afterwards.
    EXPECT_EQ(fcntl(pair[1], F_GETFL) & O_NONBLOCK, 0);
    // An invalid descriptor gives false rather than an exception.
    EXPECT_FALSE(net::drainSocket(-1));
    close(pair[0]);
    close(pair[1]);
}

TEST(NetUtils, BadNetworkKeepsItsMessage)
{
    const char text[] = "abcdef";
    // The length argument limits the kept text to the first 3 of the 6 characters, and the
    // std::exception base returns the same text.
    net::BadNetwork e(text, 3);
    EXPECT_STREQ(e.what(), "abc");
    const std::exception &base = e;
    EXPECT_STREQ(base.what(), "abc");
}
