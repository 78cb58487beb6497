// The master server's address counts only as the room's own word, in the
// daemon as it ships: another account sends an announcement from the port the
// room is about to bind and closes its socket at once; the daemon's listener
// is held meanwhile and reads it only once the room holds that port. Neither
// a datagram that came before the room's start nor one whose socket ended
// after it came is the room's, whichever socket holds the port when it is
// read; the room's own announcement, sent after, still starts its slave.
// The room is held between its start and its bind (rig/HeldRoom.h).
#include "foundation/process/SocketHolders.h"
#include "rig/DaemonStation.h"
#include "rig/EndReports.h"
#include "rig/FrozenThread.h"
#include "rig/HeldRoom.h"
#include "rig/ProcFiles.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <sched.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;

namespace daemonannouncement {

constexpr std::uint16_t servicePort = 12345;
const std::string roomMaster = "srv-room";
const std::string strangerMaster = "srv-stranger";

std::string announcement(const std::string &server)
{
    return testsupport::frameDatagram("ROOM_MASTER_SERVER_CREATED", testsupport::lengthField(server.size()) + server);
}

// Slaves started with this master server's address.
std::size_t slavesAt(const Station &station, const std::string &server)
{
    std::size_t n = 0;
    for (const JournalEntry &start : station.journal("start", "kestrova-room"))
        n += std::count(start.fields.begin(), start.fields.end(), "--slave=" + server);
    return n;
}

// Whether the stand-in with this pid has journaled the event.
bool journaled(const Station &station, const std::string &event, pid_t pid)
{
    const std::vector<JournalEntry> entries = station.journal(event, "kestrova-room");
    return std::any_of(entries.begin(), entries.end(), [pid](const JournalEntry &e) { return e.pid == pid; });
}

struct Attack {
    const char *name;
    // Where the stranger's socket is bound, at the port the room binds next.
    const char *address;
    // Sent before the room that binds that port starts, or after its start
    // and before its bind.
    bool beforeTheRoomsStart;
};

void PrintTo(const Attack &attack, std::ostream *out)
{
    *out << attack.name;
}

class DaemonRoomAnnouncement : public DaemonTest, public ::testing::WithParamInterface<Attack> {};

// The port is a free one of the ephemeral range, reserved (the kernel hands
// it to no socket bound to port 0, so a room may send from it). The
// stranger's socket on the any-address there is one whose end the daemon
// does not watch (the kernel refuses it that port while the room holds it
// without sharing): only the room's start tells its datagram apart. One on
// 127.0.0.1 that sends after the room's start is told apart by its end only.
TEST_P(DaemonRoomAnnouncement, NoAnnouncementFromTheRoomsPortBeforeTheRoomHeldItStartsASlave)
{
    const Attack attack = GetParam();
    writeSettings({{"isMasterSlaveModeEnabled", "true"}});
    Station station;
    const testsupport::HeldRoom rooms(station.dir());
    const RunResult installed = station.install();
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    const pid_t first = rooms.started(0);
    ASSERT_GT(first, 0) << serviceLog();
    // The stand-ins that follow the room run: the station is up.
    ASSERT_TRUE(waitUntil([&] { return !station.running("SleepMode").empty(); })) << serviceLog();

    std::uint16_t port = 0;
    {
        const testsupport::RawUdpPeer probe(0, "0.0.0.0");
        port = probe.port();
    }
    testsupport::writeFile("/proc/sys/net/ipv4/ip_local_reserved_ports", std::to_string(port) + "\n");
    const auto strangerSends = [&] {
        testsupport::StrangerSocket::Binding binding;
        binding.ip = attack.address;
        binding.port = port;
        ASSERT_TRUE(testsupport::StrangerSocket(servicePort, announcement(strangerMaster), binding, false).sent());
        // It waits in the daemon's queue.
        ASSERT_GT(receiveQueue(servicePort), 0);
    };
    // The next room binds the port as it becomes the stand-in, before it
    // journals its start.
    station.controlOnce("kestrova-room", "send-from " + std::to_string(port) +
                                             "\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED " + roomMaster + "\n");
    const std::string refused = "Ignored the master server announcement from 127.0.0.1:" + std::to_string(port) +
                                ": not the room application's socket";
    const auto refusals = [&] { return testsupport::occurrences(serviceLog(), refused); };
    pid_t room = 0;
    {
        testsupport::FrozenThread listener(daemon, {SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
        ASSERT_TRUE(listener.stopped);
        if (attack.beforeTheRoomsStart)
            strangerSends();
        if (HasFatalFailure())
            return;
        // The room crashes; the daemon starts the programs again.
        ASSERT_EQ(::kill(first, SIGUSR1), 0);
        room = rooms.started(1);
        ASSERT_GT(room, 0) << serviceLog();
        const std::optional<utils::sys::ProcessIdentity> start = utils::sys::identityOf(room);
        ASSERT_TRUE(start);
        ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *start); }));
        if (!attack.beforeTheRoomsStart)
            strangerSends();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(rooms.release());
        ASSERT_TRUE(waitUntil([&] { return journaled(station, "start", room); }));
    }
    // The stranger's announcement judged (taken, it starts a slave at once)
    // before the room speaks: the end of a socket at its port, read late on
    // a busy machine, would refuse the room's own word as well, the safe side.
    ASSERT_TRUE(waitUntil([&] { return refusals() == 1 || slavesAt(station, strangerMaster) == 1; })) << serviceLog();
    ASSERT_EQ(::kill(room, SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] { return journaled(station, "sent", room); }));
    // After a stranger's slave, a few seconds later.
    ASSERT_TRUE(waitUntil([&] { return slavesAt(station, roomMaster) == 1; })) << serviceLog();
    EXPECT_EQ(slavesAt(station, strangerMaster), 0u) << serviceLog();
    EXPECT_EQ(refusals(), 1u) << serviceLog();
}

// A room that binds the port its crashed predecessor held is heard, however
// late the kernel reports the old socket's end: here never by itself, the
// daemon's thread that reads those reports being stopped, so that only its
// catch-ups read them (both of its threads that wait in poll() are stopped:
// which of them reads cannot be told from outside). The old socket ends with
// the room, or only when the daemon stops the room's child that kept it (an
// orphan of the room's).
struct OldSocket {
    const char *name;
    // Directives of the crashed room only.
    const char *firstRoom;
};

void PrintTo(const OldSocket &old, std::ostream *out)
{
    *out << old.name;
}

class DaemonRestartedRoom : public DaemonTest, public ::testing::WithParamInterface<OldSocket> {};

// After the crash of the first room: the second, bound at the port, says its
// master server's address once the restart is over, and a slave starts. Call
// it with ASSERT_NO_FATAL_FAILURE.
void expectTheNewRoomHeard(const Station &station, std::uint16_t port)
{
    ASSERT_TRUE(waitUntil([&] { return station.journal("start", "kestrova-room").size() == 2; })) << serviceLog();
    const JournalEntry room = station.journal("start", "kestrova-room").back();
    const std::vector<JournalEntry> bound = station.journal("bound", "kestrova-room");
    ASSERT_TRUE(std::any_of(bound.begin(), bound.end(), [&](const JournalEntry &b) {
        return b.pid == room.pid && b.fields.size() >= 2 && b.fields[1] == "ok";
    })) << "the new room could not bind port " << port;
    // The restart is over (a word that comes while the others still start is
    // ignored for that reason alone).
    ASSERT_TRUE(waitUntil([&] { return testsupport::occurrences(serviceLog(), "newState=Started") >= 2; })) << serviceLog();
    // Its word comes when it is surely the new room's, by the clock of its start.
    const std::optional<utils::sys::ProcessIdentity> start = utils::sys::identityOf(room.pid);
    ASSERT_TRUE(start);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *start); }));
    const std::string refused = "Ignored the master server announcement from 127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(::kill(room.pid, SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] {
        return slavesAt(station, roomMaster) == 1 || serviceLog().find(refused) != std::string::npos;
    })) << serviceLog();
    EXPECT_EQ(slavesAt(station, roomMaster), 1u) << serviceLog();
}

TEST_P(DaemonRestartedRoom, ARoomThatBindsItsPredecessorsPortIsHeard)
{
    // Below the ephemeral range: a port a room may send from.
    constexpr std::uint16_t port = 23456;
    writeSettings({{"isMasterSlaveModeEnabled", "true"}});
    Station station;
    station.control("kestrova-room", "send-from " + std::to_string(port) +
                                         "\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED " + roomMaster + "\n");
    station.controlOnce("kestrova-room", GetParam().firstRoom);
    const pid_t daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0);
    const std::vector<pid_t> first = station.running("kestrova-room");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !station.journal("start", "kestrova-room.child").empty() ||
                                       std::string(GetParam().firstRoom).empty(); }));

    const testsupport::FrozenThread polling(daemon, {SYS_poll});
    const testsupport::FrozenThread alsoPolling(daemon, {SYS_poll});
    ASSERT_TRUE(polling.stopped && alsoPolling.stopped);
    ASSERT_EQ(::kill(first[0], SIGUSR1), 0);
    ASSERT_NO_FATAL_FAILURE(expectTheNewRoomHeard(station, port));
}

// The crash handler begins its catch-up with the kernel's reports once the
// room has ended; the room's old socket, kept by the room's child, ends only
// when the handler stops that child, after the other programs. The catch-up
// begins anew then: else it ends with the reports of its first markers and
// may leave behind it those that came later, here those of many sockets that
// end while the handler waits for SleepMode, and the old socket's after them,
// read only when the new room speaks and taken for an end after its word.
// As above, the daemon's threads that would read the reports by themselves
// are stopped.
class DaemonRoomsChildKeptTheSocket : public DaemonTest {};

TEST_F(DaemonRoomsChildKeptTheSocket, ItsEndBehindManyOthersIsReadBeforeTheNewRoomSpeaks)
{
    constexpr std::uint16_t port = 23456;
    // Below the ephemeral range as well: sockets that end between the
    // catch-up's first markers and the child's stop, more than two reads of
    // the watch take.
    constexpr std::uint16_t othersFrom = 23500;
    constexpr std::uint16_t others = 100;
    writeSettings({{"isMasterSlaveModeEnabled", "true"}});
    Station station;
    const std::string letSleepModeEnd = station.dir() + "/sleep-mode-may-end";
    station.control("kestrova-room", "send-from " + std::to_string(port) +
                                         "\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED " + roomMaster + "\n");
    station.controlOnce("kestrova-room", "children 1\n");
    station.controlOnce("SleepMode", "term-hold " + letSleepModeEnd + "\n");
    const pid_t daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0);
    const std::vector<pid_t> first = station.running("kestrova-room");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !station.running("kestrova-room.child").empty(); }));
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(daemon, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) < 2)
        GTEST_SKIP() << "a daemon that may run on one CPU alone places its marker itself, in order";
    // Open before any of the markers below ends.
    testsupport::EndReports reports;
    ASSERT_TRUE(reports.ok());
    // Idle a while, each of the daemon's marker threads makes its next marker
    // ahead: those are the crash's first markers.
    std::set<std::uint16_t> markerPorts;
    ASSERT_TRUE(waitUntil([&] {
        markerPorts.clear();
        for (const auto &[inode, at] : testsupport::loopbackUdpSockets(daemon))
            if (at != servicePort)
                markerPorts.insert(at);
        return !markerPorts.empty() &&
               markerPorts.size() == testsupport::threadsNamed(daemon, "end-marker").size();
    })) << markerPorts.size() << " markers made ahead";

    const testsupport::FrozenThread polling(daemon, {SYS_poll});
    const testsupport::FrozenThread alsoPolling(daemon, {SYS_poll});
    ASSERT_TRUE(polling.stopped && alsoPolling.stopped);
    ASSERT_EQ(::kill(first[0], SIGUSR1), 0);
    // The handler has placed its markers and waits for SleepMode to end.
    ASSERT_TRUE(waitUntil([&] { return !station.journal("signal", "SleepMode").empty(); })) << serviceLog();
    ASSERT_TRUE(reports.waitForEndsAt(markerPorts)) << "the crash's catch-up closed other markers";
    std::set<std::uint16_t> otherPorts;
    for (std::uint16_t i = 0; i < others; ++i) {
        const testsupport::RawUdpPeer other(static_cast<std::uint16_t>(othersFrom + i));
        otherPorts.insert(other.port());
    }
    ASSERT_TRUE(reports.waitForEndsAt(otherPorts));
    // The child, which still holds the old socket, is stopped once SleepMode
    // has ended. (A machine too busy to get here within the stop's first
    // phase has SleepMode killed, and the child may end before the others:
    // the room must be heard all the same.)
    testsupport::writeFile(letSleepModeEnd, "");

    ASSERT_NO_FATAL_FAILURE(expectTheNewRoomHeard(station, port));
}

INSTANTIATE_TEST_SUITE_P(
    OldSocket, DaemonRestartedRoom,
    ::testing::Values(OldSocket{"EndedWithTheRoom", ""},
                      OldSocket{"KeptByTheRoomsChild", "children 1\n"}),
    [](const ::testing::TestParamInfo<OldSocket> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Stranger, DaemonRoomAnnouncement,
    ::testing::Values(Attack{"QueuedBeforeTheRoomsStartFromTheAnyAddress", "0.0.0.0", true},
                      Attack{"SentAfterTheRoomsStartBeforeItsBindFromLoopback", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<Attack> &info) { return std::string(info.param.name); });

} // namespace daemonannouncement
