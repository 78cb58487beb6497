// The daemon's record of a crash names the program that ended: each of the
// three programs of the station is killed (SIGKILL) in a station that the
// real daemon runs, and the one "CrashedTask" record of the restart that
// follows names that program's path.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;

namespace {

// The "CrashedTask: ..." records of the log, each up to its line's end.
std::vector<std::string> crashRecords(const std::string &log)
{
    std::vector<std::string> records;
    for (const std::string &line : testsupport::textLines(log)) {
        const auto at = line.find("CrashedTask: ");
        if (at != std::string::npos)
            records.push_back(line.substr(at));
    }
    return records;
}

class DaemonCrashRecord : public DaemonTest, public ::testing::WithParamInterface<const char *> {};

} // namespace

TEST_P(DaemonCrashRecord, NamesTheProgramThatEnded)
{
    const std::string role = GetParam();
    // Each case reads its own log.
    std::error_code ec;
    std::filesystem::remove_all(serviceLogDir(), ec);
    Station station;
    // Like the real manager's browser helpers, the program has descendants,
    // which its end hands over to the daemon.
    station.control(role, "children 2\ngrandchildren\n");
    const pid_t daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0);
    const std::vector<pid_t> victims = station.running(role);
    ASSERT_EQ(victims.size(), 1u) << role;

    ASSERT_EQ(kill(victims[0], SIGKILL), 0);
    // The restart is over once all three programs run again.
    ASSERT_TRUE(waitUntil([&] {
        for (const char *program : {"kestrova-room", "kestrova-room-manager", "SleepMode"}) {
            if (station.journal("start", program).size() != 2 || station.running(program).size() != 1)
                return false;
        }
        return true;
    })) << serviceLog();
    EXPECT_EQ(crashRecords(serviceLog()), (std::vector<std::string>{"CrashedTask: " + station.dir() + "/" + role}))
        << serviceLog();

    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);
}

INSTANTIATE_TEST_SUITE_P(EachProgram, DaemonCrashRecord,
                         ::testing::Values("kestrova-room", "kestrova-room-manager", "SleepMode"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name;
                             for (const char *c = info.param; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name.push_back(*c);
                             }
                             return name;
                         });
