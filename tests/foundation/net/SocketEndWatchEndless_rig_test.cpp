// test-labels: tsan
// Another account's sockets that bind ports of their own on 127.0.0.1 and
// close, without pause and at the priority of the station's programs: their
// ends come to a channel's watch about as fast as it reads them, and its
// queue may never run empty. The channel still hears and judges every
// datagram, and a catch-up made for a start of programs still ends. (Run
// alone: twelve processes that never sleep.)
#include "foundation/net/IpcChannel.h"
#include "rig/PortToggler.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using testsupport::frameDatagram;
using testsupport::PortToggler;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

TEST(SocketEndWatchEndlessEnds, NeitherTheListenerNorACatchUpWaitsForTheirEnd)
{
    ASSERT_TRUE(testsupport::insideRig());
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    channel.watchPortEnds();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> judged;
    testsupport::JoinedThread loop(
        [&] {
            (void)channel.listenWithSender(
                [&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
                    // Its verdict is not judged here: a watch whose queue
                    // overflowed refuses every port, the safe side.
                    (void)channel.portKeptSince(from);
                    std::lock_guard<std::mutex> guard(mutex);
                    judged.push_back(name);
                    changed.notify_all();
                });
        },
        [&] { (void)channel.stop(); });

    std::vector<std::unique_ptr<PortToggler>> flooders;
    for (std::uint16_t base : {30000, 30100, 30200})
        flooders.push_back(
            std::make_unique<PortToggler>(base, 4, 0us, 0us, 0, std::string(), PortToggler::Priority::tests));
    for (const auto &flooder : flooders)
        ASSERT_TRUE(flooder->waitRunning());

    // Only a failing wait ends at its bound: the flood lasts as long as the
    // test does.
    RawUdpPeer own;
    for (int round = 0; round < 5; ++round) {
        const std::string name = "ROUND_" + std::to_string(round);
        ASSERT_TRUE(own.sendTo(port, frameDatagram(name, "")));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return !judged.empty() && judged.back() == name; }))
            << name << " was not judged while the ends came";
    }

    // The catch-up before a start of programs, begun and finished on a thread
    // of its own as the service makes it: done, or given up at its bound.
    std::promise<void> caughtUp;
    std::future<void> ended = caughtUp.get_future();
    testsupport::JoinedThread starter(
        [&] {
            channel.beginPortEndsCatchUp();
            channel.catchUpPortEnds();
            caughtUp.set_value();
        },
        [&] { flooders.clear(); });
    EXPECT_EQ(ended.wait_for(120s), std::future_status::ready) << "the catch-up did not end while the ends came";
}
