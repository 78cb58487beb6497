// Another account holds the service's port while the station starts: the
// daemon as it ships moves up past the ports of the station's other programs
// (the room's, SleepMode's, the manager's), says so, and records where it
// listens; the room binds its own port and is heard, at that start and at the
// next one, once the other account has let go.
#include "foundation/net/IpcChannel.h"
#include "foundation/process/SocketHolders.h"
#include "rig/DaemonStation.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;

namespace daemonserviceport {

constexpr std::uint16_t servicePort = 12345;
constexpr std::uint16_t roomPort = 12346;
constexpr std::uint16_t sleepModePort = 12347;
constexpr std::uint16_t managerPort = 12348;
const std::string roomMaster = "srv-room";

// Every log file of the service, oldest first: each start writes one.
std::string allServiceLogs()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(serviceLogDir(), ec))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string &file : files)
        text += testsupport::readFile(file);
    return text;
}

std::size_t startsCompleted()
{
    return testsupport::occurrences(allServiceLogs(), "newState=Started");
}

// Slaves started with the room's master server address.
std::size_t roomSlaves(const Station &station)
{
    std::size_t n = 0;
    for (const JournalEntry &start : station.journal("start", "kestrova-room"))
        n += std::count(start.fields.begin(), start.fields.end(), "--slave=" + roomMaster);
    return n;
}

// The room (no slave) that runs now; 0 when none or more than one does.
pid_t runningRoom(const Station &station)
{
    std::vector<pid_t> rooms;
    const std::vector<pid_t> running = station.running("kestrova-room");
    for (const JournalEntry &start : station.journal("start", "kestrova-room")) {
        const bool slave = std::any_of(
            start.fields.begin(), start.fields.end(),
            [](const std::string &field) { return field.rfind("--slave=", 0) == 0; });
        if (!slave && std::find(running.begin(), running.end(), start.pid) != running.end())
            rooms.push_back(start.pid);
    }
    return rooms.size() == 1 ? rooms[0] : 0;
}

// Whether the room with this pid bound its port.
bool roomBoundItsPort(const Station &station, pid_t room)
{
    const std::vector<JournalEntry> bound = station.journal("bound", "kestrova-room");
    return std::any_of(bound.begin(), bound.end(), [room](const JournalEntry &b) {
        return b.pid == room && b.fields.size() >= 2 && b.fields[0] == std::to_string(roomPort) &&
            b.fields[1] == "ok";
    });
}

// The room of the station that runs now speaks once the station has started
// (a word said while the programs still start is ignored for that alone) and
// its start lies surely behind; its slave is started.
void roomIsHeard(const Station &station, std::size_t startedBefore, std::size_t slavesBefore)
{
    ASSERT_TRUE(waitUntil([&] { return startsCompleted() > startedBefore; })) << allServiceLogs();
    const pid_t room = runningRoom(station);
    ASSERT_GT(room, 0);
    EXPECT_TRUE(roomBoundItsPort(station, room)) << "the room could not bind port " << roomPort;
    const std::optional<utils::sys::ProcessIdentity> start = utils::sys::identityOf(room);
    ASSERT_TRUE(start);
    ASSERT_TRUE(
        waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *start); }));
    ASSERT_EQ(::kill(room, SIGUSR2), 0);
    EXPECT_TRUE(waitUntil([&] { return roomSlaves(station) == slavesBefore + 1; })) << allServiceLogs();
}

class DaemonServicePortHeld : public DaemonTest {};

TEST_F(DaemonServicePortHeld, TheServiceMovesPastTheOtherProgramsPortsAndTheRoomIsHeard)
{
    writeSettings({{"isMasterSlaveModeEnabled", "true"}});
    Station station;
    station.control("kestrova-room",
                    "send-from " + std::to_string(roomPort) +
                        "\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED " + roomMaster + "\n");
    auto holder = std::make_unique<testsupport::StrangerSocket>(
        servicePort, std::string(), testsupport::StrangerSocket::Binding{"127.0.0.1", servicePort}, true);
    ASSERT_TRUE(holder->sent());
    ASSERT_EQ(IpcChannel::portHolder(servicePort), IpcChannel::PortHolder::Stranger);

    pid_t daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0) << serviceLog();
    // The first free port above the held one that is no other program's.
    const long taken = settingsInt("kvrsPort");
    for (const long other : {servicePort, roomPort, sleepModePort, managerPort})
        EXPECT_NE(taken, other) << serviceLog();
    EXPECT_EQ(taken, managerPort + 1) << serviceLog();
    EXPECT_EQ(IpcChannel::portHolder(static_cast<std::uint16_t>(taken)), IpcChannel::PortHolder::Station);
    const std::regex warning(
        "WARNING[^\n]*The room service port 12345 was held by another socket; the room service "
        "listens on 12349 and records it as kvrsPort, passing over 12346 \\(the room's\\), "
        "12347 \\(SleepMode's\\), 12348 \\(the room manager's\\)\n");
    const auto warnings = [&warning] {
        const std::string logs = allServiceLogs();
        return std::distance(std::sregex_iterator(logs.begin(), logs.end(), warning), std::sregex_iterator());
    };
    EXPECT_EQ(warnings(), 1) << allServiceLogs();
    roomIsHeard(station, 0, 0);
    if (HasFatalFailure())
        return;
    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);

    // The other account lets go; the next start keeps the recorded port.
    holder.reset();
    ASSERT_EQ(IpcChannel::portHolder(servicePort), IpcChannel::PortHolder::Nobody);
    const std::size_t startedBefore = startsCompleted();
    daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0) << allServiceLogs();
    EXPECT_EQ(settingsInt("kvrsPort"), taken);
    roomIsHeard(station, startedBefore, 1);
    // The recorded port was free: nothing more to say.
    EXPECT_EQ(warnings(), 1) << allServiceLogs();
    stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);
}

} // namespace daemonserviceport
