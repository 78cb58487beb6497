// settings.json at its real place (inside the rig): the folder, the web engine
// arguments, and writes that die or fail half-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "settings/WebEngineArgs.h"
#include "SettingsTestData.h"

namespace fs = std::filesystem;
using settingstest::defaultFileText;
using settingstest::folderEntries;
using settingstest::settingsFolder;
using settingstest::settingsPath;

namespace {

class SettingsRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        settingstest::emptySettingsFolder();
    }
};

} // namespace

TEST_F(SettingsRig, PathAndFolder)
{
    EXPECT_EQ(GetSettingsFilePath(), fs::path(settingsPath));
    EXPECT_FALSE(testsupport::fileExists(settingsPath)); // the file is never created

    fs::remove(settingsFolder);
    EXPECT_EQ(GetSettingsFilePath(), fs::path(settingsPath));
    EXPECT_TRUE(fs::is_directory(settingsFolder)); // one missing level is created

    fs::remove_all("/opt/kestrova/room/var/lib");
    EXPECT_EQ(GetSettingsFilePath(), fs::path());
    EXPECT_FALSE(fs::exists("/opt/kestrova/room/var/lib"));
    fs::create_directories(settingsFolder);
}

TEST_F(SettingsRig, ApplyWebEngineArgs)
{
    EXPECT_FALSE(commons::ApplyWebEngineArgs("--a --b"));
    EXPECT_FALSE(testsupport::fileExists(settingsPath));

    testsupport::writeFile(settingsPath, R"({"pin": "31"})");
    EXPECT_TRUE(commons::ApplyWebEngineArgs("--a --b"));
    const auto loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    EXPECT_FALSE(loaded.error.has_value());
    EXPECT_EQ(loaded.settings.web.argForWebDebug, "--a --b");
    EXPECT_EQ(loaded.settings.room.pin, "31");
    EXPECT_TRUE(commons::ApplyWebEngineArgs(""));
    EXPECT_EQ(LoadSettingsOrDefaults(settingsPath).settings.web.argForWebDebug, "");
}

// A writer killed in the middle of its write (here by the file size limit,
// SIGXFSZ) leaves the previous content, and nothing else, behind.
TEST_F(SettingsRig, WriteKilledMidWayKeepsPreviousContent)
{
    const std::string previous = R"({"pin": "2468", "startScript": "/keep.sh"})";
    testsupport::writeFile(settingsPath, previous);
    const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
    const auto result = testsupport::spawnCapture(
        "/usr/bin/prlimit", {"--fsize=65536", probe, "write", settingsPath, "1000000"},
        testsupport::environmentWith({}));
    EXPECT_EQ(result.termSignal, SIGXFSZ) << result.out << " exit " << result.exitCode;
    EXPECT_EQ(testsupport::readFile(settingsPath), previous);
    EXPECT_EQ(folderEntries(settingsFolder), std::vector<std::string>{"settings.json"});

    // the same write without the limit goes through
    const auto again = testsupport::spawnCapture(probe, {"write", settingsPath, "1000000"},
                                                 testsupport::environmentWith({}));
    EXPECT_EQ(again.exitCode, 0) << again.out;
    settings::RoomManagerSettings room;
    settings::WebManagerSettings web;
    DeserializeSettings(settingsPath, room, web);
    EXPECT_EQ(room.startScript.size(), 1000000u);
    EXPECT_EQ(folderEntries(settingsFolder), std::vector<std::string>{"settings.json"});
}

// A full disk: the write fails with the writer's error, the file keeps its
// content; a broken file is not repaired while its bytes cannot be kept.
TEST_F(SettingsRig, FullDiskKeepsPreviousContent)
{
    ASSERT_EQ(mount("rig-small", settingsFolder.c_str(), "tmpfs", 0, "size=64k"), 0);
    struct Unmount {
        ~Unmount() { umount2(settingsFolder.c_str(), MNT_DETACH); }
    } unmount;

    const std::string previous = defaultFileText;
    testsupport::writeFile(settingsPath, previous);
    {
        // fill the rest of the disk
        const int fd = open((settingsFolder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    settings::RoomManagerSettings room;
    room.startScript.assign(20000, 's');
    try {
        SerializeSettings(settingsPath, room, settings::WebManagerSettings{});
        ADD_FAILURE() << "the write did not fail";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "Could not write to file settings atomically, file=" + settingsPath);
    }
    EXPECT_EQ(testsupport::readFile(settingsPath), previous);

    const auto update = UpdateSettings(settingsPath, [](auto &r, auto &) { r.startScript.assign(20000, 'u'); });
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, "De-serialization and Serialization failed because: "
                       "Could not write to file settings atomically, file=" + settingsPath);
    EXPECT_EQ(testsupport::readFile(settingsPath), previous);

    // a broken file whose bytes do not fit beside it stays as it is
    const std::string broken = "{\"pin\": \"13\", \"startScript\": \"" + std::string(3000, 'b') + "\"";
    fs::remove(settingsFolder + "/filler");
    testsupport::writeFile(settingsPath, broken);
    {
        const int fd = open((settingsFolder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    const auto loaded = LoadSettingsOrDefaults(settingsPath);
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(*loaded.error, "De-serialization and Serialization failed because: "
                             "Could not write to file settings atomically, file=" + settingsPath + ".broken");
    EXPECT_EQ(testsupport::readFile(settingsPath), broken);
    EXPECT_EQ(folderEntries(settingsFolder), (std::vector<std::string>{"filler", "settings.json"}));
}

// A write that drops values the keys do not take keeps the file's old bytes
// first; where that write fails, the records are written once more as they
// stand, and that second try keeps no second copy: one settings.json.broken
// afterwards, whether the new file does not fit on the disk or the file is
// read-only to its owner, the account that runs the station.
TEST_F(SettingsRig, AWriteTriedAgainKeepsOneCopyOfTheOldBytes)
{
    const std::string before = R"({"pin": "2468", "note": "x"})";
    const std::string failed = "De-serialization and Serialization failed because: Could not write to file "
                               "settings atomically, file=" + settingsPath;
    struct Case {
        const char *name;
        std::function<void()> update; // fails after the copy; checks what it told
    };
    const Case cases[] = {
        {"the new file does not fit on the disk",
         [&] {
             // Four pages: the file and its copy fit, the new file does not.
             ASSERT_EQ(mount("rig-small", settingsFolder.c_str(), "tmpfs", 0, "size=16k"), 0);
             testsupport::writeFile(settingsPath, before);
             const auto error =
                 UpdateSettings(settingsPath, [](auto &room, auto &) { room.startScript.assign(20000, 'u'); });
             EXPECT_EQ(error, std::optional<std::string>(failed));
         }},
        {"the file is read-only",
         [&] {
             testsupport::writeFile(settingsPath, before);
             ASSERT_EQ(chmod(settingsPath.c_str(), 0400), 0);
             ASSERT_EQ(chown(settingsPath.c_str(), 65534, 65534), 0);
             ASSERT_EQ(chown(settingsFolder.c_str(), 65534, 65534), 0);
             const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
             const auto result = testsupport::spawnCapture(
                 "/usr/bin/setpriv",
                 {"--reuid=65534", "--regid=65534", "--clear-groups", probe, "update", settingsPath, "KVRSpid",
                  "1"},
                 testsupport::environmentWith({}));
             EXPECT_EQ(result.exitCode, 1) << result.out;
             EXPECT_EQ(result.out, failed + "\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Restore {
            ~Restore()
            {
                umount2(settingsFolder.c_str(), MNT_DETACH);
                (void)!chown(settingsFolder.c_str(), 0, 0);
                settingstest::emptySettingsFolder();
            }
        } restore;
        c.update();
        EXPECT_EQ(testsupport::readFile(settingsPath), before);
        EXPECT_EQ(folderEntries(settingsFolder),
                  (std::vector<std::string>{"settings.json", "settings.json.broken"}));
        EXPECT_EQ(testsupport::readFile(settingsPath + ".broken"), before);
    }
}

// Root's write in the folder given to the station's user (root ran "install"
// there, or a root script's write): the old content is kept in a copy of the
// old file's owner, private to it, so that the user can mend it as the repair
// line says, and can read it, as it could read the file. A writer that may
// not give a file away (another account's file it may write) keeps the copy
// as its own.
TEST_F(SettingsRig, AKeptCopyBelongsToTheOldFilesOwner)
{
    constexpr uid_t user = 65534;
    constexpr uid_t other = 1234;
    struct Case {
        const char *name;
        std::string content;
        uid_t fileOwner;
        mode_t fileMode;
        bool asUser; // the writer: the station's user, else root
        uid_t copyOwner;
        std::string record; // the log's line about the copy, after the file's path
    };
    const std::string repaired = " could not be used (it is not valid JSON at byte 13: Missing a name for object "
                                 "member): it is rewritten with the defaults, its old content is kept in " +
                                 settingsPath + ".broken; to use those settings again, mend that copy and put it back "
                                 "in place of the file";
    const std::string dropped = " held values that its keys do not take: it is rewritten without them, its old "
                                "content is kept in " + settingsPath + ".broken";
    const std::vector<Case> cases = {
        {"root repairs the user's broken file", "{\"pin\": \"13\",, }", user, 0600, false, user, repaired},
        {"root's write drops a value of the user's file", "{\"pin\": 13}", user, 0600, false, user, dropped},
        {"the user repairs another account's file it may write", "{\"pin\": \"13\",, }", other, 0666, true, user,
         repaired},
    };
    const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
    struct RootsFolderAgain {
        ~RootsFolderAgain()
        {
            EXPECT_EQ(chown(settingsFolder.c_str(), 0, 0), 0);
            EXPECT_EQ(chmod(settingsFolder.c_str(), 0755), 0);
        }
    } rootsAgain;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settingstest::emptySettingsFolder();
        ASSERT_EQ(chown(settingsFolder.c_str(), user, user), 0);
        ASSERT_EQ(chmod(settingsFolder.c_str(), c.asUser ? 0777 : 0755), 0);
        testsupport::writeFile(settingsPath, c.content);
        ASSERT_EQ(chown(settingsPath.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chmod(settingsPath.c_str(), c.fileMode), 0);
        testsupport::TempDir logs;
        ASSERT_EQ(chown(logs.path().c_str(), user, user), 0);
        std::vector<std::string> line{probe, "update", settingsPath, "KVRSpid", "1"};
        if (c.asUser)
            line.insert(line.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const auto result = testsupport::spawnCapture(
            line[0], std::vector<std::string>(line.begin() + 1, line.end()),
            testsupport::environmentWith({}, {"KESTROVA_PROBE_LOG=" + logs.path()}));
        // (A repaired file's update says that its content was not used.)
        EXPECT_EQ(testsupport::readFile(settingsPath + ".broken"), c.content) << result.out;
        struct stat st {};
        ASSERT_EQ(lstat((settingsPath + ".broken").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.copyOwner);
        EXPECT_EQ(st.st_gid, c.copyOwner);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        // The new file keeps the old one's owner, as before.
        ASSERT_EQ(lstat(settingsPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.fileOwner);
        EXPECT_EQ(folderEntries(settingsFolder), (std::vector<std::string>{"settings.json", "settings.json.broken"}));
        const std::vector<std::string> files = folderEntries(logs.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string log = testsupport::readFile(logs.file(files[0]));
        EXPECT_NE(log.find(": The settings file " + settingsPath + c.record + "\n"), std::string::npos) << log;
        // The user reads the copy as it read the file.
        const auto read = testsupport::spawnCapture(
            "/usr/bin/setpriv",
            {"--reuid=" + std::to_string(c.copyOwner), "--regid=" + std::to_string(c.copyOwner), "--clear-groups",
             "/bin/cat", settingsPath + ".broken"},
            testsupport::environmentWith({}));
        EXPECT_EQ(read.exitCode, 0);
        EXPECT_EQ(read.out, c.content);
    }
}
