// The installed layout: the programs side by side in <prefix>/lib/kestrova-room/
// and the "kestrova-room-service" command on the executable search path, by
// which the manager starts the service; and the station's user's setup of an
// installation.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"
#include "service/ZR_StationLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
// the installed command; on a fresh installation, and where root ran the
// station before (its lock file root's). Each start of that user's daemon
// takes the lock of the station's lock file (no other account can take it),
// and its settings writes replace the file in its folder: nothing at the start
// is worth a warning. Where root's lock file was not given along, the daemon
// runs on the folder's lock, and its log says why, once a start.
TEST(ProgramInstallLayout, AnInstallationGivenToTheStationsUserRunsOnTheLockFileWithoutWarnings)
{
    ASSERT_TRUE(testsupport::insideRig());
    becomeSubreaper();
    const char *build = std::getenv("KESTROVA_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    testsupport::TempDir home;
    giveStrangerAHome(home.path());
    const passwd *user = getpwuid(stranger);
    ASSERT_NE(user, nullptr);
    const std::string lockFile = settingsFolder + "/" + ZR_StationLock::lockFileName;
    const std::string readmeChown = "chown -R " + std::string(user->pw_name) + ": '" + settingsFolder + "'";
    struct Case {
        const char *name;
        bool rootRanItBefore;
        std::string chown;
        std::string warning; // the only one of a start ("" for none)
    };
    const std::vector<Case> cases = {
        {"a fresh installation", false, readmeChown, ""},
        {"root ran the station before", true, readmeChown, ""},
        {"root ran the station before, its lock file not given", true,
         "chown " + std::string(user->pw_name) + ": '" + settingsFolder + "' '" + settingsPath + "'",
         "ZR_KVRS::start: " + lockFile + " cannot be opened by this account (uid=65534): give the settings folder "
         "with what it holds to the account that runs the station (as root: chown -R <user>: " + settingsFolder +
         "): the KVRS runs without the station lock\n"},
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

        code = -1;
        const std::string given = testsupport::runShell(c.chown + " 2>&1", &code);
        ASSERT_EQ(code, 0) << given;

        auto asUser = [&](const std::string &command) {
            return run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", path,
                                            "kestrova-room-service", command});
        };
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

            const ZR_StationLock look(settingsPath, false);
            EXPECT_TRUE(look.onLockFile()) << look.refusal();
            const ZR_StationLock::Holder holder = look.whoHolds();
            const bool strong = c.warning.empty();
            EXPECT_EQ(holder.kind, strong ? ZR_StationLock::Holder::station : ZR_StationLock::Holder::nobody);
            EXPECT_EQ(holder.pid, strong ? daemon : 0);
            EXPECT_EQ(look.stationOnFolder(), strong ? 0 : daemon);
            EXPECT_EQ(lstat(lockFile.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, strong ? stranger : 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);

            std::string log;
            ASSERT_TRUE(testsupport::waitUntil([&] {
                log = serviceLog(stranger);
                return log.find("the KVRS state changes: newState=Started") != std::string::npos;
            })) << log;
            const std::regex anyWarning("WARNING +[^\n]*\n");
            std::vector<std::string> warnings;
            for (auto w = std::sregex_iterator(log.begin(), log.end(), anyWarning); w != std::sregex_iterator(); ++w)
                warnings.push_back(w->str());
            if (strong) {
                EXPECT_TRUE(warnings.empty()) << log;
            } else {
                ASSERT_EQ(warnings.size(), 1u) << log;
                EXPECT_NE(warnings[0].find(": " + c.warning), std::string::npos) << log;
            }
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
