// Nobody stops the wait indicator: it quits by itself after 60 seconds, also
// when it could not show any window.
#include "WaitIndicatorRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>

using testsupport::XServer;
using waitind::Indicator;

TEST(WaitIndicatorSelfQuit, QuitsAfterSixtySecondsWithAndWithoutAWindow)
{
    // A QtQuick.Window module that cannot load: found before the installed one,
    // it makes the window's QML fail, so that program has no window at all.
    testsupport::TempDir imports;
    const std::string moduleDir = imports.path() + "/QtQuick/Window.2";
    testsupport::runShell("mkdir -p '" + moduleDir + "'");
    testsupport::writeFile(moduleDir + "/qmldir",
                           "module QtQuick.Window\nplugin kestrova_missing_window_plugin\n");

    XServer x = XServer::xvfb();
    const auto start = std::chrono::steady_clock::now();
    Indicator shown(x);
    Indicator failed(x, {"QML2_IMPORT_PATH=" + imports.path()});

    ASSERT_EQ(shown.waitForWindows(1).size(), 1u) << shown.output();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return failed.output().find("kestrova_missing_window_plugin") != std::string::npos; }))
        << failed.output();
    EXPECT_TRUE(failed.windows().empty());

    // Both are still there a good while before the minute is up ...
    std::this_thread::sleep_until(start + std::chrono::seconds(50));
    EXPECT_TRUE(shown.running()) << shown.output();
    EXPECT_TRUE(failed.running()) << failed.output();

    // ... and both have ended by themselves, normally, soon after it.
    for (Indicator *indicator : {&shown, &failed}) {
        const auto status = indicator->waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << indicator->output();
        EXPECT_TRUE(WIFEXITED(*status)) << indicator->output();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << indicator->output();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(59));
}
