// What a user who meets a station that does not start reads, on the terminal
// of "install" or in the service's log: the cause in plain words beside the
// fixed texts, and what to do about it.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace daemonstation;

namespace {

class UserFacingErrors : public DaemonTest {};

std::size_t countOf(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++count;
    return count;
}

// The level of the log record that holds WHAT ("" when there is none).
std::string levelOf(const std::string &log, const std::string &what)
{
    const std::size_t at = log.find(what);
    if (at == std::string::npos)
        return "";
    const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const std::size_t level = log.find("] ", lineStart);
    if (level == std::string::npos || level > at)
        return "";
    return log.substr(level + 2, log.find(' ', level + 2) - level - 2);
}

} // namespace

// settings.json that no program can write (the programs never make it): the
// fixed line, then one that names the cause and the step that makes the file.
TEST_F(UserFacingErrors, SettingsFileThatIsNotThereSaysSoAndWhatMakesIt)
{
    const std::string writeFailure = "Could not start the KVRS: De-serialization and Serialization failed because: "
                                     "Could not write to file settings atomically, file=" + settingsPath + "\n";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string err;
        std::string logged; // in the service's log ("" when it has none)
    };
    const std::vector<Case> cases = {
        {"missing", [] { std::filesystem::remove(settingsPath); },
         writeFailure + "The settings file " + settingsPath + " is missing: " + installRemedy + "\n",
         "The settings file " + settingsPath + " is missing: "},
        {"a directory",
         [] {
             std::filesystem::remove(settingsPath);
             ASSERT_EQ(mkdir(settingsPath.c_str(), 0700), 0);
         },
         writeFailure + "The settings file " + settingsPath + " is a directory: remove it (as root), then " +
             installRemedy + "\n",
         "The settings file " + settingsPath + " is a directory: "},
        // Last: the folder of the folder goes too, so that it cannot be made.
        {"its folder missing, and the folder above it",
         [] { std::filesystem::remove_all(std::filesystem::path(settingsFolder).parent_path()); },
         "Could not start the KVRS: ZR_KVRS::start: Could not get setting file path\nThe settings folder " +
             settingsFolder + " is missing: " + installRemedy + "\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Station station;
        const RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
        EXPECT_TRUE(station.journal().empty());
        if (!c.logged.empty()) {
            const std::string log = serviceLog();
            EXPECT_EQ(levelOf(log, c.logged), "WARNING") << log;
        }
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
        std::filesystem::remove_all(settingsPath, ec);
    }
}

// A room program that cannot be run ends at once, like one that crashed; the
// log says why at each start, before the crash it then counts.
TEST_F(UserFacingErrors, RoomProgramThatCannotBeRunIsNamedAtEachStart)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &)> spoil;
        std::string record; // after "The program <path>"
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string &room) { std::filesystem::remove(room); },
         " is not there (No such file or directory): it could not be started"},
        {"not executable",
         [](const std::string &room) {
             std::filesystem::remove(room);
             testsupport::writeFile(room, "#!/bin/sh\n");
             ASSERT_EQ(chmod(room.c_str(), 0644), 0);
         },
         " could not be run: Permission denied"},
        {"not a program",
         [](const std::string &room) {
             std::filesystem::remove(room);
             testsupport::writeFile(room, std::string("\x7f" "ELF-but-not-quite\n"));
             ASSERT_EQ(chmod(room.c_str(), 0755), 0);
         },
         " could not be run: Exec format error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings();
        Station station;
        const std::string room = station.dir() + "/kestrova-room";
        c.spoil(room);
        const RunResult r = station.install();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); })) << serviceLog();
        const std::string log = serviceLog();
        const std::string record = "The program " + room + c.record;
        const std::size_t first = log.find(record);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(levelOf(log, record), "ERROR");
        EXPECT_LT(first, log.find("CrashedTask: " + room)) << log;
        // the first start and the three restarts
        EXPECT_EQ(countOf(log, record), 4u) << log;
        EXPECT_EQ(countOf(log, "CrashedTask: " + room), 3u) << log;
        EXPECT_NE(log.find("Too many attempt to restart the KVRS"), std::string::npos) << log;
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(), ec);
    }
}

// Values that their keys do not take are skipped, and the first write of
// "install" leaves them out of the file: whoever ran it and the service's log
// read each (never the PIN) and where the file's content before that write is.
TEST_F(UserFacingErrors, ValuesOfTheWrongTypeAreNamedAndKeptWhenTheServiceWrites)
{
    writeSettings({{"pin", "86420975"}, {"kvrsPort", "\"twelve\""}});
    const std::string before = testsupport::readFile(settingsPath);
    const std::vector<std::string> records = {
        "Dropped the value of the settings key \"kvrsPort\" (\"twelve\"): the key takes a whole number from 0 to "
        "65535\n",
        "Dropped the value of the settings key \"pin\" (its value not shown: it may be the PIN): the key takes a "
        "text in double quotes\n",
        "The settings file " + settingsPath + " held values that its keys do not take: it is rewritten without them, "
        "its old content is kept in " + settingsPath + ".broken\n",
    };
    Station station;
    const RunResult r = station.install();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, records[0] + records[1] + records[2]);
    const pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return station.running("kestrova-room").size() == 1; }));
    const std::string log = serviceLog();
    for (const std::string &record : records)
        EXPECT_EQ(levelOf(log, ": " + record), "WARNING") << log;
    EXPECT_EQ(log.find("86420975"), std::string::npos) << log;
    EXPECT_EQ(testsupport::readFile(settingsPath + ".broken"), before);
    EXPECT_EQ(settingsString("pin"), "");
    EXPECT_EQ(settingsInt("kvrsPort"), 12345);
    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

// The README's setup, the station's user not root: settings.json that user's
// alone in root's settings folder, where no copy of the file can be made.
// Values that their keys do not take (a PIN of the wrong type, a key of no
// setting, the monitor id of a Wayland session read without one) never keep
// the station from starting: the first write drops them, and whoever ran
// "install" and the service's log read each key with its value (never the
// PIN's) instead of a kept copy.
TEST_F(UserFacingErrors, ValuesDroppedWhereNoCopyCanBeKeptAreRecordedAndTheStationStarts)
{
    const std::string kept = "The settings file " + settingsPath + " held values that its keys do not take: it is "
                             "rewritten without them; no copy of its old content could be kept (this account, nobody "
                             "(uid 65534), may not make files in " + settingsFolder + "), the records above hold each "
                             "value dropped\n";
    struct Case {
        const char *name;
        std::map<std::string, std::string> members;
        std::string record;
        std::string never;   // in no output or log
        std::string written; // the member as written ("" when left out)
    };
    const std::vector<Case> cases = {
        {"a number for the PIN", {{"pin", "1357"}},
         "Dropped the value of the settings key \"pin\" (its value not shown: it may be the PIN): the key takes a text "
         "in double quotes\n",
         "1357", "\"\""},
        {"a key of no setting", {{"note", "\"x\""}},
         "Dropped the settings key \"note\" with its value (\"x\"): it is not a key of the station's settings\n", "",
         ""},
        {"a Wayland monitor id without a Wayland session", {{"roomMonitorId", "\"HDMI-A-1\""}},
         "Dropped the value of the settings key \"roomMonitorId\" (\"HDMI-A-1\"): the key takes the id of a monitor of "
         "this desktop session, in double quotes\n",
         "", "\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A key of no setting is added after the others.
        std::string text = settingsText(c.members);
        for (const auto &[key, value] : c.members)
            if (text.find("\"" + key + "\": ") == std::string::npos)
                text.insert(text.rfind('\n'), ",\n    \"" + key + "\": " + value);
        testsupport::writeFile(settingsPath, text);
        Station station;
        const StationUser user;
        const RunResult r = user.run(station, "install", {"XDG_SESSION_TYPE=x11"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.record + kept);
        const pid_t daemon = waitForDaemon();
        ASSERT_GT(daemon, 0) << serviceLog(StationUser::uid);
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return !station.running("kestrova-room").empty() && !station.running("SleepMode").empty() &&
                   !station.running("kestrova-room-manager").empty();
        }));
        const std::string log = serviceLog(StationUser::uid);
        EXPECT_EQ(levelOf(log, ": " + c.record), "WARNING") << log;
        EXPECT_EQ(levelOf(log, ": " + kept), "WARNING") << log;
        if (!c.never.empty()) {
            EXPECT_EQ(log.find(c.never), std::string::npos) << log;
        }
        EXPECT_EQ(settingsValue(c.members.begin()->first), c.written);
        for (const auto &entry : std::filesystem::directory_iterator(settingsFolder))
            EXPECT_EQ(entry.path().filename().string().rfind("settings.json.", 0), std::string::npos) << entry.path();
        ASSERT_EQ(user.run(station, "uninstall").exitCode, 0);
        EXPECT_EQ(waitExit(daemon), 0);
        EXPECT_TRUE(testsupport::waitUntil([] { return otherProcesses().empty(); }));
    }
}

// The README's setup with a step missed or a file gone wrong: "install" of
// the station's user gives the fixed line, then what is wrong with the file
// and what to do (a value too deep for the log, where no copy can be kept:
// first what, then the fixed line). Nothing of the file is lost.
TEST_F(UserFacingErrors, SettingsFileTheStationsUserCannotUseSaysWhyAndWhatToDo)
{
    const std::string fixed = "Could not start the KVRS: De-serialization and Serialization failed because: Could not "
                              "write to file settings atomically, file=" + settingsPath;
    // The README's remedy: the folder with what it holds, so that the station
    // may also replace the file and make its lock file there.
    const std::string chown = ": give the settings folder with what it holds to the account that runs the station, "
                              "as root (chown -R nobody: " + settingsFolder + ")\n";
    const std::string noCopyHere = "this account, nobody (uid 65534), may not make files in " + settingsFolder;
    struct Case {
        const char *name;
        std::function<void()> spoil; // after the setup
        std::string err;
        std::string logged = {}; // and its level in the service's log: the advice (after the fixed line) by default
        std::string level = "WARNING";
    };
    const std::string broken = "{\"pin\": \"2468\",, ";
    const std::string notValid = fixed + ".broken\nThe settings file " + settingsPath + " cannot be used: it is not "
                                 "valid JSON at byte 15: Missing a name for object member. It is left as it is (a "
                                 "repair first keeps its content in a copy beside it, and ";
    const std::string tooDeep = "The settings file " + settingsPath + " is not rewritten: the value of its key "
                                "\"deep\" is nested deeper than 32 levels, too deep for the log, and no copy of the "
                                "file can be kept (" + noCopyHere + "): take that value out of the file, then start "
                                "the station again\n";
    const std::vector<Case> cases = {
        {"still root's (chown missed)", [] { ASSERT_EQ(::chown(settingsPath.c_str(), 0, 0), 0); },
         fixed + "\nThe settings file " + settingsPath + " belongs to root (uid 0) with mode 0600, and this account, "
                 "nobody (uid 65534), may neither read nor write it" + chown},
        {"root's, readable by all",
         [] {
             ASSERT_EQ(::chown(settingsPath.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(settingsPath.c_str(), 0644), 0);
         },
         fixed + "\nThe settings file " + settingsPath + " belongs to root (uid 0) with mode 0644, and this account, "
                 "nobody (uid 65534), may read it but not write it" + chown},
        {"broken, where no copy of it can be kept", [&] { testsupport::writeFile(settingsPath, broken); },
         notValid + noCopyHere + "): mend it, then start the station again\n"},
        {"broken, every name of a copy taken",
         [&] {
             testsupport::writeFile(settingsPath, broken);
             ASSERT_EQ(::chown(settingsFolder.c_str(), StationUser::uid, StationUser::uid), 0);
             for (int n = 0; n < 100; ++n)
                 testsupport::writeFile(settingsPath + ".broken" + (n ? "." + std::to_string(n) : ""), "kept");
         },
         notValid + "the names settings.json.broken to settings.json.broken.99 in " + settingsFolder + " are all "
                    "taken by earlier copies: remove those you no longer need): mend it, then start the station "
                    "again\n"},
        {"a value nested too deep for the log, where no copy can be kept",
         [] {
             std::string text = settingsText();
             text.insert(text.rfind('}'), ",\n    \"deep\": " + std::string(40, '[') + std::string(40, ']') + "\n");
             testsupport::writeFile(settingsPath, text);
         },
         tooDeep + fixed + "\n", tooDeep, "ERROR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings();
        Station station;
        const StationUser user;
        c.spoil();
        const std::string before = testsupport::readFile(settingsPath);
        // The settings file's entries (the station's user's start makes its
        // lock file in a folder of its own).
        const auto settingsEntries = [] {
            std::vector<std::string> names;
            for (const auto &entry : std::filesystem::directory_iterator(settingsFolder))
                if (entry.path().filename() != "station.lock")
                    names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> entries = settingsEntries();
        const RunResult r = user.run(station, "install");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
        EXPECT_TRUE(station.journal().empty());
        EXPECT_EQ(testsupport::readFile(settingsPath), before);
        const std::vector<std::string> after = settingsEntries();
        EXPECT_EQ(after, entries);
        const std::string log = serviceLog(StationUser::uid);
        const std::string logged = c.logged.empty() ? c.err.substr(c.err.find('\n') + 1) : c.logged;
        EXPECT_EQ(levelOf(log, ": " + logged), c.level) << log;
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(StationUser::uid), ec);
        for (const std::string &entry : after)
            if (entry.rfind("settings.json.", 0) == 0)
                std::filesystem::remove(settingsFolder + "/" + entry, ec);
        std::filesystem::remove(settingsFolder + "/station.lock", ec);
    }
}

// A settings file far larger than any (a sparse terabyte, which its owner
// makes at no cost): "install", of root and of the station's user, refuses
// it before reading a byte, says which file, its size and the bound, and
// leaves it as it is; nothing is copied, no program starts.
TEST_F(UserFacingErrors, SettingsFileLargerThanAnyIsRefusedAndLeftAsItIs)
{
    const std::string size = std::to_string(terabyte);
    const std::string refusal =
        ": it holds " + size + " bytes, more than the 1048576 bytes a settings file may hold; it is left as it is";
    const std::string advice = "The settings file " + settingsPath + " holds " + size + " bytes, more than the "
                               "1048576 bytes a settings file may hold: it is not read, and left as it is. Move it "
                               "away (as root), then " + installRemedy + "\n";
    const std::string err = "Could not start the KVRS: De-serialization and Serialization failed because: Could not "
                            "write to file settings atomically, file=" + settingsPath + refusal + "\n" + advice;
    for (const bool stationUser : {false, true}) {
        SCOPED_TRACE(stationUser ? "the station's user" : "root");
        writeSettings();
        Station station;
        std::optional<StationUser> user;
        if (stationUser)
            user.emplace();
        ASSERT_EQ(growSettingsSparse(), terabyte);
        struct stat before {};
        ASSERT_EQ(::stat(settingsPath.c_str(), &before), 0);
        const RunResult r = user ? user->run(station, "install") : station.install();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, err);
        ASSERT_TRUE(testsupport::waitUntil([] { return processesNamed("KestrovaRoomSer").empty(); }));
        EXPECT_TRUE(station.journal().empty());
        ASSERT_NO_FATAL_FAILURE(expectSettingsFileLeftAsItIs(before, before.st_size));
        const uid_t account = user ? StationUser::uid : ::getuid();
        const std::string log = serviceLog(account);
        EXPECT_EQ(levelOf(log, ": " + advice), "WARNING") << log;
        std::error_code ec;
        std::filesystem::remove_all(serviceLogDir(account), ec);
        std::filesystem::remove(settingsPath, ec);
    }
}
