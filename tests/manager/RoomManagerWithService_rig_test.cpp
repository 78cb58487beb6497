// The installed manager with the real room service: installed beside the
// service with its fonts and translations, started by the service, and its
// command-line service commands carried out through the real service (stand-ins
// only for the outside programs kestrova-room and SleepMode).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "manager/ManagerRig.h"
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

using namespace managertest;
using testsupport::waitUntil;
namespace fs = std::filesystem;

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
        int n = 0;
        for (const std::string &log : managerLogs())
            n += static_cast<int>(recordsWith(log, "Service mode").size());
        return n;
    }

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
    // Either it leaves with 1 after "install" returned, or the new daemon has
    // already stopped it: the service stops every room manager it finds at
    // its start (it starts its own).
    const int toolEnd = exitCodeOf(tool->waitForExit(std::chrono::seconds(120)));
    EXPECT_TRUE(toolEnd == 1 || toolEnd == 128 + SIGTERM || toolEnd == 128 + SIGHUP) << toolEnd << tool->output();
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
