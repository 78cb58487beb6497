/*
 * Wraps POSIX socket calls: creating and binding IPv4 or IPv6 TCP and UDP server sockets, sending
 * and receiving, batched datagram reception with kernel timestamps, address text conversion and
 * checking, and MAC address formatting and parsing. Most failing system calls become a BadNetwork
 * whose text starts with the throwing source file and line. Others hand the call's own result back
 * for the caller to check: send, receive, poll, ioctl, enlargeReceiveQueue and drainSocket. Server
 * sockets are made by createServerSocketV4 or V6, which create the descriptor, set its options and
 * build the address. bindServerSocket then binds and writes the bound port back through the
 * caller's port reference, and on any failure closes the descriptor before rethrowing.
 */
#include "foundation/net/NetUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace utils {
namespace net {

namespace {

// Builds the "path:N: " prefix that every BadNetwork text starts with.
std::string throwSite(const char *file, int line)
{
    return std::string(file) + ":" + std::to_string(line) + ": ";
}

} // namespace

// A macro, so that __FILE__ and __LINE__ are those of the failing check rather than of throwSite.
#define THROW_BAD_NETWORK(detail) throw BadNetwork(throwSite(__FILE__, __LINE__) + (detail))

// The text is copied into message, so what() stays valid after the caller's buffer is gone.
BadNetwork::BadNetwork(const char *text, std::size_t length) : message(text, length) {}
BadNetwork::BadNetwork(const std::string &text) : message(text) {}
BadNetwork::~BadNetwork() = default;

const char *BadNetwork::what() const noexcept
{
    return message.c_str();
}

namespace {

// Closes fd while an exception is on its way out, keeping the errno that
// caused it.
void closeKeepingErrno(int fd)
{
    // close may overwrite errno; restoring it lets a caller that catches the exception read the
    // original cause through lastErrno.
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// The common steps of the server-socket functions once the address is made.
template <typename Address>
int bindServerSocket(int fd, Address &address, std::uint16_t &port)
{
    // On a bind or getsockname failure the descriptor is closed before the rethrow; on success the
    // caller owns it.
    try {
        socklen_t length = sizeof address;
        bindSocket(fd, reinterpret_cast<const sockaddr *>(&address), &length);
        // getsockname reads length as the buffer's size and writes back the address's size, so it
        // is set to the full size again.
        length = sizeof address;
        // Reading the bound name back gives the port the kernel chose when the caller passed port
        // 0.
        getSocketName(fd, reinterpret_cast<sockaddr *>(&address), &length);
    } catch (...) {
        closeKeepingErrno(fd);
        throw;
    }
    // The field is picked by the address type's size; the branch not taken is discarded for this
    // template instance, so sin_port and sin6_port need not both exist.
    if constexpr (sizeof(Address) == sizeof(sockaddr_in))
        port = netToHost16(address.sin_port);
    else
        port = netToHost16(address.sin6_port);
    return fd;
}

// Called only for stream sockets; SO_REUSEADDR lets a TCP server bind again a port whose old
// connections are still in TIME_WAIT.
void setReuseAddress(int fd)
{
    int one = 1;
    socklen_t length = sizeof one;
    try {
        setSocketOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, &length);
    } catch (...) {
        closeKeepingErrno(fd);
        throw;
    }
}

// IPV6_V6ONLY keeps the socket to IPv6 traffic, so an IPv4 socket can hold the same port
// separately.
void setV6Only(int fd)
{
    int one = 1;
    socklen_t length = sizeof one;
    try {
        setSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, &length);
    } catch (...) {
        closeKeepingErrno(fd);
        throw;
    }
}

// Runs the address-building step and closes fd if that step throws, for example makeIPv4Address on
// text it cannot parse.
template <typename Make>
auto makeAddressOrClose(int fd, Make make)
{
    try {
        return make();
    } catch (...) {
        closeKeepingErrno(fd);
        throw;
    }
}

// An empty ip means every local address; port is read in host order and on return holds the port
// actually bound. The text is checked before a socket exists, so a bad ip leaves no descriptor
// behind.
int createServerSocketV4(std::string_view ip, std::uint16_t &port, int type, int protocol)
{
    if (!ip.empty() && !isValidIPv4(ip))
        THROW_BAD_NETWORK("Invalid ip");
    int fd = createSocket(AF_INET, type, protocol);
    if (type == SOCK_STREAM)
        setReuseAddress(fd);
    sockaddr_in address = makeAddressOrClose(fd, [&] {
        if (!ip.empty())
            return makeIPv4Address(ip);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        return a;
    });
    // The port is set only after the address is built, in network order; 0 lets the kernel choose.
    address.sin_port = hostToNet16(port);
    return bindServerSocket(fd, address, port);
}

int createServerSocketV6(std::string_view ip, std::uint16_t &port, int type, int protocol)
{
    if (!ip.empty() && !isValidIPv6(ip))
        THROW_BAD_NETWORK("Invalid IPv6");
    int fd = createSocket(AF_INET6, type, protocol);
    if (type == SOCK_STREAM)
        setReuseAddress(fd);
    // Set on datagram and stream sockets alike, after the optional SO_REUSEADDR.
    setV6Only(fd);
    sockaddr_in6 address = makeAddressOrClose(fd, [&] {
        if (!ip.empty())
            return makeIPv6Address(ip);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        return a;
    });
    address.sin6_port = hostToNet16(port);
    return bindServerSocket(fd, address, port);
}

// Two digits per byte, joined by colons: six bytes give 17 characters such as "0a:1b:2c:3d:4e:5f".
// The count check keeps count * 3 - 1 from wrapping around when count is 0.
std::string toHex(const std::uint8_t *bytes, std::size_t count, const char *digits)
{
    std::string text;
    if (count)
        text.reserve(count * 3 - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text.push_back(':');
        // The high nibble, then the low one, index the digit table: 0x3F gives '3' then 'F' with
        // the upper-case table.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

int createUdpServerSocket(std::string_view ip, std::uint16_t &port)
{
    return createServerSocketV4(ip, port, SOCK_DGRAM, IPPROTO_UDP);
}

// -1 stands for no socket and is ignored; any other descriptor whose close fails throws.
void closeSocket(int fd)
{
    if (fd == -1)
        return;
    if (::close(fd) != 0)
        THROW_BAD_NETWORK(errnoText());
}

void getSocketName(int fd, sockaddr *address, socklen_t *length)
{
    if (::getsockname(fd, address, length) != 0)
        THROW_BAD_NETWORK(errnoText());
}

sockaddr_in makeIPv4Address(std::string_view ip)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const std::string text(ip);
    // inet_pton returns 1 on success, 0 for text that is no address of the family and -1 with
    // errno set. The std::string copy supplies the terminating NUL that a string_view may lack.
    int rc = ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    if (rc < 0)
        THROW_BAD_NETWORK(errnoText());
    if (rc == 0)
        THROW_BAD_NETWORK("Invalid ip");
    return address;
}

// Calls sendto until every byte is handed over. The first result of 0 or less is returned as it
// is, without the count already sent. A zero length still makes one call, which on a datagram
// socket sends an empty datagram.
ssize_t sendAllTo(int fd, const void *data, std::size_t length, const sockaddr *destination,
                  const socklen_t *destinationLength, int flags)
{
    const char *bytes = static_cast<const char *>(data);
    std::size_t sent = 0;
    do {
        ssize_t n = ::sendto(fd, bytes + sent, length - sent, flags, destination,
                             destinationLength ? *destinationLength : 0);
        if (n <= 0)
            return n;
        sent += static_cast<std::size_t>(n);
    } while (sent < length);
    return static_cast<ssize_t>(sent);
}

ssize_t receiveFrom(int fd, void *buffer, std::size_t size, sockaddr *sender,
                    socklen_t *senderLength, int flags)
{
    return ::recvfrom(fd, buffer, size, flags, sender, senderLength);
}

void enableReceiveTimestamps(int fd)
{
    int one = 1;
    socklen_t length = sizeof one;
    setSocketOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, &length);
}

// Returns true at once when the queue is already big enough. Otherwise it tries SO_RCVBUFFORCE,
// which may pass the system limit but needs CAP_NET_ADMIN, then plain SO_RCVBUF, which the kernel
// caps. Example: for 1 MiB, a reported 2 MiB counts as enough.
bool enlargeReceiveQueue(int fd, int bytes)
{
    int current = 0;
    socklen_t length = sizeof current;
    // The kernel reports twice what was asked (its bookkeeping's share).
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 && current / 2 >= bytes)
        return true;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
        return true;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// controlPerSlot counts whole cmsghdr units, rounded up, so each slot's control area is aligned
// and holds one timestamp message. On a typical 64-bit Linux, CMSG_SPACE(16) is 32 and cmsghdr is
// 16 bytes, giving 2.
DatagramBatch::DatagramBatch(std::size_t size, unsigned count)
    : slotSize(size), buffer(size * count), headers(count), vectors(count), senders(count),
      controlPerSlot((CMSG_SPACE(sizeof(timespec)) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr))
{
    control.resize(controlPerSlot * count);
}

// Returns the number of datagrams received, or -1 with errno set.
int DatagramBatch::receive(int fd)
{
    const unsigned count = static_cast<unsigned>(headers.size());
    // Every header is rebuilt before each call, because recvmmsg overwrites msg_namelen,
    // msg_controllen and msg_len.
    for (unsigned i = 0; i < count; ++i) {
        vectors[i] = iovec{buffer.data() + i * slotSize, slotSize};
        msghdr &message = headers[i].msg_hdr;
        message = msghdr{};
        message.msg_name = &senders[i];
        message.msg_namelen = sizeof senders[i];
        message.msg_iov = &vectors[i];
        message.msg_iovlen = 1;
        message.msg_control = control.data() + i * controlPerSlot;
        message.msg_controllen = controlPerSlot * sizeof(cmsghdr);
        headers[i].msg_len = 0;
    }
    // MSG_WAITFORONE: only the first datagram is waited for. MSG_TRUNC: each
    // length is the datagram's own, also beyond its slot.
    return ::recvmmsg(fd, headers.data(), count, MSG_WAITFORONE | MSG_TRUNC, nullptr);
}

// Finds slot i's nanosecond receive time, present only when enableReceiveTimestamps was called on
// the socket. i must be below the count the last receive returned. The const_cast is there because
// CMSG_NXTHDR takes a non-const msghdr.
bool DatagramBatch::receivedAt(unsigned i, timespec &at) const
{
    auto &message = const_cast<msghdr &>(headers[i].msg_hdr);
    for (cmsghdr *item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS &&
            item->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            // Copied rather than read in place, since CMSG_DATA need not be aligned for timespec.
            std::memcpy(&at, CMSG_DATA(item), sizeof at);
            return true;
        }
    return false;
}

std::uint16_t hostToNet16(std::uint16_t value) { return htons(value); }
std::uint16_t netToHost16(std::uint16_t value) { return ntohs(value); }
std::uint32_t hostToNet32(std::uint32_t value) { return htonl(value); }
std::uint32_t netToHost32(std::uint32_t value) { return ntohl(value); }

// Reads errno at the moment of the call, so it must come before any other call that may change
// errno.
std::string errnoText()
{
    return std::strerror(errno);
}

int lastErrno()
{
    return errno;
}

int createSocket(int family, int type, int protocol)
{
    int fd = ::socket(family, type, protocol);
    if (fd < 0)
        THROW_BAD_NETWORK(errnoText());
    return fd;
}

void bindSocket(int fd, const sockaddr *address, const socklen_t *length)
{
    if (::bind(fd, address, *length) != 0)
        THROW_BAD_NETWORK("bind error:" + errnoText());
}

void listenSocket(int fd, int backlog)
{
    if (::listen(fd, backlog) != 0)
        THROW_BAD_NETWORK("listen error: " + errnoText());
}

int acceptConnection(int fd)
{
    int client = ::accept(fd, nullptr, nullptr);
    if (client < 0)
        THROW_BAD_NETWORK(errnoText());
    return client;
}

int acceptConnection(int fd, sockaddr *peer, socklen_t *peerLength)
{
    int client = ::accept(fd, peer, peerLength);
    if (client < 0)
        THROW_BAD_NETWORK(errnoText());
    return client;
}

void setSocketOption(int fd, int level, int option, const void *value, const socklen_t *length)
{
    if (::setsockopt(fd, level, option, value, *length) != 0)
        THROW_BAD_NETWORK(errnoText());
}

sockaddr_in6 makeIPv6Address(std::string_view ip)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    const std::string text(ip);
    int rc = ::inet_pton(AF_INET6, text.c_str(), &address.sin6_addr);
    if (rc < 0)
        THROW_BAD_NETWORK(errnoText());
    if (rc == 0)
        THROW_BAD_NETWORK("Invalid IPv6");
    return address;
}

std::string addressToString(const sockaddr *address)
{
    char text[46] = {};
    const void *raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    else
        THROW_BAD_NETWORK("Unknown address family");
    if (!::inet_ntop(address->sa_family, raw, text, sizeof text))
        THROW_BAD_NETWORK(errnoText());
    return text;
}

std::string addressToString(const sockaddr_storage &address)
{
    return addressToString(reinterpret_cast<const sockaddr *>(&address));
}

int createTcpServerSocket(std::string_view ip, std::uint16_t &port)
{
    return createServerSocketV4(ip, port, SOCK_STREAM, IPPROTO_TCP);
}

int createTcpServerSocketV6(std::string_view ip, std::uint16_t &port)
{
    return createServerSocketV6(ip, port, SOCK_STREAM, IPPROTO_TCP);
}

int createUdpServerSocketV6(std::string_view ip, std::uint16_t &port)
{
    return createServerSocketV6(ip, port, SOCK_DGRAM, IPPROTO_UDP);
}

// AI_NUMERICHOST accepts only numeric address text, so no name lookup happens. With no socket type
// in the hints, one address may appear once per socket type. Any family other than AF_INET is
// marked IPv6.
std::vector<ResolvedAddress> resolveAddresses(std::string_view host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo *list = nullptr;
    const std::string text(host);
    int rc = ::getaddrinfo(text.c_str(), nullptr, &hints, &list);
    // EAI_SYSTEM means the cause is in errno; any other code has its own text from gai_strerror.
    if (rc < 0)
        THROW_BAD_NETWORK(rc == EAI_SYSTEM ? errnoText() : std::string(::gai_strerror(rc)));
    std::vector<ResolvedAddress> result;
    for (addrinfo *item = list; item; item = item->ai_next) {
        if (!item->ai_addr)
            continue;
        ResolvedAddress resolved;
        std::size_t length = item->ai_addrlen;
        // Longer addresses are cut to the storage's size, so the copy cannot run past
        // resolved.address.
        if (length > sizeof resolved.address)
            length = sizeof resolved.address;
        std::memcpy(&resolved.address, item->ai_addr, length);
        resolved.isIPv6 = item->ai_family != AF_INET;
        result.push_back(resolved);
    }
    ::freeaddrinfo(list);
    return result;
}

bool isValidIPv4(std::string_view ip)
{
    const std::string text(ip);
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isValidIPv6(std::string_view ip)
{
    const std::string text(ip);
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

ssize_t sendAll(int fd, const void *data, std::size_t length, int flags)
{
    const char *bytes = static_cast<const char *>(data);
    std::size_t sent = 0;
    do {
        ssize_t n = ::send(fd, bytes + sent, length - sent, flags);
        if (n <= 0)
            return n;
        sent += static_cast<std::size_t>(n);
    } while (sent < length);
    return static_cast<ssize_t>(sent);
}

ssize_t receive(int fd, void *buffer, std::size_t size, int flags)
{
    return ::recv(fd, buffer, size, flags);
}

int pollSockets(pollfd *fds, nfds_t count, int timeoutMs)
{
    return ::poll(fds, count, timeoutMs);
}

int ioctlSocket(int fd, unsigned long request, void *argument)
{
    return ::ioctl(fd, request, argument);
}

// Puts the socket into non-blocking mode, reads and discards until recv returns 0 or fails (an
// empty queue gives EAGAIN), then restores the old flags. Returns false only when the flags could
// not be read or set.
bool drainSocket(int fd)
{
    int saved = ::fcntl(fd, F_GETFL);
    if (saved < 0 || ::fcntl(fd, F_SETFL, saved | O_NONBLOCK) < 0)
        return false;
    char chunk[4096];
    while (::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
    ::fcntl(fd, F_SETFL, saved);
    return true;
}

// Takes the first packet-family interface with a hardware address of at least six bytes that are
// not all zero, which skips loopback. The result is lower-case with colons. An empty string means
// none was found or getifaddrs failed.
std::string getFirstMacAddress()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string result;
    for (ifaddrs *item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(item->ifa_addr);
        if (link->sll_halen < 6)
            continue;
        bool allZero = true;
        for (int i = 0; i < 6; ++i)
            allZero = allZero && link->sll_addr[i] == 0;
        if (allZero)
            continue;
        result = toHexLower(link->sll_addr, 6);
        break;
    }
    ::freeifaddrs(list);
    return result;
}

// Expects pairs of hex digits with one character between pairs, so length % 3 is 2: 17 for six
// bytes. The characters between pairs are not read. The loop stops after six bytes or at the end
// of the text, so "aa:bb" fills only out[0] and out[1].
void parseMacAddress(std::size_t length, const char *text, std::uint8_t *out)
{
    if (length % 3 != 2)
        throw std::invalid_argument("Invalid MAC address format");
    for (std::size_t byte = 0, at = 0; byte < 6 && at + 2 <= length; ++byte, at += 3) {
        if (!isHexDigit(text[at]) || !isHexDigit(text[at + 1]))
            throw std::invalid_argument("Invalid MAC address format");
        // Both characters are checked hex digits, so stoi with base 16 yields 0 to 255.
        out[byte] = static_cast<std::uint8_t>(std::stoi(std::string(text + at, 2), nullptr, 16) & 0xFF);
    }
}

std::string toHexUpper(const std::uint8_t *bytes, std::size_t count)
{
    return toHex(bytes, count, "0123456789ABCDEF");
}

std::string toHexLower(const std::uint8_t *bytes, std::size_t count)
{
    return toHex(bytes, count, "0123456789abcdef");
}

} // namespace net
} // namespace utils
