// test-labels: tsan
// Ends of sockets that come to a channel's watch as fast as it reads them, so
// that its queue may never run empty. Another account's sockets that bind
// ports of their own on 127.0.0.1 and close, without pause and at the
// priority of the station's programs: the channel still hears and judges
// every datagram, and a catch-up made for a start of programs still ends.
// (Run alone: twelve processes that never sleep.) The same made certain, each
// read of the watch waiting for the next end (EndFeeder): its thread lets a
// message be judged between its reads; where the catch-up cannot run, a
// message whose reports cannot be read whole is refused.
#include "foundation/net/IpcChannel.h"
#include "rig/LogCapture.h"
#include "rig/PortToggler.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"
#include "EndFeeder.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>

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

// A message from a sender that keeps its socket, read while every read of the
// watch's thread is fed the next end: that thread reads in bounded batches
// and lets the listener in between, which judges the message while the ends
// still come (a watch that read until its queue ran empty would hold the
// listener until the feeder gives up).
TEST(SocketEndWatchFedEnds, TheWatchsThreadLetsAMessageBeJudgedBetweenItsReads)
{
    ASSERT_TRUE(testsupport::insideRig());
    std::unique_ptr<watchtest::EndFeeder> feeder; // outlives the channel's threads
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    // The watch's thread takes the filter of the thread that starts it.
    std::string error;
    std::promise<int> filtered;
    std::promise<void> feederReady;
    std::thread starter([&] {
        const int listener = watchtest::readsToFeeder(error);
        filtered.set_value(listener);
        if (listener == -1)
            return;
        feederReady.get_future().wait();
        channel.watchPortEnds();
    });
    const int listener = filtered.get_future().get();
    if (listener != -1)
        feeder = std::make_unique<watchtest::EndFeeder>(listener, 300000);
    feederReady.set_value();
    starter.join();
    ASSERT_NE(listener, -1) << error;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> kept;
    bool whileFed = false;
    testsupport::JoinedThread loop(
        [&] {
            (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &, zr::span<char>) {
                const bool keptSince = channel.portKeptSince(from);
                std::lock_guard<std::mutex> guard(mutex);
                kept = keptSince;
                whileFed = feeder->feeding();
                changed.notify_all();
            });
        },
        [&] { (void)channel.stop(); });
    feeder->start();
    ASSERT_TRUE(feeder->waitFed(100)) << "the watch's thread reads no ends";
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(port, frameDatagram("MESSAGE", "")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return kept.has_value(); }));
    }
    const std::size_t fed = feeder->fed();
    feeder->stop();
    EXPECT_TRUE(whileFed) << "judged only once the ends stopped, after " << fed << " reads";
    EXPECT_TRUE(*kept);
}

// Where the catch-up cannot run (the threads may not choose CPUs), the
// reports queued when a message is judged are read whole. While every read
// is fed the next end they never are: the message is refused, and the record
// says why. Once the ends stop, the next message is taken.
TEST(SocketEndWatchFedEnds, WhereTheCatchUpCannotRunAQueueThatNeverEmptiesRefuses)
{
    ASSERT_TRUE(testsupport::insideRig());
    cpu_set_t allowed;
    ASSERT_NO_FATAL_FAILURE(watchtest::allowedCpuSet(allowed));
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << watchtest::oneCpuAlone;
    testsupport::LogCapture log;
    std::unique_ptr<watchtest::EndFeeder> feeder; // outlives the channel's threads
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> judged;
    // The thread that starts the watch and listens (its own reads fed, and
    // those of the watch's thread it starts).
    std::string error;
    std::promise<int> filtered;
    std::promise<void> feederReady;
    testsupport::JoinedThread loop(
        [&] {
            int listener = -1;
            if (error = watchtest::refuseCpuMoves(); error.empty())
                listener = watchtest::readsToFeeder(error);
            filtered.set_value(listener);
            if (listener == -1)
                return;
            feederReady.get_future().wait();
            channel.watchPortEnds();
            (void)channel.listenWithSender(
                [&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
                    const bool endless = name == "ENDLESS";
                    if (endless)
                        feeder->start();
                    const bool keptSince = channel.portKeptSince(from);
                    if (endless)
                        feeder->stop();
                    std::lock_guard<std::mutex> guard(mutex);
                    judged.emplace_back(name, keptSince);
                    changed.notify_all();
                });
        },
        [&] { (void)channel.stop(); });
    const int listener = filtered.get_future().get();
    if (listener != -1)
        feeder = std::make_unique<watchtest::EndFeeder>(listener, 0);
    feederReady.set_value();
    ASSERT_NE(listener, -1) << error;

    RawUdpPeer own;
    for (const char *name : {"ENDLESS", "AFTER"}) {
        ASSERT_TRUE(own.sendTo(port, frameDatagram(name, "")));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return !judged.empty() && judged.back().first == name; }));
    }
    EXPECT_EQ(judged, (std::vector<std::pair<std::string, bool>>{{"ENDLESS", false}, {"AFTER", true}}));
    const std::string refusal = "Refused a message from port " + std::to_string(own.port()) +
                                ": the reports of ended sockets come faster than they are read";
    EXPECT_EQ(testsupport::occurrences(log.text(), refusal), 1u) << log.text();
}
