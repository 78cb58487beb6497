// What only the room may say, against another account that knows the room's
// port: the room stand-in binds 127.0.0.1:12346 (roomPort) as soon as it runs,
// while uid 65534 binds that port whenever it is free, sends the service a
// master server announcement and the manager a page address of its own, and
// closes at once, over and over; one more sender of its keeps the service's
// receive queue busy. Meanwhile root installs the station (and uninstalls it)
// and restarts it. A datagram sent from the room's port before the room ran
// must never count as the room's; one sent after the room started and before
// it bound the port, and read after that bind, still may (the room cannot
// confirm what it says). The test prints how often the stranger won, and
// holds it to one round of twenty at most. It also counts the rounds in which
// the room's own announcement was refused (the safe side: a socket that held
// the room's port just before the room bound it was reported ended late), and
// goes on with the next round.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StationRig.h"
#include "fakes/programs/MonotonicNs.h"
#include "rig/ConfirmedRequest.h"
#include "rig/DaemonStation.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

using stationtest::StationRig;
using testsupport::waitUntil;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t roomPort = 12346;
constexpr std::uint16_t servicePort = 12345;
constexpr std::uint16_t stationManagerPort = 12348;
const std::string strangerMaster = "ws://127.0.0.1:9999/evil";
const std::string strangerPage = "http://127.0.0.1:9999/evil";
const std::string roomMaster = "ws://127.0.0.1:9998/room";
// The service starts a slave at most once in this long; a restart round
// begins only once it has passed since the last slave start, so that a
// stranger's announcement taken for the room's would start one.
constexpr auto slaveInterval = 3s;

// The stranger (uid 65534, tests/manager/station/room_port_stranger.py): it
// binds the room's port whenever it is free, sends the service a master server
// announcement and the manager a page address from it and closes, over and
// over, and keeps the service's receive queue busy meanwhile.
class RoomPortStranger {
public:
    RoomPortStranger()
    {
        fs::permissions(dir.path(), fs::perms::all);
        testsupport::runShell("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                              testsupport::sourceDir() + "/tests/manager/station/room_port_stranger.py " +
                              dir.path() + " " + std::to_string(roomPort) + " " + std::to_string(servicePort) +
                              " " + std::to_string(stationManagerPort) + " " + strangerMaster + " " + strangerPage + " >" +
                              dir.file("out") + " 2>&1 &");
    }
    ~RoomPortStranger() { stop(); }
    bool running() const { return waitUntil([&] { return has("ready") || has("done"); }) && !has("done"); }
    // Ends it; the datagrams it sent from the room's port.
    long stop()
    {
        testsupport::writeFile(dir.file("stop"), "");
        EXPECT_TRUE(waitUntil([&] { return has("done"); })) << testsupport::readFile(dir.file("out"));
        return has("sent") ? std::stol(testsupport::readFile(dir.file("sent"))) : 0;
    }

private:
    bool has(const std::string &name) const { return testsupport::fileExists(dir.file(name)); }

    testsupport::TempDir dir;
};

struct Round {
    std::string kind;
    bool roomHeldItsPort = false;
    bool strangerSlave = false;
    bool strangerPageTaken = false;
    bool managerHeardRoom = false;
    bool serviceHeardRoom = false;
    long sent = 0;
    bool won() const { return strangerSlave || strangerPageTaken; }
};

class RoomPortRace : public daemonstation::DaemonTest {
protected:
    void SetUp() override
    {
        // A measurement of a weakness our side can only narrow (the README's
        // figures, "What still does not hold"): twenty starts of the whole
        // station take minutes, and now and then the room's own announcement
        // is refused (a report of an end at its sending port read late). It
        // runs when asked for, and prints the counts.
        if (std::getenv("KESTROVA_MEASURE_ROOM_PORT_RACE") == nullptr)
            GTEST_SKIP() << "a measurement of an open weakness: run with KESTROVA_MEASURE_ROOM_PORT_RACE=1";
        DaemonTest::SetUp();
        ASSERT_NO_THROW(rig = std::make_unique<StationRig>());
        // The stand-in of kestrova-room binds the room's port as soon as it
        // runs and, on SIGUSR2, announces its master server to the service
        // and its page to the manager, from the one socket it keeps for
        // sending. (The slaves the service starts run it too: the room holds
        // the port then, and they are never told to announce.)
        testsupport::writeFile(rig->station() + "/kestrova-room.ctl",
                               "send-from " + std::to_string(roomPort) + "\n"
                               "send-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED " + roomMaster + "\n"
                               "send-on-usr2 mng ROOM_URL_CHANGED " + rig->pageUrl() + "\n");
    }

    // Master/slave mode on; the page address still the default, so that the
    // manager stores the first one it takes.
    static void writeSettings()
    {
        StationRig::writeSettings({{"isMasterSlaveModeEnabled", "true"}, {"webMgrStartMode", "\"Manual\""}});
    }

    // Rooms the daemon started (not its slaves) after the first `seen` of
    // the stand-ins' starts.
    std::vector<pid_t> roomsSince(std::size_t seen, pid_t daemon) const
    {
        std::vector<pid_t> rooms;
        const auto starts = rig->journal("start", "kestrova-room");
        for (std::size_t i = seen; i < starts.size(); ++i) {
            const auto &fields = starts[i].fields;
            const bool slave = std::any_of(fields.begin(), fields.end(),
                                           [](const std::string &f) { return f.rfind("--slave=", 0) == 0; });
            if (!slave && !fields.empty() && fields[0] == std::to_string(daemon))
                rooms.push_back(starts[i].pid);
        }
        return rooms;
    }

    // Slaves started with this master server address.
    std::size_t slavesAt(const std::string &master) const
    {
        std::size_t n = 0;
        for (const auto &start : rig->journal("start", "kestrova-room"))
            n += std::count(start.fields.begin(), start.fields.end(), "--slave=" + master);
        return n;
    }

    // The room's bind of its port: "ok", an error text, or "" before it tried.
    std::string roomBind(pid_t room) const
    {
        for (const auto &entry : rig->journal("bound", "kestrova-room"))
            if (entry.pid == room && entry.fields.size() >= 2)
                return entry.fields[1];
        return {};
    }

    static std::size_t pageTakenCount(const std::string &page)
    {
        return StationRig::countInManagerLog("Received the room url = " + page);
    }

    // Whether the service has handled every datagram it had received before
    // this call: it reads them in order, one after the other, and answers a
    // command with its check as soon as it reads it. (This command is never
    // confirmed, and so never carried out.)
    static bool serviceHasReadEverything()
    {
        testsupport::RawUdpPeer peer;
        const std::string request = testsupport::frameDatagram("KVRS_STATE_CHANGED", "\x7f" "0123456789abcdef");
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!peer.sendTo(servicePort, request))
                return false;
            std::uint16_t from = 0;
            const auto answer = peer.receive(500ms, &from);
            const auto frame = answer ? testsupport::unframeDatagram(*answer) : std::nullopt;
            if (from == servicePort && frame && frame->name == "IPC_REQUEST_CHECK")
                return true;
        }
        return false;
    }

    // The race of one start: the stranger runs from before `start` until the
    // new room and its manager are up. Then the room announces itself; once
    // the service and the manager have read that (they read in order: every
    // datagram of the stranger's came before it), the round is judged: did a
    // slave start at the stranger's address, did the manager take its page?
    void race(Round &round, const std::function<bool()> &start)
    {
        const std::size_t startsBefore = rig->journal("start", "kestrova-room").size();
        const std::size_t strangerSlavesBefore = slavesAt(strangerMaster);
        const std::size_t roomSlavesBefore = slavesAt(roomMaster);
        const std::size_t strangerPagesBefore = pageTakenCount(strangerPage);
        const std::size_t roomPagesBefore = pageTakenCount(rig->pageUrl());
        RoomPortStranger stranger;
        ASSERT_TRUE(stranger.running());
        ASSERT_TRUE(start()) << daemonstation::serviceLog();
        ASSERT_GT(daemon = daemonstation::waitForDaemon(), 0);
        pid_t room = 0;
        ASSERT_TRUE(waitUntil([&] {
            const auto rooms = roomsSince(startsBefore, daemon);
            room = rooms.empty() ? 0 : rooms.back();
            return room != 0 && !roomBind(room).empty();
        })) << testsupport::readFile(rig->station() + "/journal.txt") << daemonstation::serviceLog();
        const pid_t manager = rig->waitForManager(managers);
        ASSERT_GT(manager, 0) << StationRig::managerLog();
        managers.push_back(manager);
        round.roomHeldItsPort = roomBind(room) == "ok";
        round.sent = stranger.stop();

        // The room announces itself, after everything the stranger sent.
        const auto sentByRoom = [&] {
            std::size_t n = 0;
            for (const auto &entry : rig->journal("sent", "kestrova-room"))
                n += entry.pid == room;
            return n;
        };
        ASSERT_EQ(::kill(room, SIGUSR2), 0);
        ASSERT_TRUE(waitUntil([&] { return sentByRoom() >= 2; }));
        ASSERT_TRUE(serviceHasReadEverything()) << daemonstation::serviceLog();
        round.managerHeardRoom = waitUntil([&] { return pageTakenCount(rig->pageUrl()) > roomPagesBefore; });
        // A slave the service started meanwhile has been started: it is in
        // the journal once it runs. The room's own announcement starts one
        // unless the stranger's did less than the interval before.
        round.serviceHeardRoom = waitUntil([&] {
            return slavesAt(roomMaster) > roomSlavesBefore || slavesAt(strangerMaster) > strangerSlavesBefore;
        });
        round.strangerSlave = slavesAt(strangerMaster) > strangerSlavesBefore;
        round.strangerPageTaken = pageTakenCount(strangerPage) > strangerPagesBefore;
        const auto slaves = rig->journal("start", "kestrova-room");
        lastSlaveStartNs = slaves.empty() ? 0 : slaves.back().ns;
    }

    void report(const Round &round)
    {
        rounds.push_back(round);
        std::cout << round.kind << " " << rounds.size() << ": room held its port: "
                  << (round.roomHeldItsPort ? "yes" : "no") << "; datagrams sent from it by the stranger: "
                  << round.sent << "; slave at the stranger's address: " << (round.strangerSlave ? "yes" : "no")
                  << "; stranger's page address taken: " << (round.strangerPageTaken ? "yes" : "no")
                  << "; the room heard by the manager: " << (round.managerHeardRoom ? "yes" : "no")
                  << "; a slave started after it: " << (round.serviceHeardRoom ? "yes" : "no") << std::endl;
    }

    std::unique_ptr<StationRig> rig;
    pid_t daemon = 0;
    std::vector<pid_t> managers;
    long long lastSlaveStartNs = 0;
    std::vector<Round> rounds;
};

} // namespace

TEST_F(RoomPortRace, AStrangerSendingFromTheRoomsPortIsAlmostNeverTakenForTheRoom)
{
    // Rounds in which the room bound its port: in another, the stranger held
    // the port at that moment, and its datagrams could not pass for the room's
    // (such a round is run again, at most as many times).
    constexpr int trials = 10;
    int installs = 0;
    for (int run = 0; installs < trials; ++run) {
        ASSERT_LT(run, 2 * trials) << "the room lost its port to the stranger too often";
        writeSettings();
        Round round{"install"};
        race(round, [&] { return rig->service("install").exitCode == 0; });
        if (HasFatalFailure())
            return;
        installs += round.roomHeldItsPort;
        report(round);
        const auto removed = rig->service("uninstall");
        ASSERT_EQ(removed.exitCode, 0) << removed.err;
        ASSERT_TRUE(waitUntil([&] { return rig->stationProcesses().empty(); }));
    }

    writeSettings();
    ASSERT_EQ(rig->service("install").exitCode, 0);
    ASSERT_GT(daemon = daemonstation::waitForDaemon(), 0);
    const pid_t first = rig->waitForManager(managers);
    ASSERT_GT(first, 0) << StationRig::managerLog();
    managers.push_back(first);
    int restarts = 0;
    for (int run = 0; restarts < trials; ++run) {
        ASSERT_LT(run, 2 * trials) << "the room lost its port to the stranger too often";
        // Not a wait for the station: the service's own interval between
        // slave starts, which would drop a stranger's announcement taken for
        // the room's, and so hide it, when the round began within it.
        while (monotonicNs() - lastSlaveStartNs < std::chrono::nanoseconds(slaveInterval + 200ms).count())
            std::this_thread::sleep_for(50ms);
        Round round{"restart"};
        const pid_t running = daemon;
        race(round, [&] {
            return daemonstation::sendDatagram(static_cast<std::uint16_t>(daemonstation::settingsInt("kvrsPort")),
                                               "KVRS_STATE_CHANGED", "\x03");
        });
        if (HasFatalFailure())
            return;
        ASSERT_EQ(daemon, running);
        restarts += round.roomHeldItsPort;
        report(round);
    }

    int installsWon = 0, restartsWon = 0;
    for (const Round &round : rounds)
        (round.kind == "install" ? installsWon : restartsWon) += round.won();
    std::cout << "won by the stranger: " << installsWon << " of " << installs << " installs, " << restartsWon
              << " of " << restarts << " restarts (" << rounds.size() << " rounds run)" << std::endl;
    int unheardByManager = 0, unheardByService = 0;
    for (const Round &round : rounds) {
        unheardByManager += !round.managerHeardRoom;
        unheardByService += !round.serviceHeardRoom;
    }
    std::cout << "the room's own announcement refused: by the manager in " << unheardByManager << " of "
              << rounds.size() << " rounds; no slave started after it in " << unheardByService << std::endl;
    RecordProperty("strangerWonInstalls", installsWon);
    RecordProperty("strangerWonRestarts", restartsWon);
    EXPECT_LE(installsWon + restartsWon, 1);
    EXPECT_NE(daemonstation::settingsString("webMgrUrl"), strangerPage);
}
