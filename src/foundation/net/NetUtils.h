// Socket utilities: thin wrappers over the system's socket calls. A wrapper
// either returns the call's result or throws utils::net::BadNetwork whose text
// names the throwing statement ("file:line: ") and the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

namespace utils {
namespace net {

class BadNetwork : public std::exception {
public:
    BadNetwork(const char *text, std::size_t length);
    explicit BadNetwork(const std::string &text);
    ~BadNetwork() override;
    const char *what() const noexcept override;

private:
    std::string message;
};

// One result of resolveAddresses: room for an address of either family.
struct ResolvedAddress {
    sockaddr_storage address{};
    bool isIPv6 = false;
};

// --- used by the loopback channel -------------------------------------------

// Creates an IPv4 UDP socket bound to ip (empty: any address) and port (0: the
// system chooses); port receives the port really bound. No socket option is
// set, so a port held by another socket cannot be taken.
int createUdpServerSocket(std::string_view ip, std::uint16_t &port);
void closeSocket(int fd);
void getSocketName(int fd, sockaddr *address, socklen_t *length);
sockaddr_in makeIPv4Address(std::string_view ip);
// sendto until everything is sent or a call returns 0 or less (that result is
// returned); otherwise the number of bytes sent.
ssize_t sendAllTo(int fd, const void *data, std::size_t length, const sockaddr *destination,
                  const socklen_t *destinationLength, int flags);
ssize_t receiveFrom(int fd, void *buffer, std::size_t size, sockaddr *sender,
                    socklen_t *senderLength, int flags);
// Asks the kernel to stamp each datagram with its receive time (SO_TIMESTAMPNS,
// CLOCK_REALTIME). Throws BadNetwork when the option cannot be set.
void enableReceiveTimestamps(int fd);
// Lets the socket's receive queue hold up to about `bytes` of datagrams (the
// kernel's own accounting): SO_RCVBUFFORCE where the caller may exceed the
// system's limit (CAP_NET_ADMIN), SO_RCVBUF, which the system's limit caps,
// otherwise. Never shrinks the queue; false when neither could be set.
bool enlargeReceiveQueue(int fd, int bytes);

// Datagrams read several at a time (recvmmsg): receive() blocks until one is
// queued, then takes it and whatever else is queued at that moment, up to the
// batch's count. Each slot holds at most slotSize bytes of a datagram.
class DatagramBatch {
public:
    DatagramBatch(std::size_t slotSize, unsigned count);
    // How many datagrams were read (at least one), or -1 with errno set.
    int receive(int fd);
    const char *data(unsigned i) const { return buffer.data() + i * slotSize; }
    // The datagram's whole length, also when it was longer than its slot.
    std::size_t length(unsigned i) const { return headers[i].msg_len; }
    const sockaddr_storage &sender(unsigned i) const { return senders[i]; }
    // The kernel's receive time of the datagram (enableReceiveTimestamps);
    // false when it gave none.
    bool receivedAt(unsigned i, timespec &at) const;

private:
    std::size_t slotSize;
    std::vector<char> buffer;
    std::vector<mmsghdr> headers;
    std::vector<iovec> vectors;
    std::vector<sockaddr_storage> senders;
    std::vector<cmsghdr> control; // room for one timestamp per slot, aligned
    std::size_t controlPerSlot;
};
std::uint16_t hostToNet16(std::uint16_t value);
std::uint16_t netToHost16(std::uint16_t value);
std::string errnoText();
int lastErrno();

// --- the rest of the module --------------------------------------------------

int createSocket(int family, int type, int protocol);
void bindSocket(int fd, const sockaddr *address, const socklen_t *length);
void listenSocket(int fd, int backlog);
int acceptConnection(int fd);
int acceptConnection(int fd, sockaddr *peer, socklen_t *peerLength);
void setSocketOption(int fd, int level, int option, const void *value, const socklen_t *length);
sockaddr_in6 makeIPv6Address(std::string_view ip);
std::string addressToString(const sockaddr_storage &address);
std::string addressToString(const sockaddr *address);
int createTcpServerSocket(std::string_view ip, std::uint16_t &port);
int createTcpServerSocketV6(std::string_view ip, std::uint16_t &port);
int createUdpServerSocketV6(std::string_view ip, std::uint16_t &port);
std::vector<ResolvedAddress> resolveAddresses(std::string_view host);
bool isValidIPv4(std::string_view ip);
bool isValidIPv6(std::string_view ip);
ssize_t sendAll(int fd, const void *data, std::size_t length, int flags);
ssize_t receive(int fd, void *buffer, std::size_t size, int flags);
int pollSockets(pollfd *fds, nfds_t count, int timeoutMs);
int ioctlSocket(int fd, unsigned long request, void *argument);
// Reads and discards whatever is queued on the descriptor without blocking.
bool drainSocket(int fd);
std::uint32_t hostToNet32(std::uint32_t value);
std::uint32_t netToHost32(std::uint32_t value);
// "aa:bb:cc:dd:ee:ff" of the first interface with a non-zero hardware
// address; empty when there is none.
std::string getFirstMacAddress();
// Pairs of hex digits, one separator character between pairs; at most six
// bytes are written. Throws std::invalid_argument on a malformed text.
void parseMacAddress(std::size_t length, const char *text, std::uint8_t *out);
std::string toHexUpper(const std::uint8_t *bytes, std::size_t count);
std::string toHexLower(const std::uint8_t *bytes, std::size_t count);

} // namespace net
} // namespace utils
