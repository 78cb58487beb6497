// The kernel's table of UDP sockets of this network namespace, as
// /proc/net/udp and /proc/net/udp6 show it: who holds which local address and
// port, how many bytes wait in its receive queue, and the owning uid. The
// loopback channel asks it whether a port is held and who sent a datagram,
// without touching the sockets themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <netinet/in.h>

namespace utils {
namespace net {

class UdpSocketTable {
public:
    struct Entry {
        bool ipv6 = false;
        // Local address in network byte order; IPv4 uses the first 4 bytes.
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0; // local port, host byte order
        std::uint32_t receiveQueue = 0; // bytes waiting to be read
        std::uint32_t uid = 0;
        std::uint64_t inode = 0;
    };

    // Reads both tables; false when the IPv4 table cannot be read (a missing
    // IPv6 table only means the system has no IPv6).
    bool load();
    // The IPv4 table alone (replacing what was read before), and the IPv6
    // table added to it. Each read walks the kernel's whole table.
    bool loadIPv4();
    void addIPv6();

    // The lines of one table (with or without its heading line).
    static std::vector<Entry> parse(std::string_view text, bool ipv6);

    // Every socket bound to port at the IPv4 address, at the IPv4 any-address,
    // or at the IPv6 any-address or IPv4-mapped form of the address: the
    // sockets that hold that address and port.
    std::vector<Entry> socketsAt(const in_addr &address, std::uint16_t port) const;

    const std::vector<Entry> &entries() const { return all; }

private:
    std::vector<Entry> all;
};

} // namespace net
} // namespace utils
