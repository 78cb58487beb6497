// The room service with the real wait indicator on a virtual X display: shown
// on every restart, never at the first start, and gone as soon as the service
// is Started again.
#include "rig/ServiceStation.h"
#include "rig/XServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::waitUntil;

TEST(RoomServiceWaitIndicator, ShownDuringRestartAndStoppedAtStarted)
{
    if (!testsupport::insideRig())
        GTEST_SKIP() << "needs the test rig";
    const std::string program = testsupport::binDir() + "/kestrova-room-wait-indicator";
    if (!testsupport::fileExists(program))
        GTEST_SKIP() << "the wait indicator is not built here";
    const std::string canonical = std::filesystem::canonical(program).string();
    std::unique_ptr<testsupport::XServer> x;
    try {
        x = std::make_unique<testsupport::XServer>(testsupport::XServer::xvfb());
    } catch (const std::exception &e) {
        GTEST_SKIP() << "no X server: " << e.what();
    }

    ServiceStation station;
    station.useProgram("kestrova-room-wait-indicator", canonical);
    station.addEnvironment("DISPLAY=" + x->display());
    station.addEnvironment("QT_QPA_PLATFORM=xcb");
    // SleepMode takes long to end, which holds the restart open until the test
    // has seen the window and kills it.
    station.controlOnce("SleepMode", "term-delay 60000\n");
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log();
    ASSERT_TRUE(station.waitStarts("SleepMode", 1));
    EXPECT_TRUE(runningProcessesOf(canonical).empty());

    station.command(std::string(1, '\x03'));
    ASSERT_TRUE(waitUntil([&] { return runningProcessesOf(canonical).size() == 1; }, 5s)) << station.log();
    const pid_t indicator = runningProcessesOf(canonical).at(0);
    EXPECT_TRUE(waitUntil(
        [&] { return !x->run("xdotool search --onlyvisible --pid " + std::to_string(indicator)).empty(); }, 20s))
        << "the wait indicator showed no window";
    EXPECT_TRUE(running(indicator));
    kill(station.starts("SleepMode").at(0).pid, SIGKILL);

    ASSERT_TRUE(station.waitStarts("SleepMode", 2, 20s)) << station.log();
    ASSERT_TRUE(station.waitStates(5));
    EXPECT_TRUE(waitUntil([&] { return !running(indicator); }, 5s));
    EXPECT_TRUE(runningProcessesOf(canonical).empty());

    station.command(std::string(1, '\x02'));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log();
}
