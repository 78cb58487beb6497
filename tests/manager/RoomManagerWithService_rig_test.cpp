// The installed manager with the real room service: installed beside the
// service with its fonts and translations, started by the service, and its
// command-line service commands carried out through the real service (stand-ins
// only for the outside programs kestrova-room and SleepMode).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "manager/ManagerRig.h"
#include "rig/DaemonStation.h"
#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "rig/ConfirmedRequest.h"
#include "rig/BorrowedSocket.h"
#include "rig/Frozen.h"
#include "rig/LocalAddresses.h"
#include "rig/PortToggler.h"
#include "rig/RawUdpPeer.h"
#include "rig/SendAndCloseFlood.h"
#include "rig/StrangerFlood.h"
#include "rig/StrangerSocket.h"
#include "rig/StandInJournal.h"
#include "rig/TestSupport.h"

using namespace managertest;
using testsupport::waitUntil;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// comm is cut to 15 characters.
const char *const managerComm = "kestrova-room-m";

class WithService : public ManagerRig {
protected:
    void SetUp() override
    {
        ManagerRig::SetUp();
        const char *build = std::getenv("KESTROVA_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        int code = -1;
        const std::string out = testsupport::runShell(
            "cmake --install '" + std::string(build) + "' --prefix '" + prefix.path() + "' 2>&1", &code);
        ASSERT_EQ(code, 0) << out;
        for (const char *outside : {"kestrova-room", "SleepMode"})
            fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", programs() + "/" + outside);
    }

    std::string programs() const { return prefix.path() + "/lib/kestrova-room"; }

    // Starts the service as the operator does, from the settings tool, and
    // waits for its manager in the web manager's role; the daemon's pid.
    pid_t startService()
    {
        auto tool = runInstalled({"--start"});
        (void)tool->waitForExit(std::chrono::seconds(120));
        const pid_t daemon = daemonstation::waitForDaemon();
        EXPECT_GT(daemon, 0);
        EXPECT_TRUE(waitUntil([&] {
            return serviceModeRuns() >= 1 && daemonstation::processesNamed(managerComm).size() == 1;
        }));
        return daemon;
    }

    // The managers the daemon started: a process the manager forks bears its
    // name until it runs its own program (a helper of the page's engine, for
    // a while on a busy machine), but is the manager's child.
    static std::vector<pid_t> managersOf(pid_t daemon)
    {
        std::vector<pid_t> managers = daemonstation::processesNamed(managerComm);
        managers.erase(std::remove_if(managers.begin(), managers.end(),
                                      [daemon](pid_t pid) {
                                          return daemonstation::statusField(pid, "PPid") != std::to_string(daemon);
                                      }),
                       managers.end());
        return managers;
    }

    // The installed manager, run as an operator would, with the installed
    // service command on the search path.
    std::unique_ptr<ManagerProcess> runInstalled(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{programs() + "/kestrova-room-manager"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = environment();
        env.push_back("PATH=" + prefix.path() + "/bin:/usr/bin:/bin");
        return std::make_unique<ManagerProcess>(argv, env, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"});
    }

    // Logs of managers that took the web manager's role under the service.
    int serviceModeRuns() const
    {
        return static_cast<int>(recordsInManagerLogs("Service mode"));
    }

    // The service's records of a program that ended by itself (a crash: it
    // counts towards the service's give-up), in all its log files.
    static std::size_t serviceCrashRecords()
    {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(daemonstation::serviceLogDir(), ec)) {
            n += testsupport::occurrences(testsupport::readFile(entry.path().string()), "CrashedTask: ");
        }
        return n;
    }

    // For a failure's message: the managers that run and the end of the
    // newest manager log.
    static std::string managersAndNewestLog()
    {
        std::string text = "managers:";
        for (pid_t pid : daemonstation::processesNamed(managerComm))
            text += " " + std::to_string(pid);
        std::string newest;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(managerLogDir(), ec))
            newest = std::max(newest, entry.path().string());
        const std::string log = newest.empty() ? "" : testsupport::readFile(newest);
        return text + "\n" + newest + ":\n" + log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }

    void strangerStopsFromPortsNeverStopTheStation(std::uint16_t base);

    testsupport::TempDir prefix;
};

} // namespace

TEST_F(WithService, TheManagerIsInstalledBesideTheServiceWithItsFontsAndTranslations)
{
    EXPECT_TRUE(fs::is_regular_file(programs() + "/kestrova-room-manager"));
    EXPECT_TRUE(fs::is_regular_file(programs() + "/KestrovaRoomService"));
    for (const char *font : {"Roboto-Regular.ttf", "Roboto-Medium.ttf"})
        EXPECT_TRUE(fs::is_regular_file(programs() + "/fonts/" + font)) << font;
    for (const char *language : {"en", "ru", "pt", "pl", "es", "ko"})
        EXPECT_TRUE(fs::is_regular_file(programs() + "/languages/roomManager_" + std::string(language) + ".qm"))
            << language;
}

TEST_F(WithService, StartFromTheSettingsToolLeavesTheServiceRunningWithItsOwnManager)
{
    auto tool = runInstalled({"--start"});
    // It leaves with 1 after "install" returned: the service stops every
    // room manager it finds at its start (it starts its own), but not the
    // one whose command started it.
    EXPECT_EQ(exitCodeOf(tool->waitForExit(std::chrono::seconds(120))), 1) << tool->output();
    const pid_t daemon = daemonstation::waitForDaemon();
    ASSERT_GT(daemon, 0);
    // The service's own manager takes the web manager's role, and the
    // service keeps running: leaving after "start" sent no stop command.
    ASSERT_TRUE(waitUntil([&] { return serviceModeRuns() >= 1; }));
    EXPECT_TRUE(daemonstation::alive(daemon));
    ASSERT_EQ(daemonstation::processesNamed(managerComm).size(), 1u);
    const pid_t first = daemonstation::processesNamed(managerComm)[0];
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/exe"),
              fs::canonical(programs() + "/kestrova-room-manager"));

    // "--restart" from a second manager: the service restarts the station, a
    // new manager takes over, the service runs on.
    auto second = runInstalled({"--restart"});
    EXPECT_EQ(exitCodeOf(second->waitForExit(std::chrono::seconds(120))), 1) << second->output();
    ASSERT_TRUE(waitUntil([&] {
        const auto managers = daemonstation::processesNamed(managerComm);
        return serviceModeRuns() >= 2 && managers.size() == 1 && managers[0] != first;
    }));
    EXPECT_TRUE(daemonstation::alive(daemon));

    // "--stop" from a second manager: everything ends.
    auto third = runInstalled({"--stop"});
    EXPECT_EQ(exitCodeOf(third->waitForExit(std::chrono::seconds(120))), 1) << third->output();
    EXPECT_EQ(daemonstation::waitExit(daemon), 0);
    EXPECT_TRUE(waitUntil([&] { return daemonstation::processesNamed(managerComm).empty(); }));
}

TEST_F(WithService, AnotherUserBindingAndClosingTheManagerPortsNeverMakesTheServicesManagerLeave)
{
    const pid_t daemon = startService();
    ASSERT_GT(daemon, 0);
    auto recordedPort = [] { return static_cast<std::uint16_t>(daemonstation::settingsInt("roomMngPort")); };
    const auto servicePort = static_cast<std::uint16_t>(daemonstation::settingsInt("kvrsPort"));

    // Another user binds the recorded manager port and each of the three
    // above it, holds it for 100 microseconds, closes it, and again, for a
    // minute and at least until it has pushed a manager to another port,
    // following the recorded port when it moves. Meanwhile the station is
    // restarted over and over through its own control path (a restart
    // command from a socket of root): every manager the service starts must
    // take the web manager's role; one that left as a second instance would
    // be a crash to the service. (On a loaded machine a minute may hold only
    // a few restarts, none of them pushed.)
    testsupport::PortToggler stranger(recordedPort(), 4, 100us, 20us);
    ASSERT_TRUE(stranger.waitRunning());
    const auto began = std::chrono::steady_clock::now();
    std::vector<pid_t> managers = daemonstation::processesNamed(managerComm);
    int restarts = 0;
    int pushed = 0;
    // After the minute, at most this many more restarts wait for a push.
    constexpr int restartsAfterTheMinute = 20;
    int afterTheMinute = 0;
    while (std::chrono::steady_clock::now() - began < 60s ||
           (pushed == 0 && afterTheMinute++ < restartsAfterTheMinute)) {
        ASSERT_EQ(managers.size(), 1u);
        const pid_t old = managers[0];
        const std::uint16_t portBefore = recordedPort();
        ASSERT_TRUE(daemonstation::sendDatagram(servicePort, "KVRS_STATE_CHANGED", "\x03"));
        ++restarts;
        // The next manager in service mode, or what ends the wait early: a
        // crash record or the service gone.
        ASSERT_TRUE(waitUntil([&] {
            managers = daemonstation::processesNamed(managerComm);
            return serviceCrashRecords() > 0 || !daemonstation::alive(daemon) ||
                   (serviceModeRuns() >= restarts + 1 && managers.size() == 1 && managers[0] != old);
        })) << "restart " << restarts << "\n" << daemonstation::serviceLog() << managersAndNewestLog();
        ASSERT_EQ(serviceCrashRecords(), 0u) << "restart " << restarts << "\n" << daemonstation::serviceLog();
        ASSERT_TRUE(daemonstation::alive(daemon)) << daemonstation::serviceLog();
        if (recordedPort() != portBefore)
            ++pushed;
        stranger.moveTo(recordedPort());
    }
    stranger.stop();
    EXPECT_EQ(serviceModeRuns(), restarts + 1);
    EXPECT_GT(pushed, 0) << "the stranger never held a manager port in " << restarts << " restarts";
    EXPECT_TRUE(daemonstation::alive(daemon));
}

// Another account binds ports that our programs bind later, sends a stop to
// the service from each bind and closes at once, over and over, while the
// station is installed and then restarted by a second manager's "--restart":
// a stop left queued from such a port and read after our program bound it
// comes from a socket that did not send it, and must not stop the station.
// One case per group of ports: each starts, restarts and stops a whole
// station, which takes minutes on a loaded two-core machine.
void WithService::strangerStopsFromPortsNeverStopTheStation(std::uint16_t base)
{
    const std::string stop = testsupport::frameDatagram("KVRS_STATE_CHANGED", std::string(1, '\x02'));
    daemonstation::writeSettings();
    // Two senders per port, as fast as they can: the service's queue
    // stays full, so what is sent right before our program's bind is
    // read after it.
    testsupport::PortToggler stranger(base, 2, 0us, 0us, 12345, stop);
    testsupport::PortToggler second(base, 2, 0us, 0us, 12345, stop);
    const pid_t daemon = startService();
    ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
    ASSERT_TRUE(stranger.waitRunning());
    const auto servicePort = static_cast<std::uint16_t>(daemonstation::settingsInt("kvrsPort"));
    const std::vector<pid_t> first = daemonstation::processesNamed(managerComm);
    ASSERT_EQ(first.size(), 1u);
    auto restart = runInstalled({"--restart"});
    EXPECT_EQ(exitCodeOf(restart->waitForExit(std::chrono::seconds(120))), 1) << restart->output();
    // The station restarted: a new manager of the service's.
    ASSERT_TRUE(waitUntil([&] {
        const auto managers = daemonstation::processesNamed(managerComm);
        const std::size_t started = testsupport::occurrences(daemonstation::serviceLog(), "newState=Started");
        return started >= 2 && managers.size() == 1 && managers[0] != first[0];
    })) << daemonstation::serviceLog();
    // Stops were sent meanwhile, and every one of them has been read (both
    // senders stopped first: the queue empties only once nobody fills it).
    ASSERT_TRUE(waitUntil([&] { return stranger.sent() > 100; }));
    stranger.stop();
    second.stop();
    ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(servicePort));
    EXPECT_TRUE(daemonstation::alive(daemon)) << daemonstation::serviceLog();
    const std::string log = daemonstation::serviceLog();
    EXPECT_EQ(log.find("Received ipc command: cmd=stop"), std::string::npos) << log;
    EXPECT_EQ(log.find("newState=InProcessStopping"), std::string::npos) << log;
    // Our own stop still works.
    auto stopTool = runInstalled({"--stop"});
    EXPECT_EQ(exitCodeOf(stopTool->waitForExit(std::chrono::seconds(120))), 1) << stopTool->output();
    EXPECT_EQ(daemonstation::waitExit(daemon), 0);
    ASSERT_TRUE(waitUntil([&] { return daemonstation::processesNamed(managerComm).empty(); }));
}

// The manager's listener 12348 and a second instance's above it.
TEST_F(WithService, StopsQueuedByAnotherUserFromTheManagerPortsNeverStopTheStation)
{
    strangerStopsFromPortsNeverStopTheStation(12348);
}

// The control client's 5678 and the port above it.
TEST_F(WithService, StopsQueuedByAnotherUserFromTheControlClientPortsNeverStopTheStation)
{
    strangerStopsFromPortsNeverStopTheStation(5678);
}

// Another account forges stops named as the manager's socket: three senders
// at full speed, each from sockets at 127.0.0.2 at the manager's port that
// give 127.0.0.1 as their source (IP_PKTINFO), each stop with a request id of
// its own. The service takes every one for the manager's and sends the
// manager a check, which nobody echoes. Meanwhile root's own restart and the
// manager's "--restart" are each carried out, three times, and no forged stop
// ever is.
TEST_F(WithService, ForgedStopsNamedAsTheManagerNeverKeepRealCommandsFromBeingCarriedOut)
{
    const pid_t daemon = startService();
    ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
    const auto servicePort = static_cast<std::uint16_t>(daemonstation::settingsInt("kvrsPort"));
    const auto managerPort = static_cast<std::uint16_t>(daemonstation::settingsInt("roomMngPort"));
    const std::string stop = testsupport::frameDatagram(
        "KVRS_STATE_CHANGED", std::string(1, '\x02') + std::string(ipc_exchange::requestIdSize, 'f'));
    testsupport::SendAndCloseFlood flood(servicePort, {stop, stop, stop}, {{"127.0.0.2", managerPort, "127.0.0.1"}});
    ASSERT_TRUE(waitUntil([&] { return flood.flooding(); }));

    const auto carriedOutByManagers = [] { return recordsInManagerLogs("The KVRS carried out the restart command"); };
    const auto startedStates = [] { return testsupport::occurrences(daemonstation::serviceLog(), "newState=Started"); };
    int restarts = 0;
    for (const bool byManager : {false, true, false, true, false, true}) {
        SCOPED_TRACE(std::string(byManager ? "the manager's" : "root's") + " restart, the station's restart " +
                     std::to_string(restarts + 1));
        const std::vector<pid_t> before = daemonstation::processesNamed(managerComm);
        ASSERT_EQ(before.size(), 1u);
        const std::size_t started = startedStates();
        if (byManager) {
            const std::size_t carried = carriedOutByManagers();
            auto restart = runInstalled({"--restart"});
            EXPECT_EQ(exitCodeOf(restart->waitForExit(std::chrono::seconds(120))), 1) << restart->output();
            EXPECT_EQ(carriedOutByManagers(), carried + 1) << managersAndNewestLog();
        } else {
            testsupport::RawUdpPeer root;
            EXPECT_EQ(testsupport::serviceCommand(root, servicePort, std::string(1, '\x03')),
                      static_cast<int>(ipc_protocol::CommandOutcome::carriedOut))
                << daemonstation::serviceLog();
        }
        ++restarts;
        // Carried out: the station went round its restart and a new manager
        // of the service's took the web manager's role.
        ASSERT_TRUE(waitUntil([&] {
            const auto managers = daemonstation::processesNamed(managerComm);
            return startedStates() > started && serviceModeRuns() >= restarts + 1 && managers.size() == 1 &&
                   managers[0] != before[0];
        })) << daemonstation::serviceLog() << managersAndNewestLog();
    }
    // Every forged stop sent has been read once the queue is empty (the
    // flooders stopped first: it empties only once nobody fills it).
    flood.stop();
    ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(servicePort));
    EXPECT_TRUE(daemonstation::alive(daemon));
    const std::string log = daemonstation::serviceLog();
    EXPECT_EQ(log.find("Received ipc command: cmd=stop"), std::string::npos) << log;
    EXPECT_EQ(log.find("newState=InProcessStopping"), std::string::npos) << log;
}

// The same against the manager's gate: another account floods the manager
// with close requests named as the service's socket (127.0.0.2 at the
// service's port, 127.0.0.1 given as their source), three senders at full
// speed. The manager checks each with the service's socket, which never
// confirms them. At each restart the service's own close is still confirmed
// and answered, and the manager quits by itself.
TEST_F(WithService, ForgedClosesNamedAsTheServiceNeverKeepItsCloseFromBeingConfirmed)
{
    const pid_t daemon = startService();
    ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
    const auto servicePort = static_cast<std::uint16_t>(daemonstation::settingsInt("kvrsPort"));
    const auto managerPort = static_cast<std::uint16_t>(daemonstation::settingsInt("roomMngPort"));
    // A close carries only its request id.
    const std::string close =
        testsupport::frameDatagram("ROOM_MANAGER_CLOSE", std::string(ipc_exchange::requestIdSize, 'c'));
    testsupport::SendAndCloseFlood flood(managerPort, {close, close, close}, {{"127.0.0.2", servicePort, "127.0.0.1"}});
    ASSERT_TRUE(waitUntil([&] { return flood.flooding(); }));
    const auto quits = [] { return recordsInManagerLogs("trying release some resources"); };
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const std::vector<pid_t> before = daemonstation::processesNamed(managerComm);
        ASSERT_EQ(before.size(), 1u);
        const std::size_t quitBefore = quits();
        testsupport::RawUdpPeer root;
        EXPECT_EQ(testsupport::serviceCommand(root, servicePort, std::string(1, '\x03')),
                  static_cast<int>(ipc_protocol::CommandOutcome::carriedOut))
            << daemonstation::serviceLog();
        ASSERT_TRUE(waitUntil([&] {
            const auto managers = daemonstation::processesNamed(managerComm);
            return serviceModeRuns() >= restart + 1 && managers.size() == 1 && managers[0] != before[0];
        })) << daemonstation::serviceLog() << managersAndNewestLog();
        EXPECT_EQ(quits(), quitBefore + 1) << managersAndNewestLog();
    }
    flood.stop();
    const std::string log = daemonstation::serviceLog();
    EXPECT_EQ(log.find("did not answer the close request"), std::string::npos) << log;
    EXPECT_EQ(log.find("of its answer to the close request"), std::string::npos) << log;
    EXPECT_TRUE(daemonstation::alive(daemon));
}

// Another account's socket on the service's port while the station is down is
// no service: the manager's "--restart" starts the station.
TEST_F(WithService, AnotherUsersSocketOnTheServicePortIsNoServiceToRestart)
{
    const auto squatter = std::make_unique<testsupport::StrangerSocket>(
        12345, std::string(), testsupport::StrangerSocket::Binding{"127.0.0.1", 12345}, true);
    ASSERT_EQ(IpcChannel::portHolder(12345), IpcChannel::PortHolder::Stranger);
    auto restart = runInstalled({"--restart"});
    // It leaves with 1 once "install" returned with the station up: the new
    // daemon stops the room managers that already run, but never the one
    // whose command started it.
    EXPECT_EQ(exitCodeOf(restart->waitForExit(std::chrono::seconds(120))), 1)
        << restart->output() << daemonstation::serviceLog();
    EXPECT_EQ(recordsInManagerLogs("Started the KVRS"), 1u) << managersAndNewestLog();
    const pid_t daemon = daemonstation::waitForDaemon();
    ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
    ASSERT_TRUE(waitUntil([&] { return serviceModeRuns() >= 1; })) << daemonstation::serviceLog();
    EXPECT_TRUE(daemonstation::alive(daemon));
    // It listens above the stranger's port.
    EXPECT_NE(daemonstation::settingsInt("kvrsPort"), 12345);
    auto stopTool = runInstalled({"--stop"});
    EXPECT_EQ(exitCodeOf(stopTool->waitForExit(std::chrono::seconds(120))), 1) << stopTool->output();
    EXPECT_EQ(daemonstation::waitExit(daemon), 0);
}

// settings.json grown far beyond any settings file (a sparse terabyte) while
// the station runs: "--restart" and "--stop" from a second manager read none
// of it and end as they do on a settings file (no crash, no crash dump), and
// the service carries both out, on the defaults.
TEST_F(WithService, ServiceCommandsOnASettingsFileLargerThanAnyAreCarriedOut)
{
    const pid_t daemon = startService();
    ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
    const std::vector<pid_t> first = daemonstation::processesNamed(managerComm);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(daemonstation::growSettingsSparse(), daemonstation::terabyte);

    auto restart = runInstalled({"--restart"});
    EXPECT_EQ(exitCodeOf(restart->waitForExit(std::chrono::seconds(120))), 1) << restart->output();
    ASSERT_TRUE(waitUntil([&] {
        const auto managers = daemonstation::processesNamed(managerComm);
        return serviceModeRuns() >= 2 && managers.size() == 1 && managers[0] != first[0];
    })) << daemonstation::serviceLog() << managersAndNewestLog();
    EXPECT_TRUE(daemonstation::alive(daemon));

    auto stop = runInstalled({"--stop"});
    EXPECT_EQ(exitCodeOf(stop->waitForExit(std::chrono::seconds(120))), 1) << stop->output();
    EXPECT_EQ(daemonstation::waitExit(daemon), 0);
    EXPECT_TRUE(waitUntil([] { return daemonstation::processesNamed(managerComm).empty(); }));
    EXPECT_TRUE(!fs::exists(managerCrashDir()) || fs::is_empty(managerCrashDir())) << managerCrashDir();
    EXPECT_EQ(fs::file_size(daemonstation::settingsPath), static_cast<std::uintmax_t>(daemonstation::terabyte));
}

// The room as an outside program may ship: the program itself, a script that
// execs it, a script that runs it as its child. Whichever it is, the manager
// the service started takes the room's address from it, and never from
// SleepMode, a program the service started as well, nor from the manager's
// own socket.
TEST_F(WithService, TheRoomIsHeardHoweverItIsShippedAndOnlyTheRoom)
{
    const std::string journal = programs() + "/journal.txt";
    const std::string binary = programs() + "/room-bin/kestrova-room";
    fs::create_directories(programs() + "/room-bin");
    fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", binary);
    // Every stand-in journals beside the station's programs and reads its
    // directives there, also the room run from its own folder.
    const std::string launcher = "#!/bin/bash\nexport KESTROVA_FAKE_JOURNAL='" + journal + "'\n";
    const struct {
        const char *shape;
        std::string script; // empty: the program itself
    } shapes[] = {
        {"binary", ""},
        {"exec", launcher + "exec '" + binary + "' \"$@\"\n"},
        {"child", launcher + "'" + binary + "' \"$@\"\nexit $?\n"},
    };
    const std::string room = programs() + "/kestrova-room";
    testsupport::writeFile(programs() + "/SleepMode.ctl", "send-on-usr2 mng ROOM_URL_CHANGED http://127.0.0.1/sleepmode\n");
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.shape);
        fs::remove(room);
        if (shape.script.empty()) {
            fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", room);
        } else {
            testsupport::writeFile(room, shape.script);
            fs::permissions(room, fs::perms::owner_all);
        }
        const std::string address = std::string("http://127.0.0.1/") + shape.shape;
        testsupport::writeFile(programs() + "/kestrova-room.ctl",
                               "send-from 12346\nsend-on-usr2 mng ROOM_URL_CHANGED " + address + "\n");

        const pid_t daemon = startService();
        ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
        std::vector<pid_t> managers;
        ASSERT_TRUE(waitUntil([&] { return (managers = managersOf(daemon)).size() == 1; }))
            << managers.size() << " managers of the daemon's\n" << daemonstation::serviceLog();
        const auto managerPort = static_cast<std::uint16_t>(daemonstation::settingsInt("roomMngPort"));
        ASSERT_TRUE(waitUntil([&] { return IpcChannel::portHolder(managerPort) == IpcChannel::PortHolder::Station; }));
        std::vector<pid_t> rooms;
        std::vector<pid_t> sleepModes;
        ASSERT_TRUE(waitUntil([&] {
            rooms = daemonstation::runningStandIns(journal, "kestrova-room");
            sleepModes = daemonstation::runningStandIns(journal, "SleepMode");
            return rooms.size() == 1 && sleepModes.size() == 1;
        }));

        // SleepMode, then the manager's own socket (a copy of it sends while
        // the manager is stopped, and is closed before the manager reads),
        // then the room: read in that order.
        const auto sentBy = [&](pid_t pid) {
            std::size_t n = 0;
            for (const auto &entry : testsupport::readJournal(journal))
                n += entry.event == "sent" && entry.pid == pid;
            return n;
        };
        ASSERT_EQ(kill(sleepModes[0], SIGUSR2), 0);
        ASSERT_TRUE(waitUntil([&] { return sentBy(sleepModes[0]) == 1; }));
        {
            testsupport::Frozen frozen(managers[0]);
            ASSERT_TRUE(frozen.stopped);
            testsupport::BorrowedSocket own(managers[0], managerPort);
            const std::string ownAddress = "http://127.0.0.1/manager";
            ASSERT_TRUE(own.sendTo(managerPort,
                                   testsupport::frameDatagram("ROOM_URL_CHANGED", testsupport::lengthField(ownAddress.size()) +
                                                                                      ownAddress)));
        }
        ASSERT_EQ(kill(rooms[0], SIGUSR2), 0);
        const std::string log = waitForLog("Received the room url = " + address);
        ASSERT_FALSE(log.empty()) << managersAndNewestLog();
        EXPECT_EQ(log.find("Received the room url = http://127.0.0.1/sleepmode"), std::string::npos) << log;
        EXPECT_EQ(log.find("Received the room url = http://127.0.0.1/manager"), std::string::npos) << log;
        std::size_t refused = 0;
        for (const LogRecord &record : parseRecords(log))
            refused += record.message.rfind("Ignored a room url: not the room application's socket from 127.0.0.1:", 0) == 0;
        EXPECT_EQ(refused, 2u) << log;

        auto stopTool = runInstalled({"--stop"});
        EXPECT_EQ(exitCodeOf(stopTool->waitForExit(std::chrono::seconds(120))), 1) << stopTool->output();
        EXPECT_EQ(daemonstation::waitExit(daemon), 0);
        ASSERT_TRUE(waitUntil([&] { return daemonstation::processesNamed(managerComm).empty(); }));
    }
}

// The manager the service started, against another account that has the
// kernel hand it the room's port on 127.0.0.2 (IP_LOCAL_PORT_RANGE), sends
// its own page address from there with 127.0.0.1 as the source and leaves
// the port (connect(AF_UNSPEC)), once kept while the manager reads it and
// once closed while the manager is stopped. The room on a port the kernel
// chose and on 40000 is refused, its own address too, with the reason and
// the remedy; on 12346 the kernel hands the stranger another port, and the
// room is heard.
TEST_F(WithService, ASocketThatLeavesAPortTheKernelHandedItNeverGivesTheRoomsAddress)
{
    if (!testsupport::kernelNarrowsPortPicks())
        GTEST_SKIP() << "this kernel cannot narrow its port pick to one port (IP_LOCAL_PORT_RANGE, Linux 6.3)";
    const std::string journal = programs() + "/journal.txt";
    const struct {
        const char *directives;
        std::uint16_t port; // 0: one the kernel chose
        bool heard;
    } rooms[] = {{"", 0, false}, {"send-from 40000\n", 40000, false}, {"send-from 12346\n", 12346, true}};
    const auto allLogs = [] {
        std::string text;
        for (const std::string &log : managerLogs())
            text += log;
        return text;
    };
    const auto count = [&](const std::string &text) { return testsupport::occurrences(allLogs(), text); };
    const std::string refusal = "Ignored a room url: not the room application's socket from 127.0.0.1:";
    const std::string strangerPage = "http://127.0.0.1:8999/stranger";
    std::size_t refusals = 0;
    for (const auto &shape : rooms) {
        SCOPED_TRACE(shape.port ? "the room on " + std::to_string(shape.port)
                                : std::string("the room on a port the kernel chose"));
        const std::string address = "http://127.0.0.1/room-" + std::to_string(shape.port);
        testsupport::writeFile(programs() + "/kestrova-room.ctl",
                               std::string(shape.directives) + "send-on-usr2 mng ROOM_URL_CHANGED " + address + "\n");
        const pid_t daemon = startService();
        ASSERT_GT(daemon, 0) << daemonstation::serviceLog();
        std::vector<pid_t> managers;
        ASSERT_TRUE(waitUntil([&] { return (managers = managersOf(daemon)).size() == 1; }))
            << managers.size() << " managers of the daemon's\n" << daemonstation::serviceLog();
        const auto managerPort = static_cast<std::uint16_t>(daemonstation::settingsInt("roomMngPort"));
        ASSERT_TRUE(waitUntil([&] { return IpcChannel::portHolder(managerPort) == IpcChannel::PortHolder::Station; }));
        std::vector<pid_t> running;
        ASSERT_TRUE(waitUntil([&] {
            return (running = daemonstation::runningStandIns(journal, "kestrova-room")).size() == 1;
        }));
        const pid_t room = running[0];

        // The room speaks first: its socket is there from then on.
        ASSERT_EQ(kill(room, SIGUSR2), 0);
        std::uint16_t port = 0;
        ASSERT_TRUE(waitUntil([&] { return (port = testsupport::loopbackUdpPortOf(room)) != 0; }));
        if (shape.port != 0) {
            ASSERT_EQ(port, shape.port);
        }
        if (shape.heard) {
            ASSERT_FALSE(waitForLog("Received the room url = " + address).empty()) << managersAndNewestLog();
        } else {
            ++refusals;
            EXPECT_TRUE(waitUntil([&] { return count(refusal) >= refusals; })) << managersAndNewestLog();
            // One record, with the reason and what the room must do.
            EXPECT_EQ(count(": " + refusal + std::to_string(port) + ": port " + std::to_string(port) +
                            " lies in the kernel's ephemeral port range 32768-60999 (net.ipv4.ip_local_port_range)"
                            " and is not reserved, so the kernel may hand it to another socket: the room must bind"
                            " its port (roomPort) or any fixed port outside that range\n"),
                      1u)
                << managersAndNewestLog();
        }
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(keep ? "kept" : "closed at once");
            testsupport::StrangerSocket::Binding binding{"127.0.0.2", 0, false, "127.0.0.1"};
            binding.pick = port;
            binding.leave = true;
            const std::string datagram = testsupport::frameDatagram(
                "ROOM_URL_CHANGED", testsupport::lengthField(strangerPage.size()) + strangerPage);
            {
                std::optional<testsupport::Frozen> frozen;
                if (!keep) {
                    frozen.emplace(managers[0]);
                    ASSERT_TRUE(frozen->stopped);
                }
                testsupport::StrangerSocket stranger(managerPort, datagram, binding, keep);
                ASSERT_TRUE(stranger.sent());
                // The kernel hands out the room's port only from its
                // ephemeral range.
                if (shape.heard) {
                    EXPECT_NE(stranger.boundPort(), port);
                } else {
                    EXPECT_EQ(stranger.boundPort(), port);
                }
                frozen.reset();
                ++refusals;
                EXPECT_TRUE(waitUntil([&] {
                    return count(refusal) >= refusals || count("Received the room url = " + strangerPage) > 0;
                })) << managersAndNewestLog();
            }
        }
        EXPECT_EQ(count("Received the room url = " + strangerPage), 0u) << managersAndNewestLog();
        EXPECT_EQ(count("Received the room url = " + address), shape.heard ? 1u : 0u) << managersAndNewestLog();

        auto stopTool = runInstalled({"--stop"});
        EXPECT_EQ(exitCodeOf(stopTool->waitForExit(std::chrono::seconds(120))), 1) << stopTool->output();
        EXPECT_EQ(daemonstation::waitExit(daemon), 0);
        ASSERT_TRUE(waitUntil([&] { return daemonstation::processesNamed(managerComm).empty(); }));
    }
    EXPECT_EQ(count(refusal), refusals) << managersAndNewestLog();
}
