// A plain UDP socket for the channel tests: the other end of a loopback
// channel that sends and records raw bytes, or just holds a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace testsupport {

class RawUdpPeer {
public:
    // Binds ip (IPv4 text, or an IPv6 text for an IPv6 socket) at port (0: any
    // free one), after setting SO_REUSEADDR when reuseAddress (as mDNS and SSDP
    // responders do). An IPv6 socket is dual-stack. Throws std::runtime_error
    // when the port cannot be bound.
    explicit RawUdpPeer(std::uint16_t port = 0, const std::string &ip = "127.0.0.1", bool reuseAddress = false);
    ~RawUdpPeer();
    RawUdpPeer(const RawUdpPeer &) = delete;
    RawUdpPeer &operator=(const RawUdpPeer &) = delete;

    std::uint16_t port() const { return boundPort; }
    int fd() const { return sock; }

    // Sends bytes to 127.0.0.1:port (or its IPv4-mapped form).
    bool sendTo(std::uint16_t port, const std::string &bytes);
    // One datagram, or nothing when none arrives in time.
    std::optional<std::string> receive(std::chrono::milliseconds timeout, std::uint16_t *fromPort = nullptr);

private:
    int sock = -1;
    bool ipv6 = false;
    std::uint16_t boundPort = 0;
};

// The address 127.0.0.1:port.
sockaddr_in loopbackAddress(std::uint16_t port);
// An IPv4 UDP socket (close-on-exec) bound at 127.0.0.1:port (0: any free
// port); -1 when it cannot be made or bound.
int bindLoopbackUdp(std::uint16_t port);

// A datagram of the loopback channel, built by hand: u64 LE lengths.
std::string frameDatagram(const std::string &name, const std::string &payload);
// Little-endian 8-byte form of a length.
std::string lengthField(std::uint64_t length);
std::string toHex(const std::string &bytes);

} // namespace testsupport
