// The daemon of a settings file is found and stopped whatever settings.json
// holds or has lost, only one runs per settings file whichever accounts run
// "install", no other account can keep it down or pass for it, and a start-up
// that fails says why.
#include "rig/DaemonStation.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"
#include "service/ZR_StationLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace daemonstation;

namespace {

// The station's user where settings.json is given to it, a stranger elsewhere.
constexpr uid_t stationUser = 65534;
const std::string lockFile = settingsFolder + "/" + ZR_StationLock::lockFileName;

// Runs body in a child process of the account (its user and group, no other
// groups); the child's pid.
pid_t forkAs(uid_t account, const std::function<void()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(account, account, account) != 0 ||
            setresuid(account, account, account) != 0)
            _exit(126);
        body();
        _exit(0);
    }
    return child;
}

pid_t forkAsStranger(const std::function<void()> &body)
{
    return forkAs(stranger, body);
}

// A process of the stranger (or of another account) that opens what it can
// of the station's locks (the settings folder, the lock file, made by it when
// it may; or the paths given) and lets a child take their locks, at once or
// queued behind their holder. The child ends once it has them; the process
// keeps its descriptors, and with them the locks, until it is killed.
class LockKeeper {
public:
    explicit LockKeeper(bool queued, const std::vector<std::string> &paths = {settingsFolder, lockFile},
                        uid_t account = stranger)
    {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return;
        keeper = forkAs(account, [&] {
            std::vector<int> open;
            for (const std::string &path : paths) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | (path == lockFile ? O_CREAT : 0), 0600);
                if (fd >= 0)
                    open.push_back(fd);
            }
            const pid_t taker = fork();
            if (taker == 0) {
                for (const int fd : open)
                    flock(fd, LOCK_EX | (queued ? 0 : LOCK_NB));
                _exit(0);
            }
            dprintf(report[1], "%d\n", static_cast<int>(taker));
            waitpid(taker, nullptr, 0);
            (void)!write(report[1], "E", 1);
            for (;;)
                pause();
        });
        close(report[1]);
        readEnd = report[0];
        std::string line;
        char c = 0;
        while (read(readEnd, &c, 1) == 1 && c != '\n')
            line += c;
        taker = line.empty() ? 0 : std::stoi(line);
        fcntl(readEnd, F_SETFL, O_NONBLOCK);
    }
    ~LockKeeper()
    {
        if (keeper > 0) {
            kill(keeper, SIGKILL);
            waitpid(keeper, nullptr, 0);
        }
        if (readEnd >= 0)
            close(readEnd);
    }
    LockKeeper(const LockKeeper &) = delete;
    LockKeeper &operator=(const LockKeeper &) = delete;

    // The child has ended, with whatever locks it could take.
    bool takerEnded()
    {
        char c = 0;
        if (!ended && readEnd >= 0 && read(readEnd, &c, 1) == 1)
            ended = true;
        return ended;
    }
    // The child waits for a lock.
    bool takerQueued() const
    {
        const std::regex waiting("-> FLOCK +ADVISORY +WRITE +" + std::to_string(taker) + " ");
        return taker > 0 && std::regex_search(testsupport::readFile("/proc/locks"), waiting);
    }

private:
    pid_t keeper = -1;
    pid_t taker = 0;
    int readEnd = -1;
    bool ended = false;
};

// The stranger's stop: "KVRS_STATE_CHANGED" with 2 to the service's port from
// a socket that is closed at once, then a datagram of root's behind it. The
// service handles its datagrams one after the other: once root's has left the
// queue (or the channel with it), the stranger's has been dealt with.
void strangerSendsStop(std::uint16_t port)
{
    const pid_t sender = forkAsStranger([port] {
        const std::string datagram = testsupport::frameDatagram("KVRS_STATE_CHANGED", "\x02");
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = testsupport::loopbackAddress(port);
        if (s < 0 || sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
                         static_cast<ssize_t>(datagram.size()))
            _exit(1);
        close(s);
    });
    ASSERT_EQ(waitExit(sender), 0);
    ASSERT_TRUE(sendDatagram(port, "KVRS_LOCK_TEST_BEHIND", ""));
    ASSERT_TRUE(testsupport::waitUntil([port] { return receiveQueue(port) == 0; }));
}

// The settings folder on an overlay whose lower and upper layers lie on two
// file systems (two tmpfs mounts), as on a read-only root under a RAM
// overlay: stat reports for each file the device of its layer, not the one of
// the overlay itself. What the folder held is the lower layer; fill adds to
// it. The folder is as it was once the object is gone.
class StackedSettingsFolder {
public:
    explicit StackedSettingsFolder(const std::function<void(const std::string &lower)> &fill = {})
    {
        const std::string lower = layers.file("lower");
        const std::string upper = layers.file("upper");
        for (const std::string &layer : {lower, upper}) {
            if (mkdir(layer.c_str(), 0755) != 0 ||
                mount("rig-layer", layer.c_str(), "tmpfs", 0, "mode=0755") != 0) {
                ADD_FAILURE() << layer << ": " << strerror(errno);
                return;
            }
            mounted.push_back(layer);
        }
        for (const auto &entry : std::filesystem::directory_iterator(settingsFolder))
            std::filesystem::copy(entry.path(), lower + "/" + entry.path().filename().string());
        if (fill)
            fill(lower);
        if (mkdir((upper + "/upper").c_str(), 0755) != 0 || mkdir((upper + "/work").c_str(), 0700) != 0) {
            ADD_FAILURE() << strerror(errno);
            return;
        }
        const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + "/upper,workdir=" + upper + "/work";
        if (mount("rig-overlay", settingsFolder.c_str(), "overlay", 0, options.c_str()) != 0) {
            ADD_FAILURE() << "overlay: " << strerror(errno);
            return;
        }
        mounted.push_back(settingsFolder);
    }
    ~StackedSettingsFolder()
    {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << strerror(errno);
    }
    StackedSettingsFolder(const StackedSettingsFolder &) = delete;
    StackedSettingsFolder &operator=(const StackedSettingsFolder &) = delete;

    bool ready() const { return mounted.size() == 3; }

private:
    testsupport::TempDir layers;
    std::vector<std::string> mounted;
};

// The device ("major:minor", as the lock table prints it) under which the
// lock table names pid's flock of the file at path; "" when it names none.
std::string lockTableDevice(pid_t pid, const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "";
    std::smatch found;
    const std::string table = testsupport::readFile("/proc/locks");
    const std::regex entry("FLOCK +ADVISORY +WRITE +" + std::to_string(pid) + " +([0-9a-f]+:[0-9a-f]+):" +
                           std::to_string(st.st_ino) + " ");
    return std::regex_search(table, found, entry) ? found[1].str() : "";
}

std::string statDevice(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    return text;
}

// settings.json without the daemon's id (KVRSpid).
void writeSettingsWithoutId()
{
    testsupport::writeFile(settingsPath, std::regex_replace(settingsText(), std::regex("\n *\"KVRSpid\": -1,"), ""));
    EXPECT_EQ(settingsValue("KVRSpid"), "");
}

// "uninstall" once settings.json has lost the daemon's id: it finds the
// daemon through the station lock and waits for its end. Call it with
// ASSERT_NO_FATAL_FAILURE.
void uninstallWithoutId(const Station &station, pid_t daemon)
{
    writeSettingsWithoutId();
    RunResult stop = station.uninstall();
    EXPECT_EQ(stop.exitCode, 0);
    ASSERT_EQ(stop.err, ""); // else the daemon is not waited for
    EXPECT_EQ(waitExit(daemon), 0);
}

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
        static_assert(stationUser == stranger);
        giveStrangerAHome(home.path());
        ASSERT_EQ(chmod(station.dir().c_str(), 0777), 0);
        ASSERT_EQ(chown(settingsPath.c_str(), stationUser, stationUser), 0) << strerror(errno);
    }

    static std::size_t daemons() { return processesNamed("KestrovaRoomSer").size(); }
};

struct Road {
    const char *name;
    std::function<void()> loseTheId;
    std::string installSays = ""; // the second install's standard error
};

} // namespace

// Whatever way settings.json loses the daemon's id, a second "install" does
// not start a second station, and "uninstall" stops the running one.
TEST_F(DaemonStationLock, TheDaemonIsFoundAndStoppedWhateverSettingsLost)
{
    const std::vector<Road> roads = {
        {"deleted", [] { std::filesystem::remove(settingsPath); }},
        {"broken (repaired by the next reader)", [] { testsupport::writeFile(settingsPath, "{ \"KVRSpid\": "); },
         "The settings file " + std::string(settingsPath) + " could not be used (it is not valid JSON at byte 13: "
         "Invalid value): it is rewritten with the defaults, its old content is kept in " + settingsPath + ".broken; "
         "to use those settings again, mend that copy and put it back in place of the file\n"},
        {"wrong type", [] { writeSettings({{"KVRSpid", "\"1\""}}); },
         "Dropped the value of the settings key \"KVRSpid\" (\"1\"): the key takes a whole number from -2147483648 "
         "to 2147483647\nThe settings file " + std::string(settingsPath) + " held values that its keys do not take: it "
         "is rewritten without them, its old content is kept in " + settingsPath + ".broken\n"},
        {"restored copy naming another process", [] { writeSettings({{"KVRSpid", "1"}}); }},
        {"defaults written over it", [] { writeSettings(); }},
        {"a FIFO", [] {
             std::filesystem::remove(settingsPath);
             ASSERT_EQ(mkfifo(settingsPath.c_str(), 0600), 0);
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
        EXPECT_EQ(again.err, road.installSays);
        EXPECT_EQ(daemons(), 1u);
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);

        RunResult stop = station.uninstall();
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.err, "");
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
        std::filesystem::remove(settingsPath);
        std::filesystem::remove(settingsPath + ".broken"); // taken back: the next road's copy gets its name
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

// The settings folder is readable by every account, so a stranger can take
// its lock, and where it may write in the folder, make a lock file of its own
// and lock that; under a program named like the room service or any other.
// Neither keeps the station down: the station starts (one station still: a
// second "install" starts nothing), the log says once what the station passed
// by, and "uninstall" stops the station and never the stranger's process,
// also when settings.json names that process.
TEST_F(DaemonStationLock, AnotherAccountsLocksNeitherKeepTheStationDownNorGetSignalled)
{
    struct Case {
        const char *program;
        bool folderWritable;
    };
    for (const Case &c : {Case{"KestrovaRoomService", false}, Case{"holder", false},
                          Case{"KestrovaRoomService", true}, Case{"holder", true}}) {
        SCOPED_TRACE(std::string(c.program) + (c.folderWritable ? ", a folder it may write" : ""));
        ASSERT_EQ(chmod(settingsFolder.c_str(), c.folderWritable ? 0777 : 0755), 0) << strerror(errno);
        writeSettings();
        // The stranger: flock(1) under the name, as uid 65534, holding the
        // folder's lock and, where it can make one, that of a lock file of its own.
        testsupport::TempDir place;
        ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
        const std::string holder = place.file(c.program);
        std::filesystem::copy_file("/usr/bin/flock", holder);
        ASSERT_EQ(chmod(holder.c_str(), 0755), 0);
        std::string command = "exec " + holder + " --exclusive " + settingsFolder + " /bin/sleep 100000";
        if (c.folderWritable) {
            std::filesystem::remove(lockFile);
            command = "umask 077; exec " + holder + " --exclusive " + settingsFolder + " " + holder +
                      " --exclusive " + lockFile + " /bin/sleep 100000";
        }
        const pid_t strangerHolder = fork();
        if (strangerHolder == 0) {
            setpgid(0, 0); // its group ends with it (the command inherits the locked folder)
            const std::string id = std::to_string(stranger);
            execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                  "--clear-groups", "/bin/sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(strangerHolder, 0);
        const std::regex held("FLOCK +ADVISORY +WRITE +" + std::to_string(strangerHolder) + " ");
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return std::regex_search(testsupport::readFile("/proc/locks"), held); }));
        if (c.folderWritable) {
            ASSERT_TRUE(testsupport::waitUntil([] {
                struct stat st {};
                return stat(lockFile.c_str(), &st) == 0 && st.st_uid == stranger &&
                       std::regex_search(testsupport::readFile("/proc/locks"),
                                         std::regex("FLOCK +ADVISORY +WRITE +[0-9]+ +[0-9a-f]+:[0-9a-f]+:" +
                                                    std::to_string(st.st_ino) + " "));
            }));
        }

        Station station;
        const pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        EXPECT_NE(daemon, strangerHolder);
        RunResult again = station.install();
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);
        const std::string log = serviceLog();
        const std::regex warning("WARNING[^\n]*runs without the station lock\n");
        const std::size_t warnings = std::distance(std::sregex_iterator(log.begin(), log.end(), warning), std::sregex_iterator());
        if (!c.folderWritable) {
            EXPECT_EQ(warnings, 0u) << log;
        } else {
            EXPECT_EQ(warnings, 1u) << log;
            const std::regex named("WARNING[^\n]*ZR_KVRS::start: " + lockFile +
                                   " is not the station's lock file \\(uid=65534, mode=0600, links=1\\); "
                                   "the settings folder " + settingsFolder +
                                   " is locked by another process \\(pid=" + std::to_string(strangerHolder) +
                                   "\\): the KVRS runs without the station lock\n");
            EXPECT_TRUE(std::regex_search(log, named)) << log;
        }

        RunResult stop = station.uninstall();
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.err, "");
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(alive(strangerHolder));

        // settings.json naming the stranger's process: not the station's.
        writeSettings({{"KVRSpid", std::to_string(strangerHolder)}});
        RunResult none = station.uninstall();
        EXPECT_EQ(none.exitCode, 0);
        EXPECT_EQ(none.err, "The KVRS is not available!!!\n");
        EXPECT_TRUE(alive(strangerHolder));
        int status = 0;
        EXPECT_EQ(waitpid(strangerHolder, &status, WNOHANG), 0);

        kill(-strangerHolder, SIGKILL);
        waitpid(strangerHolder, &status, 0);
        if (c.folderWritable)
            std::filesystem::remove(lockFile);
        std::filesystem::remove(settingsPath);
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
    }
    ASSERT_EQ(chmod(settingsFolder.c_str(), 0755), 0);
}

// A flock belongs to the open description: a stranger that could open the
// station's lock would take it in a child, let the child end (at once, or once
// it got the lock it queued for) and keep the description, and the lock table
// would name no holder. It can open none, neither before "install" nor while
// the station runs (then followed by a stop of the stranger's), and a lock
// file of its own, made in a folder it may write, is not the station's:
// "install" leaves a running station, and "uninstall" leaves nothing, time and
// again.
TEST_F(DaemonStationLock, StrangersLockKeptAfterItsTakerEndedKeepsNothingDown)
{
    struct Case {
        const char *name;
        bool whileRunning;
        bool queued;
        bool folderWritable;
    };
    const std::vector<Case> cases = {
        {"taker ended, before install", false, false, false},
        {"taker queued, before install", false, true, false},
        {"taker ended, while the station runs", true, false, false},
        {"taker queued, while the station runs", true, true, false},
        {"taker ended, its own lock file", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings();
        ASSERT_EQ(chmod(settingsFolder.c_str(), c.folderWritable ? 0777 : 0755), 0) << strerror(errno);
        if (c.folderWritable)
            std::filesystem::remove(lockFile);
        Station station;
        pid_t daemon = 0;
        if (c.whileRunning) {
            daemon = startService(station);
            ASSERT_GT(daemon, 0);
        }
        LockKeeper keeper(c.queued);
        ASSERT_TRUE(testsupport::waitUntil([&] { return keeper.takerEnded() || keeper.takerQueued(); }));
        if (c.whileRunning) {
            strangerSendsStop(static_cast<std::uint16_t>(settingsInt("kvrsPort")));
            // Obeyed (the programs are stopped) or not, the stop is over.
            if (station.running("kestrova-room").empty()) {
                EXPECT_EQ(waitExit(daemon), 0);
                daemon = 0;
            }
        }
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const pid_t running = startService(station);
            ASSERT_GT(running, 0);
            EXPECT_EQ(daemons(), 1u);
            EXPECT_EQ(station.running("kestrova-room").size(), 1u);
            if (daemon > 0) {
                EXPECT_EQ(running, daemon);
            }
            RunResult stop = station.uninstall();
            EXPECT_EQ(stop.exitCode, 0);
            EXPECT_EQ(stop.err, "");
            EXPECT_EQ(waitExit(running), 0);
            daemon = 0;
            EXPECT_TRUE(testsupport::waitUntil([&] {
                return daemons() == 0 && station.running("kestrova-room").empty() &&
                       station.running("SleepMode").empty() && station.running("kestrova-room-manager").empty();
            }));
        }
        if (c.folderWritable) {
            struct stat st {};
            EXPECT_EQ(stat(lockFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, stranger);
            std::filesystem::remove(lockFile);
        }
    }
    ASSERT_EQ(chmod(settingsFolder.c_str(), 0755), 0);
}

// The lock held by a process of the station's accounts that is not a room
// service (one that runs, or a taker that has ended, its description kept):
// "install" says so and starts nothing; once it lets go, the station starts.
TEST_F(DaemonStationLock, LockHeldByAnotherProgramOfTheStationIsNamed)
{
    struct Case {
        const char *name;
        bool takerEnded;
    };
    for (const Case &c : {Case{"a program of root", false}, Case{"a taker of root that has ended", true}}) {
        SCOPED_TRACE(c.name);
        writeSettings();
        const int fd = open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::string holder = "pid=" + std::to_string(getpid());
        if (c.takerEnded) {
            const pid_t taker = fork();
            if (taker == 0)
                _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
            ASSERT_EQ(waitExit(taker), 0);
            holder = "its taker has ended or is out of sight";
        } else {
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << strerror(errno);
        }

        Station station;
        RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Could not start the KVRS: the settings folder " + settingsFolder +
                             " is locked by another program (" + holder + ")\n");
        EXPECT_EQ(daemons(), 0u);
        EXPECT_TRUE(station.journal().empty());

        close(fd);
        const pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        ASSERT_EQ(station.uninstall().exitCode, 0);
        EXPECT_EQ(waitExit(daemon), 0);
    }
}

// The lock file that is not the station's is not used, so no holder of its
// lock keeps the station down: one that others may open (mode 0644), locked
// by the stranger through a descriptor it kept after its taker ended, and one
// with a second name, locked through that name by a program of root whose
// taker ended. The station starts (on the folder's lock), the log says once
// why the file was passed by, a second "install" finds the station quietly
// and "uninstall" stops it also without its id in settings.json.
TEST_F(DaemonStationLock, LockFileOpenToOthersOrWithASecondNameIsNotUsed)
{
    const std::string secondName = lockFile + ".old";
    struct Case {
        const char *name;
        mode_t mode;
        bool linked;     // the file has secondName too
        uid_t holder;    // whose process keeps the lock
        const char *why; // as the log gives it
    };
    const std::vector<Case> cases = {
        {"open to others, kept by the stranger", 0644, false, stranger, "uid=0, mode=0644, links=1"},
        {"a second name, kept by root through it", 0600, true, 0, "uid=0, mode=0600, links=2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings();
        std::filesystem::remove(lockFile);
        const int made = open(lockFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(made, 0) << strerror(errno);
        ASSERT_EQ(fchmod(made, c.mode), 0);
        close(made);
        if (c.linked) {
            ASSERT_EQ(link(lockFile.c_str(), secondName.c_str()), 0) << strerror(errno);
        }
        {
            LockKeeper keeper(false, {c.linked ? secondName : lockFile}, c.holder);
            ASSERT_TRUE(testsupport::waitUntil([&] { return keeper.takerEnded(); }));
            const int probe = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(probe, 0);
            EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0); // kept, though no process holds it
            close(probe);

            Station station;
            const pid_t daemon = startService(station);
            ASSERT_GT(daemon, 0);
            RunResult again = station.install();
            EXPECT_EQ(again.exitCode, 0);
            EXPECT_EQ(again.err, "");
            EXPECT_EQ(daemons(), 1u);
            EXPECT_EQ(station.running("kestrova-room").size(), 1u);
            const std::string log = serviceLog();
            const std::regex warning("WARNING[^\n]*runs without the station lock\n");
            EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), warning), std::sregex_iterator()), 1)
                << log;
            EXPECT_TRUE(std::regex_search(log, std::regex("WARNING[^\n]*ZR_KVRS::start: " + lockFile +
                                                          " is not the station's lock file \\(" + c.why +
                                                          "\\): the KVRS runs without the station lock\n")))
                << log;

            writeSettingsWithoutId();
            RunResult stop = station.uninstall();
            EXPECT_EQ(stop.exitCode, 0);
            EXPECT_EQ(stop.err, "");
            EXPECT_EQ(waitExit(daemon), 0);
            EXPECT_TRUE(testsupport::waitUntil([&] {
                return daemons() == 0 && station.running("kestrova-room").empty() &&
                       station.running("SleepMode").empty() && station.running("kestrova-room-manager").empty();
            }));
        }
        std::filesystem::remove(lockFile);
        std::filesystem::remove(secondName);
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
    }
}

// The settings folder on an overlay of two file systems, where the lock table
// names the daemon's lock under another device than stat reports for the
// lock file, made by "install" (in the upper layer) or found in the lower
// one: a second "install" finds the running station and says nothing, and
// "uninstall" finds and stops it through the lock when settings.json has lost
// its id.
TEST_F(DaemonStationLock, StationOnAnOverlayOfTwoFileSystems)
{
    struct Case {
        const char *name;
        bool lockFileBelow;
    };
    for (const Case &c : {Case{"the lock file made by install", false}, Case{"the lock file in the lower layer", true}}) {
        SCOPED_TRACE(c.name);
        writeSettings();
        std::filesystem::remove(lockFile);
        StackedSettingsFolder stacked([&](const std::string &lower) {
            if (!c.lockFileBelow)
                return;
            const std::string below = lower + "/" + ZR_StationLock::lockFileName;
            const int fd = open(below.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << strerror(errno);
            close(fd);
        });
        ASSERT_TRUE(stacked.ready());

        Station station;
        const pid_t daemon = startService(station);
        ASSERT_GT(daemon, 0);
        const std::string tableDevice = lockTableDevice(daemon, lockFile);
        ASSERT_NE(tableDevice, "") << testsupport::readFile("/proc/locks");
        ASSERT_NE(tableDevice, statDevice(lockFile)); // else nothing here is stacked

        RunResult again = station.install();
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(daemons(), 1u);
        EXPECT_EQ(station.running("kestrova-room").size(), 1u);

        ASSERT_NO_FATAL_FAILURE(uninstallWithoutId(station, daemon));
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
    }
}

// On such an overlay a holder that is not the station is still told apart:
// a program of root that holds the lock file is named and keeps the station
// down; a process of the stranger under the room service's name that holds
// the folder's lock is passed by and never stopped.
TEST_F(DaemonStationLock, HoldersOnAnOverlayThatAreNotTheStation)
{
    StackedSettingsFolder stacked;
    ASSERT_TRUE(stacked.ready());
    Station station;
    {
        const int fd = open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << strerror(errno);
        RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Could not start the KVRS: the settings folder " + settingsFolder +
                             " is locked by another program (pid=" + std::to_string(getpid()) + ")\n");
        EXPECT_EQ(daemons(), 0u);
        EXPECT_TRUE(station.journal().empty());
        close(fd);
    }

    testsupport::TempDir place;
    ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
    const std::string program = place.file("KestrovaRoomService");
    std::filesystem::copy_file("/usr/bin/flock", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const pid_t strangers = forkAsStranger([&] {
        execl(program.c_str(), program.c_str(), "--exclusive", settingsFolder.c_str(), "/bin/sleep", "100000",
              static_cast<char *>(nullptr));
        _exit(127);
    });
    ASSERT_GT(strangers, 0);
    const std::regex held("FLOCK +ADVISORY +WRITE +" + std::to_string(strangers) + " ");
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::regex_search(testsupport::readFile("/proc/locks"), held); }));

    const pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    EXPECT_NE(daemon, strangers);
    RunResult again = station.install();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(station.running("kestrova-room").size(), 1u);
    RunResult stop = station.uninstall();
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.err, "");
    EXPECT_EQ(waitExit(daemon), 0);

    // With the station gone, settings.json naming the stranger's process.
    writeSettings({{"KVRSpid", std::to_string(strangers)}});
    RunResult none = station.uninstall();
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.err, "The KVRS is not available!!!\n");
    EXPECT_TRUE(alive(strangers));
}

// settings.json names a process of another account that runs a program named
// like the room service (the pid counter wrapped round): no station, so
// "install" starts one, and "uninstall" stops that one and not the stranger's.
TEST_F(DaemonStationLock, AnotherAccountsRoomServiceAtTheRecordedIdIsNoStation)
{
    testsupport::TempDir place;
    ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
    const std::string program = place.file("KestrovaRoomService");
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const pid_t strangers = forkAsStranger([&] {
        execl(program.c_str(), program.c_str(), "100000", static_cast<char *>(nullptr));
        _exit(127);
    });
    ASSERT_GT(strangers, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return processesNamed("KestrovaRoomSer") == std::vector<pid_t>{strangers}; }));
    writeSettings({{"KVRSpid", std::to_string(strangers)}});

    Station station;
    RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(testsupport::waitUntil([&] { return settingsInt("KVRSpid") != strangers; }));
    const pid_t daemon = expectStationStarted(station, r);
    ASSERT_GT(daemon, 0);
    EXPECT_NE(daemon, strangers);

    RunResult stop = station.uninstall();
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.err, "");
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_TRUE(alive(strangers));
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

// A settings path that leads through a symbolic link of another account (at
// the path, or among the folders of a link's target) is never written
// through, so the daemon cannot record itself and the start-up fails: the
// reason, with that account, is on standard error and in the log.
TEST_F(DaemonStationLock, SettingsPathThroughAnotherAccountsLinkIsNamedInTheReason)
{
    struct Case {
        const char *name;
        uid_t fileOwner;
        bool folderLink; // root's link at the path, through the stranger's folder link
    };
    const std::vector<Case> cases = {
        {"the stranger's link to its own file", stranger, false},
        {"the stranger's link to root's file", 0, false},
        {"root's link through the stranger's folder link", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir place;
        ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(place.file("real").c_str(), 0755), 0);
        const std::string file = place.file("real/settings.json");
        testsupport::writeFile(file, settingsText());
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        std::filesystem::remove(settingsPath);
        if (c.folderLink) {
            ASSERT_EQ(symlink(place.file("real").c_str(), place.file("link").c_str()), 0);
            ASSERT_EQ(lchown(place.file("link").c_str(), stranger, stranger), 0);
            ASSERT_EQ(symlink(place.file("link/settings.json").c_str(), settingsPath.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(file.c_str(), settingsPath.c_str()), 0);
            ASSERT_EQ(lchown(settingsPath.c_str(), stranger, stranger), 0);
        }

        Station station;
        RunResult r = station.install();
        const std::string reason = "De-serialization and Serialization failed because: "
                                   "Could not write to file settings atomically, file=" + std::string(settingsPath) +
                                   ": a symbolic link on its way belongs to another user than root or us (uid=65534)";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Could not start the KVRS: " + reason + "\n");
        ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
        const std::string log = serviceLog();
        EXPECT_NE(log.find("ServiceStartEntryPoint: " + reason + "\n"), std::string::npos) << log;
        EXPECT_TRUE(station.journal().empty());

        std::filesystem::remove(settingsPath);
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
    }
    writeSettings();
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

namespace {

// /proc/locks reads empty while the object lives (an empty file bound over
// it): whatever is found then is found without the machine's lock table.
class HiddenLockTable {
public:
    HiddenLockTable()
    {
        testsupport::writeFile(empty.file("locks"), "");
        if (mount(empty.file("locks").c_str(), "/proc/locks", nullptr, MS_BIND, nullptr) != 0)
            ADD_FAILURE() << "/proc/locks: " << strerror(errno);
        else
            bound = true;
    }
    ~HiddenLockTable()
    {
        if (bound) {
            EXPECT_EQ(umount2("/proc/locks", MNT_DETACH), 0) << strerror(errno);
        }
    }
    HiddenLockTable(const HiddenLockTable &) = delete;
    HiddenLockTable &operator=(const HiddenLockTable &) = delete;

    bool ready() const { return bound && testsupport::readFile("/proc/locks").empty(); }

private:
    testsupport::TempDir empty;
    bool bound = false;
};

std::string holderText(const ZR_StationLock::Holder &holder)
{
    static const char *const kinds[] = {"nobody", "station", "otherProgram"};
    return std::string(kinds[holder.kind]) + " pid=" + std::to_string(holder.pid);
}

} // namespace

// The running daemon is found from its own descriptors, without the lock
// table: from the id settings.json records and, where the file has lost it,
// among the processes named like the room service; "uninstall" then stops it.
TEST_F(DaemonStationLock, TheStationIsFoundFromItsOwnDescriptors)
{
    writeSettings();
    Station station;
    const pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    {
        HiddenLockTable hidden;
        ASSERT_TRUE(hidden.ready());
        const ZR_StationLock look(settingsPath, false);
        ASSERT_TRUE(look.onLockFile());
        EXPECT_EQ(holderText(look.whoHolds(daemon)), holderText({ZR_StationLock::Holder::station, daemon}));
        EXPECT_EQ(holderText(look.whoHolds()), holderText({ZR_StationLock::Holder::station, daemon}));
        EXPECT_EQ(look.stationOnFolder(daemon), 0);

        ASSERT_NO_FATAL_FAILURE(uninstallWithoutId(station, daemon));
    }
    EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
}

// A descriptor of the settings folder that the stranger opened and locked,
// handed on to a process of root's that runs a program named like the room
// service: that process holds the lock, but did not take it, so it is no
// station. The lock table then names the stranger's taker, or nobody once
// that taker has ended; the process that holds the descriptor, looked at
// first (as settings.json's id) or found by its name, is never taken for the
// station.
TEST_F(DaemonStationLock, LockOfAStrangersDescriptorHeldByAnotherProcessIsNoStation)
{
    testsupport::TempDir place;
    ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
    const std::string program = place.file("KestrovaRoomService");
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::filesystem::remove(lockFile); // the folder's lock is then the one looked at

    for (const bool takerEnded : {false, true}) {
        SCOPED_TRACE(takerEnded ? "its taker has ended" : "its taker runs");
        // The stranger's folder descriptor, locked by a child of the keeper
        // that ended (the keeper keeps the descriptor), or by the keeper itself.
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const pid_t keeper = forkAsStranger([&] {
            const int fd = ::open(settingsFolder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0)
                _exit(1);
            if (takerEnded) {
                const pid_t taker = fork();
                if (taker == 0)
                    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
                int status = 0;
                if (waitpid(taker, &status, 0) != taker || status != 0)
                    _exit(2);
            } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                _exit(3);
            }
            dprintf(report[1], "%d\n", fd);
            for (;;)
                pause();
        });
        ASSERT_GT(keeper, 0);
        close(report[1]);
        char text[16] = {};
        const ssize_t n = read(report[0], text, sizeof text - 1);
        close(report[0]);
        ASSERT_GT(n, 0) << "the stranger's keeper ended: " << waitExit(keeper);
        const int keptFd = std::atoi(text);

        // Root's process under the room service's name, holding that description.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, keeper, 0u));
        ASSERT_GE(pidfd, 0) << strerror(errno);
        const int handed = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, keptFd, 0u));
        ASSERT_GE(handed, 0) << strerror(errno);
        close(pidfd);
        const pid_t holder = fork();
        if (holder == 0) {
            fcntl(handed, F_SETFD, 0);
            execl(program.c_str(), program.c_str(), "100000", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(holder, 0);
        close(handed);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return processesNamed("KestrovaRoomSer") == std::vector<pid_t>{holder} &&
                   testsupport::readFile("/proc/" + std::to_string(holder) + "/fdinfo/" + std::to_string(handed))
                           .find("lock:") != std::string::npos;
        }));
        {
            const ZR_StationLock look(settingsPath, false);
            ASSERT_FALSE(look.onLockFile());
            const ZR_StationLock::Holder expected =
                takerEnded ? ZR_StationLock::Holder{} : ZR_StationLock::Holder{ZR_StationLock::Holder::otherProgram, keeper};
            EXPECT_EQ(holderText(look.whoHolds(holder)), holderText(expected));
            EXPECT_EQ(holderText(look.whoHolds()), holderText(expected));
        }

        kill(holder, SIGKILL);
        EXPECT_EQ(waitExit(holder), 128 + SIGKILL);
        kill(keeper, SIGKILL);
        EXPECT_EQ(waitExit(keeper), 128 + SIGKILL);
    }
}

// Root's daemon looked at by the station's user, who may not look into root's
// processes: the lock table names it, and it is found all the same.
TEST_F(DaemonStationLock, RootsStationIsFoundByTheStationUserThroughTheLockTable)
{
    testsupport::TempDir home;
    Station station;
    prepareStationUser(station, home);
    const pid_t daemon = startService(station);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(statusField(daemon, "Uid").substr(0, 1), "0");

    // 0: found as the station; 10: its descriptors could be looked into
    // (nothing here would test the lock table); else what was found, + 20.
    const pid_t look = forkAs(stationUser, [daemon] {
        const std::string descriptors = "/proc/" + std::to_string(daemon) + "/fdinfo";
        if (DIR *open = opendir(descriptors.c_str())) {
            closedir(open);
            _exit(10);
        }
        const ZR_StationLock lock(settingsPath, false);
        const ZR_StationLock::Holder holder = lock.whoHolds(daemon);
        if (!lock.onLockFile())
            _exit(11);
        _exit(holder.kind == ZR_StationLock::Holder::station && holder.pid == daemon ? 0 : 20 + holder.kind);
    });
    EXPECT_EQ(waitExit(look), 0);

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_EQ(umount("/etc/passwd"), 0);
}
