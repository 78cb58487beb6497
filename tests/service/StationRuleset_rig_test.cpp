// test-program: alone
// The station's loopback ruleset, loaded as the README says, against another
// account that speaks as the room or forges commands: a socket at the room's
// port on 127.0.0.2 or on a LAN address that sends the master server
// announcement with 127.0.0.1 as its source (IP_PKTINFO) and closes at once,
// kept alive after its close by a datagram waiting in the neighbour queue of
// the LAN, so that its end comes seconds after the service read its datagram
// (which no listing and no end report can tell from the room's); the same
// socket kept open; and stops named as the manager's socket, at full speed.
// The kernel refuses every one of their sends, nothing of theirs reaches the
// service, and the room's own announcements and root's commands are carried
// out. Without the ruleset the closed sockets speak as the room.
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/process/SocketHolders.h"
#include "rig/EndReports.h"
#include "rig/EndReportsTaken.h"
#include "rig/FrozenThread.h"
#include "rig/LocalAddresses.h"
#include "rig/RawUdpPeer.h"
#include "rig/SendAndCloseFlood.h"
#include "rig/ServiceStation.h"
#include "rig/StationRuleset.h"
#include "rig/StrangerSocket.h"
#include "SpeakingRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/syscall.h>

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::StrangerSocket;
using testsupport::waitUntil;

namespace {

constexpr std::uint16_t servicePort = 12345, roomPort = 12346, managerPort = 12348;
constexpr int carriedOut = static_cast<int>(ipc_protocol::CommandOutcome::carriedOut);

class StationRuleset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::stationRulesetOnLan());
    }
};

// A socket of ACCOUNT (bound to FROM, 0: any free port) sends to
// 127.0.0.1:PORT, where root listens: whether the kernel let it through (and
// the listener got it), or refused it (EPERM).
bool letThrough(uid_t account, std::uint16_t port, std::uint16_t from = 0)
{
    testsupport::RawUdpPeer listener(port);
    StrangerSocket::Binding binding;
    binding.account = account;
    binding.port = from;
    StrangerSocket sender(port, "hello", binding, false);
    if (!sender.sent()) {
        EXPECT_EQ(sender.sendError(), EPERM) << "from uid " << account << " to port " << port;
        return false;
    }
    EXPECT_EQ(listener.receive(60s), std::optional<std::string>("hello")) << "from uid " << account;
    return true;
}

} // namespace

// Root and the station's user reach every port of the station (its own, the
// ports its searches move up to, its senders'); another account reaches none,
// and only those. Loading the file again adds nothing.
TEST_F(StationRuleset, OnlyRootAndTheStationsUserReachTheStationsPorts)
{
    for (const std::uint16_t port : {5678, 6789, 12345, 12346, 12347, 12348, 12400, 40000, 65535}) {
        EXPECT_TRUE(letThrough(0, port)) << port;
        EXPECT_TRUE(letThrough(testsupport::rulesetStationUser, port)) << port;
        EXPECT_FALSE(letThrough(testsupport::rulesetStranger, port)) << port;
    }
    EXPECT_TRUE(letThrough(testsupport::rulesetStranger, 5677));
    int code = -1;
    const std::string again = testsupport::loadStationRuleset(&code);
    ASSERT_EQ(code, 0) << again;
    const std::string rules = testsupport::runShell("nft list ruleset");
    EXPECT_EQ(testsupport::occurrences(rules, "table "), 1u) << rules;
    EXPECT_EQ(testsupport::occurrences(rules, " drop"), 1u) << rules;
    EXPECT_FALSE(letThrough(testsupport::rulesetStranger, servicePort));
}

// Answers from a port below 1024 (a local DNS resolver's on 127.0.0.53:53,
// running under an account of its own) reach every port, the ephemeral ones
// of any program among them; from 1024 up the same account reaches none of
// the station's.
TEST_F(StationRuleset, AnswersFromAPortBelow1024ReachEveryPort)
{
    // Only root, or a service root gave the right, binds below 1024. Here the
    // stranger stands for such a service: in the test's own network namespace
    // every account may bind from port 53 up for this case.
    const char *start = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    std::string before = testsupport::runShell(std::string("cat ") + start);
    before.erase(before.find_last_not_of("\n") + 1);
    ASSERT_EQ(testsupport::runShell(std::string("echo 53 > ") + start + " && cat " + start), "53\n");
    for (const std::uint16_t port : {12345, 12348, 40000}) {
        EXPECT_TRUE(letThrough(testsupport::rulesetStranger, port, 53)) << port;
        EXPECT_TRUE(letThrough(testsupport::rulesetStranger, port, 1023)) << port;
        EXPECT_FALSE(letThrough(testsupport::rulesetStranger, port, 1024)) << port;
    }
    testsupport::runShell("echo " + before + " > " + start);
}

// Rounds of the stranger's shapes, each followed by the room's own word.
TEST_F(StationRuleset, AnotherAccountsSocketAtTheRoomsPortNeverSpeaksAsTheRoom)
{
    using Shape = testsupport::StrangerShape;
    const std::vector<Shape> shapes = testsupport::strangerRounds();
    ServiceStation station;
    SpeakingRoom speaker;
    ASSERT_NO_FATAL_FAILURE(speaker.start(station, "send-from " + std::to_string(roomPort) + "\n"));
    const pid_t roomPid = speaker.pid;
    const auto roomSays = [&](const std::string &server) { speaker.says(station, server); };
    const auto slaves = [&](const std::string &server) {
        const auto starts = station.starts("kestrova-room");
        return std::count_if(starts.begin(), starts.end(),
                             [&](const Start &s) { return !s.args.empty() && s.args[0] == "--slave=" + server; });
    };
    ASSERT_NO_FATAL_FAILURE(roomSays("srv-room-first"));
    ASSERT_EQ(testsupport::loopbackUdpPortOf(roomPid), roomPort);
    ASSERT_TRUE(waitUntil([&] { return slaves("srv-room-first") == 1; }, 30s)) << station.log();

    const std::string forged = frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-stranger"));
    std::size_t commands = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape &shape = shapes[i];
        SCOPED_TRACE(std::string(shape.address) + (shape.keep ? ", kept" : ", closed at once"));
        testsupport::EndReports ends;
        ASSERT_TRUE(ends.ok());
        {
            // One closed at once is closed before the service reads its
            // datagram: the listener waits meanwhile.
            std::unique_ptr<testsupport::FrozenThread> listener;
            if (!shape.keep) {
                listener = std::make_unique<testsupport::FrozenThread>(
                    station.hostPid(), std::initializer_list<long>{SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
                ASSERT_TRUE(listener->stopped);
            }
            StrangerSocket::Binding binding{shape.address, roomPort, false, "127.0.0.1"};
            binding.account = testsupport::rulesetStranger;
            if (!shape.keep)
                binding.stallAt = testsupport::unansweredOnLink(static_cast<int>(i));
            StrangerSocket stranger(servicePort, forged, binding, shape.keep);
            EXPECT_EQ(stranger.boundPort(), roomPort);
            EXPECT_FALSE(stranger.sent());
            EXPECT_EQ(stranger.sendError(), EPERM);
        }
        // The stranger's socket at the room's port has ended (one closed at
        // once when the kernel gave up its neighbour), and the service has
        // read and stamped that end, and whatever came before this user's
        // undefined command: a room word that came before the service stamped
        // that end would be refused (the safe side).
        ASSERT_TRUE(ends.waitForEndAt(roomPort));
        ASSERT_TRUE(waitUntil([&] { return testsupport::endReportsTakenBy(station.hostPid()); }));
        ++commands;
        station.commandUnanswered("\x04");
        ASSERT_TRUE(station.waitLog("Undefined room service control", commands)) << station.log();
        EXPECT_EQ(slaves("srv-stranger"), 0) << station.log();
        const std::string own = "srv-room-" + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(roomSays(own));
        ASSERT_TRUE(waitUntil([&] { return slaves(own) == 1; }, 30s)) << station.log();
    }
    // Nothing of the stranger's reached the service: not even a refusal.
    EXPECT_EQ(slaves("srv-stranger"), 0) << station.log();
    EXPECT_EQ(station.countInLog(": not the room application's socket"), 0u) << station.log();
    EXPECT_EQ(station.command(std::string(1, '\x02')), std::optional<int>(carriedOut));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
}

// Three processes of another account send stops named as the manager's
// socket (at 127.0.0.2 at the manager's port, 127.0.0.1 given as their
// source), each from a socket of its own, at full speed. The kernel refuses
// every one; root's restarts meanwhile are carried out, and its stop at the
// end.
TEST_F(StationRuleset, ForgedStopsNamedAsTheManagerNeverReachTheService)
{
    ServiceStation station;
    ServiceStation::writeSettings("\"pin\": \"1111\"");
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    const std::string stop =
        frame("KVRS_STATE_CHANGED", std::string(1, '\x02') + std::string(ipc_exchange::requestIdSize, 'f'));
    testsupport::SendAndCloseFlood flood(servicePort, {stop, stop, stop},
                                         testsupport::SendAndCloseFlood::Disguise{"127.0.0.2", managerPort, "127.0.0.1"},
                                         testsupport::rulesetStranger);
    ASSERT_TRUE(waitUntil([&] { return flood.refusedEach(); }, 60s)) << flood.sent() << " sent";
    for (std::size_t restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("root's restart " + std::to_string(restart));
        const std::uint64_t refused = flood.refused();
        EXPECT_EQ(station.command(std::string(1, '\x03')), std::optional<int>(carriedOut)) << station.log();
        ASSERT_TRUE(station.waitLog("newState=Started", restart + 1, 60s)) << station.log();
        // The flood went on meanwhile.
        ASSERT_TRUE(waitUntil([&] { return flood.refused() > refused; }, 60s));
    }
    flood.stop();
    EXPECT_EQ(flood.sent(), 0u);
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 0u) << station.log();
    EXPECT_EQ(station.command(std::string(1, '\x02')), std::optional<int>(carriedOut));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 1u) << station.log();
}
