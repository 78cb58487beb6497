// The room's page address counts only as the room's own word, in the manager
// as it ships, started by the service or otherwise (by the desktop, while the
// service runs): never from another account's socket that sent from the
// room's port and closed before the room bound that port, and, started
// otherwise, never from a program of the service's other than the room. The
// manager's listener is held where the test must decide what its queue holds
// when it reads; the room's own address, sent after, is taken each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "StationRig.h"
#include "foundation/process/SocketHolders.h"
#include "rig/DaemonStation.h"
#include "rig/FrozenThread.h"
#include "rig/HeldRoom.h"
#include "rig/ProcFiles.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

using stationtest::StationRig;
using testsupport::waitUntil;
namespace fs = std::filesystem;

namespace roomaddresssender {

constexpr std::uint16_t managerPort = 12348;
const std::string strangerPage = "http://127.0.0.1:9999/stranger";

// The address as the room sends it.
std::string addressDatagram(const std::string &url)
{
    return testsupport::frameDatagram("ROOM_URL_CHANGED", testsupport::lengthField(url.size()) + url);
}

// How often the manager took this address.
std::size_t taken(const std::string &url)
{
    return StationRig::countInManagerLog("Received the room url = " + url);
}

// How often the manager refused an address from 127.0.0.1:port (not from a
// port that merely begins with those digits).
std::size_t refusedFrom(std::uint16_t port)
{
    const std::string log = StationRig::managerLog();
    const std::string text = "Ignored a room url: not the room application's socket from 127.0.0.1:" +
                             std::to_string(port);
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const std::size_t after = at + text.size();
        n += after == log.size() || !std::isdigit(static_cast<unsigned char>(log[after]));
    }
    return n;
}

// How often it refused an address, from whichever port.
std::size_t refusedFromAnyPort()
{
    return StationRig::countInManagerLog("Ignored a room url: not the room application's socket from ");
}

// A free port of the ephemeral range, reserved: the kernel hands it to no
// socket bound to port 0, so a room may send from it.
std::uint16_t freeReservedEphemeralPort()
{
    const testsupport::RawUdpPeer probe(0, "0.0.0.0");
    testsupport::writeFile("/proc/sys/net/ipv4/ip_local_reserved_ports", std::to_string(probe.port()) + "\n");
    return probe.port();
}

// Another account's socket bound at address:port sends the address to the
// manager and closes.
bool strangerSendsFrom(const std::string &address, std::uint16_t port)
{
    testsupport::StrangerSocket::Binding binding;
    binding.ip = address;
    binding.port = port;
    return testsupport::StrangerSocket(managerPort, addressDatagram(strangerPage), binding, false).sent();
}

// Whether the stand-in of this role and pid has journaled the event.
bool journaled(const StationRig &rig, const std::string &event, const std::string &role, pid_t pid)
{
    const auto entries = rig.journal(event, role);
    return std::any_of(entries.begin(), entries.end(), [pid](const auto &e) { return e.pid == pid; });
}

// The bytes as escapes of bash's printf.
std::string printfEscapes(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    return out;
}

class RoomAddressSender : public daemonstation::DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ASSERT_NO_THROW(rig = std::make_unique<StationRig>());
        // Each room's directives are the test's.
        testsupport::writeFile(rig->station() + "/kestrova-room.ctl", "");
    }

    void TearDown() override
    {
        if (otherwise > 0) {
            ::kill(otherwise, SIGKILL);
            ::waitpid(otherwise, nullptr, 0);
        }
        DaemonTest::TearDown();
    }

    // Installs the station with these settings (and the page address still
    // the default) and waits for the daemon.
    void install(const std::map<std::string, std::string> &settings = {})
    {
        StationRig::writeSettings(settings);
        const auto result = rig->service("install");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_GT(daemon = daemonstation::waitForDaemon(), 0);
    }

    // The service starts a stand-in in the manager's place: the manager is the
    // one the test starts otherwise.
    void managerStandIn() const
    {
        const std::string manager = rig->station() + "/kestrova-room-manager";
        fs::remove(manager);
        fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", manager);
    }

    // Starts the real manager as the desktop would while the service runs
    // (this process its parent), and waits until it listens as the primary
    // one in service mode.
    pid_t startManagerOtherwise()
    {
        const std::string program = std::string(std::getenv("KESTROVA_BUILD_DIR")) + "/bin/kestrova-room-manager";
        const std::vector<std::string> environment = rig->environment();
        const std::string output = outputs.file("manager-otherwise.out");
        otherwise = ::fork();
        if (otherwise == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            for (const std::string &entry : environment)
                ::putenv(const_cast<char *>(entry.c_str()));
            ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        const pid_t manager = rig->waitForManager();
        EXPECT_EQ(manager, otherwise) << testsupport::readFile(output) << StationRig::managerLog();
        EXPECT_TRUE(waitUntil([] { return StationRig::countInManagerLog("Service mode") == 1; }))
            << StationRig::managerLog();
        return manager;
    }

    // Until the manager has judged the stranger's address (taken or
    // refused), before the room speaks: the end of a socket at the room's
    // port, read late on a busy machine, would refuse the room's own word as
    // well, the safe side.
    static bool strangerJudged(std::uint16_t port)
    {
        return waitUntil([&] { return refusedFrom(port) == 1 || taken(strangerPage) == 1; });
    }

    std::unique_ptr<StationRig> rig;
    testsupport::TempDir outputs;
    pid_t daemon = 0;
    pid_t otherwise = 0;
};

// The manager the service started names its room by the process the service
// started. The room is held after its start; another account binds the port
// the room binds next, 12346, sends its own address to the manager and
// closes; then the room binds that port. Only then does the manager read it
// (its listener held): it came after the room's start, from the port the room
// holds now, but its socket ended after it came. The room's own address,
// sent after, is taken.
TEST_F(RoomAddressSender, TheServicesManagerTakesNoAddressWhoseSocketEndedBeforeTheRoomBoundItsPort)
{
    constexpr std::uint16_t roomPort = 12346;
    const testsupport::HeldRoom rooms(rig->station());
    testsupport::writeFile(rig->station() + "/kestrova-room.once",
                           "send-from " + std::to_string(roomPort) + "\nsend-on-usr2 mng ROOM_URL_CHANGED " +
                               rig->pageUrl() + "\n");
    install();
    if (HasFatalFailure())
        return;
    const pid_t room = rooms.started(0);
    ASSERT_GT(room, 0) << daemonstation::serviceLog();
    const pid_t manager = rig->waitForManager();
    ASSERT_GT(manager, 0) << StationRig::managerLog();
    ASSERT_TRUE(waitUntil([] { return StationRig::countInManagerLog("Service mode") == 1; }))
        << StationRig::managerLog();
    const std::optional<utils::sys::ProcessIdentity> start = utils::sys::identityOf(room);
    ASSERT_TRUE(start);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *start); }));
    {
        testsupport::FrozenThread listener(manager, {SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
        ASSERT_TRUE(listener.stopped);
        ASSERT_TRUE(strangerSendsFrom("127.0.0.1", roomPort));
        // It waits in the manager's queue.
        ASSERT_GT(daemonstation::receiveQueue(managerPort), 0);
        ASSERT_TRUE(rooms.release());
        ASSERT_TRUE(waitUntil([&] { return journaled(*rig, "start", "kestrova-room", room); }));
    }
    ASSERT_TRUE(strangerJudged(roomPort)) << StationRig::managerLog();
    ASSERT_EQ(::kill(room, SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] { return taken(rig->pageUrl()) == 1; })) << StationRig::managerLog();
    EXPECT_EQ(taken(strangerPage), 0u) << StationRig::managerLog();
    EXPECT_EQ(refusedFrom(roomPort), 1u) << StationRig::managerLog();
}

// A manager started otherwise takes the address from any room of the
// service's: each child of the service that runs the room program, the slaves
// too. Another account binds a free port of the ephemeral range on the
// any-address (whose end is not watched: the kernel refuses it that port
// while a room holds it without sharing; the port is reserved, so that a room
// may send from it), sends its address to the manager
// and closes; then the room announces a master server, and its slave binds
// that port as it starts. Only then does the manager read the stranger's
// address: it came before the slave's start. The slave's own, sent after, is
// taken.
TEST_F(RoomAddressSender, AManagerStartedOtherwiseTakesNoAddressQueuedFromARoomsPortBeforeThatRoomStarted)
{
    managerStandIn();
    testsupport::writeFile(rig->station() + "/kestrova-room.once",
                           "send-from 12346\nsend-on-usr2 kvrs ROOM_MASTER_SERVER_CREATED ws://127.0.0.1:9998/room\n");
    install({{"isMasterSlaveModeEnabled", "true"}});
    if (HasFatalFailure())
        return;
    std::vector<pid_t> rooms;
    ASSERT_TRUE(waitUntil([&] { return (rooms = rig->standIns("kestrova-room")).size() == 1; }));
    const pid_t manager = startManagerOtherwise();
    if (HasFatalFailure())
        return;
    const std::uint16_t port = freeReservedEphemeralPort();
    // The slave's directives (it reads no ".once": the room took that).
    testsupport::writeFile(rig->station() + "/kestrova-room.ctl",
                           "send-from " + std::to_string(port) + "\nsend-on-usr2 mng ROOM_URL_CHANGED " +
                               rig->pageUrl() + "\n");
    pid_t slave = 0;
    {
        testsupport::FrozenThread listener(manager, {SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
        ASSERT_TRUE(listener.stopped);
        ASSERT_TRUE(strangerSendsFrom("0.0.0.0", port));
        ASSERT_GT(daemonstation::receiveQueue(managerPort), 0);
        ASSERT_EQ(::kill(rooms[0], SIGUSR2), 0);
        ASSERT_TRUE(waitUntil([&] {
            for (pid_t pid : rig->standIns("kestrova-room"))
                if (pid != rooms[0])
                    slave = pid;
            return slave != 0;
        })) << daemonstation::serviceLog();
    }
    ASSERT_TRUE(strangerJudged(port)) << StationRig::managerLog();
    const std::optional<utils::sys::ProcessIdentity> start = utils::sys::identityOf(slave);
    ASSERT_TRUE(start);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *start); }));
    ASSERT_EQ(::kill(slave, SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] { return taken(rig->pageUrl()) == 1; })) << StationRig::managerLog();
    EXPECT_EQ(taken(strangerPage), 0u) << StationRig::managerLog();
    EXPECT_EQ(refusedFrom(port), 1u) << StationRig::managerLog();
}

// A manager started otherwise knows the room as the service's child that
// runs the room program (here a file of its own beside the service): not
// another program the service started, nor another program handed the room
// program's path. The stand-in in the manager's place sends an address from
// the socket it keeps; SleepMode, a script, opens a socket, waits, sends an
// address and becomes "tail <room program> -f" with that socket (read once
// it is tail: the listener is held). Then the room sends its own.
TEST_F(RoomAddressSender, AManagerStartedOtherwiseTakesTheAddressOnlyFromTheServicesChildThatRunsTheRoomProgram)
{
    const std::string station = rig->station();
    const std::string room = station + "/kestrova-room";
    fs::remove(room);
    fs::copy_file(testsupport::fakesDir() + "/kestrova-fake-program", room);
    testsupport::writeFile(room + ".ctl",
                           "send-from 12346\nsend-on-usr2 mng ROOM_URL_CHANGED " + rig->pageUrl() + "\n");
    managerStandIn();
    const std::string fromManager = "http://127.0.0.1:9999/manager";
    testsupport::writeFile(station + "/kestrova-room-manager.ctl",
                           "send-on-usr2 mng ROOM_URL_CHANGED " + fromManager + "\n");
    const std::string fromSleepMode = "http://127.0.0.1:9999/sleepmode";
    const std::string gate = outputs.file("sleepmode-gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string sleepMode = station + "/SleepMode";
    fs::remove(sleepMode);
    testsupport::writeFile(sleepMode, "#!/bin/bash\n"
                                      "exec 3>/dev/udp/127.0.0.1/" + std::to_string(managerPort) + "\n"
                                      "echo $$ >'" + outputs.file("sleepmode") + "'\n"
                                      "read -r _ <'" + gate + "'\n"
                                      "printf '" + printfEscapes(addressDatagram(fromSleepMode)) + "' >&3\n"
                                      "exec /usr/bin/tail '" + room + "' -f >/dev/null\n");
    fs::permissions(sleepMode, fs::perms::owner_all);
    install();
    if (HasFatalFailure())
        return;
    std::vector<pid_t> rooms, standIns;
    ASSERT_TRUE(waitUntil([&] {
        rooms = rig->standIns("kestrova-room");
        standIns = rig->standIns("kestrova-room-manager");
        return rooms.size() == 1 && standIns.size() == 1;
    })) << daemonstation::serviceLog();
    pid_t sleeper = 0;
    ASSERT_TRUE(waitUntil([&] {
        return (sleeper = std::atoi(testsupport::readFile(outputs.file("sleepmode")).c_str())) > 0;
    }));
    const pid_t manager = startManagerOtherwise();
    if (HasFatalFailure())
        return;

    ASSERT_EQ(::kill(standIns[0], SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] { return refusedFromAnyPort() == 1 || taken(fromManager) == 1; }))
        << StationRig::managerLog();
    {
        testsupport::FrozenThread listener(manager, {SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
        ASSERT_TRUE(listener.stopped);
        ASSERT_TRUE(testsupport::letThrough(gate));
        ASSERT_TRUE(waitUntil([&] { return testsupport::execed(sleeper, "/usr/bin/tail"); }));
        ASSERT_GT(daemonstation::receiveQueue(managerPort), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return refusedFromAnyPort() == 2 || taken(fromSleepMode) == 1; }))
        << StationRig::managerLog();
    ASSERT_EQ(::kill(rooms[0], SIGUSR2), 0);
    ASSERT_TRUE(waitUntil([&] { return taken(rig->pageUrl()) == 1; })) << StationRig::managerLog();
    EXPECT_EQ(taken(fromManager), 0u) << StationRig::managerLog();
    EXPECT_EQ(taken(fromSleepMode), 0u) << StationRig::managerLog();
    EXPECT_EQ(refusedFromAnyPort(), 2u) << StationRig::managerLog();
}

} // namespace roomaddresssender
