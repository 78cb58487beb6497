// The daemon of a settings file is found and stopped whatever settings.json
// holds or has lost, only one runs per settings file whichever accounts run
// "install", and a start-up that fails says why.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace daemonstation;

namespace {

const std::string earlyLog = "/tmp/tmp_kvrs_log";
constexpr uid_t stationUser = 65534;

class DaemonStationLock : public DaemonTest {
protected:
    // Installs (as root, or as the station user) and waits until the programs run.
    pid_t startService(const Station &station, bool asStationUser = false)
    {
        return expectStationStarted(station,
                                    asStationUser ? runAsStationUser(station, "install") : station.install());
    }

    static RunResult runAsStationUser(const Station &station, const std::string &command)
    {
        const std::string id = std::to_string(stationUser);
        return run("/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", station.service(), command});
    }

    // The station user gets a home (the password database's is missing) and
    // settings.json; the station's folder is open to it.
    static void prepareStationUser(const Station &station, const testsupport::TempDir &home)
    {
        ASSERT_EQ(chown(home.path().c_str(), stationUser, stationUser), 0) << strerror(errno);
        const std::string passwd = home.file("passwd");
        std::string text = testsupport::readFile("/etc/passwd");
        text = std::regex_replace(text, std::regex("^(nobody:[^:]*:65534:[^:]*:[^:]*:)[^:]*:", std::regex::multiline),
                                  "$1" + home.path() + ":");
        testsupport::writeFile(passwd, text);
        ASSERT_EQ(chmod(passwd.c_str(), 0644), 0);
        ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        ASSERT_EQ(chmod(station.dir().c_str(), 0777), 0);
        ASSERT_EQ(chown(settingsPath, stationUser, stationUser), 0) << strerror(errno);
    }

    static std::size_t daemons() { return processesNamed("KestrovaRoomSer").size(); }
};

struct Road {
    const char *name;
    std::function<void()> loseTheId;
};

} // namespace

// Whatever way settings.json loses the daemon's id, a second "install" does
// not start a second station, and "uninstall" stops the running one.
TEST_F(DaemonStationLock, TheDaemonIsFoundAndStoppedWhateverSettingsLost)
{
    const std::vector<Road> roads = {
        {"deleted", [] { std::filesystem::remove(settingsPath); }},
        {"broken (repaired by the next reader)", [] { testsupport::writeFile(settingsPath, "{ \"KVRSpid\": "); }},
        {"wrong type", [] { writeSettings({{"KVRSpid", "\"1\""}}); }},
        {"restored copy naming another process", [] { writeSettings({{"KVRSpid", "1"}}); }},
        {"defaults written over it", [] { writeSettings(); }},
        {"a FIFO", [] {
             std::filesystem::remove(settingsPath);
             ASSERT_EQ(mkfifo(settingsPath, 0600), 0);
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        writeSettings();
        Station station;
        const pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        road.loseTheId();

        RunResult again = station.install();
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(daemons(), 1u);
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);

        RunResult stop = station.uninstall();
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.err, "");
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
        std::filesystem::remove(settingsPath);
    }
}

// A file broken after the daemon recorded its id and before the service
// object was made: the object's settings reload reports the repair and the
// daemon's id stays recorded.
TEST_F(DaemonStationLock, BrokenFileAtTheServiceObjectIsReportedAndTheIdKept)
{
    // A room manager left over from an earlier run breaks the file when the
    // start-up stops it, that is after the id is stored.
    testsupport::TempDir other;
    const std::string script = other.file("kestrova-room-manager");
    testsupport::writeFile(script, "#!/bin/bash\n"
                                   "trap 'printf \"{ broken\" > " + std::string(settingsPath) + "; exit 0' TERM\n"
                                   "echo up > " + other.file("up") + "\n"
                                   "while :; do sleep 0.05; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const pid_t leftover = fork();
    if (leftover == 0) {
        execl(script.c_str(), script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(other.file("up")); }));

    Station station;
    const pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(waitExit(leftover, std::chrono::seconds(30)), 0);
    const std::string log = serviceLog();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(ERROR[^\n]*operator\(\): De-serialization failed because: [^\n]*\. \(Use default settings!\)\n)")))
        << log;
    EXPECT_EQ(settingsInt("KVRSpid"), daemon);
    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

// One station per settings file, whichever of two accounts runs "install"
// first: the other's "install" finds the station (even when settings.json no
// longer names it) and root's "uninstall" stops it.
TEST_F(DaemonStationLock, OneStationPerSettingsFileAcrossAccounts)
{
    testsupport::TempDir home;
    Station station;
    prepareStationUser(station, home);

    for (const bool stationUserFirst : {true, false}) {
        SCOPED_TRACE(stationUserFirst ? "the station user's daemon, root's install" :
                                        "root's daemon, the station user's install");
        const pid_t daemon = startService(station, stationUserFirst);
        ASSERT_GT(daemon, 0);
        EXPECT_EQ(statusField(daemon, "Uid").substr(0, std::to_string(stationUserFirst ? stationUser : 0).size()),
                  std::to_string(stationUserFirst ? stationUser : 0));
        // settings.json no longer names it (the file keeps its owner).
        writeSettings();

        RunResult second = stationUserFirst ? station.install() : runAsStationUser(station, "install");
        EXPECT_EQ(second.exitCode, 0);
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(daemons(), 1u);
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);

        RunResult stop = station.uninstall();
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.err, "");
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
    }
    EXPECT_EQ(umount("/etc/passwd"), 0);
}

// The settings folder is readable by every account, so a stranger can take its
// lock, under a program named like the room service or any other: the station
// starts all the same (one station still: a second "install" starts nothing),
// the log says once who holds the lock, and "uninstall" stops the station and
// never the stranger's process, also when settings.json names that process.
TEST_F(DaemonStationLock, AnotherAccountsLockNeitherKeepsTheStationDownNorGetsSignalled)
{
    const std::string folder = std::filesystem::path(settingsPath).parent_path().string();
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << strerror(errno);
    for (const char *program : {"KestrovaRoomService", "holder"}) {
        SCOPED_TRACE(program);
        writeSettings();
        // The stranger: flock(1) under the name, as uid 65534, holding the lock.
        testsupport::TempDir place;
        ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
        const std::string holder = place.file(program);
        std::filesystem::copy_file("/usr/bin/flock", holder);
        ASSERT_EQ(chmod(holder.c_str(), 0755), 0);
        const pid_t stranger = fork();
        if (stranger == 0) {
            setpgid(0, 0); // its group ends with it (the command inherits the locked folder)
            const std::string id = std::to_string(stationUser);
            execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                  "--clear-groups", holder.c_str(), "--exclusive", folder.c_str(), "/bin/sleep", "100000",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(stranger, 0);
        const std::regex held("FLOCK +ADVISORY +WRITE +" + std::to_string(stranger) + " ");
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return std::regex_search(testsupport::readFile("/proc/locks"), held); }));

        Station station;
        const pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        EXPECT_NE(daemon, stranger);
        RunResult again = station.install();
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);
        const std::string log = serviceLog();
        const std::regex warning("WARNING[^\n]*the settings folder " + folder +
                                 " is locked by another account \\(pid=" + std::to_string(stranger) +
                                 ", uid=65534\\)[^\n]*\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), warning), std::sregex_iterator()), 1)
            << log;

        RunResult stop = station.uninstall();
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.err, "");
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(alive(stranger));

        // settings.json naming the stranger's process: not the station's.
        writeSettings({{"KVRSpid", std::to_string(stranger)}});
        RunResult none = station.uninstall();
        EXPECT_EQ(none.exitCode, 0);
        EXPECT_EQ(none.err, "The KVRS is not available!!!\n");
        EXPECT_TRUE(alive(stranger));
        int status = 0;
        EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0);

        kill(-stranger, SIGKILL);
        waitpid(stranger, &status, 0);
        std::filesystem::remove(settingsPath);
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
    }
}

// A log folder whose status cannot be read (a link loop on its path): the
// fallback line and the reason on standard error, exit status 1.
TEST_F(DaemonStationLock, UnreadableLogFolderStatusIsReported)
{
    const std::filesystem::path logs = std::filesystem::path(serviceLogDir()).parent_path().parent_path();
    std::filesystem::create_directories(logs.parent_path());
    std::filesystem::remove_all(logs);
    std::filesystem::create_symlink(logs.filename(), logs);
    Station station;
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Could not start the KVRS: ZR_KVRS::start: filesystem error: [^\n]*"
                                                   "Too many levels of symbolic links[^\n]*\n")))
        << r.err;
    ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
    const std::string text = testsupport::readFile(earlyLog);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[^\]]*\] ERROR {16}ZR_KVRS::start: filesystem error: [^\n]*)"
                                                  "Too many levels of symbolic links[^\n]*\n")))
        << text;
    EXPECT_TRUE(station.journal().empty());
}

// kvrsPort 65535 is never bound: the start-up fails and says so.
TEST_F(DaemonStationLock, PortThatCannotBeBoundIsNamedInTheReason)
{
    writeSettings({{"kvrsPort", "65535"}});
    Station station;
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Could not start the KVRS: ::setUpIpcChannel: Could not start ipc channel(Endpoint error): "
                     "port 65535 is never used\n");
    ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
    EXPECT_TRUE(station.journal().empty());
}
