// The manager's settings access at the real places (inside the rig): the
// settings folder, the manager's log folder, loads that repair or fall back to
// the defaults, saves, and the log records of every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestData.h"
#include "foundation/log/Logger.h"
#include "rig/FlockHolder.h"
#include "rig/LogCapture.h"
#include "rig/ProcFiles.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/ZRQSettingsManager.h"

namespace fs = std::filesystem;
using settingstest::defaultFileText;
using settingstest::settingsFolder;
using settingstest::settingsPath;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using daemonstation::installRemedy;
// The end of the advice when a load could not read the file.
const std::string onDefaults = ". The room manager runs on the default settings meanwhile";

// SetUp deletes the whole ~/.config/kestrova tree, so this folder is absent at the start of every
// test until makeLogsFolder creates it.
std::string logsFolder()
{
    return GetHomeDirectory().string() + "/.config/kestrova/room/logs";
}

// The manager's own log folder sits one level below logsFolder; the tests show the manager creates
// this level only when the level above exists.
std::string managerLogFolder()
{
    return logsFolder() + "/roomManager";
}

// Each test starts from an empty settings folder and no kestrova config tree, then builds a
// manager and checks its results against the log records captured since the fixture was made.
class ZRQSettingsManagerRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends the test before any real path is deleted, so these tests never
        // clear folders outside the rig.
        ASSERT_TRUE(testsupport::insideRig());
        settingstest::emptySettingsFolder();
        // Removing the config tree after emptying the settings folder leaves neither a logs folder
        // nor a settings file, which the first test needs for its missing-folder case.
        fs::remove_all(GetHomeDirectory().string() + "/.config/kestrova");
        ASSERT_TRUE(logCapture.isOpen());
    }

    // The records written so far, one entry per record.
    std::vector<std::string> records() { return logCapture.lines(); }

    // A record must be a 19-character bracketed stamp, an upper-case level, padding spaces,
    // ZRQSettingsManager.cpp with a line number, then the function and the message; groups 1 to 3
    // are compared whole, so a message must match exactly, not just begin alike.
    static void expectRecord(const std::string &record, const char *level, const char *function,
                             const std::string &message)
    {
        const std::regex head(R"(\[[^\]]{19}\] ([A-Z]+) +ZRQSettingsManager\.cpp:\d+: ZRQSettingsManager::(\w+): (.*))");
        std::smatch m;
        // Inside this void helper ASSERT only returns from the helper: a record of another shape
        // fails the test but skips the three field checks rather than stopping the caller.
        ASSERT_TRUE(std::regex_match(record, m, head)) << record;
        EXPECT_EQ(m[1].str(), level) << record;
        EXPECT_EQ(m[2].str(), function) << record;
        EXPECT_EQ(m[3].str(), message) << record;
    }

    // Only the "logs" level is made; the manager is expected to make "roomManager" below it
    // itself.
    static void makeLogsFolder() { fs::create_directories(logsFolder()); }

    testsupport::LogCapture logCapture;
};

settings::SettingsPair changedPair()
{
    settings::SettingsPair pair;
    pair.room.kvrsPort = 23456;
    pair.room.pin = "abc12345";
    pair.room.interfaceLanguage = "ko";
    pair.room.monitorActivitySchedule[2] = true;
    pair.web.webMgrUrl = "https://room.local/control";
    pair.web.webMgrStartMode = "Auto start";
    return pair;
}

} // namespace

// The constructor runs setUpSettingsPath; without the logs folder it fails, leaves the path empty
// and logs once. Later explicit calls succeed, write the path into their argument and log nothing
// more.
TEST_F(ZRQSettingsManagerRig, SetUpNeedsTheLogsFolderAboveTheManagersFolder)
{
    // ~/.config is empty: the "logs" folder above "roomManager" is missing.
    ZRQSettingsManager manager;
    EXPECT_EQ(manager.settingsPath(), "");
    EXPECT_FALSE(fs::exists(managerLogFolder()));
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "ERROR", "setUpSettingsPath",
                 "Didn't find default log file and couldn't create log file");

    makeLogsFolder();
    // The argument is an out-parameter: it receives the settings path on success, here starting
    // from the empty string.
    EXPECT_TRUE(manager.setUpSettingsPath(manager.settingsPath()));
    EXPECT_EQ(manager.settingsPath(), settingsPath);
    EXPECT_TRUE(fs::is_directory(managerLogFolder()));
    // Once more: the same path, nothing logged.
    std::string again = "previous";
    EXPECT_TRUE(manager.setUpSettingsPath(again));
    EXPECT_EQ(again, settingsPath);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(ZRQSettingsManagerRig, MissingSettingsFolderIsCreatedOneLevel)
{
    makeLogsFolder();
    // remove deletes only an empty folder; SetUp emptied it, so the folder is really gone before
    // the manager is built.
    fs::remove(settingsFolder);
    ZRQSettingsManager manager;
    EXPECT_EQ(manager.settingsPath(), settingsPath);
    EXPECT_TRUE(fs::is_directory(settingsFolder));
    EXPECT_FALSE(fileExists(settingsPath));  // the file is never created
    EXPECT_TRUE(records().empty());
}

TEST_F(ZRQSettingsManagerRig, SettingsFolderThatCannotBeMadeGivesFalse)
{
    makeLogsFolder();
    // Removing var/lib takes away the settings folder's parents; the manager creates only the last
    // level, so setting up the path fails.
    fs::remove_all("/opt/kestrova/room/var/lib");
    ZRQSettingsManager manager;
    EXPECT_EQ(manager.settingsPath(), "");
    std::string path = "kept";
    EXPECT_FALSE(manager.setUpSettingsPath(path));
    EXPECT_EQ(path, "kept");
    auto recs = records();
    // Two identical records: one from the constructor, one from the explicit call; on failure the
    // out-parameter keeps its old value "kept".
    ASSERT_EQ(recs.size(), 2u);
    for (const auto &r : recs)
        expectRecord(r, "ERROR", "setUpSettingsPath",
                     "Didn't find default working directory and couldn't create working directory");

    // Loads still give the defaults; saves report the failure.
    const settings::SettingsPair loaded = manager.loadSettings();
    EXPECT_EQ(SettingsToText(loaded.room, loaded.web), defaultFileText);
    EXPECT_FALSE(manager.saveSettings(changedPair()));
    recs = records();
    // Records 0 and 1 are the set-up failures; the causes end in "file=" with nothing after it
    // because the settings path stayed empty.
    ASSERT_EQ(recs.size(), 5u);
    expectRecord(recs[2], "ERROR", "loadSettings",
                 "De-serialization and Serialization failed because: "
                 "Could not write to file settings atomically, file=");
    // Once, what is wrong and what to do.
    expectRecord(recs[3], "WARNING", "adviseOnce",
                 "The settings folder " + settingsFolder + " is missing: " + installRemedy + onDefaults);
    expectRecord(recs[4], "ERROR", "saveSettings",
                 "Serialization failed because: Could not write to file settings atomically, file=");
    EXPECT_FALSE(fs::exists("/opt/kestrova/room/var/lib"));
    // create_directories rebuilds the whole chain, so the rig's settings folder exists again for
    // the tests after this one.
    fs::create_directories(settingsFolder);
}

TEST_F(ZRQSettingsManagerRig, ValidFileLoadsSilentlyAndUnchanged)
{
    makeLogsFolder();
    const settings::SettingsPair stored = changedPair();
    const std::string text = SettingsToText(stored.room, stored.web);
    writeFile(settingsPath, text);
    const auto before = fs::last_write_time(settingsPath);
    ZRQSettingsManager manager;
    // Two loads in a row must both read the stored values, so the first load neither changes the
    // file nor leaves state that alters the second.
    for (int i = 0; i < 2; ++i) {
        const settings::SettingsPair loaded = manager.loadSettings();
        EXPECT_EQ(SettingsToText(loaded.room, loaded.web), text);
        EXPECT_EQ(loaded.room.pin, "abc12345");
        EXPECT_EQ(loaded.web.webMgrStartMode, "Auto start");
    }
    EXPECT_EQ(readFile(settingsPath), text);
    // An equal write time shows the loads never rewrote the file, even with the same bytes.
    EXPECT_EQ(fs::last_write_time(settingsPath), before);
    EXPECT_TRUE(records().empty());
}

// An empty file cannot be read, so the first load logs once and writes the defaults over it; from
// then on the file reads back as defaultFileText without any record.
TEST_F(ZRQSettingsManagerRig, EmptyFileIsRepairedByTheFirstLoad)
{
    makeLogsFolder();
    writeFile(settingsPath, "");
    ZRQSettingsManager manager;
    settings::SettingsPair loaded = manager.loadSettings();
    EXPECT_EQ(SettingsToText(loaded.room, loaded.web), defaultFileText);
    EXPECT_EQ(readFile(settingsPath), defaultFileText);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "ERROR", "loadSettings",
                 "De-serialization failed because: Could not read settings from file atomically by path=" +
                     settingsPath + ". (Use default settings!)");
    loaded = manager.loadSettings();  // repaired: silent now
    EXPECT_EQ(SettingsToText(loaded.room, loaded.web), defaultFileText);
    EXPECT_EQ(records().size(), 1u);
}

// A missing file is never created: the load answers with the defaults, and the save also fails
// rather than making the file. The advice follows the load's error, before the save's.
TEST_F(ZRQSettingsManagerRig, AbsentFileGivesDefaultsAndStaysAbsent)
{
    makeLogsFolder();
    ZRQSettingsManager manager;
    const settings::SettingsPair loaded = manager.loadSettings();
    EXPECT_EQ(SettingsToText(loaded.room, loaded.web), defaultFileText);
    EXPECT_FALSE(fileExists(settingsPath));
    EXPECT_FALSE(manager.saveSettings(changedPair()));
    EXPECT_FALSE(fileExists(settingsPath));
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    const std::string cause = "Could not write to file settings atomically, file=" + settingsPath;
    expectRecord(recs[0], "ERROR", "loadSettings",
                 "De-serialization and Serialization failed because: " + cause);
    expectRecord(recs[1], "WARNING", "adviseOnce",
                 "The settings file " + settingsPath + " is missing: " + installRemedy + onDefaults);
    expectRecord(recs[2], "ERROR", "saveSettings", "Serialization failed because: " + cause);
}

// A save writes exactly SettingsToText of the pair, and a later load returns those same records.
TEST_F(ZRQSettingsManagerRig, SaveThenLoadGivesTheSavedRecords)
{
    makeLogsFolder();
    writeFile(settingsPath, defaultFileText);
    ZRQSettingsManager manager;
    const settings::SettingsPair changed = changedPair();
    EXPECT_TRUE(manager.saveSettings(changed));
    EXPECT_EQ(readFile(settingsPath), SettingsToText(changed.room, changed.web));
    const settings::SettingsPair loaded = manager.loadSettings();
    EXPECT_EQ(SettingsToText(loaded.room, loaded.web), SettingsToText(changed.room, changed.web));
    // Each load hands out records of its own.
    settings::SettingsPair first = manager.loadSettings();
    // Changing a loaded copy must not reach the manager: the next load still reads "abc12345" from
    // the file.
    first.room.pin = "changed";
    EXPECT_EQ(manager.loadSettings().room.pin, "abc12345");
    EXPECT_TRUE(records().empty());
}

// A change is the load and the save in one, under the file's lock: it keeps
// what another program wrote in between, and its failures read as those of a
// load and a save.
TEST_F(ZRQSettingsManagerRig, ChangeKeepsOtherKeysAndLogsAsLoadAndSave)
{
    makeLogsFolder();
    settings::SettingsPair stored;
    stored.room.KVRSpid = 4321;
    stored.room.kvrsPort = 12399;
    writeFile(settingsPath, SettingsToText(stored.room, stored.web));
    ZRQSettingsManager manager;
    // The callback edits only webMgrUrl; the KVRSpid and kvrsPort written before the change must
    // survive in the file.
    EXPECT_TRUE(manager.changeSettings([](settings::SettingsPair &pair) { pair.web.webMgrUrl = "http://10.0.0.9"; }));
    stored.web.webMgrUrl = "http://10.0.0.9";
    EXPECT_EQ(readFile(settingsPath), SettingsToText(stored.room, stored.web));
    EXPECT_TRUE(records().empty());

    fs::remove(settingsPath);
    EXPECT_FALSE(manager.changeSettings([](settings::SettingsPair &pair) { pair.room.pin = "1"; }));
    EXPECT_FALSE(fileExists(settingsPath));
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    const std::string cause = "Could not write to file settings atomically, file=" + settingsPath;
    // For a change on a missing file the save's error comes before the advice, unlike a plain load
    // followed by a save, where the advice comes first.
    expectRecord(recs[0], "ERROR", "loadSettings", "De-serialization and Serialization failed because: " + cause);
    expectRecord(recs[1], "ERROR", "saveSettings", "Serialization failed because: " + cause);
    expectRecord(recs[2], "WARNING", "adviseOnce",
                 "The settings file " + settingsPath + " is missing: " + installRemedy + onDefaults);

    writeFile(settingsPath, "");
    // An empty file is repaired by the change: the defaults plus pin "1" are written and only the
    // load's error is added, with no advice.
    EXPECT_TRUE(manager.changeSettings([](settings::SettingsPair &pair) { pair.room.pin = "1"; }));
    settings::SettingsPair repaired;
    repaired.room.pin = "1";
    EXPECT_EQ(readFile(settingsPath), SettingsToText(repaired.room, repaired.web));
    recs = records();
    ASSERT_EQ(recs.size(), 4u);
    expectRecord(recs[3], "ERROR", "loadSettings",
                 "De-serialization failed because: Could not read settings from file atomically by path=" +
                     settingsPath + ". (Use default settings!)");
}

// The manager's change (how it stores the web manager's address) holds the
// file's lock while the change runs: another program's update that comes
// meanwhile waits for it and then lands on top, so neither is lost.
TEST_F(ZRQSettingsManagerRig, ChangeHoldsTheLockWhileTheChangeRuns)
{
    makeLogsFolder();
    settings::SettingsPair stored;
    stored.room.KVRSpid = 4321;
    writeFile(settingsPath, SettingsToText(stored.room, stored.web));
    ZRQSettingsManager manager;
    const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
    std::unique_ptr<testsupport::SpawnedProgram> other;
    // The probe starts during the first run of the change, while the manager holds the lock; it
    // adds 1 to KVRSpid, so 4321 ends as 4322 only if it ran after the change was saved.
    EXPECT_TRUE(manager.changeSettings([&](settings::SettingsPair &pair) {
        if (!other) {
            other = std::make_unique<testsupport::SpawnedProgram>(
                probe, std::vector<std::string>{"update", settingsPath, "KVRSpid", "1"},
                testsupport::environmentWith({}));
            // until it waits for the lock (or, were the lock not held, is done)
            EXPECT_TRUE(testsupport::waitUntil([&] {
                // Stopping also when the probe has exited keeps the wait bounded; an early finish
                // is caught by the final text check, since the change would then overwrite 4322.
                return testsupport::hasOpen(other->pid(), settingsPath) || !testsupport::processRunning(other->pid());
            }));
        }
        pair.web.webMgrUrl = "http://10.0.0.7";
    }));
    ASSERT_TRUE(other);
    // finish waits for the probe to exit, which it can do only after the change has released the
    // lock.
    const auto result = other->finish();
    EXPECT_EQ(result.exitCode, 0) << result.out;
    stored.room.KVRSpid = 4322;
    stored.web.webMgrUrl = "http://10.0.0.7";
    EXPECT_EQ(readFile(settingsPath), SettingsToText(stored.room, stored.web));
    EXPECT_TRUE(records().empty());
}

// Another program that saves by renaming a new file over settings.json while
// the manager's change runs (it takes no lock) keeps what it saved: the change
// starts again from the new file.
TEST_F(ZRQSettingsManagerRig, ChangeStartsAgainFromAFileRenamedOverTheName)
{
    makeLogsFolder();
    settings::SettingsPair stored;
    stored.room.pin = "1111";
    writeFile(settingsPath, SettingsToText(stored.room, stored.web));
    settings::SettingsPair saved;
    saved.room.pin = "2222";
    saved.room.kvrsPort = 12399;
    writeFile(settingsFolder + "/saved.json", SettingsToText(saved.room, saved.web));
    ZRQSettingsManager manager;
    int runs = 0;
    // The first run renames saved.json over settings.json while the change holds the old file; the
    // change must notice the new file and run the callback again on its contents, giving two runs.
    EXPECT_TRUE(manager.changeSettings([&](settings::SettingsPair &pair) {
        if (++runs == 1) {
            int rc = -1;
            const std::string out =
                testsupport::runShell("mv '" + settingsFolder + "/saved.json' '" + settingsPath + "' 2>&1", &rc);
            EXPECT_EQ(rc, 0) << out;
        }
        pair.web.webMgrUrl = "http://10.0.0.8";
    }));
    EXPECT_EQ(runs, 2);
    saved.web.webMgrUrl = "http://10.0.0.8";
    EXPECT_EQ(readFile(settingsPath), SettingsToText(saved.room, saved.web));
    // Only settings.json remains: saved.json was moved, and the change leaves no other file behind
    // in the folder.
    EXPECT_EQ(settingstest::folderEntries(settingsFolder), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(records().empty());
}
