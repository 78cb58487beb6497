// A flood of sockets at automatically bound ports, as fast as one thread
// makes them, beside the socket end watch in the rig's private network: none
// of their ends takes a place in the watch's queue. (Not in the
// ThreadSanitizer build: it is one thread's system calls, which that build
// makes many times slower, and the watch's threads are judged there by
// SocketEndWatch_rig_test.cpp.)
#include "foundation/net/SocketEndWatch.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::RawUdpPeer;
using utils::net::SocketEndWatch;
using namespace std::chrono_literals;
using namespace watchtest;

// Sockets that send from an automatically bound port and close, and sockets
// that never had a port, as fast as they can: the watch's queue holds a few
// thousand reports, and none of theirs takes a place there, so none is lost.
// The end of a chosen port on the any-address after them is still heard.
TEST(SocketEndWatch, AFloodOfSocketsAtAutomaticPortsIsLeftOut)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    SocketEndWatch watch;
    ASSERT_TRUE(watch.open());
    RawUdpPeer sink;
    const sockaddr_in to = testsupport::loopbackAddress(sink.port());
    sockaddr_in6 toMapped{};
    toMapped.sin6_family = AF_INET6;
    toMapped.sin6_port = htons(sink.port());
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &toMapped.sin6_addr), 1);
    const auto before = SocketEndWatch::Clock::now();
    constexpr int perKind = 15000;
    const char byte = 'x';
    for (int i = 0; i < perKind; ++i) {
        const int v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_NE(v4, -1);
        ASSERT_EQ(::sendto(v4, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 1);
        ::close(v4);
        const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_NE(v6, -1);
        ASSERT_EQ(::sendto(v6, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&toMapped), sizeof toMapped), 1);
        ::close(v6);
        const int never = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_NE(never, -1);
        ::close(never);
        // The sink's queue is not what is judged here.
        while (sink.receive(0ms))
            ;
    }
    const std::uint16_t chosen = static_cast<std::uint16_t>(ephemeral.low - 1004);
    {
        RawUdpPeer ending(chosen, "0.0.0.0");
    }
    ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
    const std::uint16_t untouched = static_cast<std::uint16_t>(ephemeral.low - 1005);
    EXPECT_FALSE(watch.endedAfter(untouched, before)) << "reports were lost";
    EXPECT_TRUE(watch.endedAfter(chosen, before));
}
