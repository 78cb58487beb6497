/*
 * Checks the program-path helpers. It covers the service name, the four programs expected beside
 * the running executable, and the log and crash-log folders under the account's home as the user
 * database gives it. It also checks CreateDirectoryIfMissing on new, existing, blocked and looping
 * paths.
 */
#include "settings/ProgramPaths.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProgramPaths, NamesAndProgramsBesideThisExecutable)
{
    EXPECT_EQ(GetRoomServiceName(), "KestrovaRoomService");
    // /proc/self/exe is resolved so the expected folder is the executable's real location.
    const fs::path folder = fs::canonical("/proc/self/exe").parent_path();
    EXPECT_EQ(GetRoomExecutablePath(), folder / "kestrova-room");
    EXPECT_EQ(GetRoomManagerExecutablePath(), folder / "kestrova-room-manager");
    EXPECT_EQ(GetSleepModeExecutablePath(), folder / "SleepMode");
    EXPECT_EQ(GetWaitIndicatorExecutablePath(), folder / "kestrova-room-wait-indicator");
}

TEST(ProgramPaths, FoldersUnderTheHomeOfTheUserDatabase)
{
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    EXPECT_EQ(GetHomeDirectory(), fs::path(home));

    // HOME plays no part.
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/somewhere/else", 1);
    EXPECT_EQ(GetRoomServiceLogDirectory(), fs::path(home + "/.config/kestrova/room/logs/roomService/"));
    EXPECT_EQ(GetRoomManagerLogDirectory(), fs::path(home + "/.config/kestrova/room/logs/roomManager/"));
    EXPECT_EQ(GetSleepModeLogDirectory(), fs::path(home + "/.config/kestrova/room/logs/screenSaver/"));
    EXPECT_EQ(GetRoomManagerCrashLogDirectory(),
              fs::path(home + "/.config/kestrova/room/crashlogs/roomManager/"));
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_STREQ(LogBaseFolder, "/.config/kestrova/room/logs");
    EXPECT_STREQ(CrashLogBaseFolder, "/.config/kestrova/room/crashlogs");
}

TEST(ProgramPaths, CreateDirectoryIfMissing)
{
    testsupport::TempDir dir;
    // The trailing slash checks that a directory path ending in a separator is created too.
    const fs::path nested = fs::path(dir.path()) / "a" / "b" / "c/";
    EXPECT_TRUE(CreateDirectoryIfMissing(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(CreateDirectoryIfMissing(nested)); // already there

    // Something else standing there counts as present; nothing is created.
    const std::string file = dir.file("plain");
    testsupport::writeFile(file, "x");
    EXPECT_TRUE(CreateDirectoryIfMissing(file));
    EXPECT_TRUE(fs::is_regular_file(file));

    // Creation below a regular file fails.
    EXPECT_FALSE(CreateDirectoryIfMissing(fs::path(file) / "sub"));

    // A status query that fails for another reason than absence is passed on.
    fs::create_symlink(dir.file("loop2"), dir.file("loop1"));
    fs::create_symlink(dir.file("loop1"), dir.file("loop2"));
    EXPECT_THROW(CreateDirectoryIfMissing(dir.file("loop1")), fs::filesystem_error);
}
