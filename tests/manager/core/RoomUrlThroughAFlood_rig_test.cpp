// The room says each thing once: the manager's communicator takes the room's
// web address while other accounts flood the manager's port with datagrams of
// names the manager does not take, each from a socket closed at once.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "manager/ManagerTestLog.h"
#include "manager/core/RoomUrlRecorder.h"
#include "rig/RawUdpPeer.h"
#include "rig/SendAndCloseFlood.h"
#include "rig/StandInRoom.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/ZRQSettingsManager.h"

using room_manager::ZR_IpcCommunicator;
using testsupport::frameDatagram;
using testsupport::lengthField;
using namespace std::chrono_literals;

namespace {

using roomurltest::managerPort;
using roomurltest::UrlRecorder;
using roomurltest::writeSettings;

} // namespace

TEST(IpcCommunicatorFlood, TheRoomIsHeardThroughAFloodOfStrangers)
{
    ASSERT_TRUE(testsupport::insideRig());
    if (testsupport::sanitizerBuild())
        GTEST_SKIP() << "a race of the manager's reading speed with flooders that are not instrumented";
    testsupport::StandInRoom room;
    writeSettings(room.daemon());
    std::filesystem::create_directories(GetRoomManagerLogDirectory());
    auto settingsManager = std::make_shared<ZRQSettingsManager>();
    managertest::ManagerTestLog log;
    ZR_IpcCommunicator communicator(settingsManager);
    UrlRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    ASSERT_EQ(communicator.getListenerPort(), managerPort);

    testsupport::SendAndCloseFlood flood(managerPort, {frameDatagram("JUNK_ONE", std::string(40, 'j')),
                                                       frameDatagram("NOT_A_MESSAGE", lengthField(4) + "junk"),
                                                       frameDatagram(std::string(60, 'X'), "")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return flood.flooding(); }));

    constexpr int announcements = 6;
    int heard = 0;
    for (int i = 0; i < announcements; ++i) {
        // Each address in the midst of the flood.
        ASSERT_TRUE(flood.waitForMore(50000));
        const std::string url = "http://127.0.0.1/room-" + std::to_string(i);
        ASSERT_TRUE(room.send(frameDatagram("ROOM_URL_CHANGED", lengthField(url.size()) + url)));
        heard += recorder.waitFor(url, 20s);
    }
    const std::uint64_t sent = flood.sent();
    flood.stop();
    EXPECT_GE(heard, announcements - 1) << "the strangers sent " << sent << " datagrams\n" << log.text();
    std::cout << "heard " << heard << " of " << announcements << " addresses through " << sent
              << " datagrams of strangers" << std::endl;
    communicator.stop();
}
