/*
 * Finds UDP sockets in two ways. One parses the kernel's text tables, /proc/net/udp and udp6, into
 * entries that can be filtered by port or by IPv4 address. The other asks the kernel's socket
 * diagnostics over netlink, either for the one socket that would receive a datagram or for a dump
 * of every socket at a port in both families. Each netlink question carries a new sequence number,
 * so replies left over from an abandoned question are skipped. Helpers read the ephemeral port
 * range and the reserved ports to say whether the kernel may pick a given port itself.
 */
#include "foundation/net/UdpSocketTable.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace utils {
namespace net {

namespace {

// True only when the read reaches end of file. A read error returns false and may leave a partial
// text in out. EINTR is retried.
bool readWholeFile(const char *path, std::string &out)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

// Splits a line into whitespace-separated fields.
std::vector<std::string_view> fields(std::string_view line)
{
    // Only spaces and tabs separate fields, and runs of them yield no empty fields.
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            result.push_back(line.substr(at, end - at));
        at = end;
    }
    return result;
}

bool parseHex(std::string_view text, std::uint64_t &value)
{
    // At most 16 digits, so the shifts cannot overflow 64 bits.
    if (text.empty() || text.size() > 16)
        return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool parseDecimal(std::string_view text, std::uint64_t &value)
{
    // At most 19 digits: 10^19 - 1 still fits in 64 bits, so the sum cannot overflow.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// "0100007F:3039": the address as the kernel prints it (32-bit words of the
// address in host order) and the port in hex.
bool parseAddress(std::string_view text, bool ipv6, UdpSocketTable::Entry &entry)
{
    const std::size_t colon = text.find(':');
    const std::size_t words = ipv6 ? 4 : 1;
    // The colon must follow exactly 8 hex digits for IPv4 or 32 for IPv6.
    if (colon != words * 8)
        return false;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t word;
        if (!parseHex(text.substr(i * 8, 8), word))
            return false;
        // Each word is stored as a host integer, which gives back the address bytes in network
        // order. Example on a little-endian host: "0100007F" becomes 0x0100007F, stored as 7F 00
        // 00 01, that is 127.0.0.1.
        const std::uint32_t host = static_cast<std::uint32_t>(word);
        std::memcpy(entry.address.data() + i * 4, &host, 4);
    }
    std::uint64_t port;
    if (!parseHex(text.substr(colon + 1), port) || port > 0xFFFF)
        return false;
    entry.port = static_cast<std::uint16_t>(port);
    return true;
}

bool isZero(const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i])
            return false;
    return true;
}

// A request for UDP sockets of one family in any state, matched by no
// socket cookie; the caller names the addresses and ports.
inet_diag_req_v2 udpRequest(std::uint8_t family)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_UDP;
    // All bits set: sockets in every state qualify.
    request.idiag_states = ~0u;
    // Both cookie halves say "no cookie", so the kernel does not match on a cookie.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Sends one request to the kernel's socket diagnostics, whole.
bool askKernel(int fd, std::uint16_t flags, std::uint32_t sequence, const inet_diag_req_v2 &request)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = flags;
    message.header.nlmsg_seq = sequence;
    message.request = request;
    // A zeroed netlink address, so the message goes to the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A partial send counts as failure.
    return sent == static_cast<ssize_t>(sizeof message);
}

// A decimal port at the front of text, taken off it.
bool takePort(std::string_view &text, std::uint16_t &port)
{
    std::size_t length = 0;
    // Takes only leading digits; with none, parseDecimal rejects the empty text and nothing is
    // removed.
    while (length < text.size() && text[length] >= '0' && text[length] <= '9')
        ++length;
    std::uint64_t value;
    if (!parseDecimal(text.substr(0, length), value) || value > 0xFFFF)
        return false;
    port = static_cast<std::uint16_t>(value);
    text.remove_prefix(length);
    return true;
}

// "8080,9000-9010": whether the port is listed; nothing for any other text.
std::optional<bool> listedIn(std::string_view list, std::uint16_t port)
{
    // Trailing newlines and spaces are trimmed first. An empty list then means no port is listed.
    while (!list.empty() && (list.back() == '\n' || list.back() == ' '))
        list.remove_suffix(1);
    bool listed = false;
    while (!list.empty()) {
        std::uint16_t first, last;
        if (!takePort(list, first))
            return std::nullopt;
        last = first;
        if (!list.empty() && list.front() == '-') {
            list.remove_prefix(1);
            if (!takePort(list, last))
                return std::nullopt;
        }
        // A range whose first port exceeds its last matches nothing. Example: for 9005 in
        // "8080,9000-9010", 8080 misses and 9000-9010 hits.
        listed = listed || (first <= port && port <= last);
        if (!list.empty()) {
            if (list.front() != ',')
                return std::nullopt;
            list.remove_prefix(1);
        }
    }
    return listed;
}

} // namespace

std::optional<PortRange> ephemeralPorts()
{
    std::string text;
    if (!readWholeFile("/proc/sys/net/ipv4/ip_local_port_range", text))
        return std::nullopt;
    // Only the first line counts, and it must hold exactly two decimal fields.
    const std::vector<std::string_view> words = fields(std::string_view(text).substr(0, text.find('\n')));
    std::uint64_t low, high;
    // Accepted only when 1 <= low <= high <= 65535.
    if (words.size() != 2 || !parseDecimal(words[0], low) || !parseDecimal(words[1], high) || low < 1 ||
        low > high || high > 0xFFFF)
        return std::nullopt;
    return PortRange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)};
}

std::optional<bool> kernelMayPickPort(std::uint16_t port, std::string *why)
{
    // Sets the reason, when asked for, and returns "unknown".
    const auto unknown = [why](const char *what) -> std::optional<bool> {
        if (why)
            *why = std::string("the kernel's ") + what + " cannot be read";
        return std::nullopt;
    };
    const std::optional<PortRange> range = ephemeralPorts();
    if (!range)
        return unknown("ephemeral port range (/proc/sys/net/ipv4/ip_local_port_range)");
    // A port outside the range is never picked automatically, so the reserved list is not read.
    if (port < range->low || port > range->high)
        return false;
    std::string reserved;
    std::optional<bool> listed;
    if (readWholeFile("/proc/sys/net/ipv4/ip_local_reserved_ports", reserved))
        listed = listedIn(reserved, port);
    // Covers both an unreadable file and text that listedIn cannot parse.
    if (!listed)
        return unknown("reserved ports (/proc/sys/net/ipv4/ip_local_reserved_ports)");
    // A reserved port inside the range is not picked by the kernel either.
    if (*listed)
        return false;
    if (why)
        *why = "port " + std::to_string(port) + " lies in the kernel's ephemeral port range " +
               std::to_string(range->low) + "-" + std::to_string(range->high) +
               " (net.ipv4.ip_local_port_range) and is not reserved";
    return true;
}

bool UdpSocketTable::Entry::boundTo(const in_addr &ipv4) const
{
    // The ::ffff:0:0/96 prefix that marks an IPv4-mapped IPv6 address.
    static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!ipv6)
        return std::memcmp(address.data(), &ipv4, 4) == 0;
    // An IPv6 entry matches only as the mapped form of this address; an any-address is never taken
    // as bound to it.
    return std::memcmp(address.data(), mappedPrefix, 12) == 0 && std::memcmp(address.data() + 12, &ipv4, 4) == 0;
}

std::vector<UdpSocketTable::Entry> UdpSocketTable::parse(std::string_view text, bool ipv6)
{
    std::vector<Entry> result;
    std::size_t at = 0;
    // Each line of the table becomes one entry, and lines that do not parse are skipped without
    // error.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::vector<std::string_view> f = fields(text.substr(at, end - at));
        at = end + 1;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10 || f[0].empty() || f[0].back() != ':')
            continue;
        Entry entry;
        entry.ipv6 = ipv6;
        if (!parseAddress(f[1], ipv6, entry))
            continue;
        // The tx:rx field; only its receive half is kept.
        const std::size_t colon = f[4].find(':');
        std::uint64_t queue = 0, uid = 0, inode = 0;
        // Fields 7 and 9 are the uid and the inode, in decimal.
        if (colon == std::string_view::npos || !parseHex(f[4].substr(colon + 1), queue) ||
            !parseDecimal(f[7], uid) || !parseDecimal(f[9], inode))
            continue;
        entry.receiveQueue = static_cast<std::uint32_t>(queue);
        entry.uid = static_cast<std::uint32_t>(uid);
        entry.inode = inode;
        result.push_back(entry);
    }
    return result;
}

bool UdpSocketTable::load()
{
    // Without the IPv4 table the load fails. An unreadable IPv6 table leaves only the IPv4
    // entries.
    if (!loadIPv4())
        return false;
    addIPv6();
    return true;
}

bool UdpSocketTable::loadIPv4()
{
    // Cleared first, so a failed read leaves an empty table.
    all.clear();
    std::string text;
    if (!readWholeFile("/proc/net/udp", text))
        return false;
    all = parse(text, false);
    return true;
}

void UdpSocketTable::addIPv6()
{
    std::string text;
    if (!readWholeFile("/proc/net/udp6", text))
        return;
    std::vector<Entry> v6 = parse(text, true);
    all.insert(all.end(), v6.begin(), v6.end());
}

bool UdpSocketTable::mayReachIPv4(const Entry &entry)
{
    static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // IPv4 entries and IPv4-mapped IPv6 entries always qualify; an IPv6 any-address qualifies
    // unless it is IPv6-only.
    if (!entry.ipv6)
        return true;
    if (std::memcmp(entry.address.data(), mappedPrefix, 12) == 0)
        return true;
    return isZero(entry.address.data(), 16) && !entry.ipv6Only;
}

// Every entry at the port that mayReachIPv4 accepts, in table order with IPv4 first.
std::vector<UdpSocketTable::Entry> UdpSocketTable::socketsAtPort(std::uint16_t port) const
{
    std::vector<Entry> result;
    for (const Entry &entry : all)
        if (entry.port == port && mayReachIPv4(entry))
            result.push_back(entry);
    return result;
}

std::vector<UdpSocketTable::Entry> UdpSocketTable::socketsAt(const in_addr &address,
                                                             std::uint16_t port) const
{
    static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::vector<Entry> result;
    for (const Entry &entry : all) {
        if (entry.port != port)
            continue;
        const std::uint8_t *bytes = entry.address.data();
        bool match;
        // An entry matches when it is bound to an any-address or to this address, directly or in
        // its IPv4-mapped form. An IPv6 any-address matches here whatever its ipv6Only flag.
        if (!entry.ipv6)
            match = isZero(bytes, 4) || std::memcmp(bytes, &address, 4) == 0;
        else
            match = isZero(bytes, 16) ||
                    (std::memcmp(bytes, mappedPrefix, 12) == 0 && std::memcmp(bytes + 12, &address, 4) == 0);
        if (match)
            result.push_back(entry);
    }
    return result;
}

UdpSocketLookup::UdpSocketLookup()
{
    // A failed socket call leaves fd at -1, and every question then returns Failed.
    fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

UdpSocketLookup::~UdpSocketLookup()
{
    if (fd >= 0)
        ::close(fd);
}

bool UdpSocketLookup::supported()
{
    // Worked out once per process by a static initialiser and kept.
    static bool answer = [] {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return false;
        sockaddr_in own{};
        own.sin_family = AF_INET;
        // Port 0 in bind lets the kernel choose one, which getsockname then reports.
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof own;
        bool found = false;
        if (::bind(probe, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr *>(&own), &length) == 0) {
            UdpSocketLookup lookup;
            Owner owner;
            // Supported only when the probe finds its own socket at that port, owned by the
            // effective uid.
            found = lookup.find(own.sin_addr, ntohs(own.sin_port), 1, owner) == Outcome::Found &&
                    owner.uid == static_cast<std::uint32_t>(::geteuid());
        }
        ::close(probe);
        return found;
    }();
    return answer;
}

UdpSocketLookup::Outcome UdpSocketLookup::find(const in_addr &address, std::uint16_t port,
                                               std::uint16_t fromPort, Owner &owner)
{
    if (fd < 0)
        return Outcome::Failed;
    inet_diag_req_v2 request = udpRequest(AF_INET);
    // The kernel looks the socket up as the receiver of a datagram that goes
    // from "src" to "dst".
    request.id.idiag_src[0] = address.s_addr;
    // Any sender port will do; this one only makes the datagram's shape complete.
    request.id.idiag_sport = htons(fromPort);
    request.id.idiag_dst[0] = address.s_addr;
    request.id.idiag_dport = htons(port);
    if (!askKernel(fd, NLM_F_REQUEST, ++sequence, request))
        return Outcome::Failed;

    alignas(nlmsghdr) char reply[8192];
    // Reads until a reply with the current sequence number arrives. A datagram holding only old
    // replies leads to another recv.
    for (;;) {
        ssize_t received;
        do {
            received = ::recv(fd, reply, sizeof reply, 0);
        } while (received < 0 && errno == EINTR);
        if (received <= 0)
            return Outcome::Failed;
        int left = static_cast<int>(received);
        // NLMSG_OK spelt out: the macro compares the header's unsigned length
        // with the signed count, which clang warns about.
        const auto fits = [](const nlmsghdr *h, int bytes) {
            // A header counts only when it is at least header-sized and lies wholly within the
            // bytes left.
            return bytes >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
                   h->nlmsg_len <= static_cast<unsigned>(bytes);
        };
        for (auto *header = reinterpret_cast<nlmsghdr *>(reply); fits(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != sequence)
                continue; // the answer to an earlier, abandoned question
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                // A truncated error message is a failure; only -ENOENT means no socket would
                // receive the datagram.
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return Outcome::Failed;
                return error->error == -ENOENT ? Outcome::NotFound : Outcome::Failed;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return Outcome::Failed;
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // A socket whose local port differs from the one asked for makes the answer a failure.
            if (ntohs(found->id.idiag_sport) != port)
                return Outcome::Failed;
            owner.uid = found->idiag_uid;
            owner.inode = found->idiag_inode;
            // idiag_src is the socket's own (bound) address.
            const std::uint32_t *bound = found->id.idiag_src;
            // True only for an exact IPv4 match or its IPv4-mapped IPv6 form; an any-address gives
            // false.
            if (found->idiag_family == AF_INET)
                owner.boundToAddress = bound[0] == address.s_addr;
            else
                owner.boundToAddress = found->idiag_family == AF_INET6 && bound[0] == 0 && bound[1] == 0 &&
                                       bound[2] == htonl(0xFFFF) && bound[3] == address.s_addr;
            return Outcome::Found;
        }
    }
}

UdpSocketLookup::Outcome UdpSocketLookup::socketsAtPort(std::uint16_t port,
                                                        std::vector<UdpSocketTable::Entry> &sockets)
{
    // Cleared first; when a family fails, the entries gathered before the failure stay in sockets.
    sockets.clear();
    // IPv4 is asked before IPv6, and the first outcome other than Found is returned at once.
    for (const int family : {AF_INET, AF_INET6}) {
        const Outcome outcome = dumpPort(family, port, sockets);
        if (outcome != Outcome::Found)
            return outcome;
    }
    return Outcome::Found;
}

UdpSocketLookup::Outcome UdpSocketLookup::dumpPort(int family, std::uint16_t port,
                                                   std::vector<UdpSocketTable::Entry> &sockets)
{
    if (fd < 0)
        return Outcome::Failed;
    inet_diag_req_v2 request = udpRequest(static_cast<std::uint8_t>(family));
    // The kernel's dump of UDP sockets passes over every socket whose local
    // port differs from this one.
    request.id.idiag_sport = htons(port);
    if (!askKernel(fd, NLM_F_REQUEST | NLM_F_DUMP, ++sequence, request))
        return Outcome::Failed;

    // The kernel fills a dump's pieces up to 32 KiB: each piece is read whole.
    static constexpr std::size_t pieceBytes = 32768;
    // Allocated on the first dump and kept for later ones; a failed allocation returns Failed.
    if (!reply) {
        // new[] of char is aligned for any fundamental type, nlmsghdr's too.
        reply.reset(new (std::nothrow) char[pieceBytes]);
        if (!reply)
            return Outcome::Failed;
    }
    const auto fits = [](const nlmsghdr *h, int bytes) {
        return bytes >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
               h->nlmsg_len <= static_cast<unsigned>(bytes);
    };
    bool failed = false;
    int pieces = 0;
    for (;;) {
        ssize_t received;
        do {
            // With MSG_TRUNC, recv returns the piece's full length even when it exceeds the
            // buffer, so an oversized piece is seen and marked failed.
            received = ::recv(fd, reply.get(), pieceBytes, MSG_TRUNC);
        } while (received < 0 && errno == EINTR);
        if (received <= 0)
            return Outcome::Failed;
        // Read to its end even when it has failed already: the next question
        // must not find the rest of this answer first.
        if (static_cast<std::size_t>(received) > pieceBytes) {
            failed = true;
            received = pieceBytes;
        }
        int left = static_cast<int>(received);
        bool listed = false;
        for (auto *header = reinterpret_cast<nlmsghdr *>(reply.get()); fits(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != sequence)
                continue; // the answer to an earlier, abandoned question
            if (header->nlmsg_type == NLMSG_DONE)
                return failed || pieces > 1 ? Outcome::Failed : Outcome::Found;
            if (header->nlmsg_type == NLMSG_ERROR)
                return Outcome::Failed;
            // The kernel marks the dump as interrupted by changes made while it ran, so the list
            // may be inconsistent.
            if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                failed = true;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                // An unexpected message spoils the result, but the rest of the answer is still
                // read.
                failed = true;
                continue;
            }
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // Sockets at other ports are skipped.
            if (ntohs(found->id.idiag_sport) != port)
                continue;
            listed = true;
            UdpSocketTable::Entry entry;
            entry.ipv6 = found->idiag_family == AF_INET6;
            // Copies 16 address bytes for IPv6 and 4 for IPv4.
            std::memcpy(entry.address.data(), found->id.idiag_src, entry.ipv6 ? 16 : 4);
            entry.port = port;
            entry.receiveQueue = found->idiag_rqueue;
            entry.uid = found->idiag_uid;
            entry.inode = found->idiag_inode;
            // Attributes follow the aligned message. Only the IPv6-only flag is read from them.
            int attributesLeft =
                static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(inet_diag_msg)));
            for (auto *attribute = reinterpret_cast<const rtattr *>(
                     reinterpret_cast<const char *>(found) + NLMSG_ALIGN(sizeof(inet_diag_msg)));
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft))
                if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
                    entry.ipv6Only = *static_cast<const std::uint8_t *>(RTA_DATA(attribute)) != 0;
            sockets.push_back(entry);
        }
        // A dump is handed over in pieces only when one piece cannot hold the
        // answer; between pieces the kernel lets go of the port's slot.
        pieces += listed ? 1 : 0;
    }
}

} // namespace net
} // namespace utils
