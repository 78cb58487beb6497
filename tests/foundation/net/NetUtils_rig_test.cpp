// Socket utilities that bind ports (inside the rig's private network).
#include "foundation/net/NetUtils.h"
#include "rig/ThrownText.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace net = utils::net;
using testsupport::thrownText;

namespace {

// The IPv4 UDP sockets this process holds: what createUdpServerSocket could
// leave open (other descriptors come and go with the runtime's own threads).
int udpSocketsHeld()
{
    // Walks /proc/self/fd, where each entry's name is the number of a descriptor this process
    // holds open, and counts only the IPv4 datagram sockets among them.
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int domain = 0, type = 0;
        socklen_t length = sizeof domain;
        // getsockopt fails on descriptors that are not sockets, such as files, pipes and the
        // descriptor the directory iterator holds open while it reads, so those are passed over.
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
            continue;
        // getsockopt writes the option's length back into length, so it is set to the buffer size
        // again before the second call.
        length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && domain == AF_INET && type == SOCK_DGRAM)
            ++count;
    }
    return count;
}

} // namespace

TEST(NetUtilsRig, UdpServerSocketBindsAndReportsPort)
{
    ASSERT_TRUE(testsupport::insideRig());
    // A port of 0 in asks for any free port; the call writes the chosen one back, and getsockname
    // must then report that same port on the loopback address.
    std::uint16_t port = 0;
    int fd = net::createUdpServerSocket("127.0.0.1", port);
    EXPECT_NE(port, 0);
    sockaddr_in a{};
    socklen_t l = sizeof a;
    net::getSocketName(fd, reinterpret_cast<sockaddr *>(&a), &l);
    EXPECT_EQ(ntohs(a.sin_port), port);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // A nonzero port is kept as given, and an empty address binds to every interface (INADDR_ANY).
    std::uint16_t fixed = 23456;
    int any = net::createUdpServerSocket("", fixed);
    EXPECT_EQ(fixed, 23456);
    l = sizeof a;
    net::getSocketName(any, reinterpret_cast<sockaddr *>(&a), &l);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    net::closeSocket(any);
    net::closeSocket(fd);
}

TEST(NetUtilsRig, BusyPortThrowsBindErrorAndClosesTheSocket)
{
    testsupport::RawUdpPeer holder(23457);
    // The count is taken while holder already owns port 23457, so any socket the failing call
    // leaves open would raise it above before.
    const int before = udpSocketsHeld();
    std::uint16_t port = 23457;
    const std::string text = thrownText<net::BadNetwork>([&] { net::createUdpServerSocket("127.0.0.1", port); });
    EXPECT_NE(text.find(": bind error:" + std::string(std::strerror(EADDRINUSE))), std::string::npos) << text;
    EXPECT_NE(text.find("NetUtils.cpp:"), std::string::npos) << text;
    // On a failed bind the caller's port is left as it was passed in.
    EXPECT_EQ(port, 23457);
    EXPECT_EQ(udpSocketsHeld(), before);
}

TEST(NetUtilsRig, SendAllToAndReceiveFrom)
{
    std::uint16_t a = 0, b = 0;
    int sa = net::createUdpServerSocket("127.0.0.1", a);
    int sb = net::createUdpServerSocket("127.0.0.1", b);
    sockaddr_in to = net::makeIPv4Address("127.0.0.1");
    to.sin_port = net::hostToNet16(b);
    socklen_t tl = sizeof to;
    // The send reports 8 bytes, the whole datagram.
    EXPECT_EQ(net::sendAllTo(sa, "datagram", 8, reinterpret_cast<sockaddr *>(&to), &tl, 0), 8);
    char buf[32];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    EXPECT_EQ(net::receiveFrom(sb, buf, sizeof buf, reinterpret_cast<sockaddr *>(&from), &fl, 0), 8);
    EXPECT_EQ(std::string(buf, 8), "datagram");
    // The source port that arrives is a's, so the datagram came from sa.
    EXPECT_EQ(net::netToHost16(from.sin_port), a);
    // A failing send hands back the call's result.
    errno = 0;
    EXPECT_EQ(net::sendAllTo(-1, "x", 1, reinterpret_cast<sockaddr *>(&to), &tl, 0), -1);
    EXPECT_EQ(errno, EBADF);
    net::closeSocket(sa);
    net::closeSocket(sb);
}

TEST(NetUtilsRig, TcpServerSocketsListenAndAccept)
{
    // The same listen, connect and accept path runs once for IPv4 and once for IPv6; a colon in
    // the address selects the IPv6 calls.
    for (const char *ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        const bool v6 = std::strchr(ip, ':') != nullptr;
        std::uint16_t port = 0;
        int server = v6 ? net::createTcpServerSocketV6(ip, port) : net::createTcpServerSocket(ip, port);
        EXPECT_NE(port, 0);
        int reuse = 0;
        socklen_t rl = sizeof reuse;
        getsockopt(server, SOL_SOCKET, SO_REUSEADDR, &reuse, &rl);
        EXPECT_EQ(reuse, 1);
        net::listenSocket(server, 4);

        int client = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        // sockaddr_storage holds either family's address, and tl records the real size that
        // connect must be given.
        sockaddr_storage to{};
        socklen_t tl;
        if (v6) {
            sockaddr_in6 a = net::makeIPv6Address(ip);
            a.sin6_port = htons(port);
            std::memcpy(&to, &a, sizeof a);
            tl = sizeof a;
        } else {
            sockaddr_in a = net::makeIPv4Address(ip);
            a.sin_port = htons(port);
            std::memcpy(&to, &a, sizeof a);
            tl = sizeof a;
        }
        // With a backlog of 4 the kernel completes the connection before accept is called, so
        // connect returns 0 here.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&to), tl), 0);
        sockaddr_storage peer{};
        socklen_t pl = sizeof peer;
        int accepted = net::acceptConnection(server, reinterpret_cast<sockaddr *>(&peer), &pl);
        // The client connects from the loopback address it targets, so the accepted peer reads
        // back as ip.
        EXPECT_EQ(net::addressToString(peer), ip);
        EXPECT_EQ(net::sendAll(client, "ping", 4, 0), 4);
        char buf[8];
        EXPECT_EQ(net::receive(accepted, buf, sizeof buf, 0), 4);
        net::closeSocket(accepted);
        net::closeSocket(client);

        int second = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(second, reinterpret_cast<sockaddr *>(&to), tl), 0);
        // The second connection goes through the overload that takes no peer address.
        int plain = net::acceptConnection(server);
        EXPECT_GE(plain, 0);
        net::closeSocket(plain);
        net::closeSocket(second);
        net::closeSocket(server);
    }
    // listen on a datagram socket fails with its own text.
    std::uint16_t port = 0;
    // listen on a datagram socket fails, and the thrown text must name the listen step.
    int udp = net::createUdpServerSocket("127.0.0.1", port);
    const std::string text = thrownText<net::BadNetwork>([&] { net::listenSocket(udp, 1); });
    EXPECT_NE(text.find(": listen error: "), std::string::npos) << text;
    net::closeSocket(udp);
    // accept on descriptor -1 fails, and its text carries the system's EBADF message.
    EXPECT_NE(thrownText<net::BadNetwork>(
                  [&] { net::acceptConnection(-1); }).find(std::strerror(EBADF)), std::string::npos);
}

TEST(NetUtilsRig, UdpV6SocketIsV6Only)
{
    std::uint16_t port = 0;
    int fd = net::createUdpServerSocketV6("", port);
    EXPECT_NE(port, 0);
    int only = 0;
    socklen_t l = sizeof only;
    // The option must read back as 1: the socket takes IPv6 traffic only.
    getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &l);
    EXPECT_EQ(only, 1);
    // Being IPv6-only, it leaves the IPv4 port free.
    std::uint16_t same = port;
    // This bind succeeds at the same port because the IPv6-only socket does not also hold the IPv4
    // port.
    int v4 = net::createUdpServerSocket("127.0.0.1", same);
    net::closeSocket(v4);
    net::closeSocket(fd);
}

TEST(NetUtilsRig, FirstMacAddressSkipsAllZeroAddresses)
{
    // The rig's network has only the loopback interface, whose address is zero.
    EXPECT_EQ(net::getFirstMacAddress(), "");
    // An interface with a known hardware address (a dummy one, or a tap device
    // where the kernel has no dummy driver).
    int rc = 0;
    // runShell stores the exit status in rc; if the dummy driver is missing, the command after ||
    // makes a tap device instead.
    testsupport::runShell("ip link add kvnet0 type dummy 2>/dev/null || ip tuntap add dev kvnet0 mode tap", &rc);
    if (rc != 0)
        GTEST_SKIP() << "no dummy or tap network interfaces here";
    testsupport::runShell("ip link set kvnet0 address 02:1a:2b:3c:4d:5e", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(net::getFirstMacAddress(), "02:1a:2b:3c:4d:5e");
    // The interface is removed even when an EXPECT above failed, because EXPECT does not leave the
    // test early.
    testsupport::runShell("ip link del kvnet0");
}
