// The room service object with real processes: the service host runs it in a
// station folder beside the stand-ins of the programs it starts; the tests
// watch the stand-ins' journal, the service's log and the loopback datagrams.
// test-labels: tsan
#include "foundation/process/SocketHolders.h"
#include "foundation/net/IpcProtocol.h"
#include "rig/ProcFiles.h"
#include "rig/RawUdpPeer.h"
#include "rig/ConfirmedRequest.h"
#include "rig/EndReports.h"
#include "rig/Frozen.h"
#include "rig/FrozenThread.h"
#include "rig/ServiceStation.h"
#include "rig/StandInManager.h"
#include "rig/StrangerFlood.h"
#include "rig/StrangerSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const std::string kStopBytes(1, '\x02');
const std::string kRestartBytes(1, '\x03');

#define REQUIRE_RIG()                                                                                                  \
    do {                                                                                                               \
        if (!testsupport::insideRig())                                                                                 \
            GTEST_SKIP() << "needs the test rig";                                                                      \
    } while (0)

std::vector<std::string> tail(const std::vector<std::string> &v, std::size_t n)
{
    return std::vector<std::string>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

bool contains(const std::vector<std::string> &v, const std::string &x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Starts the host and waits until the service has reached Started once.
void startAndWaitStarted(ServiceStation &station)
{
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    for (const char *role : {"kestrova-room", "kestrova-room-manager", "SleepMode"})
        ASSERT_TRUE(station.waitStarts(role, 1)) << role;
}

void stopAndExpectCleanEnd(ServiceStation &station, int expectedStatus = 0)
{
    station.command(kStopBytes);
    EXPECT_EQ(station.waitHostExit(30s), expectedStatus) << station.log() << station.hostOutput();
    EXPECT_TRUE(waitUntil([] { return runningStandIns().empty(); }, 5s));
}

using testsupport::Frozen;

// For a restart whose stop the test holds up with SleepMode's "term-hold
// <release>": waits until the wait indicator, which the restart starts before
// it stops the programs, has journaled its start, and lets SleepMode end.
// Meanwhile the service is frozen: the stop of a program that keeps running
// goes on to SIGKILL after a while, and the restart would then go on and stop
// the indicator, which may not have journaled its start yet.
void letTheRestartGoOnOnceTheWaitIndicatorIsUp(ServiceStation &station, pid_t sleepMode, const std::string &release)
{
    ASSERT_TRUE(waitUntil([&] { return !station.signalsOf(sleepMode).empty(); })) << station.log();
    {
        Frozen frozen(station.hostPid());
        ASSERT_TRUE(frozen.stopped);
        ASSERT_TRUE(station.waitStarts("kestrova-room-wait-indicator", 1, std::chrono::minutes(2)))
            << station.log() << testsupport::readFile(station.path("journal.txt"));
    }
    testsupport::writeFile(release, "");
}

} // namespace

// First start: the stop script, then room, manager and SleepMode in this order,
// then Started with the start script; no wait indicator. A stop then closes the
// manager (confirmed from the service's port, before any program is stopped),
// stops everything and ends the run.
TEST(RoomService, FirstStartOrderStatesAndStop)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"pin\": \"4321\", \"startScript\": \"" + station.path("start-script") +
                           " --pin={PIN} tail\", \"stopScript\": \"" + station.path("stop-script") + "\"");
    // What the programs' stand-ins had been sent when the close counted.
    std::mutex closeSeenMutex;
    std::vector<pid_t> programs;
    std::vector<std::vector<int>> signalsAtClose;
    testsupport::StandInManager manager(12348, [&] {
        std::lock_guard<std::mutex> guard(closeSeenMutex);
        for (pid_t pid : programs)
            signalsAtClose.push_back(station.signalsOf(pid));
    });
    startAndWaitStarted(station);
    ASSERT_TRUE(station.waitStarts("start-script", 1));
    ASSERT_TRUE(station.waitStarts("stop-script", 1));

    const Start stopScript = station.starts("stop-script").at(0);
    const Start room = station.starts("kestrova-room").at(0);
    const Start mgr = station.starts("kestrova-room-manager").at(0);
    const Start sleep = station.starts("SleepMode").at(0);
    const Start startScript = station.starts("start-script").at(0);
    // Pids of a fresh pid namespace grow with each fork: the spawn order.
    EXPECT_LT(stopScript.pid, room.pid);
    EXPECT_LT(room.pid, mgr.pid);
    EXPECT_LT(mgr.pid, sleep.pid);
    EXPECT_LT(sleep.pid, startScript.pid);
    for (const Start &s : {stopScript, room, mgr, sleep, startScript})
        EXPECT_EQ(s.ppid, station.hostPid());
    {
        std::lock_guard<std::mutex> guard(closeSeenMutex);
        programs = {room.pid, mgr.pid, sleep.pid, startScript.pid};
    }

    EXPECT_EQ(room.args, (std::vector<std::string>{"--pin=4321", "--ignore-sticked-monitor"}));
    EXPECT_EQ(mgr.args, (std::vector<std::string>{"--pin=4321"}));
    EXPECT_EQ(sleep.args, (std::vector<std::string>{"--timeout=18000", "--url=http://127.0.0.1"}));
    EXPECT_EQ(startScript.args, (std::vector<std::string>{"--pin=4321", "tail"}));
    EXPECT_TRUE(station.starts("kestrova-room-wait-indicator").empty());
    EXPECT_EQ(station.states(), (std::vector<std::string>{"InProcessStarting", "Started"}));
    EXPECT_TRUE(station.waitLog("Satrted script process: ", 2));
    EXPECT_EQ(station.countInLog("Started ipc channel: port=12345"), 1u);

    stopAndExpectCleanEnd(station);
    EXPECT_EQ(station.states(),
              (std::vector<std::string>{"InProcessStarting", "Started", "InProcessStopping", "Stopped"}));
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 1u);
    EXPECT_EQ(manager.closes().size(), 1u);
    {
        std::lock_guard<std::mutex> guard(closeSeenMutex);
        EXPECT_EQ(signalsAtClose, std::vector<std::vector<int>>(4));
    }
    // The request: the name and a request id of 16 bytes.
    const auto request = testsupport::unframeDatagram(manager.datagrams().at(0));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "ROOM_MANAGER_CLOSE");
    EXPECT_EQ(request->payload.size(), 16u);
    EXPECT_EQ(manager.datagrams().at(0).size(), 34u + 16u);
    // The stop runs no script; the start script that still ran ended with the service object.
    EXPECT_EQ(station.starts("stop-script").size(), 1u);
    EXPECT_EQ(station.starts("start-script").size(), 1u);
    EXPECT_EQ(station.signalsOf(startScript.pid), (std::vector<int>{SIGTERM}));
    EXPECT_EQ(station.signalsOf(room.pid), (std::vector<int>{SIGTERM}));
    // The PIN never reaches the log.
    EXPECT_EQ(station.countInLog("4321"), 0u) << station.log();
    EXPECT_NE(station.hostOutput().find("start returned "), std::string::npos);
}

// A main process that ends by itself: everything is restarted with the same
// command lines even though settings.json changed; the manager is told to close
// and the wait indicator is shown until Started.
TEST(RoomService, CrashRestartKeepsCommandLinesAndShowsWaitIndicator)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"pin\": \"1111\", \"stopScript\": \"" + station.path("stop-script") + "\"");
    // SleepMode ends only once the wait indicator is up.
    const std::string release = station.path("release-sleepmode");
    station.control("SleepMode", "term-hold " + release + "\n");
    testsupport::StandInManager manager(12348);
    startAndWaitStarted(station);
    ASSERT_TRUE(station.waitStarts("stop-script", 1));
    const Start room = station.starts("kestrova-room").at(0);
    const Start mgr = station.starts("kestrova-room-manager").at(0);

    ServiceStation::writeSettings("\"pin\": \"2222\", \"roomExtArg\": \"--changed\", \"stopScript\": \"" +
                           station.path("stop-script") + "\"");
    ASSERT_EQ(kill(room.pid, SIGKILL), 0);
    ASSERT_NO_FATAL_FAILURE(
        letTheRestartGoOnOnceTheWaitIndicatorIsUp(station, station.starts("SleepMode").at(0).pid, release));

    ASSERT_TRUE(station.waitStarts("kestrova-room", 2));
    ASSERT_TRUE(station.waitStates(4)) << station.log();
    EXPECT_EQ(station.states(),
              (std::vector<std::string>{"InProcessStarting", "Started", "InProcessRestarting", "Started"}));
    EXPECT_EQ(station.countInLog("CrashedTask: " + station.path("kestrova-room")), 1u) << station.log();
    EXPECT_EQ(station.starts("kestrova-room").at(1).args, room.args);
    ASSERT_TRUE(station.waitStarts("kestrova-room-manager", 2));
    EXPECT_EQ(station.starts("kestrova-room-manager").at(1).args, mgr.args);
    EXPECT_EQ(station.signalsOf(mgr.pid), (std::vector<int>{SIGTERM}));
    EXPECT_EQ(manager.closes().size(), 1u);
    // The stop script ran again before the restart.
    EXPECT_TRUE(station.waitStarts("stop-script", 2)) << station.log() << testsupport::readFile(station.path("journal.txt"));

    // The wait indicator came up during the restart and is gone once Started is reached.
    ASSERT_TRUE(station.waitStarts("kestrova-room-wait-indicator", 1));
    const Start indicator = station.starts("kestrova-room-wait-indicator").at(0);
    EXPECT_TRUE(indicator.args.empty());
    EXPECT_LT(indicator.ns, station.starts("kestrova-room").at(1).ns);
    EXPECT_TRUE(waitUntil([&] { return !running(indicator.pid); }));

    stopAndExpectCleanEnd(station);
}

// A restart command (byte 1 or 3, extra bytes ignored) rebuilds every command
// line from the current settings.json.
TEST(RoomService, RestartCommandRebuildsCommandLines)
{
    REQUIRE_RIG();
    for (const std::string &payload : {std::string("\x03"), std::string("\x01"), std::string("\x03\x07\x02", 3)}) {
        SCOPED_TRACE(static_cast<int>(payload[0]));
        ServiceStation station;
        ServiceStation::writeSettings("\"pin\": \"1111\"");
        // SleepMode ends only once the wait indicator is up.
        const std::string release = station.path("release-sleepmode");
        station.control("SleepMode", "term-hold " + release + "\n");
        startAndWaitStarted(station);
        const Start room = station.starts("kestrova-room").at(0);
        EXPECT_EQ(room.args, (std::vector<std::string>{"--pin=1111", "--ignore-sticked-monitor"}));

        ServiceStation::writeSettings("\"pin\": \"2222\", \"roomExtArg\": \"--a '--b c'\", \"isRoomMonitorDefault\": false,"
                               "\"SleepModeTimeoutS\": 10, \"webMgrUrl\": \"http://room\"");
        station.command(payload);
        ASSERT_NO_FATAL_FAILURE(
            letTheRestartGoOnOnceTheWaitIndicatorIsUp(station, station.starts("SleepMode").at(0).pid, release));
        for (const char *role : {"kestrova-room", "kestrova-room-manager", "SleepMode"})
            ASSERT_TRUE(station.waitStarts(role, 2)) << role << station.log();
        ASSERT_TRUE(station.waitStates(5)) << station.log();
        EXPECT_EQ(tail(station.states(), 4),
                  (std::vector<std::string>{"Started", "InProcessRestarting", "InProcessStarting", "Started"}));
        EXPECT_EQ(station.countInLog("Received ipc command: cmd=start/restart"), 1u);
        EXPECT_EQ(station.countInLog("Updated processes`s arguments"), 1u);
        EXPECT_EQ(station.starts("kestrova-room").at(1).args,
                  (std::vector<std::string>{"--pin=2222", "--monitor", "--a", "--b c"}));
        EXPECT_EQ(station.starts("kestrova-room-manager").at(1).args, (std::vector<std::string>{"--pin=2222"}));
        EXPECT_EQ(station.starts("SleepMode").at(1).args,
                  (std::vector<std::string>{"--timeout=600", "--url=http://room"}));
        EXPECT_EQ(station.signalsOf(room.pid), (std::vector<int>{SIGTERM}));
        const pid_t indicator = station.starts("kestrova-room-wait-indicator").at(0).pid;
        EXPECT_TRUE(waitUntil([&] { return !running(indicator); }));
        EXPECT_EQ(station.countInLog("4321"), 0u);
        stopAndExpectCleanEnd(station);
    }
}

// What is written to settings.json while a restart is stopping the programs is
// what the programs start with again.
TEST(RoomService, RestartUsesTheSettingsWrittenDuringItsStop)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"pin\": \"1111\"");
    // SleepMode ends only once the test has changed the file.
    const std::string release = station.path("release-sleepmode");
    station.control("SleepMode", "term-hold " + release + "\n");
    startAndWaitStarted(station);
    const pid_t sleepMode = station.starts("SleepMode").at(0).pid;

    station.command(kRestartBytes);
    ASSERT_TRUE(waitUntil([&] { return !station.signalsOf(sleepMode).empty(); }, 30s)) << station.log();
    ServiceStation::writeSettings("\"pin\": \"3333\"");
    testsupport::writeFile(release, "");

    for (const char *role : {"kestrova-room", "kestrova-room-manager"})
        ASSERT_TRUE(station.waitStarts(role, 2)) << role << station.log();
    EXPECT_EQ(station.starts("kestrova-room").at(1).args,
              (std::vector<std::string>{"--pin=3333", "--ignore-sticked-monitor"}));
    EXPECT_EQ(station.starts("kestrova-room-manager").at(1).args, (std::vector<std::string>{"--pin=3333"}));
    stopAndExpectCleanEnd(station);
}

// The room that crashes every time: three restarts, then the fourth crash ends
// the run with "Too many attempt to restart the KVRS" and no program is left.
TEST(RoomService, FourthCrashGivesUpAndLeavesNothingRunning)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"startScript\": \"" + station.path("start-script") + "\"");
    station.control("kestrova-room", "exit 100\n");
    station.startHost();
    EXPECT_EQ(station.waitHostExit(60s), 2) << station.log() << station.hostOutput();
    EXPECT_EQ(station.starts("kestrova-room").size(), 4u);
    EXPECT_EQ(station.countInLog("CrashedTask: "), 3u);
    EXPECT_EQ(station.countInLog("Too many attempt to restart the KVRS"), 1u);
    EXPECT_NE(station.log().find("ERROR"), std::string::npos);
    const std::vector<std::string> states = station.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "InProcessRestarting"), 3);
    // The run loop gave up in Started; the stop that followed stopped everything.
    EXPECT_EQ(tail(states, 2), (std::vector<std::string>{"Started", "InProcessStopping"}));
    EXPECT_TRUE(waitUntil([] { return runningStandIns().empty(); }, 5s)) << runningStandIns().size();
}

// Command bytes other than 1, 2 and 3 are logged and change nothing; empty and
// broken payloads are logged and the service keeps listening; unknown names are
// ignored without a record.
TEST(RoomService, UndefinedCommandsAndBrokenPayloads)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    startAndWaitStarted(station);

    // An undefined code is answered as dropped, so that its sender need not
    // repeat it until it gives up.
    for (const std::string &payload : {std::string(1, '\0'), std::string("\x04"), std::string("\xff")})
        EXPECT_EQ(station.command(payload), static_cast<int>(ipc_protocol::CommandOutcome::dropped))
            << static_cast<int>(payload[0]);
    ASSERT_TRUE(station.waitLog("Could not handle incoming event: Undefined room service control", 3)) << station.log();

    station.commandUnanswered("");
    ASSERT_TRUE(station.waitLog("Could not deserealize cmd: ", 1)) << station.log();
    EXPECT_EQ(station.countInLog("Attempt to De-serialize object from the buffer with broken size"), 1u);

    // An announcement whose string's length points beyond the bytes that
    // follow: not from the room, so it is not even read.
    sendRaw(12345, frame("ROOM_MASTER_SERVER_CREATED", u64le(100) + "abc"));
    ASSERT_TRUE(station.waitLog("Ignored the master server announcement from 127.0.0.1:")) << station.log();
    EXPECT_EQ(station.countInLog("Attempt to De-serialize object from the buffer with broken size"), 1u);

    const std::size_t before = station.log().size();
    // The service checks a command as soon as it reads it: once the check of
    // one sent after the unknown name is in, the name has been handled. That
    // command (an undefined one) leaves one record at most, whose limiter may
    // also leave it out.
    testsupport::RawUdpPeer peer;
    ASSERT_TRUE(peer.sendTo(12345, frame("SOMETHING_ELSE", "\x02")));
    testsupport::ConfirmedRequest undefined{"KVRS_STATE_CHANGED", "\x04", "KVRS_COMMAND_TAKEN"};
    undefined.untilConfirmed = true;
    ASSERT_TRUE(testsupport::sendConfirmed(peer, 12345, undefined, 120s));
    const std::vector<std::string> added = testsupport::textLines(station.log().substr(before));
    for (const std::string &line : added)
        EXPECT_NE(line.find("Could not handle incoming event: Undefined room service control"), std::string::npos)
            << line;

    EXPECT_EQ(station.states(), (std::vector<std::string>{"InProcessStarting", "Started"}));
    EXPECT_EQ(station.starts("kestrova-room").size(), 1u);
    stopAndExpectCleanEnd(station);
}

// "ROOM_MASTER_SERVER_CREATED" in master/slave mode: a slave room with the
// announced string, "--min" or "--monitor" and a fresh PIN; a second
// announcement replaces the first slave, which is stopped; a stop stops the slave.

// A flood of undefined commands from a local peer writes a bounded number of
// records: a few per interval, with the count of those left out.
TEST(RoomService, FloodOfUndefinedCommandsWritesFewRecords)
{
    REQUIRE_RIG();
    ServiceStation station;
    startAndWaitStarted(station);

    const auto began = std::chrono::steady_clock::now();
    constexpr int batches = 20;
    for (int b = 1; b <= batches; ++b) {
        for (int i = 0; i < 100; ++i)
            station.commandUnanswered("\x04");
        // Every datagram of the batch has been taken from the queue.
        ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(12345)) << b;
    }
    const auto windows = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                             .count() / 10 + 1;
    const std::size_t records = station.countInLog("Undefined room service control");
    EXPECT_GE(records, 1u);
    EXPECT_LE(records, static_cast<std::size_t>(5 * windows)) << station.log();
    // What was left out is counted, at the latest when the listener ends.
    station.command(kStopBytes);
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log();
    const std::string log = station.log();
    EXPECT_TRUE(log.find("more messages rejected by the handler") != std::string::npos ||
                log.find("similar records left out") != std::string::npos)
        << log;
}
// Master/slave mode off: announcements of another user, fire-and-forget and
// from a kept socket, 10000 of each (one record apiece would be over 1.5 MiB).
TEST(RoomService, AnnouncementFloodOfAnotherUserLeavesTheLogSmall)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": false");
    startAndWaitStarted(station);
    const std::string announcement = frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed(std::string(900, 'h')));
    const std::size_t flooded = station.log().size();
    const auto began = std::chrono::steady_clock::now();
    for (bool keepSocket : {false, true}) {
        SCOPED_TRACE(keepSocket ? "kept socket" : "fire-and-forget");
        const std::size_t before = station.log().size();
        ASSERT_TRUE(testsupport::floodAsStranger(12345, announcement, 10000, keepSocket));
        ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(12345));
        EXPECT_LT(station.log().size() - before, 1u << 20);
    }
    // Each kind of record at the limiter's rate, over both floods; the span is
    // measured once the records have been read.
    const std::string floods = station.log().substr(flooded);
    const std::size_t most = testsupport::mostRecordsOfOneKindWithin(std::chrono::steady_clock::now() - began);
    for (const auto &[kind, records] : testsupport::recordsByKind(floods))
        EXPECT_LE(records, most) << kind;
    EXPECT_EQ(station.starts("kestrova-room").size(), 1u);
    stopAndExpectCleanEnd(station);
    const std::string log = station.log();
    // Another user's sockets are dropped by the channel; what it sent and
    // closed at once is not the room's.
    EXPECT_GE(station.countInLog("Ignored the master server announcement from "), 1u);
    EXPECT_TRUE(log.find("similar records left out") != std::string::npos ||
                log.find("more records of this kind") != std::string::npos)
        << log.substr(0, 4096);
}

// Only the station's own programs stop or restart it. Another user sends stop
// and restart commands while the service is frozen, so that a socket closed
// after its send is gone when the service reads the datagram: from sockets it
// closes at once, from sockets it keeps, and, closing again, from 127.0.0.1 at
// the port of this user's socket on the any-address with SO_REUSEADDR (as an
// mDNS responder keeps), which it shares by setting SO_REUSEADDR too. Nothing
// changes; each command is recorded as refused (a few records per interval).
TEST(RoomService, CommandsOfSendersItCannotIdentifyChangeNothing)
{
    REQUIRE_RIG();
    ServiceStation station;
    startAndWaitStarted(station);
    const std::uint16_t shared = 25400;
    testsupport::RawUdpPeer responder(shared, "0.0.0.0", true);
    const struct {
        const char *what;
        const std::string &payload;
        std::uint16_t port; // the stranger's source port; 0: any free one
        bool keep;
    } cases[] = {
        {"stop, closed", kStopBytes, 0, false},
        {"restart, closed", kRestartBytes, 0, false},
        {"stop, kept", kStopBytes, 0, true},
        {"restart, kept", kRestartBytes, 0, true},
        {"stop from the shared port, closed", kStopBytes, shared, false},
        {"restart from the shared port, closed", kRestartBytes, shared, false},
    };
    std::vector<std::unique_ptr<testsupport::StrangerSocket>> kept;
    {
        Frozen frozen(station.hostPid());
        ASSERT_TRUE(frozen.stopped);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            kept.push_back(std::make_unique<testsupport::StrangerSocket>(
                12345, frame("KVRS_STATE_CHANGED", c.payload),
                testsupport::StrangerSocket::Binding{"127.0.0.1", c.port, c.port != 0}, c.keep));
            ASSERT_TRUE(kept.back()->sent());
        }
    }
    // Handled in order: once this user's undefined command is recorded, the
    // strangers' commands before it have been judged.
    station.commandUnanswered("\x04");
    ASSERT_TRUE(station.waitLog("Undefined room service control")) << station.log();
    kept.clear();
    EXPECT_EQ(station.countInLog("Received ipc command"), 0u) << station.log();
    EXPECT_EQ(station.countInLog("Ignored a room service command from 127.0.0.1:"), 4u) << station.log();
    EXPECT_EQ(station.countInLog("the sending socket belongs to uid 65534"), 2u) << station.log();
    EXPECT_EQ(station.states(), (std::vector<std::string>{"InProcessStarting", "Started"}));
    EXPECT_EQ(station.starts("kestrova-room").size(), 1u);
    stopAndExpectCleanEnd(station);
}

// A sender repeats its command until it is answered; on a busy machine the
// repeats may still wait in the queue when it has its answer and closes. Read
// then, their sender is gone: they change nothing and are no stranger's
// command to warn of. Made certain here: the service answers the restart and
// then stops SleepMode, which the test holds until the sender, having queued
// two repeats behind its echo, has its answer and has closed.
TEST(RoomService, RepeatsReadAfterTheirSenderLeftAreDroppedQuietly)
{
    REQUIRE_RIG();
    ServiceStation station;
    const std::string release = station.path("release");
    station.control("SleepMode", "term-hold " + release + "\n");
    startAndWaitStarted(station);
    const std::string id(16, '\x5a');
    const std::string request = frame("KVRS_STATE_CHANGED", kRestartBytes + id);
    {
        testsupport::RawUdpPeer sender;
        ASSERT_TRUE(sender.sendTo(12345, request));
        const auto receiveNamed = [&](const std::string &name) {
            std::optional<testsupport::Frame> got;
            const bool came = waitUntil([&] {
                const auto bytes = sender.receive(100ms);
                got = bytes ? testsupport::unframeDatagram(*bytes) : std::nullopt;
                return got && got->name == name;
            });
            return came ? got : std::nullopt;
        };
        const auto check = receiveNamed("IPC_REQUEST_CHECK");
        ASSERT_TRUE(check) << station.log();
        ASSERT_TRUE(sender.sendTo(12345, frame("IPC_REQUEST_CONFIRMED", check->payload)));
        ASSERT_TRUE(sender.sendTo(12345, request));
        ASSERT_TRUE(sender.sendTo(12345, request));
        ASSERT_TRUE(receiveNamed("KVRS_COMMAND_TAKEN")) << station.log();
    }
    testsupport::writeFile(release, "");
    // Handled in order: once this user's undefined command is recorded, the
    // repeats before it have been read.
    station.commandUnanswered("\x04");
    ASSERT_TRUE(station.waitLog("Undefined room service control")) << station.log();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=start/restart"), 1u) << station.log();
    EXPECT_EQ(station.countInLog("Ignored a room service command"), 0u) << station.log();
    ASSERT_TRUE(station.waitLog("newState=Started", 2)) << station.log();
    // A closed sender's command with an id nobody sent is still refused (the
    // service frozen, so that the socket is gone when it is read).
    {
        Frozen frozen(station.hostPid());
        ASSERT_TRUE(frozen.stopped);
        testsupport::RawUdpPeer closed;
        ASSERT_TRUE(closed.sendTo(12345, frame("KVRS_STATE_CHANGED", kRestartBytes + std::string(16, '\x5b'))));
    }
    ASSERT_TRUE(station.waitLog("Ignored a room service command")) << station.log();
    stopAndExpectCleanEnd(station);
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=start/restart"), 1u) << station.log();
}

// While one command is under way, the service keeps up to 16 confirmed
// commands waiting, unanswered until their turn; the next one is answered
// "dropped" at once. The restart under way is held by SleepMode, which ends
// only when the test lets it (the restart sends it the stop signal for 10 s
// before it kills it: far longer than these exchanges take).
TEST(RoomService, SixteenConfirmedCommandsWaitBehindTheOneUnderWayAndTheNextIsDropped)
{
    REQUIRE_RIG();
    ServiceStation station;
    const std::string release = station.path("release");
    station.control("SleepMode", "term-hold " + release + "\n");
    startAndWaitStarted(station);
    const pid_t sleepMode = station.starts("SleepMode").at(0).pid;
    const int dropped = static_cast<int>(ipc_protocol::CommandOutcome::dropped);
    EXPECT_EQ(station.command(kRestartBytes), static_cast<int>(ipc_protocol::CommandOutcome::carriedOut));
    ASSERT_TRUE(waitUntil([&] { return !station.signalsOf(sleepMode).empty(); })) << station.log();

    // Stops, each confirmed from a socket of its own.
    constexpr int waiting = 16;
    std::vector<std::unique_ptr<testsupport::RawUdpPeer>> senders;
    for (int i = 0; i <= waiting; ++i) {
        senders.push_back(std::make_unique<testsupport::RawUdpPeer>());
        testsupport::ConfirmedRequest stop{"KVRS_STATE_CHANGED", kStopBytes, "KVRS_COMMAND_TAKEN"};
        stop.untilConfirmed = true;
        ASSERT_TRUE(testsupport::sendConfirmed(*senders.back(), 12345, stop)) << i << station.log();
    }
    // A command is answered as its echo is read, in order: once an undefined
    // command sent after them all has been answered, so has each of them
    // that is answered before its turn.
    EXPECT_EQ(station.command("\x04"), dropped);
    const auto answerOf = [](testsupport::RawUdpPeer &sender) -> std::optional<int> {
        while (const auto bytes = sender.receive(0ms)) {
            const auto frame = testsupport::unframeDatagram(*bytes);
            const auto fields = frame ? testsupport::lengthPrefixedFields(frame->payload) : std::nullopt;
            if (frame && frame->name == "KVRS_COMMAND_TAKEN" && fields && fields->size() == 2 &&
                (*fields)[1].size() == 1)
                return static_cast<unsigned char>((*fields)[1][0]);
        }
        return std::nullopt;
    };
    for (int i = 0; i < waiting; ++i)
        EXPECT_EQ(answerOf(*senders[i]), std::nullopt) << "waiting command " << i;
    EXPECT_EQ(answerOf(*senders[waiting]), dropped);
    ASSERT_TRUE(running(sleepMode)) << "the restart ended before the commands had all been read";

    // The waiting stops are carried out once the restart is done.
    testsupport::writeFile(release, "");
    EXPECT_EQ(station.waitHostExit(60s), 0) << station.log();
}

TEST(RoomService, SlaveRoomInstances)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"pin\": \"55555555\", \"isMasterSlaveModeEnabled\": true");
    // The room stand-in announces its master server itself, in the channel's
    // framing, from the socket it keeps: once after its start and then at
    // every SIGUSR2.
    station.controlOnce("kestrova-room", "send-from 12346\n"
                                         "send 100 kvrs ROOM_MASTER_SERVER_CREATED srv-A\n"
                                         "send-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED srv-B\n");
    startAndWaitStarted(station);
    const Start room = station.starts("kestrova-room").at(0);
    EXPECT_EQ(room.args.back(), "--master=mqtv");

    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    ASSERT_TRUE(station.waitLog("Slave processes successfully started"));
    const Start first = station.starts("kestrova-room").at(1);
    ASSERT_EQ(first.args.size(), 3u);
    EXPECT_EQ(first.args[0], "--slave=srv-A");
    EXPECT_EQ(first.args[1], "--min");
    EXPECT_TRUE(std::regex_match(first.args[2], std::regex("--pin=[a-z0-9]{8}"))) << first.args[2];
    EXPECT_NE(first.args[2], "--pin=55555555");
    EXPECT_EQ(first.ppid, station.hostPid());

    ServiceStation::writeSettings("\"pin\": \"55555555\", \"isMasterSlaveModeEnabled\": true, \"isSlaveHidden\": false,"
                           "\"slaveMonitorId\": \"xid-7\"");
    // The slave is started again at most once per few seconds: an
    // announcement that comes sooner is carried out when they are over.
    ASSERT_EQ(kill(room.pid, SIGUSR2), 0);
    ASSERT_TRUE(station.waitStarts("kestrova-room", 3, 60s)) << station.log();
    const Start second = station.starts("kestrova-room").at(2);
    ASSERT_EQ(second.args.size(), 3u);
    EXPECT_EQ(second.args[0], "--slave=srv-B");
    EXPECT_EQ(second.args[1], "--monitor=xid-7");
    EXPECT_NE(second.args[2], first.args[2]);
    // The first slave was stopped before it was replaced.
    EXPECT_EQ(station.signalsOf(first.pid), (std::vector<int>{SIGTERM}));
    EXPECT_FALSE(running(first.pid));

    stopAndExpectCleanEnd(station);
    EXPECT_EQ(station.signalsOf(second.pid), (std::vector<int>{SIGTERM}));
    // Neither slave's PIN reaches the log.
    EXPECT_EQ(station.countInLog(first.args[2].substr(6)), 0u);
    EXPECT_EQ(station.countInLog(second.args[2].substr(6)), 0u);
}

// The master server's address is taken only from a socket that the room the
// service started holds: not from another program of the station's accounts
// (this test, the manager), whether it keeps its socket or not. And however
// often the room announces, the slave starts again at most once per few
// seconds.
TEST(RoomService, OnlyTheRoomAnnouncesItsMasterServerAndAtALimitedRate)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    station.controlOnce("kestrova-room", "send-from 12346\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED srv-room\n");
    station.control("kestrova-room-manager", "send-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED srv-manager\n");
    startAndWaitStarted(station);
    const pid_t room = station.starts("kestrova-room").at(0).pid;
    const pid_t manager = station.starts("kestrova-room-manager").at(0).pid;

    // This process, from a socket it keeps and from one it closes at once.
    {
        testsupport::RawUdpPeer kept;
        ASSERT_TRUE(kept.sendTo(12345, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-kept"))));
        ASSERT_TRUE(station.waitLog("Ignored the master server announcement from 127.0.0.1:" +
                                    std::to_string(kept.port()) + ": not the room application's socket"))
            << station.log();
    }
    sendRaw(12345, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-closed")));
    ASSERT_TRUE(station.waitLog(": not the room application's socket", 2)) << station.log();
    // The manager, a program the service started itself.
    ASSERT_EQ(kill(manager, SIGUSR2), 0);
    ASSERT_TRUE(station.waitLog(": not the room application's socket", 3)) << station.log();
    EXPECT_EQ(station.starts("kestrova-room").size(), 1u);

    // The room, many times in a row.
    const auto began = std::chrono::steady_clock::now();
    constexpr int announcements = 40;
    for (int i = 0; i < announcements; ++i) {
        ASSERT_EQ(kill(room, SIGUSR2), 0);
        // Each one sent before the next signal (the stand-in journals its sends).
        ASSERT_TRUE(waitUntil(
            [&] {
                std::size_t sent = 0;
                for (const JournalEntry &entry : station.journal())
                    sent += entry.event == "sent" && entry.pid == room;
                return sent >= static_cast<std::size_t>(i + 1);
            },
            30s));
    }
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    // Every announcement read: the last one is handled once the queue is empty
    // and this user's own undefined command behind it has been recorded.
    ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(12345));
    station.commandUnanswered("\x04");
    ASSERT_TRUE(station.waitLog("Undefined room service control")) << station.log();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    const std::size_t slaves = station.starts("kestrova-room").size() - 1;
    EXPECT_GE(slaves, 1u);
    EXPECT_LE(slaves, static_cast<std::size_t>(1 + seconds / 3)) << station.log();
    EXPECT_GE(station.countInLog("Deferred the master server announcement: the slave was started less than 3 seconds ago"),
              1u)
        << station.log();
    for (const Start &slave : station.starts("kestrova-room")) {
        if (slave.pid != room) {
            EXPECT_EQ(slave.args.at(0), "--slave=srv-room");
        }
    }
    stopAndExpectCleanEnd(station);
}

// Another account (and a program of this user's) binds the room's port 12346
// while the room does not, announces a master server and closes; the
// service's listener is stopped meanwhile, and reads those announcements only
// once the room has ended, a new room has been started and bound that port,
// when its socket is the one there. They came before that room's start: no
// slave at their address. The new room's own announcement still starts its
// slave.
TEST(RoomService, AnnouncementsQueuedFromTheRoomsPortBeforeTheRoomStartedAreNeverTaken)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    startAndWaitStarted(station);
    const pid_t first = station.starts("kestrova-room").at(0).pid;
    testsupport::EndReports ends;
    ASSERT_TRUE(ends.ok());
    {
        testsupport::FrozenThread listener(station.hostPid(), {SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
        ASSERT_TRUE(listener.stopped);
        const std::string stranger = frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-stranger"));
        ASSERT_TRUE(testsupport::StrangerSocket(12345, stranger, {"127.0.0.1", 12346}, false).sent());
        {
            testsupport::RawUdpPeer own(12346);
            ASSERT_TRUE(own.sendTo(12345, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-own"))));
        }
        // The next room binds 12346 before it journals its start.
        station.controlOnce("kestrova-room", "send-from 12346\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED srv-room\n");
        ASSERT_EQ(kill(first, SIGUSR1), 0);
        ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
        ASSERT_TRUE(station.waitLog("newState=Started", 2)) << station.log();
    }
    const pid_t room = station.starts("kestrova-room").at(1).pid;

    const std::optional<utils::sys::ProcessIdentity> roomStart = utils::sys::identityOf(room);
    ASSERT_TRUE(roomStart);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *roomStart); }));
    // The ends of the two sockets that left 12346 before the room bound it
    // may reach the service late on a busy machine, after the room's word:
    // then they refuse it (the safe side). The room speaks once the service
    // has read them: the kernel has sent them, and this user's undefined
    // command, once recorded, came after.
    ASSERT_TRUE(ends.waitForEndAt(12346));
    ASSERT_TRUE(ends.waitForEndAt(12346));
    station.commandUnanswered("\x04");
    ASSERT_TRUE(station.waitLog("Undefined room service control")) << station.log();
    ASSERT_EQ(kill(room, SIGUSR2), 0);
    ASSERT_TRUE(station.waitStarts("kestrova-room", 3)) << station.log();
    EXPECT_EQ(station.starts("kestrova-room").at(2).args.at(0), "--slave=srv-room");
    EXPECT_EQ(station.countInLog("Ignored the master server announcement from 127.0.0.1:12346: not the room "
                                 "application's socket"),
              2u)
        << station.log();
    stopAndExpectCleanEnd(station);
}

// The room's latest word wins: an announcement read while the last slave
// start is recent is kept, an earlier kept one goes, and the kept one is
// carried out as soon as the interval is over.
TEST(RoomService, TheLatestAnnouncementInsideTheIntervalIsCarriedOutWhenItEnds)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    const std::string datagram = station.path("announcement");
    station.controlOnce("kestrova-room", "send-from 12346\nsend-file-on-usr2 kvrs " + datagram + "\n");
    startAndWaitStarted(station);
    const pid_t room = station.starts("kestrova-room").at(0).pid;
    // What the room says within the clock tick of its start counts as said
    // before it.
    const std::optional<utils::sys::ProcessIdentity> roomStart = utils::sys::identityOf(room);
    ASSERT_TRUE(roomStart);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *roomStart); }));
    std::size_t sent = 0;
    auto announce = [&](const std::string &server) {
        testsupport::writeFile(datagram, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed(server)));
        ASSERT_EQ(kill(room, SIGUSR2), 0);
        ++sent;
        ASSERT_TRUE(waitUntil([&] {
            std::size_t seen = 0;
            for (const JournalEntry &entry : station.journal())
                seen += entry.event == "sent" && entry.pid == room;
            return seen >= sent;
        })) << server;
    };
    auto slaves = [&] {
        std::vector<Start> list = station.starts("kestrova-room");
        list.erase(list.begin());
        return list;
    };

    announce("srv-A");
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    // Two more right after the first slave's start, inside the interval.
    announce("srv-B");
    announce("srv-C");
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<Start> list = slaves();
        return list.back().args.at(0) == "--slave=srv-C" && running(list.back().pid);
    })) << station.log();
    const std::vector<Start> list = slaves();
    EXPECT_EQ(list.front().args.at(0), "--slave=srv-A");
    EXPECT_FALSE(running(list.front().pid));
    // Both kept (as good as always: they were sent right after the first
    // slave's start): the earlier of them was never carried out.
    if (station.countInLog("Deferred the master server announcement") == 2) {
        EXPECT_EQ(list.size(), 2u) << station.log();
        for (const Start &slave : list)
            EXPECT_NE(slave.args.at(0), "--slave=srv-B");
    }
    stopAndExpectCleanEnd(station);
}

TEST(RoomService, AnnouncementIgnoredWithoutMasterSlaveMode)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": false");
    station.controlOnce("kestrova-room", "send-from 12346\nsend 100 kvrs ROOM_MASTER_SERVER_CREATED srv-A\n");
    startAndWaitStarted(station);
    ASSERT_TRUE(station.waitLog("Ignored the master server announcement: master/slave mode is off"));
    EXPECT_EQ(station.starts("kestrova-room").size(), 1u);
    EXPECT_EQ(station.countInLog("Slave processes successfully started"), 0u);
    stopAndExpectCleanEnd(station);
}

// At a restart the scripts get SIGTERM with their direct children; one that
// ignores it is killed about 3 seconds later, and the restart goes on.
TEST(RoomService, ScriptsAreEndedAtRestart)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"startScript\": \"" + station.path("start-script") + "\", \"stopScript\": \"" +
                           station.path("stop-script") + "\"");
    station.controlOnce("start-script", "ignore-term\nchildren 1\n");
    startAndWaitStarted(station);
    ASSERT_TRUE(station.waitStarts("start-script.child", 1));
    ASSERT_TRUE(station.waitStarts("stop-script", 1));
    const Start script = station.starts("start-script").at(0);
    const Start child = station.starts("start-script.child").at(0);
    const Start stopScript = station.starts("stop-script").at(0);

    station.command(kRestartBytes);
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2, 20s)) << station.log();
    ASSERT_TRUE(station.waitStates(5));
    EXPECT_EQ(station.signalsOf(script.pid), (std::vector<int>{SIGTERM}));
    EXPECT_EQ(station.signalsOf(child.pid), (std::vector<int>{SIGTERM}));
    EXPECT_EQ(station.signalsOf(stopScript.pid), (std::vector<int>{SIGTERM}));
    EXPECT_FALSE(running(script.pid));
    EXPECT_FALSE(running(child.pid));

    // The script that ignored SIGTERM held the restart for about 3 seconds.
    long long termAt = 0;
    for (const JournalEntry &e : station.journal()) {
        if (e.event == "signal" && e.pid == script.pid)
            termAt = e.ns;
    }
    const long long heldMs = (station.starts("kestrova-room").at(1).ns - termAt) / 1000000;
    EXPECT_GE(heldMs, 2900);
    EXPECT_LT(heldMs, 15000);
    // A new stop script before the restart, a new start script after it.
    EXPECT_TRUE(station.waitStarts("stop-script", 2));
    EXPECT_TRUE(station.waitStarts("start-script", 2));
    stopAndExpectCleanEnd(station);
}

// A stop that arrives while a crash restart is under way is carried out as
// soon as Started is reached; a restart that arrives then is ignored.
TEST(RoomService, StopDuringRestartIsHonoured)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"startScript\": \"" + station.path("start-script") + "\"");
    // The start script ignores SIGTERM: the crash restart takes about 3 seconds.
    station.controlOnce("start-script", "ignore-term\n");
    startAndWaitStarted(station);
    ASSERT_TRUE(station.waitStarts("start-script", 1));
    const pid_t room = station.starts("kestrova-room").at(0).pid;

    const pid_t script = station.starts("start-script").at(0).pid;

    ASSERT_EQ(kill(room, SIGKILL), 0);
    // The restart has begun once the start script got SIGTERM; it goes on for about 3 seconds.
    ASSERT_TRUE(waitUntil([&] { return !station.signalsOf(script).empty(); }));
    station.command(kRestartBytes);
    station.command(kStopBytes);
    ASSERT_TRUE(station.waitLog("Received ipc command: cmd=stop"));

    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log();
    EXPECT_EQ(station.states(), (std::vector<std::string>{"InProcessStarting", "Started", "InProcessRestarting",
                                                          "Started", "InProcessStopping", "Stopped"}));
    EXPECT_TRUE(waitUntil([] { return runningStandIns().empty(); }, 5s));
}

// With kvrsPort taken the service binds the next free port that is no other
// program's (the room's, SleepMode's and the manager's follow it) and records
// it in settings.json, changing nothing else there; commands reach it on that
// port.
TEST(RoomService, RecordsTheBoundPortOnly)
{
    REQUIRE_RIG();
    ServiceStation station;
    UdpRecorder squatter(12345);
    ServiceStation::writeSettings("\"pin\": \"77\", \"kvrsPort\": 12345, \"roomExtArg\": \"--keep\", \"webMgrUrl\": \"http://x\"");
    startAndWaitStarted(station);
    EXPECT_EQ(station.countInLog("Started ipc channel: port=12349"), 1u);
    ASSERT_TRUE(waitUntil(
        [] { return ServiceStation::readSettings().find("\"kvrsPort\": 12349") != std::string::npos; }));
    const std::string text = ServiceStation::readSettings();
    EXPECT_NE(text.find("\"pin\": \"77\""), std::string::npos);
    EXPECT_NE(text.find("\"roomExtArg\": \"--keep\""), std::string::npos);
    EXPECT_NE(text.find("\"webMgrUrl\": \"http://x\""), std::string::npos);

    station.command(kStopBytes, 12349);
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log();
}

// A script handle forgets its run once the run has been reaped: a stranger
// that later gets the same pid receives no signal at the next restart.
TEST(RoomService, ReapedScriptPidIsNeverSignalled)
{
    REQUIRE_RIG();
    ServiceStation station;
    ServiceStation::writeSettings("\"startScript\": \"" + station.path("start-script") + "\"");
    station.controlOnce("start-script", "exit 0 0\n");
    startAndWaitStarted(station);
    ASSERT_TRUE(waitUntil([&] {
        for (const JournalEntry &e : station.journal())
            if (e.event == "exit" && e.role == "start-script")
                return true;
        return false;
    }));
    const pid_t old = station.starts("start-script").at(0).pid;
    ASSERT_TRUE(waitUntil([&] { return access(("/proc/" + std::to_string(old)).c_str(), F_OK) != 0; }));

    // Hand the old pid to a stranger: the next pid of this namespace is set by hand.
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << (old - 1);
    }
    const std::string stranger = station.path("stranger");
    pid_t pid = fork();
    if (pid == 0) {
        execl(stranger.c_str(), stranger.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    if (pid != old) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "the pid could not be handed over";
    }
    ASSERT_TRUE(station.waitStarts("stranger", 1));

    station.command(kRestartBytes);
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2));
    ASSERT_TRUE(station.waitStates(5));
    EXPECT_TRUE(station.signalsOf(pid).empty());
    EXPECT_TRUE(running(pid));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    stopAndExpectCleanEnd(station);
}

// A stop or restart that lands after the run loop has seen a program end but
// before its crash handler looks at the state is carried out; the crash is not
// handled on top of it (the host makes the command land in that very gap).
TEST(RoomService, CommandLandingBeforeTheCrashHandlerIsCarriedOut)
{
    REQUIRE_RIG();
    struct Case {
        const char *command;
        std::vector<std::string> states;
        std::size_t roomStarts;
    };
    const Case cases[] = {
        {"stop", {"InProcessStarting", "Started", "InProcessStopping", "Stopped"}, 1},
        {"restart",
         {"InProcessStarting", "Started", "InProcessRestarting", "InProcessStarting", "Started", "InProcessStopping",
          "Stopped"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ServiceStation station;
        ServiceStation::writeSettings("\"pin\": \"1\"");
        station.controlOnce("kestrova-room", "exit 100 3\n");
        station.startHost({"--command-before-crash-exchange", c.command});
        ASSERT_TRUE(station.waitLog("Test hook: a " + std::string(c.command) + " command lands")) << station.log();
        if (std::string(c.command) == "restart") {
            ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
            ASSERT_TRUE(station.waitStates(5)) << station.log();
            station.command(kStopBytes);
        }
        EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
        EXPECT_EQ(station.states(), c.states) << station.log();
        EXPECT_EQ(station.starts("kestrova-room").size(), c.roomStarts);
        EXPECT_EQ(station.countInLog("CrashedTask:"), 0u) << station.log();
        EXPECT_TRUE(waitUntil([] { return runningStandIns().empty(); }, 5s));
    }
}

// A broken settings.json at a restart: the reload repairs it with the defaults
// (an ERROR record), the manager is closed on the default port and restarted
// with the default command line, and the repaired file keeps the bound port.
// The listener's end is logged under the destructor's name.
TEST(RoomService, BrokenSettingsAtRestartFallsBackToTheDefaults)
{
    REQUIRE_RIG();
    ServiceStation station;
    UdpRecorder squatter(12345);
    ServiceStation::writeSettings("\"roomMngPort\": 12400, \"roomExtArg\": \"--custom\"");
    testsupport::StandInManager defaultManager(12348);
    startAndWaitStarted(station);
    EXPECT_EQ(station.countInLog("Started ipc channel: port=12349"), 1u);

    testsupport::writeFile(kSettingsFile, "{ \"roomMngPort\": 12400, broken");
    station.command(kRestartBytes, 12349);
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    ASSERT_TRUE(station.waitStates(4)) << station.log();
    EXPECT_GE(station.countInLog("De-serialization failed because: "), 1u) << station.log();
    EXPECT_NE(station.log().find("ERROR"), std::string::npos);
    EXPECT_TRUE(defaultManager.waitCloses(1));
    const Start room = station.starts("kestrova-room").at(1);
    EXPECT_FALSE(contains(room.args, "--custom"));
    const std::string repaired = ServiceStation::readSettings();
    EXPECT_NE(repaired.find("\"kvrsPort\": 12349"), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("\"roomMngPort\": 12348"), std::string::npos) << repaired;

    station.command(kStopBytes, 12349);
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log();
    EXPECT_EQ(station.countInLog("~ZR_KestrovaRoomService: Stopped the ipc channel thread!"), 1u) << station.log();
}

// The service confirms only the check of its own close request, and only
// from the manager's port it sent it to: a check of another request at the
// manager's port, and one of its own request from another port, get no echo
// (another account's close that a manager checks with the service would
// otherwise be confirmed). A manager that checks and never answers is
// stopped with the other programs once the service has waited long enough.
TEST(RoomService, TheServiceConfirmsOnlyTheCheckOfItsOwnCloseRequest)
{
    REQUIRE_RIG();
    ServiceStation station;
    startAndWaitStarted(station);
    // Made after the host has started: it would hold a copy.
    auto managerSocket = std::make_unique<testsupport::RawUdpPeer>(12348);
    testsupport::RawUdpPeer &manager = *managerSocket;
    testsupport::RawUdpPeer other;
    ASSERT_EQ(station.command(kRestartBytes), static_cast<int>(ipc_protocol::CommandOutcome::carriedOut));

    // The close request, from the service's port.
    std::optional<testsupport::Frame> close;
    while (!close || close->name != "ROOM_MANAGER_CLOSE") {
        std::uint16_t from = 0;
        const auto bytes = manager.receive(60s, &from);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(from, 12345);
        close = testsupport::unframeDatagram(*bytes);
    }
    ASSERT_EQ(close->payload.size(), 16u);
    const auto check = [&](const std::string &payload, const std::string &value) {
        return frame("IPC_REQUEST_CHECK", lengthPrefixed("ROOM_MANAGER_CLOSE") + lengthPrefixed(payload) +
                                              lengthPrefixed(value));
    };
    std::string another = close->payload;
    another.back() = static_cast<char>(another.back() ^ 1);
    ASSERT_TRUE(manager.sendTo(12345, check(another, "value of another")));
    ASSERT_TRUE(other.sendTo(12345, check(close->payload, "value from other")));
    ASSERT_TRUE(manager.sendTo(12345, check(close->payload, "value of its own")));
    // Echoes come back in the order of the checks: the first one is the last
    // check's.
    std::optional<testsupport::Frame> echo;
    while (!echo || echo->name != "IPC_REQUEST_CONFIRMED") {
        const auto bytes = manager.receive(60s);
        ASSERT_TRUE(bytes);
        echo = testsupport::unframeDatagram(*bytes);
        ASSERT_TRUE(echo);
    }
    const std::string own = check(close->payload, "value of its own");
    EXPECT_EQ(echo->payload, testsupport::unframeDatagram(own)->payload);
    EXPECT_FALSE(other.receive(0ms));

    // Never answered: the restart goes on all the same.
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    ASSERT_TRUE(station.waitStates(4)) << station.log();
    EXPECT_EQ(station.countInLog("The room manager at port 12348 did not answer the close request"), 1u)
        << station.log();
    // With nothing at the manager port the stop sends no close.
    managerSocket.reset();
    stopAndExpectCleanEnd(station);
    EXPECT_EQ(station.countInLog("did not answer the close request"), 1u) << station.log();
}
