// test-labels: tsan
// Whether the port a datagram came from stayed with one socket until it was
// read: a socket that sent from a port and closed, and another that bound the
// port before the loop read the datagram, is told from a sender that kept
// its socket, inside the rig's private network.
#include "foundation/net/IpcChannel.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

namespace {

// Every UDP socket end the kernel reports in this network, unfiltered: the
// test waits here until the kernel has reported an end (to every listener at
// once), also one the channel's watch leaves out.
class AllEnds {
public:
    AllEnds()
    {
        fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        const int groups[] = {SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_UDP_DESTROY};
        joined = fd != -1 && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0;
        for (const int group : groups)
            joined = joined && ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    ~AllEnds()
    {
        if (fd != -1)
            ::close(fd);
    }
    bool ok() const { return joined; }
    // Until an end of a socket at this port is reported (bounded).
    bool waitForEndAt(std::uint16_t port)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            alignas(nlmsghdr) char buffer[8192];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            int left = static_cast<int>(got);
            for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
                    ntohs(static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->id.idiag_sport) == port)
                    return true;
        }
        return false;
    }

private:
    int fd = -1;
    bool joined = false;
};

struct Judged {
    std::string name;
    bool identified = false;
    bool portKept = false;
};

} // namespace

TEST(SocketEndWatch, APortTakenOverAfterTheDatagramCameIsNotKept)
{
    ASSERT_TRUE(testsupport::insideRig());
    AllEnds ends;
    ASSERT_TRUE(ends.ok());

    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    channel.watchPortEnds();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Judged> got;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread loop([&] {
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
            if (name == "HOLD") {
                entered.set_value();
                released.wait();
            }
            const bool kept = channel.portKeptSince(from);
            std::lock_guard<std::mutex> g(mutex);
            got.push_back({name, from.identified, kept});
            changed.notify_all();
        });
    });
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(port, frameDatagram("HOLD", "")));
    entered.get_future().wait();

    // Sent, closed, and the port bound by another socket before the read:
    // that socket is found, but did not send it.
    std::uint16_t takenOver = 0;
    {
        RawUdpPeer gone;
        takenOver = gone.port();
        ASSERT_TRUE(gone.sendTo(port, frameDatagram("TAKEN_OVER", "")));
    }
    ASSERT_TRUE(ends.waitForEndAt(takenOver));
    RawUdpPeer taker(takenOver);
    // The same through an IPv6 socket bound to 127.0.0.1 in its IPv4-mapped form.
    std::uint16_t takenOverFromIPv6 = 0;
    {
        RawUdpPeer gone(0, "::ffff:127.0.0.1");
        takenOverFromIPv6 = gone.port();
        ASSERT_TRUE(gone.sendTo(port, frameDatagram("TAKEN_OVER_FROM_IPV6", "")));
    }
    ASSERT_TRUE(ends.waitForEndAt(takenOverFromIPv6));
    RawUdpPeer takerFromIPv6(takenOverFromIPv6);

    // A sender that keeps its socket.
    RawUdpPeer stays;
    ASSERT_TRUE(stays.sendTo(port, frameDatagram("KEPT", "")));

    // A socket bound automatically (by its first send) on the any-address
    // shares its port with a sender on 127.0.0.1 and ends after that sender's
    // datagram came: it could never be a sender the loop identifies.
    const int automatic = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(automatic, -1);
    const int on = 1;
    ASSERT_EQ(::setsockopt(automatic, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    const std::string nothing = "x";
    const sockaddr_in toOwn = testsupport::loopbackAddress(own.port());
    ASSERT_EQ(::sendto(automatic, nothing.data(), nothing.size(), 0, reinterpret_cast<const sockaddr *>(&toOwn),
                       sizeof toOwn),
              static_cast<ssize_t>(nothing.size()));
    sockaddr_in automaticAddress{};
    socklen_t length = sizeof automaticAddress;
    ASSERT_EQ(::getsockname(automatic, reinterpret_cast<sockaddr *>(&automaticAddress), &length), 0);
    ASSERT_EQ(automaticAddress.sin_addr.s_addr, htonl(INADDR_ANY));
    const std::uint16_t shared = ntohs(automaticAddress.sin_port);
    RawUdpPeer beside(shared, "127.0.0.1", true);
    ASSERT_TRUE(beside.sendTo(port, frameDatagram("BESIDE_AN_AUTOMATIC_PORT", "")));
    ::close(automatic);
    ASSERT_TRUE(ends.waitForEndAt(shared));

    ASSERT_TRUE(own.sendTo(port, frameDatagram("AFTER", "")));
    release.set_value();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !got.empty() && got.back().name == "AFTER"; }));
    }
    ASSERT_FALSE(channel.stop());
    loop.join();

    const Judged expected[] = {
        {"HOLD", true, true},
        {"TAKEN_OVER", true, false},
        {"TAKEN_OVER_FROM_IPV6", true, false},
        {"KEPT", true, true},
        {"BESIDE_AN_AUTOMATIC_PORT", true, true},
        {"AFTER", true, true},
    };
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].identified, expected[i].identified);
        EXPECT_EQ(got[i].portKept, expected[i].portKept);
    }
}
