// The settings file's lock kept by another account that may open the file
// (its owner; anyone while an older installation's file is readable by all):
// the service's "install" and "uninstall" end, and "install" says why it
// failed, instead of waiting with the holder.
#include "rig/DaemonStation.h"
#include "rig/FlockHolder.h"
#include "rig/TestSupport.h"
#include "SettingsTestData.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace daemonstation;

namespace {

class SettingsLockRig : public DaemonTest {};

} // namespace

TEST_F(SettingsLockRig, InstallAndUninstallEndWhileAnotherKeepsTheLock)
{
    writeSettings({{"pin", "\"1357\""}});
    ASSERT_EQ(::chown(settingstest::settingsPath.c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chmod(settingstest::settingsPath.c_str(), 0644), 0);
    const std::string before = testsupport::readFile(settingstest::settingsPath);
    Station station;
    {
        testsupport::FlockHolder holder(settingstest::settingsPath, stranger, stranger);
        ASSERT_TRUE(holder.holding());
        const RunResult install = station.install();
        EXPECT_NE(install.exitCode, 0) << install.err;
        EXPECT_NE(install.err.find("Could not write to file settings atomically, file=" + settingstest::settingsPath +
                                   ": the file stayed locked for 5 seconds"),
                  std::string::npos)
            << install.err;
        EXPECT_TRUE(station.running("kestrova-room").empty());
        const RunResult uninstall = station.uninstall();
        EXPECT_NE(uninstall.exitCode, -1) << uninstall.err;
        EXPECT_EQ(testsupport::readFile(settingstest::settingsPath), before);
    }
    killEverythingElse();

    // let go: the station starts and stops as ever
    const RunResult install = station.install();
    EXPECT_GT(expectStationStarted(station, install), 0);
    EXPECT_EQ(station.uninstall().exitCode, 0);
}
