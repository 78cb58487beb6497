// The room service daemon end to end: start-up, what it stores, the programs it
// runs, its logs, stop by command and by signal, and its end after crashes.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace daemonstation;

namespace {

const std::string recordHead = R"(\[\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d\] )";

class DaemonLifecycle : public DaemonTest {
protected:
    // Installs and waits until the service has started its programs.
    pid_t startService(const Station &station, const std::vector<std::string> &extra = {},
                       const std::vector<std::string> &env = {})
    {
        return expectStationStarted(station, station.install(extra, env));
    }

    static std::size_t position(const std::string &text, const std::string &what, std::size_t from = 0)
    {
        std::size_t p = text.find(what, from);
        EXPECT_NE(p, std::string::npos) << "missing: " << what;
        return p;
    }
};

std::string link(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

} // namespace

TEST_F(DaemonLifecycle, RunsDetachedStoresItsIdAndStartsThePrograms)
{
    Station station;
    // The room's stand-in first notes the signal state that its programs get
    // (grep, run by a shell that blocks and ignores nothing itself), then
    // becomes the journaling stand-in under its own name.
    station.script("kestrova-room",
                   "grep -E '^Sig(Blk|Ign)' /proc/self/status > " + station.dir() + "/room-signals.txt\n" +
                       "exec /bin/bash -c 'exec -a \"$0\" " + testsupport::fakesDir() +
                       "/kestrova-fake-program \"$@\"' \"$0\" \"$@\"",
                   "/bin/sh");
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);

    EXPECT_EQ(settingsInt("KVRSpid"), daemon);
    const std::string proc = "/proc/" + std::to_string(daemon);
    EXPECT_EQ(link(proc + "/cwd"), "/");
    for (int fd : {0, 1, 2})
        EXPECT_EQ(link(proc + "/fd/" + std::to_string(fd)), "/dev/null") << "fd " << fd;
    EXPECT_EQ(statusField(daemon, "PPid"), std::to_string(getpid()));   // reparented (we reap orphans)
    // A session of its own, which it does not lead, and no terminal.
    std::string stat = testsupport::readFile(proc + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    long ppid = 0, pgrp = 0, session = 0, tty = -1;
    std::string state;
    fields >> state >> ppid >> pgrp >> session >> tty;
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    EXPECT_NE(session, static_cast<long>(daemon));
    EXPECT_EQ(tty, 0);

    // The three programs, children of the daemon, with their command lines.
    auto started = [&](const std::string &role) {
        auto entries = station.journal("start", role);
        EXPECT_EQ(entries.size(), 1u) << role;
        return entries.empty() ? JournalEntry{} : entries.front();
    };
    JournalEntry room = started("kestrova-room"), manager = started("kestrova-room-manager"),
                 sleepMode = started("SleepMode");
    EXPECT_EQ(room.fields, (std::vector<std::string>{std::to_string(daemon), "--ignore-sticked-monitor"}));
    EXPECT_EQ(manager.fields, (std::vector<std::string>{std::to_string(daemon)}));
    EXPECT_EQ(sleepMode.fields,
              (std::vector<std::string>{std::to_string(daemon), "--timeout=18000", "--url=http://127.0.0.1"}));
    EXPECT_TRUE(station.journal("start", "kestrova-room-wait-indicator").empty());

    // Started with nothing blocked and nothing ignored.
    const std::string signals = testsupport::readFile(station.dir() + "/room-signals.txt");
    EXPECT_NE(signals.find("SigBlk:\t0000000000000000"), std::string::npos) << signals;
    EXPECT_NE(signals.find("SigIgn:\t0000000000000000"), std::string::npos) << signals;

    const std::string log = serviceLog();
    std::size_t p = position(log, "start: The KVRS finished initialization of settings and logger");
    p = position(log, "start: settings file: KVRSRoomManagerParams {", p);
    p = position(log, "KVRSWebManagerParams {", p);
    p = position(log, "start: Preparing the KVRS tasks to run", p);
    p = position(log, "ServiceStartEntryPoint: Start the ServiceStartEntryPoint fucntion", p);
    position(log, "ServiceStartEntryPoint: Constructed the KVRS", p);

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_NE(serviceLog().find("ServiceStartEntryPoint: Exit the KVRS process success"), std::string::npos);
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(DaemonLifecycle, BrowserArgumentsLiveAsLongAsTheDaemon)
{
    Station station;
    pid_t daemon = startService(station, {"--webengine-args=--remote-debugging-port=9222 --x", "--webengine-args=--y"});
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(settingsString("argForWebDebug"), "--remote-debugging-port=9222 --x");
    auto manager = station.journal("start", "kestrova-room-manager");
    ASSERT_EQ(manager.size(), 1u);
    ASSERT_GE(manager[0].fields.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(manager[0].fields.end() - 2, manager[0].fields.end()),
              (std::vector<std::string>{"--remote-debugging-port=9222", "--x"}));

    // Still there while the daemon runs, and after a restart of its programs.
    ASSERT_TRUE(sendDatagram(static_cast<std::uint16_t>(settingsInt("kvrsPort")), "KVRS_STATE_CHANGED", "\x03"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return station.journal("start", "kestrova-room-manager").size() == 2; }));
    EXPECT_EQ(settingsString("argForWebDebug"), "--remote-debugging-port=9222 --x");

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_EQ(settingsString("argForWebDebug"), "");
}

TEST_F(DaemonLifecycle, RunningRoomManagersAreStoppedBeforeTheServiceStarts)
{
    // Two managers from other folders: a script that takes its time to end and
    // notes whether the room was already up meanwhile, and a stand-in. The
    // script's end runs builtins only (it looks at the processes' names and
    // waits on a FIFO that is never written): the service gives a leftover
    // manager some seconds before it kills it, and on a busy machine each
    // program a script starts may take most of a second.
    testsupport::TempDir other, other2;
    const std::string marker = other.file("marker");
    const std::string ready = other.file("ready");
    const std::string never = other.file("never");
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    const std::string script = other.file("kestrova-room-manager");
    testsupport::writeFile(script, "#!/bin/bash\n"
                                   "exec 3<> " + never + "\n"
                                   "finish() {\n"
                                   "  trap '' TERM\n"
                                   "  for i in 1 2 3 4 5 6 7 8; do\n"
                                   "    for comm in /proc/[0-9]*/comm; do\n"
                                   "      read -r name 2>/dev/null < \"$comm\" && [ \"$name\" = kestrova-room ] &&\n"
                                   "        echo late >> " + marker + "\n"
                                   "    done\n"
                                   "    read -r -t 0.1 -u 3\n"
                                   "  done\n"
                                   "  echo done >> " + marker + "\n"
                                   "  exit 0\n"
                                   "}\n"
                                   "trap finish TERM\n"
                                   ": > " + ready + "\n"
                                   "while :; do sleep 0.05; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program",
                                    other2.file("kestrova-room-manager"));
    pid_t scriptPid = fork();
    if (scriptPid == 0) {
        execl(script.c_str(), script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    pid_t fakePid = fork();
    if (fakePid == 0) {
        const std::string fake = other2.file("kestrova-room-manager");
        execl(fake.c_str(), fake.c_str(), "--old", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Both have their handlers in place (the stand-in journals its start after
    // its own; the script notes it after its trap): a SIGTERM before would
    // simply end them.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return testsupport::readFile(other2.file("journal.txt")).find("\tstart\t") != std::string::npos &&
               testsupport::fileExists(ready);
    }));

    Station station;
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(waitExit(scriptPid, std::chrono::seconds(5)), 0);
    EXPECT_EQ(testsupport::readFile(marker), "done\n");
    EXPECT_NE(waitExit(fakePid, std::chrono::seconds(5)), -1);
    EXPECT_NE(testsupport::readFile(other2.file("journal.txt")).find("\tsignal\tkestrova-room-manager\t" +
                                                                    std::to_string(fakePid) + "\t15"),
              std::string::npos);
    // The service's own manager runs.
    EXPECT_EQ(station.running("kestrova-room-manager").size(), 1u);

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

// A room manager whose command line ran "install" ("--start", or "--restart"
// of a stopped station) waits for it: the new service stops the room managers
// it finds, but never the processes that started it, which end by themselves
// once "install" has returned; another manager is stopped all the same.
TEST_F(DaemonLifecycle, TheManagerThatRanInstallIsLeftToEndByItself)
{
    Station station;
    testsupport::TempDir other, other2;
    const std::string result = other.file("result");
    const std::string caller = other.file("kestrova-room-manager");
    // As the manager does: the service command through the shell, waited for.
    testsupport::writeFile(caller, "#!/bin/bash\n"
                                   "'" + station.service() + "' install\n"
                                   "echo $? > " + result + "\n");
    std::filesystem::permissions(caller, std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program",
                                    other2.file("kestrova-room-manager"));
    pid_t fakePid = fork();
    if (fakePid == 0) {
        const std::string fake = other2.file("kestrova-room-manager");
        execl(fake.c_str(), fake.c_str(), "--old", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return testsupport::readFile(other2.file("journal.txt")).find("\tstart\t") != std::string::npos;
    }));

    pid_t callerPid = fork();
    if (callerPid == 0) {
        execl(caller.c_str(), caller.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(waitExit(callerPid, std::chrono::seconds(120)), 0);
    EXPECT_EQ(testsupport::readFile(result), "0\n");
    const pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return station.running("kestrova-room-manager").size() == 1; }));
    EXPECT_NE(waitExit(fakePid, std::chrono::seconds(5)), -1);
    EXPECT_NE(testsupport::readFile(other2.file("journal.txt")).find("\tsignal\tkestrova-room-manager\t" +
                                                                    std::to_string(fakePid) + "\t15"),
              std::string::npos);

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

TEST_F(DaemonLifecycle, LogsGoToTheHomeOfThePasswordDatabase)
{
    testsupport::TempDir elsewhere;
    Station station;
    pid_t daemon = startService(station, {}, {"HOME=" + elsewhere.path()});
    ASSERT_GT(daemon, 0);
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(serviceLogDir(), std::string(pw->pw_dir) + "/.config/kestrova/room/logs/roomService/");
    bool found = false;
    for (const auto &entry : std::filesystem::directory_iterator(serviceLogDir()))
        found = found || std::regex_match(entry.path().filename().string(),
                                          std::regex(R"(\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d-logs\.txt)"));
    EXPECT_TRUE(found);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/.config"));
    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

TEST_F(DaemonLifecycle, MissingSettingsFileEndsTheStartWithOneEarlyLogLine)
{
    std::filesystem::remove(settingsPath);
    Station station;
    const std::string reason = "De-serialization and Serialization failed because: Could not write to file "
                               "settings atomically, file=" +
                               std::string(settingsPath);
    // The daemon reports its failure to the invoking process.
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 1);
    // The line that says why and what makes the file follows (UserFacingErrors).
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Could not start the KVRS: " + reason + "\n");
    ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
    const std::string cause = "De-serialization and Serialization failed because: Could not write to file "
                              "settings atomically, file=" +
                              std::string(settingsPath);
    const std::string text = testsupport::readFile(earlyLog);
    EXPECT_TRUE(std::regex_match(text, std::regex(recordHead + "ERROR {16}" + std::regex_replace(cause, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n")))
        << text;
    struct stat st {};
    ASSERT_EQ(stat(earlyLog.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = serviceLog();
    EXPECT_NE(log.find("ZR_KVRS::operator(): " + cause), std::string::npos) << log;
    EXPECT_NE(log.find("start: ServiceStartEntryPoint throw exception: " + cause + "\n"), std::string::npos) << log;
    EXPECT_TRUE(station.journal().empty());
    EXPECT_FALSE(std::filesystem::exists(settingsPath));
}

// A broken settings.json that "install" repairs with the defaults: whoever ran
// it reads where the old content went, and so does the service's log, which
// takes what was recorded before it was open.
TEST_F(DaemonLifecycle, RepairOfABrokenSettingsFileNamesTheKeptCopy)
{
    const std::string broken = "{\"pin\": \"2468\",, ";
    testsupport::writeFile(settingsPath, broken);
    Station station;
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string record = "The settings file " + std::string(settingsPath) +
                               " could not be used (it is not valid JSON at byte 15: Missing a name for object "
                               "member): it is rewritten with the defaults, its old content is kept in " +
                               std::string(settingsPath) + ".broken; to use those settings again, mend that copy "
                               "and put it back in place of the file\n";
    EXPECT_EQ(r.err, record);
    EXPECT_EQ(testsupport::readFile(std::string(settingsPath) + ".broken"), broken);
    const pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    const std::string log = serviceLog();
    EXPECT_NE(log.find(": " + record), std::string::npos) << log;
    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

TEST_F(DaemonLifecycle, UnusableLogFolderIsReportedInTheEarlyLog)
{
    // The folder exists, but no file can be made in it (read-only even for root).
    const std::string dir = serviceLogDir();
    std::filesystem::create_directories(dir);
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    Station station;
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Could not start the KVRS: ZR_KVRS::start: Could not opend log file by path=" + dir + "\n");
    pid_t daemon = waitForDaemon(std::chrono::milliseconds(500));
    EXPECT_EQ(daemon, 0);   // it ended before storing its id
    ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
    const std::string text = testsupport::readFile(earlyLog);
    EXPECT_TRUE(std::regex_match(text, std::regex(recordHead + "ERROR {16}ZR_KVRS::start: Could not opend log file by path=" +
                                                  dir + "\n")))
        << text;
    EXPECT_TRUE(station.journal().empty());
    EXPECT_EQ(settingsInt("KVRSpid"), -1);
}

TEST_F(DaemonLifecycle, StartUpDumpNeverShowsThePin)
{
    writeSettings({{"pin", "\"s3cretPIN\""}});
    Station station;
    pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    const std::string log = serviceLog();
    EXPECT_NE(log.find("settings file: "), std::string::npos);
    EXPECT_EQ(log.find("s3cretPIN"), std::string::npos) << log;
    // The programs still get it.
    auto room = station.journal("start", "kestrova-room");
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room[0].fields.at(1), "--pin=s3cretPIN");
    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

TEST_F(DaemonLifecycle, SigtermStopsTheServiceObjectDirectly)
{
    Station station;
    pid_t daemon = startService(station, {"--webengine-args=--z"});
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    EXPECT_EQ(waitExit(daemon), 0);
    const std::string log = serviceLog();
    std::size_t p = position(log, "NativeTerminateSignalHandler: The KVRS received stop control");
    p = position(log, "newState=InProcessStopping", p);
    position(log, "ServiceStartEntryPoint: Exit the KVRS process success", p);
    // No round trip through settings.json and the command channel.
    EXPECT_EQ(log.find("Received ipc command"), std::string::npos) << log;
    EXPECT_EQ(settingsString("argForWebDebug"), "");
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(DaemonLifecycle, StopSignalBeforeTheCommandChannelIsHonoured)
{
    // A leftover manager keeps the daemon busy before it binds its port: it
    // outlives the stop signals until the test lets it go, which it does only
    // once the daemon has taken the test's SIGTERM.
    testsupport::TempDir other;
    const std::string marker = other.file("marker");
    const std::string release = other.file("release");
    const std::string ready = other.file("ready");
    const std::string script = other.file("kestrova-room-manager");
    // "ready" once the trap is set: a SIGTERM before would end the script.
    testsupport::writeFile(script, "#!/bin/bash\n"
                                   "trap 'echo term >> " + marker + "' TERM\n"
                                   ": > " + ready + "\n"
                                   "while [ ! -e " + release + " ]; do sleep 0.05; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    pid_t old = fork();
    if (old == 0) {
        execl(script.c_str(), script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(ready); }));

    Station station;
    // "install" waits for the daemon's report, which comes only after the
    // leftover has gone: it runs beside the test (and returns at once when a
    // failed check ends the test and every other process with it).
    RunResult installed;
    testsupport::JoinedThread install([&] { installed = station.install(); }, killEverythingElse);
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(marker); }));
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    EXPECT_TRUE(testsupport::waitUntil(
        [] { return serviceLog().find("The KVRS received stop control") != std::string::npos; }))
        << serviceLog();
    testsupport::writeFile(release, "");

    EXPECT_EQ(waitExit(daemon), 0);
    install.join();
    // The programs never started: the start-up did not succeed.
    EXPECT_EQ(installed.exitCode, 1);
    EXPECT_EQ(installed.err, "Could not start the KVRS: The KVRS ended before its programs were started\n");
    EXPECT_TRUE(station.journal("start", "kestrova-room").empty());
    const std::string log = serviceLog();
    EXPECT_NE(log.find("The KVRS received stop control"), std::string::npos) << log;
    EXPECT_EQ(log.find("Constructed the KVRS"), std::string::npos) << log;
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(DaemonLifecycle, SigtermBurstDuringARestartStillStopsTheDaemon)
{
    Station station;
    // A room that ends only when the test lets it: the restart lasts until the
    // daemon has taken the signal burst, however slow the machine.
    const std::string release = station.dir() + "/release";
    station.script("kestrova-room", "trap 'trap \"\" TERM; while [ ! -e " + release + " ]; do sleep 0.05; done; exit 0' TERM\n"
                                    "echo up >> " + station.dir() + "/room-runs\n"
                                    "while :; do sleep 0.05; done");
    ASSERT_EQ(station.install().exitCode, 0);
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([] { return serviceLog().find("newState=Started") != std::string::npos; }));
    ASSERT_TRUE(sendDatagram(static_cast<std::uint16_t>(settingsInt("kvrsPort")), "KVRS_STATE_CHANGED", "\x03"));
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return serviceLog().find("newState=InProcessRestarting") != std::string::npos; }))
        << serviceLog();
    for (int i = 0; i < 300; ++i)
        kill(daemon, i % 3 ? SIGTERM : SIGINT);
    EXPECT_TRUE(testsupport::waitUntil(
        [] { return serviceLog().find("The KVRS received stop control") != std::string::npos; }))
        << serviceLog();
    testsupport::writeFile(release, "");

    EXPECT_EQ(waitExit(daemon), 0);
    const std::string log = serviceLog();
    std::size_t p = position(log, "newState=InProcessRestarting");
    std::size_t signal = position(log, "The KVRS received stop control", p);
    // The stop came while the service was restarting, and it ended afterwards.
    EXPECT_LT(signal, log.find("newState=Started", p)) << log;
    position(log, "ServiceStartEntryPoint: Exit the KVRS process success", p);
    EXPECT_TRUE(otherProcesses().empty());
}

TEST_F(DaemonLifecycle, AfterTheFourthCrashNothingOfTheStationIsLeft)
{
    Station station;
    ASSERT_EQ(station.install().exitCode, 0);
    // The room crashes only once the daemon is found: a station that gives
    // up after four quick crashes may have come and gone before a first look.
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0) << serviceLog();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.running("kestrova-room").empty(); })) << serviceLog();
    station.control("kestrova-room", "exit 150 3\n");
    for (pid_t room : station.running("kestrova-room"))
        kill(room, SIGKILL);
    EXPECT_EQ(waitExit(daemon, std::chrono::seconds(60)), 0) << serviceLog();
    EXPECT_EQ(station.journal("start", "kestrova-room").size(), 4u);
    const std::string log = serviceLog();
    std::size_t p = position(log, "Too many attempt to restart the KVRS");
    position(log, "ServiceStartEntryPoint: Exit the KVRS process unsuccess", p);
    EXPECT_TRUE(otherProcesses().empty());
}

// settings.json grown far beyond any settings file (a sparse terabyte) while
// the station runs, by root or by the station's user, its owner: root's
// restart is still carried out (on the defaults: nothing of the file is
// read), and "uninstall", which reads neither the daemon's id nor its port
// there, finds the daemon as the holder of the station lock and stops it with
// its stop signal. Every program ends; the file is left as it is.
TEST_F(DaemonLifecycle, UninstallStopsAStationWhoseSettingsFileIsLargerThanAny)
{
    for (const bool stationUser : {false, true}) {
        SCOPED_TRACE(stationUser ? "the station's user" : "root");
        writeSettings();
        Station station;
        std::optional<StationUser> user;
        if (stationUser)
            user.emplace();
        auto command = [&](const std::string &name) {
            return user ? user->run(station, name) : name == "install" ? station.install() : station.uninstall();
        };
        const pid_t daemon = expectStationStarted(station, command("install"));
        ASSERT_GT(daemon, 0) << serviceLog(stationUser ? StationUser::uid : ::getuid());
        const auto port = static_cast<std::uint16_t>(settingsInt("kvrsPort"));
        ASSERT_EQ(growSettingsSparse(), terabyte);
        struct stat before {};
        ASSERT_EQ(::stat(settingsPath.c_str(), &before), 0);

        ASSERT_TRUE(sendDatagram(port, "KVRS_STATE_CHANGED", "\x03"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return station.journal("start", "kestrova-room").size() == 2; }));
        const RunResult r = command("uninstall");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); }));

        ASSERT_NO_FATAL_FAILURE(expectSettingsFileLeftAsItIs(before, terabyte));
        std::error_code ec;
        std::filesystem::remove(settingsPath, ec);
    }
}
