// Helpers for tests that run the real room service daemon inside the rig: a
// station folder (a copy of KestrovaRoomService beside the stand-ins of the
// programs it starts), running the program, settings.json, the stand-ins'
// journal, processes and the service's log.
#pragma once

#include "rig/ProcFiles.h"
#include "rig/StandInJournal.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace daemonstation {

// settings.json and its folder at their real places, where the service reads them.
inline const std::string settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService";
inline const std::string settingsPath = settingsFolder + "/settings.json";
// What makes a missing settings file or folder, as the programs' advice
// gives it after "is missing: ", for the settings file in FOLDER.
inline std::string installRemedyFor(const std::string &folder)
{
    return "the install step lays down the settings folder and a settings.json with the defaults (as root: cmake "
           "--install <the station's build folder>; it never overwrites a file), then give the settings folder with "
           "what it holds to the account that runs the station (as root: chown -R <user>: " + folder + ")";
}
inline const std::string installRemedy = installRemedyFor(settingsFolder);
// The service's early log, written before it knows its log folder.
inline const std::string earlyLog = "/tmp/tmp_kvrs_log";
// Another account (its uid and gid).
constexpr uid_t stranger = 65534;

struct RunResult {
    int exitCode = -1;   // 0..255, or 128 + signal
    std::string out;
    std::string err;
};

// Runs PROGRAM ARGS... with standard output and error captured; env entries
// (NAME=VALUE) are added to the inherited environment.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {});

// The settings.json text of the default records, with some members replaced by
// raw JSON values (key -> value, e.g. {"kvrsPort", "12350"}, {"pin", "\"x\""}).
std::string settingsText(const std::map<std::string, std::string> &overrides = {});
void writeSettings(const std::map<std::string, std::string> &overrides = {});
// A member of the current settings.json as raw JSON text ("" when absent).
std::string settingsValue(const std::string &key);
long settingsInt(const std::string &key);
// A string member without its quotes (no unescaping).
std::string settingsString(const std::string &key);
// Grows settings.json to a terabyte without writing a block (a sparse file,
// as its owner may make one at no cost: what it held stays at its start, the
// rest reads as zeros); its size afterwards, -1 when it could not be grown.
constexpr off_t terabyte = off_t(1) << 40;
off_t growSettingsSparse(off_t size = terabyte);
// settings.json as BEFORE saw it (the same file, SIZE bytes long, its blocks
// and modification time), with no file of a rewrite beside it. Call it with
// ASSERT_NO_FATAL_FAILURE.
void expectSettingsFileLeftAsItIs(const struct stat &before, off_t size);

using testsupport::JournalEntry;

// A folder with a copy of KestrovaRoomService and links named kestrova-room,
// SleepMode, kestrova-room-manager and kestrova-room-wait-indicator to the
// stand-in program, which journals into DIR/journal.txt.
class Station {
public:
    Station();
    const std::string &dir() const { return folder.path(); }
    std::string service() const { return folder.file("KestrovaRoomService"); }
    std::string journalPath() const { return folder.file("journal.txt"); }

    RunResult install(const std::vector<std::string> &extra = {}, const std::vector<std::string> &env = {}) const;
    RunResult uninstall(const std::vector<std::string> &extra = {}) const;

    // Directives for the stand-in of ROLE: every start (.ctl) or the first (.once).
    void control(const std::string &role, const std::string &directives) const;
    void controlOnce(const std::string &role, const std::string &directives) const;
    // Replaces ROLE's stand-in by a script with this body run by INTERPRETER.
    void script(const std::string &role, const std::string &body,
                const std::string &interpreter = "/bin/bash") const;

    std::vector<JournalEntry> journal() const;
    std::vector<JournalEntry> journal(const std::string &event, const std::string &role) const;
    // Pids of ROLE's stand-ins that run now (started, not yet gone).
    std::vector<pid_t> running(const std::string &role) const;

private:
    testsupport::TempDir folder;
};

// Makes the calling process the reaper of its orphaned descendants, so that the
// daemon (the invoking process's grandchild) becomes its child.
void becomeSubreaper();
// Waits for the child PID to end; its exit code (0..255, 128 + signal), or -1
// when it has not ended within the limit.
int waitExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(120));
// Kills every other process of the pid namespace and reaps the caller's children.
void killEverythingElse();

// A process counts as alive while it exists and is not a zombie.
bool alive(pid_t pid);
// The stand-ins of a role that started (by the journal at journalPath) and
// are alive.
std::vector<pid_t> runningStandIns(const std::string &journalPath, const std::string &role);
// Live processes (not zombies) whose name (comm) is NAME.
std::vector<pid_t> processesNamed(const std::string &name);
// Every live process of this pid namespace but pid 1 and the caller.
std::vector<pid_t> otherProcesses();
// Command line of a process, arguments joined by blanks.
std::string commandLine(pid_t pid);
using testsupport::statusField;

// The daemon named by KVRSpid once it has stored its id (0 on time-out; the
// limit only ends a failing wait, far above a start on a loaded machine).
pid_t waitForDaemon(std::chrono::milliseconds limit = std::chrono::seconds(120));

// Checks that an install went through (status 0, nothing on standard error),
// then waits until the daemon has stored its id and runs the room, SleepMode
// and the manager; the daemon's pid (0 when it did not come up).
pid_t expectStationStarted(const Station &station, const RunResult &install);

// The room service's log folder under the home of the password database (of
// this process's account, or of the one given).
std::string serviceLogDir(uid_t account = ::getuid());
// Text of the newest log file of the room service ("" when none).
std::string serviceLog(uid_t account = ::getuid());

// The stranger as a station's user: the password database (bind-mounted over
// /etc/passwd until the rig ends or it is unmounted) gives it HOME, a folder
// of its own, where the password database's is missing.
void giveStrangerAHome(const std::string &home);

// A station user that is not root (here the stranger) given settings.json
// alone, mode 0600, in the settings folder that stays root's (0755): no new
// file can be made beside the settings there. The account gets a home of its
// own for its logs (giveStrangerAHome).
class StationUser {
public:
    static constexpr uid_t uid = stranger;
    StationUser();
    ~StationUser();
    StationUser(const StationUser &) = delete;
    StationUser &operator=(const StationUser &) = delete;
    // The station's service command as that account, with env entries
    // added; the station's folder is opened to it first (for the stand-ins'
    // journal).
    RunResult run(const Station &station, const std::string &command, const std::vector<std::string> &env = {}) const;
    // PROGRAM ARGS... as that account: the command line of setpriv.
    static std::vector<std::string> commandLine(const std::vector<std::string> &programAndArgs);
    std::string home() const { return folder.path(); }

private:
    testsupport::TempDir folder;
};

// Bytes waiting in the receive queues of the sockets at 127.0.0.1:PORT.
long receiveQueue(std::uint16_t port);
// One datagram in the loopback channel's framing to 127.0.0.1:PORT from a
// socket bound to 127.0.0.1; the sending socket is kept until the receiver has
// read it (the receiver checks who owns the sender's port): a command
// ("KVRS_STATE_CHANGED") until the service's answer, false when none comes.
bool sendDatagram(std::uint16_t port, const std::string &name, const std::string &payload);

// Holds a UDP port on 127.0.0.1 for its lifetime.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port);
    ~PortHolder();
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

// Fixture of the daemon tests: inside the rig, this process reaps the
// daemon's orphans, settings.json holds the defaults, and every process left
// at the end is killed.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        becomeSubreaper();
        writeSettings();
    }
    void TearDown() override { killEverythingElse(); }
};

} // namespace daemonstation
