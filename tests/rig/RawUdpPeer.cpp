/*
 * A UDP socket for the tests plus helpers that build what they send. RawUdpPeer binds one IPv4 or
 * IPv6 socket at construction, keeps it until destruction, sends only to loopback ports and
 * receives with a timeout. The free functions build loopback addresses and bound sockets, frame a
 * name and a payload behind 8-byte little-endian lengths, and render bytes as hex.
 */
#include "rig/RawUdpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

RawUdpPeer::RawUdpPeer(std::uint16_t port, const std::string &ip, bool reuseAddress)
{
    // Any ':' in ip, as in "::" or "::1", picks IPv6; otherwise IPv4.
    ipv6 = ip.find(':') != std::string::npos;
    sock = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    // SO_REUSEADDR only affects a bind that comes after it.
    if (reuseAddress && ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        const int e = errno;
        ::close(sock);
        throw std::runtime_error(std::string("SO_REUSEADDR: ") + std::strerror(e));
    }
    int rc;
    if (ipv6) {
        // With IPV6_V6ONLY off the socket is dual-stack, so it can send to the IPv4-mapped
        // loopback address that sendTo uses.
        int off = 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
        rc = ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // With port 0 the kernel picks a free port; getsockname reads the chosen one back into
        // boundPort.
        socklen_t l = sizeof a;
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &l);
        boundPort = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        rc = ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &l);
        boundPort = ntohs(a.sin_port);
    }
    // errno is saved before close, which may overwrite it.
    if (rc != 0) {
        int e = errno;
        ::close(sock);
        throw std::runtime_error("bind " + ip + ":" + std::to_string(port) + ": " + std::strerror(e));
    }
}

RawUdpPeer::~RawUdpPeer()
{
    if (sock >= 0)
        ::close(sock);
}

bool RawUdpPeer::sendTo(std::uint16_t port, const std::string &bytes)
{
    ssize_t n;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
        n = ::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
        sockaddr_in a = loopbackAddress(port);
        n = ::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    return n == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> RawUdpPeer::receive(std::chrono::milliseconds timeout, std::uint16_t *fromPort)
{
    pollfd p{sock, POLLIN, 0};
    // A timeout or a poll error both give nullopt; a negative timeout count waits without limit.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    // 65536 bytes holds the largest UDP payload, so no datagram is cut short.
    std::string buf(65536, '\0');
    sockaddr_storage from{};
    socklen_t l = sizeof from;
    ssize_t n = ::recvfrom(sock, &buf[0], buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &l);
    if (n < 0)
        return std::nullopt;
    // fromPort may be null; the sender's address family decides which port field is read.
    if (fromPort)
        *fromPort = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(from).sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in &>(from).sin_port);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string lengthField(std::uint64_t length)
{
    std::string out(8, '\0');
    // Lowest byte first: 300 gives 2C 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i, length >>= 8)
        out[i] = static_cast<char>(length & 0xFF);
    return out;
}

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int bindLoopbackUdp(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = loopbackAddress(port);
    // On a failed bind the socket is closed, so callers get either a bound descriptor or -1.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string frameDatagram(const std::string &name, const std::string &payload)
{
    // Name "ab" with payload "x" gives 8 length bytes for 2, "ab", 8 length bytes for 1, then "x":
    // 19 bytes in all.
    return lengthField(name.size()) + name + lengthField(payload.size()) + payload;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first: byte 0x3A becomes "3a".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace testsupport
