// The running-service test against settings.json at its real place, and the
// program paths of a program that was moved, inside the rig.
#include "SettingsTestData.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using low_level::ProcessInfo;
using low_level::ZR_PosixAPI;
using settingstest::settingsFolder;
using settingstest::settingsPath;
using testsupport::execed;
using testsupport::readFile;
using testsupport::waitUntil;

namespace {

// Writes the pid as KVRSpid, with every other setting at its default, after creating an empty file
// when none exists. The pid is narrowed to 32 bits on the way.
void storeServicePid(std::int64_t pid)
{
    if (!testsupport::fileExists(settingsPath))
        testsupport::writeFile(settingsPath, "");
    settings::RoomManagerSettings room;
    room.KVRSpid = static_cast<std::int32_t>(pid);
    SerializeSettings(settingsPath, room, settings::WebManagerSettings{});
}

// Spawns with no extra environment entries. A spawn failure becomes an exception carrying the
// error text, which fails the test.
ProcessInfo start(const std::string &path, const std::vector<std::string> &args)
{
    auto r = ZR_PosixAPI::SpawnProcess(path, args, {});
    if (!r)
        throw std::runtime_error(r.error());
    return r.value();
}

void stop(const ProcessInfo &p)
{
    // Kills, then waits so the child is reaped and its pid is truly dead for the next
    // running-service check.
    ZR_PosixAPI::SendSignal(p, ZR_PosixAPI::Kill);
    ZR_PosixAPI::WaitProcess(p, false);
}

class RunningService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts inside the rig with the folder present and no settings file.
        ASSERT_TRUE(testsupport::insideRig());
        fs::create_directories(settingsFolder);
        fs::remove(settingsPath);
    }
};

} // namespace

TEST_F(RunningService, DefaultPidAndMissingFileGiveFalse)
{
    EXPECT_FALSE(IsRoomServiceRunning()); // no file: the defaults, KVRSpid -1
    EXPECT_FALSE(testsupport::fileExists(settingsPath));
    storeServicePid(-1);
    EXPECT_FALSE(IsRoomServiceRunning());
}

TEST_F(RunningService, MissingSettingsFolderIsCreated)
{
    fs::remove_all(settingsFolder);
    EXPECT_FALSE(IsRoomServiceRunning());
    EXPECT_TRUE(fs::is_directory(settingsFolder));
}

TEST_F(RunningService, OnlyAProgramNamedKestrovaRoomServiceCounts)
{
    testsupport::TempDir dir;
    const std::string copy = dir.file("KestrovaRoomService");
    // The same sleep program runs under two names, so the program's name is the only thing that
    // differs between the two checks.
    fs::copy_file("/bin/sleep", copy);

    const ProcessInfo other = start("/bin/sleep", {"30"});
    // Waits until the child has exec'd the program, so the check sees it rather than the forked
    // test process.
    ASSERT_TRUE(waitUntil([&] { return execed(other.pid, "/bin/sleep"); }));
    storeServicePid(other.pid);
    EXPECT_FALSE(IsRoomServiceRunning());

    const ProcessInfo service = start(copy, {"30"});
    ASSERT_TRUE(waitUntil([&] { return execed(service.pid, copy); }));
    storeServicePid(service.pid);
    EXPECT_TRUE(IsRoomServiceRunning());

    // The program file is replaced by an update: the service still runs.
    fs::remove(copy);
    EXPECT_TRUE(IsRoomServiceRunning());

    stop(service);
    EXPECT_FALSE(IsRoomServiceRunning()); // a dead pid
    stop(other);
}

TEST_F(RunningService, BrokenSettingsGiveFalse)
{
    testsupport::writeFile(settingsPath, "{ not json");
    EXPECT_FALSE(IsRoomServiceRunning());
}

// The probe is copied under the service's name into a fresh opt/bin and writes the four program
// paths it computes.
TEST(ProgramPathsRig, ProgramsAreLookedUpBesideTheRunningExecutable)
{
    testsupport::TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "opt" / "bin";
    fs::create_directories(bin);
    const fs::path probe = bin / "KestrovaRoomService";
    fs::copy_file(testsupport::fakesDir() + "/process_probe", probe);
    const std::string out = dir.file("paths.txt");
    const ProcessInfo p = start(probe.string(), {"paths", out});
    const auto end = ZR_PosixAPI::WaitProcess(p, false);
    ASSERT_TRUE(end.hasValue()) << end.error();
    // The expected folder is canonicalized, so a symbolic link inside the temporary path cannot
    // make equal paths compare unequal.
    const std::string b = fs::canonical(bin).string();
    EXPECT_EQ(readFile(out), b + "/kestrova-room\n" + b + "/kestrova-room-manager\n" + b + "/SleepMode\n" + b +
                                 "/kestrova-room-wait-indicator\n");
}
