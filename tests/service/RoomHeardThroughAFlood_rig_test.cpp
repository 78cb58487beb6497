// The room says each thing once: the service hears its master server
// announcements while other accounts flood the service's port with datagrams
// of names the service does not take, each from a socket closed at once.
#include "rig/SendAndCloseFlood.h"
#include "rig/ServiceStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::waitUntil;

TEST(RoomService, TheRoomIsHeardThroughAFloodOfStrangers)
{
    if (!testsupport::insideRig())
        GTEST_SKIP() << "needs the test rig";
    if (testsupport::sanitizerBuild())
        GTEST_SKIP() << "a race of the service's reading speed with flooders that are not instrumented";
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    const std::string said = station.path("announcement");
    station.controlOnce("kestrova-room", "send-from 12346\nsend-file-on-usr2 kvrs " + said + "\n");
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ASSERT_TRUE(station.waitStarts("kestrova-room", 1));
    const pid_t room = station.starts("kestrova-room").at(0).pid;

    testsupport::SendAndCloseFlood flood(12345, {frame("JUNK_ONE", std::string(40, 'j')),
                                                 frame("NOT_A_MESSAGE", lengthPrefixed("junk")),
                                                 frame(std::string(60, 'X'), "")});
    ASSERT_TRUE(waitUntil([&] { return flood.flooding(); }));
    flood.pause();

    constexpr int announcements = 6;
    int heard = 0;
    auto lastSlave = std::chrono::steady_clock::now();
    for (int i = 0; i < announcements; ++i) {
        // The service starts a slave at most once per 3 seconds: each
        // announcement comes when the one before may be carried out (the
        // product's interval, not a wait for anything to happen).
        std::this_thread::sleep_until(lastSlave + 3500ms);
        // Each announcement in the midst of the flood (which is held while
        // the test waits for the interval: it would only keep the processors
        // busy).
        flood.resume();
        ASSERT_TRUE(flood.waitForMore(50000));
        const std::string server = "srv-" + std::to_string(i);
        testsupport::writeFile(said, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed(server)));
        ASSERT_EQ(kill(room, SIGUSR2), 0);
        ASSERT_TRUE(waitUntil([&] {
            std::size_t sent = 0;
            for (const JournalEntry &entry : station.journal())
                sent += entry.event == "sent" && entry.pid == room;
            return sent >= static_cast<std::size_t>(i + 1);
        }));
        const bool started = waitUntil(
            [&] {
                const auto starts = station.starts("kestrova-room");
                return std::any_of(starts.begin(), starts.end(), [&](const Start &s) {
                    return !s.args.empty() && s.args[0] == "--slave=" + server;
                });
            },
            20s);
        if (started) {
            ++heard;
            lastSlave = std::chrono::steady_clock::now();
        }
        flood.pause();
    }
    const std::uint64_t sent = flood.sent();
    flood.stop();
    EXPECT_GE(heard, announcements - 1) << "the strangers sent " << sent << " datagrams\n" << station.log();
    std::cout << "heard " << heard << " of " << announcements << " announcements through " << sent
              << " datagrams of strangers" << std::endl;

    station.command(std::string(1, '\x02'));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
}
