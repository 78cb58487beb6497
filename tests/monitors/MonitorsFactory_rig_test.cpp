// The factory with a real X server (Xvfb in the rig): the display guard opens
// it, a Wayland session falls back to the X11 manager with its record, and
// the probe reports a real manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "foundation/log/ZRLog.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/ZR_X11DisplayGuard.h"
#include "rig/ChildProcess.h"
#include "rig/SpawnCapture.h"
#include "rig/XServer.h"

namespace {

std::mutex recordsMutex;
std::vector<std::string> records;

std::size_t countRecords(const std::string &text)
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    std::size_t n = 0;
    for (const auto &r : records)
        n += r.find(text) != std::string::npos;
    return n;
}

const char *const kFallbackRecord =
    "ZR_MonitorsManagerFactoryLinux::createMonitorsManager: ZR_WaylandMonitorsManager initialization failed! "
    "ZR_X11MonitorsManager will be used.";

// Runs the factory in a child process with the session variables given.
bool factoryInChild(const std::string &display, const char *sessionType, bool expectFallback)
{
    return testsupport::runInChild([&] {
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("DESKTOP_SESSION");
        unsetenv("XDG_CURRENT_DESKTOP");
        if (sessionType)
            setenv("XDG_SESSION_TYPE", sessionType, 1);
        else
            unsetenv("XDG_SESSION_TYPE");
        getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::PRODUCT);
        ZRLog::init(false, nullptr, [](const char *line) {
            std::lock_guard<std::mutex> lock(recordsMutex);
            records.emplace_back(line);
        });
        {
            ZR_X11DisplayGuard guard;
            EXPECT_TRUE(guard.isValid());
            EXPECT_NE(guard.getDisplay(), nullptr);
            guard.grabServer();
            guard.ungrabServer();
        }
        auto first = getMonitorsManager();
        auto second = getMonitorsManager();
        ASSERT_TRUE(first);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(countRecords("couldn't open display"), 0u);
        EXPECT_EQ(countRecords(kFallbackRecord), expectFallback ? 1u : 0u);
        first.reset();
        second.reset();
        ZRLog::init(false, nullptr, nullptr);
    });
}

} // namespace

TEST(MonitorsFactoryRig, X11SessionTakesTheX11BranchWithoutTheWaylandRecord)
{
    auto x = testsupport::XServer::xvfb();
    EXPECT_TRUE(factoryInChild(x.display(), "x11", false));
    EXPECT_TRUE(factoryInChild(x.display(), nullptr, false));
}

TEST(MonitorsFactoryRig, WaylandSessionThatIsNotReadyFallsBackToX11WithItsRecord)
{
    auto x = testsupport::XServer::xvfb();
    EXPECT_TRUE(factoryInChild(x.display(), "wayland", true));
}

TEST(MonitorsFactoryRig, ProbeReportsTheManagerOfARealDisplay)
{
    auto x = testsupport::XServer::xvfb();
    const auto r = testsupport::spawnCapture(
        testsupport::besideTestProgram("probe/monitors-probe"), {"--log"},
        testsupport::environmentWith(
            {"DISPLAY", "XDG_SESSION_TYPE", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"},
            {"DISPLAY=" + x.display()}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(
        r.out.find("ZR_MonitorsInformationLogger::writeInformationAboutTheMonitorsToLogs(initialization)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("--- end of report ---\n"), std::string::npos);
    EXPECT_EQ(r.out.find("couldn't open display"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "exit\n");
}
