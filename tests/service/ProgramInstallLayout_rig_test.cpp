// The installed layout: the programs side by side in <prefix>/lib/kestrova-room/
// and the "kestrova-room-service" command on the executable search path, by
// which the manager starts the service.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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
