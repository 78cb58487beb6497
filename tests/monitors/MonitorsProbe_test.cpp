// The monitors probe: a process with the real factory and the information
// logger, reporting through its standard output. Without an X display it
// gets the stub.
#include <gtest/gtest.h>

#include "rig/SpawnCapture.h"

namespace {

testsupport::SpawnResult runProbe(const std::vector<std::string> &args, const std::vector<std::string> &add = {})
{
    return testsupport::spawnCapture(testsupport::besideTestProgram("probe/monitors-probe"), args,
                                     testsupport::environmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                                                   "XDG_SESSION_TYPE", "DESKTOP_SESSION",
                                                                   "XDG_CURRENT_DESKTOP"},
                                                                  add));
}

const std::string kStubReport = "ZR_MonitorsInformationLogger::writeInformationAboutTheMonitorsToLogs(initialization)\n"
                                "Monitors state: TurnedOff\n"
                                "Virtual geometry: 0 0 0 0\n"
                                "Primary monitor as absent, because there are no any monitor in system\n"
                                "Detailed monitors information:\n"
                                "--- end of report ---\n";

} // namespace

TEST(MonitorsProbe, WithoutDisplayReportsTheStub)
{
    const auto r = runProbe({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStubReport + "manager=stub\nexit\n");
}

TEST(MonitorsProbe, LogOptionShowsTheFactoryRecords)
{
    const auto r = runProbe({"--log"}, {"XDG_SESSION_TYPE=wayland"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("ZR_X11DisplayGuard: couldn't open display: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kStubReport + "manager=stub\nexit\n"), std::string::npos) << r.out;
}

TEST(MonitorsProbe, BadOptionIsRefused)
{
    const auto r = runProbe({"--nonsense"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}
