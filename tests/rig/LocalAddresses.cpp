#include "rig/LocalAddresses.h"

#include "foundation/net/UdpSocketTable.h"
#include "foundation/process/SocketHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

bool addLoopbackAddress(const std::string &ipv4)
{
    in_addr address{};
    const unsigned index = ::if_nametoindex("lo");
    if (::inet_pton(AF_INET, ipv4.c_str(), &address) != 1 || index == 0)
        return false;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    // One buffer is laid out as the whole netlink message: header, then ifaddrmsg, then attribute
    // space; 64 bytes is more than the two 8-byte address attributes need.
    struct {
        nlmsghdr header;
        ifaddrmsg message;
        char attributes[64];
    } request{};
    request.header.nlmsg_type = RTM_NEWADDR;
    // NLM_F_ACK makes the kernel answer with an NLMSG_ERROR message even on success (error 0),
    // which the reply check below relies on; NLM_F_EXCL makes an address already present come back
    // as EEXIST.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_INET;
    request.message.ifa_prefixlen = 32;
    request.message.ifa_scope = RT_SCOPE_UNIVERSE;
    request.message.ifa_index = index;
    // Each attribute goes at the aligned end of what is there so far. With a 16-byte header and an
    // 8-byte ifaddrmsg, IFA_LOCAL lands at offset 24 and IFA_ADDRESS at 32, for a total length of
    // 40.
    std::size_t length = NLMSG_LENGTH(sizeof(ifaddrmsg));
    for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
        auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&request) + NLMSG_ALIGN(length));
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(sizeof address);
        std::memcpy(RTA_DATA(attribute), &address, sizeof address);
        length = NLMSG_ALIGN(length) + RTA_ALIGN(attribute->rta_len);
    }
    request.header.nlmsg_len = static_cast<std::uint32_t>(length);
    // A zeroed sockaddr_nl has port id 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool added = ::sendto(fd, &request, length, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
                 static_cast<ssize_t>(length);
    if (added) {
        alignas(nlmsghdr) char reply[1024];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(reply);
        // A failed recv, a reply shorter than an acknowledgement, or a reply of another type all
        // count as not added.
        added = got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && header->nlmsg_type == NLMSG_ERROR;
        if (added) {
            // The kernel reports a negative errno; EEXIST is accepted so that an address already
            // on lo also counts as there.
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
            added = error == 0 || error == EEXIST;
        }
    }
    ::close(fd);
    return added;
}

std::uint16_t loopbackUdpPortOf(pid_t pid)
{
    utils::net::UdpSocketTable table;
    if (!table.loadIPv4())
        return 0;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    for (const auto &entry : table.entries()) {
        // Sockets bound elsewhere and entries without an inode are skipped; the first entry in
        // table order whose holders include pid decides the port.
        if (!entry.boundTo(loopback) || entry.inode == 0)
            continue;
        const auto holders = utils::sys::socketHolders(entry.inode);
        if (holders && std::find(holders->begin(), holders->end(), pid) != holders->end())
            return entry.port;
    }
    return 0;
}

} // namespace testsupport
