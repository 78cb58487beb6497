// The installed layout: the programs side by side in <prefix>/lib/kestrova-room/
// and the "kestrova-room-service" command on the executable search path, by
// which the manager starts the service; and the station's user's setup of an
// installation.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"
#include "service/ZR_StationLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace daemonstation;
namespace fs = std::filesystem;

TEST(ProgramInstallLayout, InstalledCommandStartsAndStopsTheService)
{
    ASSERT_TRUE(testsupport::insideRig());
    becomeSubreaper();
    writeSettings();
    const char *build = std::getenv("KESTROVA_BUILD_DIR");
    ASSERT_NE(build, nullptr);

    testsupport::TempDir prefix;
    int code = -1;
    const std::string out = testsupport::runShell(
        "cmake --install '" + std::string(build) + "' --prefix '" + prefix.path() + "' 2>&1", &code);
    ASSERT_EQ(code, 0) << out;

    const std::string programs = prefix.path() + "/lib/kestrova-room";
    const std::string command = prefix.path() + "/bin/kestrova-room-service";
    EXPECT_TRUE(fs::is_regular_file(programs + "/KestrovaRoomService"));
    EXPECT_EQ(access(command.c_str(), X_OK), 0);
    // The other programs of the station land beside the service when built.
    for (const char *program : {"kestrova-room-manager", "kestrova-room-wait-indicator"}) {
        if (fs::exists(testsupport::binDir() + "/" + program)) {
            EXPECT_TRUE(fs::is_regular_file(programs + "/" + program)) << program;
        }
    }

    // Outside programs (and here the manager and wait indicator too) are stand-ins.
    for (const char *program : {"kestrova-room", "SleepMode", "kestrova-room-manager", "kestrova-room-wait-indicator"}) {
        fs::remove(programs + "/" + program);
        fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", programs + "/" + program);
    }

    // Found on the search path, as the manager runs it.
    const std::string path = "PATH=" + prefix.path() + "/bin:/usr/bin:/bin";
    RunResult started = run("/usr/bin/env", {path, "kestrova-room-service", "install"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.err, "");
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(daemon) + "/exe", ec).string(),
              fs::canonical(programs + "/KestrovaRoomService").string());
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return testsupport::readFile(programs + "/journal.txt").find("\tstart\tkestrova-room\t") != std::string::npos;
    }));

    RunResult stopped = run("/usr/bin/env", {path, "kestrova-room-service", "uninstall"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.err, "");
    EXPECT_EQ(waitExit(daemon), 0);

    RunResult wrong = run(command, {});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err, "Pass wrong args: <cmd> - {install, uninstall}\n");
    killEverythingElse();
}

// The setup of the README's "Which account": the install step as root, then
// the settings folder with what it holds given to the station's user, who runs
// the installed command; on a fresh installation (also by the very command
// that "install" gives when the file is still root's), and where root ran the
// station before (its lock file root's). Each start of that user's daemon
// takes the lock of the station's lock file (no other account can take it),
// and its settings writes replace the file in its folder: nothing at the start
// is worth a warning. Where root's lock file was not given along, or only
// settings.json was given, the daemon runs on the folder's lock, and its log
// says why, once a start.
TEST(ProgramInstallLayout, AnInstallationGivenToTheStationsUserRunsOnTheLockFileWithoutWarnings)
{
    ASSERT_TRUE(testsupport::insideRig());
    becomeSubreaper();
    const char *build = std::getenv("KESTROVA_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    testsupport::TempDir home;
    giveStrangerAHome(home.path());
    const passwd *entry = getpwuid(stranger);
    ASSERT_NE(entry, nullptr);
    // A copy: the entry is overwritten by the next look-up.
    const std::string userName = entry->pw_name;
    const std::string lockFile = settingsFolder + "/" + ZR_StationLock::lockFileName;
    const std::string readmeChown = "chown -R " + userName + ": '" + settingsFolder + "'";
    const std::string givenFolder = "give the settings folder with what it holds to the account that runs the station "
                                    "(as root: chown -R <user>: " + settingsFolder + "): the KVRS runs without the "
                                    "station lock\n";
    const std::string inPlace = "No new file can take the place of " + settingsPath + " (the folder is not writable, "
                                "or not to its owner); the settings are rewritten in place\n";
    // What "install" says to do while settings.json is still root's.
    const std::string installsRemedy = "";
    struct Case {
        const char *name;
        bool rootRanItBefore;
        std::string chown; // installsRemedy: what "install" gives
        std::optional<uid_t> lockOwner; // of the lock file the daemon runs on (none: on the folder's lock)
        std::vector<std::string> warnings; // each start's, in any order
    };
    const std::vector<Case> cases = {
        {"a fresh installation", false, readmeChown, stranger, {}},
        {"a fresh installation, given by the command install gives", false, installsRemedy, stranger, {}},
        {"root ran the station before", true, readmeChown, stranger, {}},
        {"root ran the station before, its lock file not given", true,
         "chown " + userName + ": '" + settingsFolder + "' '" + settingsPath + "'", std::nullopt,
         {"ZR_KVRS::start: " + lockFile + " cannot be opened by this account (uid=65534): " + givenFolder}},
        {"settings.json alone given", false, "chown " + userName + ": '" + settingsPath + "'",
         std::nullopt,
         {"ZR_KVRS::start: " + lockFile + " is missing and cannot be made by this account (uid=65534) in a folder it "
          "may not write: " + givenFolder,
          inPlace}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No settings folder before the install step: it makes the folder.
        fs::remove_all("/opt/kestrova");
        testsupport::TempDir prefix;
        ASSERT_EQ(chmod(prefix.path().c_str(), 0755), 0);
        int code = -1;
        const std::string out = testsupport::runShell(
            "umask 022; cmake --install '" + std::string(build) + "' --prefix '" + prefix.path() + "' 2>&1", &code);
        ASSERT_EQ(code, 0) << out;
        struct stat st {};
        ASSERT_EQ(stat(settingsFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(stat(settingsPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // The outside programs, and here the manager and wait indicator, are
        // stand-ins, which journal beside themselves.
        const std::string programs = prefix.path() + "/lib/kestrova-room";
        for (const char *program :
             {"kestrova-room", "SleepMode", "kestrova-room-manager", "kestrova-room-wait-indicator"}) {
            fs::remove(programs + "/" + program);
            fs::create_symlink(testsupport::fakesDir() + "/kestrova-fake-program", programs + "/" + program);
        }
        ASSERT_EQ(chmod(programs.c_str(), 0777), 0);
        const std::string journal = programs + "/journal.txt";
        const std::string path = "PATH=" + prefix.path() + "/bin:/usr/bin:/bin";

        if (c.rootRanItBefore) {
            ASSERT_EQ(run("/usr/bin/env", {path, "kestrova-room-service", "install"}).exitCode, 0);
            const pid_t daemon = waitForDaemon();
            ASSERT_GT(daemon, 0);
            ASSERT_EQ(run("/usr/bin/env", {path, "kestrova-room-service", "uninstall"}).exitCode, 0);
            EXPECT_EQ(waitExit(daemon), 0);
            ASSERT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
            ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            // The stand-ins of the user's runs journal into a file of their own.
            fs::remove(journal);
        }

        auto asUser = [&](const std::string &command) {
            return run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", path,
                                            "kestrova-room-service", command});
        };
        std::string chown = c.chown;
        if (chown == installsRemedy) {
            const RunResult refused = asUser("install");
            EXPECT_EQ(refused.exitCode, 1);
            std::smatch remedy;
            ASSERT_TRUE(std::regex_search(refused.err, remedy, std::regex("as root \\((chown [^)]*)\\)\n$")))
               ;
            EXPECT_NE(refused.err.find("this account, nobody (uid 65534), may neither read nor write it"),
                      std::string::npos);
            chown = remedy[1];
            EXPECT_EQ(chown, "chown -R " + userName + ": " + settingsFolder);
            ASSERT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
            fs::remove_all(serviceLogDir(stranger));
            fs::remove(earlyLog);
        }
        code = -1;
        const std::string given = testsupport::runShell(chown + " 2>&1", &code);
        ASSERT_EQ(code, 0) << given;

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            const RunResult started = asUser("install");
            EXPECT_EQ(started.exitCode, 0);
            EXPECT_EQ(started.err, "");
            const pid_t daemon = waitForDaemon();
            ASSERT_GT(daemon, 0);
            EXPECT_EQ(statusField(daemon, "Uid").substr(0, 5), "65534");
            ASSERT_TRUE(testsupport::waitUntil([&] { return runningStandIns(journal, "kestrova-room").size() == 1; }))
                << testsupport::readFile(journal);

            // Root's look: the lock file where there is one, else the folder.
            const ZR_StationLock look(settingsPath, false);
            const bool lockFileThere = c.lockOwner || c.rootRanItBefore;
            EXPECT_EQ(look.onLockFile(), lockFileThere) << look.refusal();
            const ZR_StationLock::Holder holder = look.whoHolds();
            // The daemon holds the lock file's lock, else the folder's.
            const bool onItsLock = c.lockOwner.has_value() || !lockFileThere;
            EXPECT_EQ(holder.kind, onItsLock ? ZR_StationLock::Holder::station : ZR_StationLock::Holder::nobody);
            EXPECT_EQ(holder.pid, onItsLock ? daemon : 0);
            EXPECT_EQ(look.stationOnFolder(), c.lockOwner || !lockFileThere ? 0 : daemon);
            if (lockFileThere) {
                EXPECT_EQ(lstat(lockFile.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, c.lockOwner.value_or(0));
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            } else {
                EXPECT_NE(lstat(lockFile.c_str(), &st), 0);
            }

            std::string log;
            ASSERT_TRUE(testsupport::waitUntil([&] {
                log = serviceLog(stranger);
                return log.find("the KVRS state changes: newState=Started") != std::string::npos;
            })) << log;
            const std::regex anyWarning("WARNING +[^\n]*\n");
            std::vector<std::string> warnings;
            for (auto w = std::sregex_iterator(log.begin(), log.end(), anyWarning); w != std::sregex_iterator(); ++w)
                warnings.push_back(w->str());
            ASSERT_EQ(warnings.size(), c.warnings.size()) << log;
            for (const std::string &expected : c.warnings)
                EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                        [&](const std::string &w) {
                                            return w.size() > expected.size() &&
                                                   w.compare(w.size() - expected.size() - 2, 2, ": ") == 0 &&
                                                   w.compare(w.size() - expected.size(), expected.size(), expected) == 0;
                                        }),
                          1)
                    << expected << "\n" << log;
            EXPECT_FALSE(testsupport::fileExists(earlyLog)) << testsupport::readFile(earlyLog);

            const RunResult stopped = asUser("uninstall");
            EXPECT_EQ(stopped.exitCode, 0);
            EXPECT_EQ(stopped.err, "");
            EXPECT_EQ(waitExit(daemon), 0);
            ASSERT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); })) << otherProcesses().size();
            fs::remove_all(serviceLogDir(stranger));
        }
        std::error_code ec;
        fs::remove_all(serviceLogDir(), ec);
    }
    EXPECT_EQ(umount("/etc/passwd"), 0);
    killEverythingElse();
}
