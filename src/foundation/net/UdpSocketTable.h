// The kernel's UDP sockets of this network namespace: who holds which local
// address and port, how many bytes wait in its receive queue, and the owning
// uid. The loopback channel asks whether a port is held and who sent a
// datagram, without touching the sockets themselves.
//
// UdpSocketLookup asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG) for
// the one socket of interest, or for every socket at one port; UdpSocketTable
// reads /proc/net/udp and /proc/net/udp6 whole, for systems without UDP socket
// diagnostics. ephemeralPorts and kernelMayPickPort tell which ports the
// kernel hands to sockets that did not choose one.
//
// Errors: UdpSocketLookup answers with an outcome (Failed when the kernel
// cannot be asked); UdpSocketTable reports an unreadable table as false;
// ephemeralPorts and kernelMayPickPort answer nothing when /proc/sys cannot be
// read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
        // An IPv6 socket that never takes IPv4 datagrams (IPV6_V6ONLY); the
        // table under /proc does not tell, and says false.
        bool ipv6Only = false;

        // Bound to this IPv4 address itself (also in its IPv4-mapped IPv6
        // form), not to an any-address.
        bool boundTo(const in_addr &ipv4) const;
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
    // Every socket at this local port that may send to 127.0.0.1 from it (see
    // mayReachIPv4).
    std::vector<Entry> socketsAtPort(std::uint16_t port) const;
    // Whether a socket may send IPv4 datagrams from its port: every IPv4
    // socket, and an IPv6 one bound to an IPv4-mapped address, or to the
    // any-address without IPV6_V6ONLY. An IPv6 socket bound to an IPv6 address
    // of its own can send only IPv6.
    static bool mayReachIPv4(const Entry &entry);

    const std::vector<Entry> &entries() const { return all; }

private:
    std::vector<Entry> all;
};

// The ports this network's kernel picks from for a socket bound to port 0 or
// by its first send (net.ipv4.ip_local_port_range). Read at each call: root
// may change it, and each network namespace has its own. Nothing when it
// cannot be read.
struct PortRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};
std::optional<PortRange> ephemeralPorts();
// Whether the kernel may pick `port` now for such a socket, of any account
// (also narrowed to that one port by IP_LOCAL_PORT_RANGE): it lies in the
// ephemeral range and is not reserved (net.ipv4.ip_local_reserved_ports).
// Nothing when that cannot be read. `why` (when given) says what could not be
// read, or which range the port lies in.
std::optional<bool> kernelMayPickPort(std::uint16_t port, std::string *why = nullptr);

// Exact look-ups of single IPv4 UDP sockets through the kernel's socket
// diagnostics. One object holds one netlink socket; use it from one thread.
class UdpSocketLookup {
public:
    enum class Outcome { Found, NotFound, Failed };
    struct Owner {
        std::uint32_t uid = 0;
        std::uint64_t inode = 0;
        // Bound to the looked-up address itself (also in its IPv4-mapped IPv6
        // form), not to an any-address.
        bool boundToAddress = false;
    };

    UdpSocketLookup();
    ~UdpSocketLookup();
    UdpSocketLookup(const UdpSocketLookup &) = delete;
    UdpSocketLookup &operator=(const UdpSocketLookup &) = delete;

    // Whether this kernel answers UDP look-ups (tried once per process with a
    // socket of our own; some kernels lack the UDP part of the diagnostics,
    // and then every look-up would say NotFound).
    static bool supported();

    // The socket that a datagram from fromPort to address:port (both on
    // address, ports in host order) would reach: a socket bound to that
    // address or to the any-address (also a dual-stack IPv6 one) at port.
    Outcome find(const in_addr &address, std::uint16_t port, std::uint16_t fromPort, Owner &owner);

    // Every UDP socket of this network, IPv4 and IPv6, whose local port is
    // `port`, whatever its address and whether connected or not. The kernel
    // lists one port's sockets under the lock of that port's slot of its
    // table, so a socket that is there throughout is listed (a table read in
    // pieces may skip one when others end meanwhile). Failed when the kernel
    // cannot be asked or the answer came in more than one piece per family
    // (so many sockets at the port that the kernel let go of the lock in
    // between): then the listing cannot be trusted. NotFound never.
    Outcome socketsAtPort(std::uint16_t port, std::vector<UdpSocketTable::Entry> &sockets);

private:
    Outcome dumpPort(int family, std::uint16_t port, std::vector<UdpSocketTable::Entry> &sockets);

    int fd = -1;
    std::uint32_t sequence = 0;
    // A dump's piece, made at the first dump. Not a thread_local array: that
    // would be in the static block every thread of the process starts with
    // and clears, whether it asks the kernel or not.
    std::unique_ptr<char[]> reply;
};

} // namespace net
} // namespace utils
