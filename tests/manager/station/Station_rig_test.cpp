// The whole station, for real: KestrovaRoomService started with "install"
// runs the real room manager (web manager with Qt WebEngine, tray icon,
// settings window) and the real wait indicator on Xorg with two monitors, with
// stand-ins only for the outside programs kestrova-room and SleepMode. Each
// case waits for events: processes, log records, X windows, the web server's
// requests, the stand-ins' journal, files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StationRig.h"
#include "rig/DaemonStation.h"
#include "rig/LocalAddresses.h"
#include "rig/TestSupport.h"

using daemonstation::alive;
using stationtest::StationRig;
using stationtest::XWindow;
using testsupport::waitUntil;

namespace {

class Station : public daemonstation::DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ASSERT_NO_THROW(rig = std::make_unique<StationRig>());
    }

    // Starts the station with these settings and waits for the manager.
    void install(const std::map<std::string, std::string> &settings = {})
    {
        StationRig::writeSettings(settings);
        const auto result = rig->service("install");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        daemon = daemonstation::waitForDaemon();
        ASSERT_GT(daemon, 0);
        manager = rig->waitForManager();
        ASSERT_GT(manager, 0) << StationRig::managerLog();
    }

    // Installs with the page's address stored and waits for the page on the
    // second monitor, after the room has told the manager its address.
    void installAndShowPage()
    {
        install({{"webMgrUrl", "\"" + rig->pageUrl() + "\""},
                 {"isWebMgrMonitorDefault", "false"},
                 {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
        if (HasFatalFailure())
            return;
        const int before = rig->pageReports();
        rig->roomSendsAddress();
        ASSERT_TRUE(rig->waitForPage(manager, before, stationtest::secondMonitorRect()))
            << StationRig::managerLog();
    }

    // The running room stand-in other than `old`, once there is one.
    pid_t waitNewRoom(pid_t old) const
    {
        pid_t room = 0;
        waitUntil([&] {
            for (pid_t p : rig->standIns("kestrova-room"))
                if (p != old)
                    room = p;
            return room != 0;
        });
        return room;
    }

    std::unique_ptr<StationRig> rig;
    pid_t daemon = 0;
    pid_t manager = 0;
};

// Another local user (uid 65534) running tests/manager/station/stranger.py in
// the background; it is told to end, and waited for, when the object goes.
class Stranger {
public:
    // `more`: the mode's further words, if it takes any.
    Stranger(const std::string &mode, std::uint16_t port, const std::string &more = "")
    {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        testsupport::runShell("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                              testsupport::sourceDir() + "/tests/manager/station/stranger.py " + mode + " " +
                              dir.path() + " " + std::to_string(port) + (more.empty() ? "" : " " + more) + " >" +
                              dir.file("out") + " 2>&1 &");
    }
    ~Stranger()
    {
        testsupport::writeFile(dir.file("stop"), "");
        EXPECT_TRUE(waitUntil([&] { return has("done"); })) << output();
    }
    bool has(const std::string &name) const { return std::filesystem::exists(dir.file(name)); }
    std::string read(const std::string &name) const { return has(name) ? testsupport::readFile(dir.file(name)) : ""; }
    std::string output() const { return read("out"); }
    // Datagrams sent so far (in steps of 50).
    long sent() const
    {
        const std::string text = read("sent");
        return text.empty() ? 0 : std::stol(text);
    }

private:
    testsupport::TempDir dir;
};

constexpr std::uint16_t managerPort = 12348;

} // namespace

TEST_F(Station, ServiceModeShowsThePageOnTheChosenMonitorWithThePin)
{
    installAndShowPage();
    if (HasFatalFailure())
        return;
    // Started by the daemon with the PIN and the chosen monitor.
    EXPECT_EQ(testsupport::statusField(manager, "PPid"), std::to_string(daemon));
    const std::string args = daemonstation::commandLine(manager);
    EXPECT_NE(args.find(std::string("--pin=") + stationtest::kPin), std::string::npos) << args;
    EXPECT_NE(args.find("--monitor=" + rig->secondMonitor()), std::string::npos) << args;
    const std::string log = StationRig::managerLog();
    EXPECT_NE(log.find("Service mode"), std::string::npos) << log;
    EXPECT_EQ(log.find("Non service mode"), std::string::npos) << log;
    // The PIN reached the page, and never the log.
    EXPECT_EQ(log.find(stationtest::kPin), std::string::npos) << log;
    // One web window, on the second monitor only; the tray icon sits in trayer.
    EXPECT_TRUE(waitUntil([&] { return !rig->trayIcon(manager).empty(); })) << rig->x("xwininfo -root -tree");
    rig->screenshot("station-page");
}

TEST_F(Station, RoomAddressReachesSettingsAndSleepMode)
{
    // The stored address is still the default: the room's address replaces it.
    install({{"isWebMgrMonitorDefault", "false"}, {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(daemonstation::settingsString("webMgrUrl"), "http://127.0.0.1");
    rig->roomSendsAddress();
    EXPECT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << daemonstation::settingsString("webMgrUrl");
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &e : rig->journal("received", "SleepMode"))
            if (e.fields.size() >= 2 && e.fields[1] == "KVRS_SETTINGS_CHANGED")
                return true;
        return false;
    })) << testsupport::readFile(rig->station() + "/journal.txt");
    // And in "Auto start" the page shows at the new address.
    EXPECT_TRUE(rig->waitForPage(manager, 0, stationtest::secondMonitorRect())) << StationRig::managerLog();
}

TEST_F(Station, TraySettingsOpensTheWindowAndItsRestartRestartsTheStation)
{
    // The restart lasts until the test has seen the wait indicator.
    rig->holdRoomExit();
    installAndShowPage();
    if (HasFatalFailure())
        return;
    std::string icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = rig->trayIcon(manager)).empty(); }))
        << rig->x("xwininfo -root -tree");

    // The tray's menu, first entry "Settings ...".
    const std::size_t shown = rig->windows(manager).size();
    rig->x("xdotool mousemove --window " + icon + " 11 11 click 3");
    ASSERT_TRUE(waitUntil([&] {
        // The open menu is one more visible window of the manager.
        return rig->windows(manager).size() > shown;
    })) << rig->x("xwininfo -root -tree");
    rig->x("xdotool key Down Return");
    std::vector<XWindow> settingsWindow;
    ASSERT_TRUE(waitUntil([&] {
        settingsWindow = rig->settingsWindows(manager);
        return settingsWindow.size() == 1;
    })) << StationRig::managerLog();
    rig->screenshot("station-settings");

    // Restart, on the Action page the window opens with.
    const pid_t oldRoom = rig->standIns("kestrova-room").at(0);
    rig->x("xdotool mousemove --window " + settingsWindow[0].id + " 300 265 click 1");
    // The wait indicator shows while the station restarts.
    EXPECT_TRUE(waitUntil([&] {
        for (pid_t indicator : rig->waitIndicators())
            if (!rig->windows(indicator).empty())
                return true;
        return false;
    })) << daemonstation::serviceLog();
    rig->screenshot("station-restart");
    rig->releaseRoomExit();
    const pid_t room = waitNewRoom(oldRoom);
    ASSERT_GT(room, 0) << daemonstation::serviceLog();
    const pid_t newManager = rig->waitForManager({manager});
    ASSERT_GT(newManager, 0) << StationRig::managerLog();
    EXPECT_FALSE(alive(manager));
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
    EXPECT_TRUE(waitUntil([&] { return rig->waitIndicators().empty(); }));

    // The page is back, from the new manager.
    const int before = rig->pageReports();
    rig->roomSendsAddress();
    EXPECT_TRUE(rig->waitForPage(newManager, before, stationtest::secondMonitorRect()))
        << StationRig::managerLog();
}

TEST_F(Station, SecondSettingsInstanceShowsThePrimaryWindowAndEnds)
{
    install();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(rig->settingsWindows(manager).empty());
    const auto second = rig->runProgram("kestrova-room-manager", {"--settings"});
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_TRUE(waitUntil([&] { return rig->settingsWindows(manager).size() == 1; }))
        << StationRig::managerLog();
    // The primary one keeps running; the service was left alone.
    EXPECT_TRUE(alive(manager));
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
}

TEST_F(Station, RoomCrashClosesAndRestartsTheManager)
{
    installAndShowPage();
    if (HasFatalFailure())
        return;
    const pid_t oldRoom = rig->standIns("kestrova-room").at(0);
    kill(oldRoom, SIGUSR1);
    EXPECT_TRUE(waitUntil([&] { return !alive(manager); }));
    const pid_t room = waitNewRoom(oldRoom);
    ASSERT_GT(room, 0) << daemonstation::serviceLog();
    const pid_t newManager = rig->waitForManager({manager});
    ASSERT_GT(newManager, 0) << StationRig::managerLog();
    const int before = rig->pageReports();
    rig->roomSendsAddress();
    EXPECT_TRUE(rig->waitForPage(newManager, before, stationtest::secondMonitorRect()))
        << StationRig::managerLog();
}

TEST_F(Station, UninstallLeavesNothingRunning)
{
    install();
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(rig->stationProcesses().empty());
    const std::size_t quits = StationRig::countInManagerLog("trying release some resources");
    const auto result = rig->service("uninstall");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(waitUntil([&] { return !alive(daemon); }));
    // The manager quit by itself on the service's close, before the stop
    // signals.
    EXPECT_EQ(StationRig::countInManagerLog("trying release some resources"), quits + 1) << StationRig::managerLog();
    EXPECT_TRUE(waitUntil([&] { return rig->stationProcesses().empty(); }));
    for (pid_t pid : rig->stationProcesses())
        ADD_FAILURE() << "left running: " << daemonstation::commandLine(pid);
}

TEST_F(Station, ManagerCrashLeavesAReadableDumpAndTheStationRestarts)
{
    install();
    if (HasFatalFailure())
        return;
    const pid_t oldRoom = rig->standIns("kestrova-room").at(0);
    ASSERT_TRUE(StationRig::dumps().empty());
    kill(manager, SIGSEGV);
    std::vector<std::string> dumps;
    ASSERT_TRUE(waitUntil([&] {
        dumps = StationRig::dumps();
        return dumps.size() == 1 && !alive(manager);
    })) << StationRig::managerLog();
    int code = -1;
    const std::string walk = StationRig::stackwalk(dumps[0], &code);
    EXPECT_EQ(code, 0) << walk;
    EXPECT_NE(walk.find("Crash|SIGSEGV"), std::string::npos) << walk;
    // Frame lines of the threads, in the manager's own module.
    EXPECT_NE(walk.find("|kestrova-room-manager|"), std::string::npos) << walk;
    // The crash goes into the log before the process ends.
    EXPECT_NE(StationRig::managerLog().find(dumps[0].substr(dumps[0].rfind('/') + 1)), std::string::npos)
        << StationRig::managerLog();

    // The service sees the end as a crash and restarts the station.
    EXPECT_GT(waitNewRoom(oldRoom), 0) << daemonstation::serviceLog();
    EXPECT_GT(rig->waitForManager({manager}), 0) << StationRig::managerLog();
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
}

TEST_F(Station, AnotherUsersRoomAddressIsNeitherStoredNorLoadedOnAFreshInstall)
{
    install({{"isWebMgrMonitorDefault", "false"}, {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(daemonstation::settingsString("webMgrUrl"), "http://127.0.0.1");
    // Its own page's address, before the room's and all through the manager's
    // wait for the latest one.
    Stranger stranger("flood", managerPort);
    ASSERT_TRUE(waitUntil([&] { return stranger.sent() >= 200; })) << stranger.output();
    rig->roomSendsAddress();
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << daemonstation::settingsString("webMgrUrl");
    const long sentWhenStored = stranger.sent();
    EXPECT_TRUE(rig->waitForPage(manager, 0, stationtest::secondMonitorRect())) << StationRig::managerLog();
    EXPECT_TRUE(waitUntil([&] { return stranger.sent() > sentWhenStored; })) << stranger.output();
    EXPECT_EQ(daemonstation::settingsString("webMgrUrl"), rig->pageUrl());
    EXPECT_EQ(stranger.read("requests"), "");
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
    rig->screenshot("station-stranger-flood");
}

// Another account binds the room's port on another local address (a second
// loopback address, or the PC's own address on the network) and gives its
// datagrams the room's address 127.0.0.1 as their source: the manager the
// service started takes none of them, though the socket at 127.0.0.1 is the
// room's own.
TEST_F(Station, AnotherUserSpeakingFromTheRoomsPortOnAnotherAddressIsNeverHeard)
{
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    install({{"isWebMgrMonitorDefault", "false"}, {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    if (HasFatalFailure())
        return;
    // The room speaks first: its socket is made then and kept.
    rig->roomSendsAddress();
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << StationRig::managerLog();
    EXPECT_TRUE(rig->waitForPage(manager, 0, stationtest::secondMonitorRect())) << StationRig::managerLog();
    const std::vector<pid_t> rooms = rig->standIns("kestrova-room");
    ASSERT_EQ(rooms.size(), 1u);
    const std::uint16_t roomPort = testsupport::loopbackUdpPortOf(rooms.front());
    ASSERT_GT(roomPort, 0);

    Stranger stranger("forge-url", managerPort, std::to_string(roomPort) + " 127.0.0.2 192.0.2.10");
    // Two rounds over both addresses at least: kept sockets and sockets
    // closed at once.
    ASSERT_TRUE(waitUntil([&] { return stranger.sent() >= 400; })) << stranger.output();
    // Handled in order: once a datagram sent after them is read, so are they.
    // (Not the room's own word: another socket at its port that ended just
    // before it may refuse it, the safe side.)
    ASSERT_TRUE(daemonstation::sendDatagram(managerPort, "STATION_TEST_MARK", ""));
    ASSERT_TRUE(waitUntil([&] { return StationRig::countInManagerLog("STATION_TEST_MARK") > 0; }))
        << StationRig::managerLog();
    const std::string strangersUrl = stranger.read("url");
    ASSERT_FALSE(strangersUrl.empty()) << stranger.output();
    EXPECT_EQ(StationRig::countInManagerLog("Received the room url = " + strangersUrl), 0u)
        << StationRig::managerLog();
    EXPECT_EQ(stranger.read("requests"), "");
    EXPECT_EQ(daemonstation::settingsString("webMgrUrl"), rig->pageUrl());
    EXPECT_TRUE(alive(manager));
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
}

TEST_F(Station, AnotherUserCanNeitherCloseTheManagerNorOpenItsSettings)
{
    install({{"isWebMgrMonitorDefault", "false"}, {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    if (HasFatalFailure())
        return;
    {
        Stranger stranger("orders", managerPort);
        ASSERT_TRUE(waitUntil([&] { return stranger.has("done"); })) << stranger.output();
    }
    // Handled in order: once the room's address (sent after them) is stored,
    // the stranger's orders have been handled and their effects queued.
    rig->roomSendsAddress();
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << StationRig::managerLog();
    EXPECT_TRUE(rig->waitForPage(manager, 0, stationtest::secondMonitorRect())) << StationRig::managerLog();
    EXPECT_TRUE(alive(manager));
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
    EXPECT_TRUE(rig->settingsWindows(manager).empty());
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
}

// Another account gives its close requests the service's own address
// (127.0.0.1:12345 through IP_PKTINFO, from a socket at 127.0.0.2:12345), from
// a kept socket and from sockets closed at once, over and over: the manager
// checks each with the service's socket, which never sent it, so none is
// confirmed. The manager and the station keep running and no crash is
// counted. Meanwhile the service's own close, at a restart, still ends the
// manager, which quits by itself before the programs are stopped.
TEST_F(Station, AnotherUsersCloseWithTheServicesAddressNeverEndsTheManager)
{
    install({{"isWebMgrMonitorDefault", "false"}, {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    if (HasFatalFailure())
        return;
    Stranger stranger("close", managerPort);
    ASSERT_TRUE(waitUntil([&] { return stranger.sent() >= 200; })) << stranger.output();
    // Handled in order: once the room's address (sent after them) is stored,
    // the manager has handled the closes sent before it.
    rig->roomSendsAddress();
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << StationRig::managerLog();
    const long sentWhenStored = stranger.sent();
    EXPECT_TRUE(rig->waitForPage(manager, 0, stationtest::secondMonitorRect())) << StationRig::managerLog();
    ASSERT_TRUE(waitUntil([&] { return stranger.sent() >= sentWhenStored + 200; })) << stranger.output();
    EXPECT_TRUE(alive(manager));
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
    EXPECT_EQ(daemonstation::serviceLog().find("CrashedTask"), std::string::npos) << daemonstation::serviceLog();

    // The service's own close, while the stranger goes on.
    const std::size_t quits = StationRig::countInManagerLog("trying release some resources");
    const auto restart = rig->runProgram("kestrova-room-manager", {"--restart"});
    EXPECT_EQ(restart.exitCode, 1) << restart.out << restart.err;
    EXPECT_TRUE(waitUntil([&] { return !alive(manager); })) << StationRig::managerLog();
    const pid_t newManager = rig->waitForManager({manager});
    EXPECT_GT(newManager, 0) << StationRig::managerLog();
    EXPECT_EQ(StationRig::countInManagerLog("trying release some resources"), quits + 1) << StationRig::managerLog();
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
    EXPECT_EQ(daemonstation::serviceLog().find("did not answer the close request"), std::string::npos)
        << daemonstation::serviceLog();
}

TEST_F(Station, AManagerPortHeldByAnotherUserDoesNotKeepTheManagerAway)
{
    Stranger holder("hold", managerPort);
    ASSERT_TRUE(waitUntil([&] { return holder.has("ready"); })) << holder.output();
    installAndShowPage();
    if (HasFatalFailure())
        return;
    // The manager took the next free port and recorded it; the room's address
    // reached it there.
    EXPECT_EQ(daemonstation::settingsInt("roomMngPort"), managerPort + 1);
    EXPECT_EQ(rig->managers(), std::vector<pid_t>{manager});
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
    const std::string log = StationRig::managerLog();
    EXPECT_NE(log.find("Service mode"), std::string::npos) << log;
    EXPECT_EQ(log.find("Non service mode"), std::string::npos) << log;
    // And the service still reaches it: a restart closes it and starts a new one.
    const auto restart = rig->runProgram("kestrova-room-manager", {"--restart"});
    EXPECT_EQ(restart.exitCode, 1) << restart.out << restart.err;
    EXPECT_TRUE(waitUntil([&] { return !alive(manager); })) << StationRig::managerLog();
    EXPECT_GT(rig->waitForManager({manager}), 0) << StationRig::managerLog();
    EXPECT_EQ(daemonstation::waitForDaemon(), daemon);
}
