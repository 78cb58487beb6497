// test-program: alone
// The station's loopback ruleset, loaded as the README says, against another
// account that speaks as the room to the manager: a socket at the room's port
// on 127.0.0.2 or on a LAN address that sends the room's web address with
// 127.0.0.1 as its source (IP_PKTINFO) and closes at once, kept alive after
// its close by a datagram waiting in the neighbour queue of the LAN (which no
// listing and no end report can tell from the room's socket); the same socket
// kept open; and close requests named as the service's socket, at full speed.
// The kernel refuses every one of their sends, nothing of theirs reaches the
// manager, and the room's own addresses and root's show requests are carried
// out. Without the ruleset the closed sockets speak as the room.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/net/IpcExchange.h"
#include "manager/ManagerTestLog.h"
#include "manager/core/RoomUrlRecorder.h"
#include "rig/ConfirmedRequest.h"
#include "rig/EndReports.h"
#include "rig/EndReportsTaken.h"
#include "rig/RawUdpPeer.h"
#include "rig/SendAndCloseFlood.h"
#include "rig/StandInRoom.h"
#include "rig/StationRuleset.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/ZRQSettingsManager.h"

using room_manager::ZR_IpcCommunicator;
using roomurltest::managerPort;
using testsupport::frameDatagram;
using testsupport::lengthField;
using testsupport::StrangerSocket;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t servicePort = 12345, roomPort = 12346;
const std::string refusal = "Ignored a room url: not the room application's socket";

std::string url(const std::string &which)
{
    const std::string address = "http://127.0.0.1/" + which;
    return frameDatagram("ROOM_URL_CHANGED", lengthField(address.size()) + address);
}

// The manager's communicator as the service started it, with the room's first
// address taken, in a network with the ruleset loaded and a LAN.
class RoomUrlStationRuleset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::stationRulesetOnLan());
        std::filesystem::create_directories(GetRoomManagerLogDirectory());
        room = std::make_unique<testsupport::StandInRoom>("mng", "send-from " + std::to_string(roomPort) + "\n");
        roomurltest::writeSettings(room->daemon());
        communicator = std::make_unique<ZR_IpcCommunicator>(std::make_shared<ZRQSettingsManager>());
        urls = std::make_unique<roomurltest::UrlRecorder>(*communicator);
        communicator->showSignal.connect([this] { ++shows; });
        ASSERT_FALSE(communicator->start());
        ASSERT_TRUE(room->send(url("room-first")));
        ASSERT_TRUE(urls->waitFor("http://127.0.0.1/room-first")) << log.text();
    }
    void TearDown() override
    {
        communicator.reset();
        room.reset();
    }

    // Root's show request, answered: carried out.
    void rootShows()
    {
        const int before = shows;
        testsupport::RawUdpPeer root;
        ASSERT_TRUE(testsupport::sendConfirmed(root, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
        EXPECT_EQ(shows, before + 1);
    }

    std::size_t strangersTaken()
    {
        const std::vector<std::string> taken = urls->all();
        return static_cast<std::size_t>(std::count(taken.begin(), taken.end(), "http://127.0.0.1/stranger"));
    }

    managertest::ManagerTestLog log;
    std::unique_ptr<testsupport::StandInRoom> room;
    std::unique_ptr<ZR_IpcCommunicator> communicator;
    std::unique_ptr<roomurltest::UrlRecorder> urls;
    std::atomic<int> shows{0};
};

} // namespace

// Rounds of the stranger's shapes, each followed by the room's own address.
TEST_F(RoomUrlStationRuleset, AnotherAccountsSocketAtTheRoomsPortNeverGivesTheRoomUrl)
{
    using Shape = testsupport::StrangerShape;
    const std::vector<Shape> shapes = testsupport::strangerRounds();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape &shape = shapes[i];
        SCOPED_TRACE(std::string(shape.address) + (shape.keep ? ", kept" : ", closed at once"));
        {
            testsupport::EndReports ends;
            ASSERT_TRUE(ends.ok());
            {
                StrangerSocket::Binding binding{shape.address, roomPort, false, "127.0.0.1"};
                binding.account = testsupport::rulesetStranger;
                if (!shape.keep)
                    binding.stallAt = testsupport::unansweredOnLink(static_cast<int>(i));
                StrangerSocket stranger(managerPort, url("stranger"), binding, shape.keep);
                EXPECT_EQ(stranger.boundPort(), roomPort);
                EXPECT_FALSE(stranger.sent());
                EXPECT_EQ(stranger.sendError(), EPERM);
            }
            // The stranger's socket at the room's port has ended (one closed
            // at once when the kernel gave up its neighbour).
            ASSERT_TRUE(ends.waitForEndAt(roomPort));
        }
        // The manager has read and stamped that end (this process's other
        // reader of ends is gone), and whatever came before root's show
        // request: a room address that came before the manager stamped that
        // end would be refused (the safe side).
        ASSERT_TRUE(testsupport::waitUntil(testsupport::endReportsTakenHere));
        ASSERT_NO_FATAL_FAILURE(rootShows());
        EXPECT_EQ(strangersTaken(), 0u) << log.text();
        const std::string which = "room-" + std::to_string(i);
        ASSERT_TRUE(room->send(url(which)));
        ASSERT_TRUE(urls->waitFor("http://127.0.0.1/" + which)) << log.text();
    }
    // Nothing of the stranger's reached the manager: not even a refusal.
    EXPECT_EQ(strangersTaken(), 0u);
    EXPECT_EQ(urls->all().size(), shapes.size() + 1);
    EXPECT_EQ(log.text().find(refusal), std::string::npos) << log.text();
}

// Three processes of another account send close requests named as the
// service's socket (at 127.0.0.2 at the service's port, 127.0.0.1 given as
// their source), each from a socket of its own, at full speed. The kernel
// refuses every one; root's show requests and the room's addresses meanwhile
// are carried out.
TEST_F(RoomUrlStationRuleset, ForgedClosesNamedAsTheServiceNeverReachTheManager)
{
    const std::string close = frameDatagram("ROOM_MANAGER_CLOSE", std::string(ipc_exchange::requestIdSize, 'c'));
    std::atomic<int> closes{0};
    communicator->closeSignal.connect([&closes] { ++closes; });
    testsupport::SendAndCloseFlood flood(managerPort, {close, close, close},
                                         testsupport::SendAndCloseFlood::Disguise{"127.0.0.2", servicePort, "127.0.0.1"},
                                         testsupport::rulesetStranger);
    ASSERT_TRUE(testsupport::waitUntil([&] { return flood.refusedEach(); }, 60s)) << flood.sent() << " sent";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint64_t refused = flood.refused();
        ASSERT_NO_FATAL_FAILURE(rootShows());
        const std::string which = "room-" + std::to_string(round);
        ASSERT_TRUE(room->send(url(which)));
        ASSERT_TRUE(urls->waitFor("http://127.0.0.1/" + which)) << log.text();
        // The flood went on meanwhile.
        ASSERT_TRUE(testsupport::waitUntil([&] { return flood.refused() > refused; }, 60s));
    }
    flood.stop();
    EXPECT_EQ(flood.sent(), 0u);
    EXPECT_EQ(closes, 0);
}
