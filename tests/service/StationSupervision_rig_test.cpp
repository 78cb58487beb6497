// The daemon keeps its station whole: one daemon per user, no program or
// descendant escapes it (crashes, restarts, stops, a killed daemon), every
// catchable stop signal stops it cleanly, "install" and "uninstall" report
// what really happened, and settings.json keeps naming the daemon through
// repairs.
#include "foundation/net/IpcChannel.h"
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <filesystem>
#include <list>
#include <netinet/in.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;

namespace {

class StationSupervision : public DaemonTest {
protected:
    // Installs (which returns once the daemon has reported its start) and
    // checks that the three programs run.
    pid_t startService(const Station &station)
    {
        RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        pid_t daemon = waitForDaemon();
        EXPECT_GT(daemon, 0);
        // Started before the report; their first journal line may still be on its way.
        EXPECT_TRUE(waitUntil([&] {
            return station.running("kestrova-room").size() == 1 && station.running("kestrova-room-manager").size() == 1 &&
                   station.running("SleepMode").size() == 1;
        }));
        return daemon;
    }

    // Each case reads its own log, even when several start in one second.
    static void clearServiceLogs()
    {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(serviceLogDir(), ec)) {
            if (entry.path().filename().string().find("-logs.txt") != std::string::npos)
                std::filesystem::remove(entry.path(), ec);
        }
    }

    static std::vector<pid_t> pidsOf(const std::vector<JournalEntry> &entries)
    {
        std::vector<pid_t> pids;
        for (const JournalEntry &e : entries)
            pids.push_back(e.pid);
        return pids;
    }

    static bool noneAlive(const std::vector<pid_t> &pids)
    {
        for (pid_t pid : pids) {
            if (alive(pid))
                return false;
        }
        return true;
    }
};

} // namespace

// Twenty trials in all, in four cases of five (each case has its own time limit,
// and a sanitizer build on a busy machine is slow to start and stop a daemon).
class ConcurrentInstalls : public StationSupervision, public ::testing::WithParamInterface<int> {
};

TEST_P(ConcurrentInstalls, StartExactlyOneDaemon)
{
    Station station;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial) + " of case " + std::to_string(GetParam()));
        RunResult results[3];
        std::vector<std::thread> installs;
        for (RunResult &result : results)
            installs.emplace_back([&station, &result] { result = station.install(); });
        for (std::thread &t : installs)
            t.join();
        for (const RunResult &result : results) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
        // Every install has returned: the one daemon has started its programs.
        // (A program forked by a daemon carries the daemon's name until it has
        // executed its own; the daemons are this process's children.)
        std::vector<pid_t> daemons;
        for (pid_t pid : processesNamed("KestrovaRoomSer")) {
            if (statusField(pid, "PPid") == std::to_string(getpid()))
                daemons.push_back(pid);
        }
        ASSERT_EQ(daemons.size(), 1u);
        EXPECT_EQ(settingsInt("KVRSpid"), daemons[0]);
        EXPECT_TRUE(waitUntil([&] {
            return station.running("kestrova-room").size() == 1 && station.running("SleepMode").size() == 1 &&
                   station.running("kestrova-room-manager").size() == 1;
        }));
        EXPECT_EQ(station.journal("start", "kestrova-room").size(), static_cast<std::size_t>(trial + 1));

        RunResult stopped = station.uninstall();
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        EXPECT_EQ(waitExit(daemons[0]), 0);
        ASSERT_TRUE(otherProcesses().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(TwentyTrials, ConcurrentInstalls, ::testing::Range(0, 4));

TEST_F(StationSupervision, DescendantsOfACrashedRoomGoAtEveryRestartAndAtTheGiveUp)
{
    Station station;
    // Every room forks two children, each with a child of its own, then crashes.
    station.control("kestrova-room", "children 2\ngrandchildren\nexit 300 3\n");
    RunResult r = station.install();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Recorded before install returned. Not waited for as a running daemon:
    // on a busy machine it may have given up and ended before a first look
    // (it is this process's child, waited for all the same).
    const pid_t daemon = static_cast<pid_t>(settingsInt("KVRSpid"));
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(waitExit(daemon, std::chrono::seconds(60)), 0);
    ASSERT_EQ(station.journal("start", "kestrova-room").size(), 4u);

    const auto rooms = station.journal("start", "kestrova-room");
    const auto children = station.journal("start", "kestrova-room.child");
    const auto grandchildren = station.journal("start", "kestrova-room.grandchild");
    EXPECT_EQ(children.size(), 8u);
    EXPECT_EQ(grandchildren.size(), 8u);
    // Each run's descendants were stopped before the next room started.
    for (const auto *list : {&children, &grandchildren}) {
        for (const JournalEntry &e : *list) {
            long long end = 0;
            for (const JournalEntry &x : station.journal()) {
                if (x.event == "exit" && x.pid == e.pid)
                    end = x.ns;
            }
            ASSERT_GT(end, 0) << "pid " << e.pid << " never ended";
            for (const JournalEntry &room : rooms) {
                if (room.ns > e.ns) {
                    EXPECT_LT(end, room.ns) << "pid " << e.pid << " outlived its room's restart";
                    break;
                }
            }
        }
    }
    EXPECT_TRUE(noneAlive(pidsOf(children)));
    EXPECT_TRUE(noneAlive(pidsOf(grandchildren)));
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(StationSupervision, ChildrenThatIgnoreSigtermAreKilledAtRestartAndStop)
{
    Station station;
    station.control("kestrova-room", "children 1\nchild-ignore-term\n");
    station.controlOnce("kestrova-room", "exit 300 3\n");
    RunResult r = station.install();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);

    // The crash restart: the orphan gets SIGTERM passes, then SIGKILL, before
    // the next room starts.
    ASSERT_TRUE(waitUntil([&] { return station.journal("start", "kestrova-room").size() == 2; },
                          std::chrono::seconds(40)));
    const auto first = station.journal("start", "kestrova-room.child");
    ASSERT_GE(first.size(), 1u);
    EXPECT_FALSE(alive(first[0].pid));
    EXPECT_FALSE(station.journal("signal", "kestrova-room.child").empty());

    // The stop: the room obeys, its child does not and is killed.
    ASSERT_TRUE(waitUntil([&] { return station.journal("start", "kestrova-room.child").size() == 2; }));
    const pid_t second = station.journal("start", "kestrova-room.child").at(1).pid;
    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_FALSE(alive(daemon));
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(StationSupervision, WhatTheStartScriptLeavesRunningIsNeverSignalledUnlikeTheRoomsChildren)
{
    Station station;
    // Each run of the start script leaves a helper (its child) running and
    // ends; each room has a child of its own.
    std::filesystem::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", station.dir() + "/start-script");
    station.control("start-script", "children 1\nexit 0 0\n");
    station.control("kestrova-room", "children 1\n");
    writeSettings({{"startScript", "\"" + station.dir() + "/start-script\""}});
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    // The nth start is over: its script has ended, leaving its helper, and
    // the room's child runs (both journal their start once their handlers are set).
    // A script journals its exit just before it ends: its helper is left only
    // once the script no longer runs. Until then a restart rightly takes the
    // helper for the child of a running script and ends it.
    auto startsDone = [&](std::size_t n) {
        return waitUntil([&] {
            const std::vector<JournalEntry> scriptExits = station.journal("exit", "start-script");
            return scriptExits.size() == n && noneAlive(pidsOf(scriptExits)) &&
                   station.journal("start", "start-script.child").size() == n &&
                   station.journal("start", "kestrova-room.child").size() == n;
        });
    };
    ASSERT_TRUE(startsDone(1));

    // A crash restart (the room ends by itself), a restart command, a stop.
    ASSERT_EQ(kill(station.running("kestrova-room").at(0), SIGUSR1), 0);
    ASSERT_TRUE(startsDone(2));
    ASSERT_TRUE(sendDatagram(static_cast<std::uint16_t>(settingsInt("kvrsPort")), "KVRS_STATE_CHANGED", "\x03"));
    ASSERT_TRUE(startsDone(3));
    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);

    // The rooms' children went with their rooms (orphaned by the crash, and in
    // the room's tree at the restart and the stop); the helpers never got a
    // signal and are all that is left.
    const std::vector<pid_t> roomChildren = pidsOf(station.journal("start", "kestrova-room.child"));
    const std::vector<pid_t> signalled = pidsOf(station.journal("signal", "kestrova-room.child"));
    for (pid_t child : roomChildren)
        EXPECT_NE(std::find(signalled.begin(), signalled.end(), child), signalled.end()) << child;
    EXPECT_TRUE(noneAlive(roomChildren));
    EXPECT_TRUE(station.journal("signal", "start-script.child").empty());
    std::vector<pid_t> helpers = pidsOf(station.journal("start", "start-script.child"));
    std::vector<pid_t> left = otherProcesses();
    std::sort(helpers.begin(), helpers.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, helpers);
}

TEST_F(StationSupervision, KilledDaemonsProgramsAreStoppedByTheNextInstall)
{
    Station station;
    station.control("kestrova-room", "children 1\n");
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    const std::vector<pid_t> old = {station.running("kestrova-room").at(0), station.running("SleepMode").at(0),
                                    station.running("kestrova-room-manager").at(0)};
    ASSERT_TRUE(waitUntil([&] { return !station.journal("start", "kestrova-room.child").empty(); }));
    const pid_t oldChild = station.journal("start", "kestrova-room.child").at(0).pid;

    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_EQ(waitExit(daemon), 128 + SIGKILL);
    // Its programs are left (this process, their reaper now, holds them).
    for (pid_t pid : old)
        ASSERT_TRUE(alive(pid));

    pid_t next = startService(station);
    ASSERT_GT(next, 0);
    EXPECT_TRUE(noneAlive(old));
    EXPECT_FALSE(alive(oldChild));
    EXPECT_EQ(station.running("kestrova-room").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return station.journal("start", "kestrova-room.child").size() == 2; }));
    EXPECT_EQ(processesNamed("kestrova-room").size(), 2u); // the new room and its child
    EXPECT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(next), 0);
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(StationSupervision, CatchableStopSignalsStopTheStationCleanly)
{
    // Every catchable signal that would end the daemon by default, the realtime
    // ones included: the first, one between and the last.
    for (int signalNumber : {SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGALRM, SIGPWR, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signalNumber));
        writeSettings();
        clearServiceLogs();
        Station station;
        station.control("kestrova-room", "children 1\n");
        pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(kill(daemon, signalNumber), 0);
        EXPECT_EQ(waitExit(daemon), 0);
        const std::string log = serviceLog();
        EXPECT_NE(log.find("NativeTerminateSignalHandler: The KVRS received stop control"), std::string::npos) << log;
        EXPECT_NE(log.find("ServiceStartEntryPoint: Exit the KVRS process success"), std::string::npos) << log;
        EXPECT_TRUE(otherProcesses().empty());
    }
}

TEST_F(StationSupervision, InstallFailuresExitOneWithTheReason)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string reason; // expected start of the reason ("" = any non-empty)
    };
    const std::string folder = std::filesystem::path(settingsPath).parent_path().string();
    const Case cases[] = {
        {"no settings folder",
         [&] {
             std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
         },
         "ZR_KVRS::start: Could not get setting file path"},
        {"missing settings file", [] { std::filesystem::remove(settingsPath); },
         "De-serialization and Serialization failed because: "},
        {"directory at the settings path",
         [] {
             std::filesystem::remove(settingsPath);
             std::filesystem::create_directory(settingsPath);
         },
         ""},
        {"kvrsPort 65535", [] { writeSettings({{"kvrsPort", "65535"}}); },
         "::setUpIpcChannel: Could not start ipc channel(Endpoint error): "},
        {"full disk",
         [&] {
             ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k"), 0) << strerror(errno);
             writeSettings();
             testsupport::writeFile(folder + "/filler", std::string(12 * 1024, 'x'));
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(settingsPath);
        std::filesystem::create_directories(folder);
        writeSettings();
        c.prepare();
        Station station;
        RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 1);
        const std::string head = "Could not start the KVRS: ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        if (!c.reason.empty()) {
            EXPECT_EQ(r.err.substr(head.size(), c.reason.size()), c.reason) << r.err;
        }
        EXPECT_TRUE(waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
        EXPECT_TRUE(station.journal().empty());
        killEverythingElse();
        umount2(folder.c_str(), MNT_DETACH);
    }
}

TEST_F(StationSupervision, UninstallReturnsOnlyOnceTheDaemonHasEnded)
{
    Station station;
    // SleepMode takes a while to end: the stop is not instant.
    station.control("SleepMode", "term-delay 500\n");
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    RunResult r = station.uninstall();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(alive(daemon));
    EXPECT_TRUE(otherProcesses().empty());
    EXPECT_EQ(waitExit(daemon), 0);
}

// The service carries out one command after the other, and takes one only
// while it can see whose socket sent it: "uninstall" during a restart keeps
// its socket until the service has confirmed its stop, which waits behind the
// restart and is then carried out as a command, not refused (and left to the
// stop signal that "uninstall" sends along after a while).
TEST_F(StationSupervision, UninstallDuringARestartKeepsItsSocketUntilTheStopIsRead)
{
    clearServiceLogs();
    Station station;
    const std::string release = station.dir() + "/release";
    // The restart's stop of the programs lasts until the test lets SleepMode end.
    station.control("SleepMode", "term-hold " + release + "\n");
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    const auto port = static_cast<std::uint16_t>(settingsInt("kvrsPort"));
    ASSERT_TRUE(sendDatagram(port, "KVRS_STATE_CHANGED", "\x03"));
    // The service's listener is carrying out the restart once SleepMode got its stop signal.
    ASSERT_TRUE(waitUntil([&] { return !station.journal("signal", "SleepMode").empty(); }));

    RunResult r;
    testsupport::JoinedThread uninstall([&] { r = station.uninstall(); },
                                        [&] { testsupport::writeFile(release, ""); });
    // Its stop is read, confirmed and waits behind the restart under way.
    ASSERT_TRUE(waitUntil([&] { return serviceLog().find("Queued a confirmed room service command: code=2") !=
                                       std::string::npos; }))
        << serviceLog();
    EXPECT_EQ(serviceLog().find("Received ipc command: cmd=stop"), std::string::npos);
    testsupport::writeFile(release, "");
    uninstall.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_TRUE(otherProcesses().empty());
    const std::string log = serviceLog();
    EXPECT_NE(log.find("Received ipc command: cmd=stop"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ignored a room service command"), std::string::npos) << log;
}

TEST_F(StationSupervision, UninstallUnderADatagramFloodStopsTheStationOrSaysItFailed)
{
    Station station;
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    const std::uint16_t port = static_cast<std::uint16_t>(settingsInt("kvrsPort"));
    std::atomic<bool> flooding{true};
    std::list<testsupport::JoinedThread> flood;
    for (int i = 0; i < 2; ++i) {
        flood.emplace_back([&] {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const std::string junk(200, 'j');
            while (flooding.load())
                (void)sendto(s, junk.data(), junk.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
            close(s);
        }, [&] { flooding = false; });
    }
    ASSERT_TRUE(waitUntil([&] { return receiveQueue(port) > 0; }));
    RunResult r = station.uninstall();
    flooding = false;
    for (testsupport::JoinedThread &t : flood)
        t.join();
    if (r.exitCode == 0) {
        EXPECT_FALSE(alive(daemon));
        EXPECT_TRUE(otherProcesses().empty());
    } else {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("The KVRS did not stop"), std::string::npos) << r.err;
    }
}

// When another account holds every port the control client could send from,
// "uninstall" cannot send its command: it says why and stops the station with
// the stop signal instead.
TEST_F(StationSupervision, UninstallThatCannotSendItsCommandStopsTheStationBySignalAndSaysWhy)
{
    Station station;
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    testsupport::TempDir hog;
    // Four processes of uid 65534, each with a quarter of the ports (one
    // process may not have that many descriptors open).
    testsupport::writeFile(hog.file("hog.py"),
                           "import os, socket, sys, time\n"
                           "held = []\n"
                           "for port in range(int(sys.argv[2]), int(sys.argv[3])):\n"
                           "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                           "    try:\n"
                           "        s.bind(('127.0.0.1', port))\n"
                           "        held.append(s)\n"
                           "    except OSError:\n"
                           "        s.close()\n"
                           "open(sys.argv[1] + '/ready-' + sys.argv[2], 'w').close()\n"
                           "while not os.path.exists(sys.argv[1] + '/release'):\n"
                           "    time.sleep(0.05)\n");
    std::filesystem::permissions(hog.path(), std::filesystem::perms::all);
    const int first = 5678;
    const int step = (65535 - first + 3) / 4;
    std::string command;
    for (int i = 0; i < 4; ++i)
        command += "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " + hog.file("hog.py") + " " +
                   hog.path() + " " + std::to_string(first + i * step) + " " +
                   std::to_string(std::min(65535, first + (i + 1) * step)) + " & ";
    testsupport::JoinedThread holder([&] { testsupport::runShell(command + "wait"); },
                                     [&] { testsupport::writeFile(hog.file("release"), ""); });
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 4; ++i)
                if (!testsupport::fileExists(hog.file("ready-" + std::to_string(first + i * step))))
                    return false;
            return true;
        },
        std::chrono::seconds(120)));
    // Some ports may be held by the station's own sockets; none is free.
    ASSERT_NE(IpcChannel::portHolder(5678), IpcChannel::PortHolder::Nobody);

    RunResult r = station.uninstall();
    testsupport::writeFile(hog.file("release"), "");
    holder.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Could not start: ipc channel error: no port from 5678 to 65534 could be bound\nStopping the "
                     "KVRS (pid=" + std::to_string(daemon) + ") with its stop signal instead\n");
    EXPECT_FALSE(alive(daemon));
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(StationSupervision, UninstallOfADaemonThatNeverEndsExitsOneWithAText)
{
    // A process of the service's name that holds no command channel of its own
    // and ignores SIGTERM; the port it is known by is held here.
    PortHolder port(12345);
    ASSERT_TRUE(port.held());
    testsupport::TempDir other;
    const std::string fake = other.file("KestrovaRoomService");
    std::filesystem::copy_file(testsupport::fakesDir() + "/kestrova-fake-program", fake);
    testsupport::writeFile(other.file("KestrovaRoomService.ctl"), "ignore-term\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(fake.c_str(), fake.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(other.file("journal.txt")).find("\tstart\t") != std::string::npos; }));
    writeSettings({{"KVRSpid", std::to_string(pid)}, {"kvrsPort", "12345"}});

    Station station;
    RunResult r = station.uninstall();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The KVRS did not stop: the daemon (pid=" + std::to_string(pid) + ") still runs after 30 seconds\n");
    // It was asked again, also by signal.
    EXPECT_NE(testsupport::readFile(other.file("journal.txt")).find("\tsignal\tKestrovaRoomService\t" +
                                                                   std::to_string(pid) + "\t15"),
              std::string::npos);
    EXPECT_TRUE(alive(pid));
}

TEST_F(StationSupervision, RepairedSettingsKeepNamingTheDaemonForUninstallAndSigterm)
{
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "uninstall");
        writeSettings();
        clearServiceLogs();
        PortHolder taken(12345);
        Station station;
        pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(settingsInt("kvrsPort"), 12349);

        // A broken file, repaired by the daemon's next reload (at the restart).
        testsupport::writeFile(settingsPath, "{ \"KVRSpid\": broken");
        ASSERT_TRUE(sendDatagram(12349, "KVRS_STATE_CHANGED", "\x03"));
        ASSERT_TRUE(waitUntil([&] { return station.journal("start", "kestrova-room").size() == 2; }));
        EXPECT_EQ(settingsInt("KVRSpid"), daemon);
        EXPECT_EQ(settingsInt("kvrsPort"), 12349);
        // The second round's copy takes the next name: the first is still there.
        EXPECT_NE(serviceLog().find("its old content is kept in " + std::string(settingsPath) +
                                    (bySignal ? ".broken.1; " : ".broken; ")),
                  std::string::npos)
            << serviceLog();

        if (bySignal) {
            ASSERT_EQ(kill(daemon, SIGTERM), 0);
        } else {
            RunResult r = station.uninstall();
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(otherProcesses().empty());
        const std::string log = serviceLog();
        EXPECT_NE(log.find("ServiceStartEntryPoint: Exit the KVRS process success"), std::string::npos) << log;
    }
}
