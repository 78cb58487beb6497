// settings.json on ordinary files: the text form, the reader's rules, the
// outcomes of empty, broken and missing files, locking, and what a write keeps.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rig/FlockHolder.h"
#include "rig/LogCapture.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsSchema.h"
#include "settings/WebEngineArgs.h"
#include "SettingsTestData.h"

using settings::RoomManagerSettings;
using settings::WebManagerSettings;
using settingstest::defaultFileText;
using settingstest::folderEntries;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string textOf(const RoomManagerSettings &room, const WebManagerSettings &web)
{
    return SettingsToText(room, web);
}

std::string probe()
{
    return testsupport::besideTestProgram("probe/settings-probe");
}

} // namespace

TEST(SettingsText, DefaultFileBytes)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, "old");
    SerializeSettings(path, settings::MakeDefaultRoomManagerSettings(), settings::MakeDefaultWebManagerSettings());
    const std::string text = readFile(path);
    EXPECT_EQ(text, defaultFileText);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 44);
    EXPECT_EQ(text.substr(2, text.find('\n', 2) - 2), "    \"KVRSpid\": -1,");
    EXPECT_EQ(text.back(), '}');
}

TEST(SettingsText, ValuesAndEscapes)
{
    RoomManagerSettings room;
    WebManagerSettings web;
    room.KVRSpid = 4242;
    room.kvrsPort = 0;
    room.roomMngPort = 65535;
    room.pin = "12\"34\\";
    room.startScript = std::string("/a b\t\x01/\xd0\xb6") + '\0';
    room.monitorActivitySchedule = {true, false, true, false, false, false, true};
    web.isOpenAsAdmin = true;
    web.webMgrUrl = "https://room.example/x?y=1";
    const std::string text = textOf(room, web);
    EXPECT_NE(text.find("    \"KVRSpid\": 4242,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"kvrsPort\": 0,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"roomMngPort\": 65535,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"pin\": \"12\\\"34\\\\\",\n"), std::string::npos);
    EXPECT_NE(text.find("    \"startScript\": \"/a b\\t\\u0001/\xd0\xb6\\u0000\",\n"), std::string::npos);
    EXPECT_NE(text.find("        \"MON\": true,\n        \"TUE\": false,\n        \"WED\": true,\n"), std::string::npos);
    EXPECT_NE(text.find("        \"SUN\": true\n    },\n"), std::string::npos);
    EXPECT_NE(text.find("    \"isOpenAsAdmin\": true,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"webMgrUrl\": \"https://room.example/x?y=1\",\n"), std::string::npos);

    // and it all reads back
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, text);
    RoomManagerSettings readRoom;
    WebManagerSettings readWeb;
    DeserializeSettings(path, readRoom, readWeb);
    EXPECT_EQ(textOf(readRoom, readWeb), text);
    EXPECT_EQ(readRoom.startScript, room.startScript);
}

TEST(SettingsText, ScheduleWithoutSevenEntriesIsEmptyObject)
{
    RoomManagerSettings room;
    room.monitorActivitySchedule.assign(5, true);
    const std::string text = textOf(room, WebManagerSettings{});
    EXPECT_NE(text.find("\n    \"monitorActivitySchedule\": {},\n    \"activityStartTime\""), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 36);
}

TEST(SettingsReader, DefaultFileChangesNothingAndEmptyObjectKeepsDefaults)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    for (const std::string &content : {defaultFileText, std::string("{}"), std::string(" {\r\n\t} ")}) {
        writeFile(path, content);
        RoomManagerSettings room;
        WebManagerSettings web;
        EXPECT_NO_THROW(DeserializeSettings(path, room, web));
        EXPECT_EQ(textOf(room, web), defaultFileText) << content;
    }
}

// One row per reader rule: a member (or a few) in a file, read on top of the
// start records; the records must then equal the start records changed as the
// row says (no change: the member is skipped).
TEST(SettingsReader, MemberRules)
{
    struct Row {
        const char *members;
        std::function<void(RoomManagerSettings &, WebManagerSettings &)> change;
    };
    auto none = [](RoomManagerSettings &, WebManagerSettings &) {};
    const std::vector<bool> startSchedule{true, false, true, false, true, false, true};
    const Row rows[] = {
        // KVRSpid: integers in the signed 32-bit range
        {R"("KVRSpid": -7)", [](auto &r, auto &) { r.KVRSpid = -7; }},
        {R"("KVRSpid": 2147483647)", [](auto &r, auto &) { r.KVRSpid = 2147483647; }},
        {R"("KVRSpid": -2147483648)", [](auto &r, auto &) { r.KVRSpid = INT32_MIN; }},
        {R"("KVRSpid": 2147483648)", none},
        {R"("KVRSpid": -2147483649)", none},
        {R"("KVRSpid": 5.0)", none},
        {R"("KVRSpid": 1e3)", none},
        {R"("KVRSpid": "5")", none},
        {R"("KVRSpid": true)", none},
        {R"("KVRSpid": null)", none},
        {R"("SleepModeTimeoutS": 10)", [](auto &r, auto &) { r.SleepModeTimeoutS = 10; }},
        {R"("SleepModeTimeoutS": -1)", [](auto &r, auto &) { r.SleepModeTimeoutS = -1; }},
        {R"("SleepModeTimeoutS": 10.5)", none},
        // ports: integers from 0 to 65535
        {R"("kvrsPort": 0)", [](auto &r, auto &) { r.kvrsPort = 0; }},
        {R"("kvrsPort": 65535)", [](auto &r, auto &) { r.kvrsPort = 65535; }},
        {R"("kvrsPort": 70000)", none},
        {R"("kvrsPort": 65536)", none},
        {R"("kvrsPort": -1)", none},
        {R"("kvrsPort": "12345")", none},
        {R"("kvrsPort": 12345.0)", none},
        {R"("roomMngPort": 1)", [](auto &r, auto &) { r.roomMngPort = 1; }},
        {R"("roomPort": 2)", [](auto &r, auto &) { r.roomPort = 2; }},
        {R"("scrSaverPort": 3)", [](auto &r, auto &) { r.scrSaverPort = 3; }},
        {R"("scrSaverPort": 4294967296)", none},
        // the older key in minutes
        {R"("SleepModeTimeout": 5)", [](auto &r, auto &) { r.SleepModeTimeoutS = 300; }},
        {R"("SleepModeTimeout": 0)", [](auto &r, auto &) { r.SleepModeTimeoutS = 0; }},
        {R"("SleepModeTimeout": 35791394)", [](auto &r, auto &) { r.SleepModeTimeoutS = 2147483640; }},
        {R"("SleepModeTimeout": -35791394)", [](auto &r, auto &) { r.SleepModeTimeoutS = -2147483640; }},
        {R"("SleepModeTimeout": 35791395)", none},  // minutes that do not fit as seconds
        {R"("SleepModeTimeout": -35791395)", none},
        {R"("SleepModeTimeout": 2147483647)", none},
        {R"("SleepModeTimeout": 2147483648)", none},
        {R"("SleepModeTimeout": 5.0)", none},
        {R"("SleepModeTimeout": 5, "SleepModeTimeoutS": 10)", [](auto &r, auto &) { r.SleepModeTimeoutS = 10; }},
        {R"("SleepModeTimeoutS": 10, "SleepModeTimeout": 5)", [](auto &r, auto &) { r.SleepModeTimeoutS = 300; }},
        // booleans: the literals only
        {R"("isRoomMonitorDefault": false)", [](auto &r, auto &) { r.isRoomMonitorDefault = false; }},
        {R"("isRoomMonitorDefault": 0)", none},
        {R"("isRoomMonitorDefault": "false")", none},
        {R"("isLogoVisible": false)", [](auto &r, auto &) { r.isLogoVisible = false; }},
        {R"("isQrVisible": false)", [](auto &r, auto &) { r.isQrVisible = false; }},
        {R"("isMasterSlaveModeEnabled": true)", [](auto &r, auto &) { r.isMasterSlaveModeEnabled = true; }},
        {R"("isSlaveHidden": false)", [](auto &r, auto &) { r.isSlaveHidden = false; }},
        {R"("isActivitySettingsEnabled": true)", [](auto &r, auto &) { r.isActivitySettingsEnabled = true; }},
        {R"("isWebMgrMonitorDefault": false)", [](auto &, auto &w) { w.isWebMgrMonitorDefault = false; }},
        {R"("isOpenAsAdmin": true)", [](auto &, auto &w) { w.isOpenAsAdmin = true; }},
        {R"("isForceVirtualKeyboard": true)", [](auto &, auto &w) { w.isForceVirtualKeyboard = true; }},
        {R"("isForceVirtualKeyboard": null)", none},
        // strings
        {R"("pin": "1234")", [](auto &r, auto &) { r.pin = "1234"; }},
        {R"("pin": 1234)", none},
        {R"("startScript": "/opt/s.sh {PIN}")", [](auto &r, auto &) { r.startScript = "/opt/s.sh {PIN}"; }},
        {R"("stopScript": "a\"b\\c\u00e9")", [](auto &r, auto &) { r.stopScript = "a\"b\\c\xc3\xa9"; }},
        {R"("roomExtArg": "--x --y")", [](auto &r, auto &) { r.roomExtArg = "--x --y"; }},
        {R"("interfaceLanguage": "ru")", [](auto &r, auto &) { r.interfaceLanguage = "ru"; }},
        {R"("interfaceLanguage": ["ru"])", none},
        {R"("customLogoPath": "/l.png")", [](auto &r, auto &) { r.customLogoPath = "/l.png"; }},
        {R"("slaveMonitorCaption": "S")", [](auto &r, auto &) { r.slaveMonitorCaption = "S"; }},
        {R"("roomMonitorCaption": "R")", [](auto &r, auto &) { r.roomMonitorCaption = "R"; }},
        {R"("activityStartTime": "08:30")", [](auto &r, auto &) { r.activityStartTime = "08:30"; }},
        {R"("activityEndTime": "")", [](auto &r, auto &) { r.activityEndTime = ""; }},
        {R"("webMgrStartMode": "Auto start")", [](auto &, auto &w) { w.webMgrStartMode = "Auto start"; }},
        {R"("webMgrStartMode": "anything")", [](auto &, auto &w) { w.webMgrStartMode = "anything"; }},
        {R"("webMgrPosition": "Left")", [](auto &, auto &w) { w.webMgrPosition = "Left"; }},
        {R"("webMgrUrl": "https://x")", [](auto &, auto &w) { w.webMgrUrl = "https://x"; }},
        {R"("argForWebDebug": "--a")", [](auto &, auto &w) { w.argForWebDebug = "--a"; }},
        {R"("webMgrMonitorCaption": "W")", [](auto &, auto &w) { w.webMgrMonitorCaption = "W"; }},
        // keys are exact; unknown ones are skipped
        {R"("kvrspid": 5, "KVRSPID": 5, " KVRSpid": 5, "other": {"KVRSpid": 5})", none},
        // a key standing twice: the last acceptable occurrence wins
        {R"("pin": "a", "pin": "b")", [](auto &r, auto &) { r.pin = "b"; }},
        {R"("pin": "a", "pin": 7)", [](auto &r, auto &) { r.pin = "a"; }},
        {R"("kvrsPort": 1, "kvrsPort": 70000, "kvrsPort": 2, "kvrsPort": -3)", [](auto &r, auto &) { r.kvrsPort = 2; }},
        // week days: names upper-cased, position decides the day
        {R"("monitorActivitySchedule": {"sun": true, "mon": false, "tue": false, "wed": false, "thu": false, "fri": false, "sat": false})",
         [](auto &r, auto &) { r.monitorActivitySchedule = {true, false, false, false, false, false, false}; }},
        {R"("monitorActivitySchedule": {"MON": false, "TUE": true, "WED": false, "THU": false, "FRI": false, "SAT": false, "SUN": true})",
         [](auto &r, auto &) { r.monitorActivitySchedule = {false, true, false, false, false, false, true}; }},
        {R"("monitorActivitySchedule": {"Mon": 1, "tUe": "true", "wed": null, "x": true, "THU": true, "fri": true, "sat": false, "sun": true})",
         [](auto &r, auto &) { r.monitorActivitySchedule = {false, false, false, true, true, false, true}; }},
        {R"("monitorActivitySchedule": {"MON": true, "TUE": true, "WED": true, "THU": true, "FRI": true, "SAT": true})", none},
        {R"("monitorActivitySchedule": {"MONDAY": true, "TUE": true, "WED": true, "THU": true, "FRI": true, "SAT": true, "SUN": true})", none},
        {R"("monitorActivitySchedule": {"MON": true, "MON": true, "TUE": true, "WED": true, "THU": true, "FRI": true, "SAT": true, "SUN": true})", none},
        {R"("monitorActivitySchedule": {})", none},
        {R"("monitorActivitySchedule": [true, true, true, true, true, true, true])", none},
        {R"("monitorActivitySchedule": "MON")", none},
    };
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    for (const Row &row : rows) {
        RoomManagerSettings room;
        WebManagerSettings web;
        room.monitorActivitySchedule = startSchedule;
        RoomManagerSettings expectedRoom = room;
        WebManagerSettings expectedWeb = web;
        row.change(expectedRoom, expectedWeb);
        writeFile(path, std::string("{") + row.members + "}");
        ASSERT_NO_THROW(DeserializeSettings(path, room, web)) << row.members;
        EXPECT_EQ(textOf(room, web), textOf(expectedRoom, expectedWeb)) << row.members;
    }
}

TEST(SettingsReader, FieldsNotInTheFileKeepTheCallersValues)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, R"({"pin": "9", "kvrsPort": "bad"})");
    RoomManagerSettings room;
    WebManagerSettings web;
    room.kvrsPort = 1;
    room.stopScript = "mine";
    web.webMgrUrl = "mine";
    DeserializeSettings(path, room, web);
    EXPECT_EQ(room.pin, "9");
    EXPECT_EQ(room.kvrsPort, 1);
    EXPECT_EQ(room.stopScript, "mine");
    EXPECT_EQ(web.webMgrUrl, "mine");
}

TEST(SettingsReader, UnreadableAndUnparsableContent)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string readText = "Could not read settings from file atomically by path=" + path;
    const std::string parseText = "Could not parse JSON from settings file because";
    struct Row {
        std::string content;
        std::string error; // "" when it reads
    };
    const Row rows[] = {
        {"", readText},
        {" ", parseText},
        {"\n\t\r\n", parseText},
        {"{", parseText},
        {"{\"pin\": \"1\",}", parseText},
        {"{} {}", parseText},
        {"{} x", parseText},
        {"\xef\xbb\xbf{}", parseText},
        {"// c\n{}", parseText},
        {"{'pin': '1'}", parseText},
        {"[]", parseText},
        {"\"text\"", parseText},
        {"42", parseText},
        {"null", parseText},
        {std::string("\0{}", 3), parseText},
        {std::string("{\"pin\": \"1\"}\0garbage", 20), ""}, // the text ends at the first NUL
    };
    for (const Row &row : rows) {
        writeFile(path, row.content);
        RoomManagerSettings room;
        WebManagerSettings web;
        room.pin = "before";
        if (row.error.empty()) {
            EXPECT_NO_THROW(DeserializeSettings(path, room, web));
            continue;
        }
        try {
            DeserializeSettings(path, room, web);
            ADD_FAILURE() << "no error for: " << row.content;
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(error.what(), row.error) << row.content;
        }
        EXPECT_EQ(room.pin, "before");
    }
    // a missing file
    RoomManagerSettings room;
    WebManagerSettings web;
    const std::string missing = dir.file("missing.json");
    try {
        DeserializeSettings(missing, room, web);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "Could not read settings from file atomically by path=" + missing);
    }
    EXPECT_FALSE(testsupport::fileExists(missing));
}

TEST(SettingsFile, EmptyFileIsRepairedWithDefaults)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, "");
    testsupport::LogCapture log;
    const auto result = LoadSettingsOrDefaults(path);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, "De-serialization failed because: Could not read settings from file atomically by path="
                                 + path + ". (Use default settings!)");
    EXPECT_EQ(textOf(result.settings.room, result.settings.web), defaultFileText);
    EXPECT_EQ(readFile(path), defaultFileText);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"}); // nothing to keep
    EXPECT_EQ(log.text().find("kept in"), std::string::npos) << log.text();
}

TEST(SettingsFile, BrokenFileIsKeptThenRepaired)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string broken = "{\"pin\": \"4321\", \"startScript\": \"/s.sh\",, }";
    writeFile(path, broken);
    chmod(path.c_str(), 0640);
    testsupport::LogCapture log;
    const auto result = LoadSettingsOrDefaults(path);
    // The program's log says where the operator's settings went.
    EXPECT_NE(log.text().find("WARNING"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(": The settings file " + path + " could not be used (it is not valid JSON at byte 39: "
                              "Missing a name for object member): it is rewritten with the defaults, its old content "
                              "is kept in " + path + ".broken; to use those settings again, mend that copy and put it "
                              "back in place of the file\n"),
              std::string::npos)
        << log.text();
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error,
              "De-serialization failed because: Could not parse JSON from settings file because. (Use default settings!)");
    EXPECT_EQ(result.settings.room.pin, "");
    EXPECT_EQ(readFile(path), defaultFileText);
    EXPECT_EQ(readFile(path + ".broken"), broken);
    struct stat st {};
    ASSERT_EQ(stat((path + ".broken").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // a private copy, see BackupIsAPrivateFileOfTheWriter
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.broken"}));
}

TEST(SettingsFile, UpdateOfBrokenFileWritesDefaultsWithoutTheChange)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, "{\"pin\": \"1\"");
    const auto error = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) { room.pin = "new"; });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error,
              "De-serialization failed because: Could not parse JSON from settings file because. (Use default settings!)");
    EXPECT_EQ(readFile(path), defaultFileText);
    EXPECT_EQ(readFile(path + ".broken"), "{\"pin\": \"1\"");
}

// A file of more bytes than a settings file may hold is read by no
// operation (nor copied, nor repaired): each says so, with the file's size
// and the bound, and the file stays as it is. One of the bound's size is
// read.
TEST(SettingsFile, FileAboveTheSizeLimitIsNeitherReadNorCopied)
{
    const std::size_t limit = static_cast<std::size_t>(settingsFileSizeLimit);
    // A document padded with blanks to the size.
    auto padded = [](const std::string &text, std::size_t size) { return text + std::string(size - text.size(), ' '); };
    struct Row {
        const char *what;
        std::string content;
        bool read;
    };
    const Row rows[] = {
        {"at the bound", padded(R"({"pin": "7"})", limit), true},
        {"a byte above the bound", padded(R"({"pin": "7"})", limit + 1), false},
        // A broken file would be kept in a copy and repaired.
        {"a byte above the bound, broken", padded(R"({"pin": "7",, )", limit + 1), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        writeFile(path, row.content);
        const std::string size = std::to_string(row.content.size());
        const std::string refusal =
            ": it holds " + size + " bytes, more than the 1048576 bytes a settings file may hold; it is left as it is";
        const std::string readRefused = "Could not read settings from file atomically by path=" + path + refusal;
        const std::string bothRefused = "De-serialization and Serialization failed because: Could not write to file "
                                        "settings atomically, file=" + path + refusal;
        RoomManagerSettings room;
        WebManagerSettings web;
        std::string deserializeError;
        try {
            DeserializeSettings(path, room, web);
        } catch (const std::runtime_error &e) {
            deserializeError = e.what();
        }
        const auto loaded = LoadSettingsOrDefaults(path);
        bool changed = false;
        const auto updateError = UpdateSettings(path, [&](RoomManagerSettings &, WebManagerSettings &) { changed = true; });
        const auto change = ChangeSettings(path, [&](settings::SettingsPair &) { changed = true; });
        const auto advice = SettingsFileAdvice(path);
        if (row.read) {
            EXPECT_EQ(deserializeError, "");
            EXPECT_EQ(room.pin, "7");
            EXPECT_FALSE(loaded.error.has_value()) << *loaded.error;
            EXPECT_EQ(loaded.settings.room.pin, "7");
            EXPECT_FALSE(updateError.has_value()) << *updateError;
            EXPECT_TRUE(changed);
            EXPECT_FALSE(advice.has_value()) << *advice;
            continue;
        }
        EXPECT_EQ(deserializeError, readRefused);
        EXPECT_EQ(room.pin, "");
        EXPECT_EQ(loaded.error.value_or("-"), bothRefused);
        EXPECT_EQ(textOf(loaded.settings.room, loaded.settings.web), defaultFileText);
        EXPECT_EQ(updateError.value_or("-"), bothRefused);
        EXPECT_EQ(change.loadError.value_or("-"), bothRefused);
        EXPECT_EQ(change.writeError.value_or("-"),
                  "Could not write to file settings atomically, file=" + path + refusal);
        EXPECT_FALSE(changed);
        EXPECT_EQ(advice.value_or("-"),
                  "The settings file " + path + " holds " + size + " bytes, more than the 1048576 bytes a settings "
                  "file may hold: it is not read, and left as it is. Move it away (as root), then " +
                      daemonstation::installRemedyFor(dir.path()));
        EXPECT_TRUE(readFile(path) == row.content);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(SettingsFile, MissingFileStaysMissing)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string expected =
        "De-serialization and Serialization failed because: Could not write to file settings atomically, file=" + path;
    bool called = false;
    const auto error = UpdateSettings(path, [&](RoomManagerSettings &, WebManagerSettings &) { called = true; });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, expected);
    EXPECT_FALSE(called);
    const auto result = LoadSettingsOrDefaults(path);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, expected);
    EXPECT_EQ(textOf(result.settings.room, result.settings.web), defaultFileText);
    try {
        SerializeSettings(path, RoomManagerSettings{}, WebManagerSettings{});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Could not write to file settings atomically, file=" + path);
    }
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(SettingsFile, UpdateChangesOnlyWhatTheChangeSets)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, R"({"pin": "77", "kvrsPort": 4000, "unknownKey": 1})");
    const auto error = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &web) {
        room.KVRSpid = 99;
        web.argForWebDebug = "--x";
    });
    EXPECT_FALSE(error.has_value());
    RoomManagerSettings expectedRoom;
    WebManagerSettings expectedWeb;
    expectedRoom.pin = "77";
    expectedRoom.kvrsPort = 4000;
    expectedRoom.KVRSpid = 99;
    expectedWeb.argForWebDebug = "--x";
    EXPECT_EQ(readFile(path), textOf(expectedRoom, expectedWeb));
}

// A value that its key does not take is skipped, and the next write leaves it
// out of the file: that write names each value it drops (never the PIN's) and
// keeps the file's bytes as a repair keeps a broken file's. A read alone, and a
// write that puts the same value back, drop nothing.
TEST(SettingsFile, WriteThatDropsValuesNamesThemAndKeepsTheOldBytes)
{
    using Change = std::function<void(RoomManagerSettings &, WebManagerSettings &)>;
    const Change setId = [](RoomManagerSettings &room, WebManagerSettings &) { room.KVRSpid = 5; };
    const std::string longText(200, 'x');
    struct Case {
        const char *name;
        std::string member;
        std::vector<std::string> records; // empty: nothing is dropped
        std::string neverLogged = "";
    };
    const std::vector<Case> cases = {
        {"a string for a port", R"("kvrsPort": "twelve")",
         {"Dropped the value of the settings key \"kvrsPort\" (\"twelve\"): the key takes a whole number from 0 to "
          "65535"}},
        {"a port out of range", R"("roomPort": 70000)",
         {"Dropped the value of the settings key \"roomPort\" (70000): the key takes a whole number from 0 to 65535"}},
        {"a number for the PIN", R"("pin": 1357)",
         {"Dropped the value of the settings key \"pin\" (its value not shown: it may be the PIN): the key takes a "
          "text in double quotes"},
         "1357"},
        {"a long text, cut", R"("isQrVisible": ")" + longText + "\"",
         {"Dropped the value of the settings key \"isQrVisible\" (\"" + std::string(63, 'x') +
          "... (202 bytes)): the key takes true or false"}},
        {"a schedule of one day", R"("monitorActivitySchedule": {"MON": true})",
         {"Dropped the value of the settings key \"monitorActivitySchedule\" ({\"MON\":true}): the key takes an "
          "object of the seven days, each true or false"}},
        {"a key of no setting, with a control character", "\"pin\\u0001\": \"1357\"",
         {"Dropped the settings key \"pin\\x01\" with its value: it is not a key of the station's settings"},
         "1357"},
        {"two at once", R"("kvrsPort": "twelve", "isLogoVisible": 1)",
         {"Dropped the value of the settings key \"kvrsPort\" (\"twelve\")",
          "Dropped the value of the settings key \"isLogoVisible\" (1): the key takes true or false"}},
        {"an empty monitor id, written back as it is", R"("roomMonitorId": "")", {}},
        {"many keys of no setting: twenty named, the others counted", [] {
             std::string members = R"("k0": 0)";
             for (int i = 1; i < 25; ++i)
                 members += ", \"k" + std::to_string(i) + "\": 0";
             return members;
         }(),
         {"Dropped the settings key \"k19\" with its value", "Dropped 5 more settings values or keys\n"},
         "\"k20\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        const std::string before = "{\"interfaceLanguage\": \"de\", " + c.member + "}";
        writeFile(path, before);
        testsupport::LogCapture log;

        // read only: the file and its folder stay as they are
        const auto loaded = LoadSettingsOrDefaults(path);
        EXPECT_FALSE(loaded.error.has_value()) << loaded.error.value_or("");
        EXPECT_EQ(loaded.settings.room.interfaceLanguage, "de");
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});

        const auto error = UpdateSettings(path, setId);
        EXPECT_FALSE(error.has_value()) << error.value_or("");
        RoomManagerSettings expected;
        expected.interfaceLanguage = "de";
        expected.KVRSpid = 5;
        EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
        const std::string text = log.text();
        if (c.records.empty()) {
            EXPECT_EQ(text.find("Dropped"), std::string::npos) << text;
            EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
            continue;
        }
        for (const std::string &record : c.records) {
            EXPECT_NE(text.find(record), std::string::npos) << text;
        }
        EXPECT_NE(text.find(": The settings file " + path + " held values that its keys do not take: it is "
                            "rewritten without them, its old content is kept in " + path + ".broken\n"),
                  std::string::npos)
            << text;
        if (!c.neverLogged.empty()) {
            EXPECT_EQ(text.find(c.neverLogged), std::string::npos) << text;
        }
        EXPECT_EQ(readFile(path + ".broken"), before);
        struct stat st {};
        ASSERT_EQ(stat((path + ".broken").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // the values are gone from the file: the next write drops nothing more
        const std::size_t recorded = text.size();
        EXPECT_FALSE(UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) { room.KVRSpid = 6; })
                         .has_value());
        EXPECT_EQ(log.text().find("Dropped", recorded), std::string::npos) << log.text();
        EXPECT_EQ(readFile(path + ".broken"), before);
    }
}

// A save (ChangeSettings) drops and keeps the same way; an entry at the kept
// copy's name (here a directory) is never replaced: the copy takes the next
// free name.
TEST(SettingsFile, SaveThatDropsValuesKeepsTheOldBytes)
{
    const std::string before = R"({"pin": 1357, "roomExtArg": "-x"})";
    const auto change = [](settings::SettingsPair &pair) { pair.web.argForWebDebug = "--y"; };
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name taken" : "the name free");
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        writeFile(path, before);
        if (taken) {
            ASSERT_EQ(mkdir((path + ".broken").c_str(), 0700), 0);
        }
        const std::string copy = path + (taken ? ".broken.1" : ".broken");
        testsupport::LogCapture log;
        const auto result = ChangeSettings(path, change);
        EXPECT_FALSE(result.loadError.has_value());
        EXPECT_FALSE(result.writeError.has_value()) << result.writeError.value_or("");
        EXPECT_EQ(readFile(copy), before);
        EXPECT_NE(readFile(path).find("\"argForWebDebug\": \"--y\""), std::string::npos);
        EXPECT_NE(log.text().find("Dropped the value of the settings key \"pin\""), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("its old content is kept in " + copy + "\n"), std::string::npos) << log.text();
        if (taken) {
            EXPECT_TRUE(std::filesystem::is_directory(path + ".broken"));
        }
    }
}

// A write that leaves out what the records cannot take, where no copy of
// the file can be made (the station's user owns the file alone, the folder is
// root's): whichever writer it is (an update, a save, an update whose change
// failed and which writes the records as they stand), the file is written,
// and the writer's log holds each member dropped whole, but the PIN's value.
TEST(SettingsFile, WriteThatDropsValuesWhereNoCopyCanBeKeptRecordsEachWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    const std::string longText(200, 'x');
    const std::string before = R"({"interfaceLanguage": "de", "pin": 1357, "note": {"a": [1, "y\nz"]}, )"
                               R"("kvrsPort": "twelve", "roomMonitorId": "hdmi-a-1", "isQrVisible": ")" +
                               longText + "\"}";
    struct Writer {
        const char *name;
        std::vector<std::string> args; // after the file
        std::string out;
        std::function<void(RoomManagerSettings &, WebManagerSettings &)> written;
    };
    const std::vector<Writer> writers = {
        {"update", {"update", "KVRSpid", "1"}, "ok\n", [](auto &room, auto &) { room.KVRSpid = 0; }},
        {"save", {"save", "1"}, "ok\n",
         [](auto &room, auto &web) {
             room.SleepModeTimeoutS = 301;
             web.webMgrUrl = "http://10.0.0.1/1";
         }},
        {"update whose change fails", {"fail"}, "De-serialization failed because: the change failed. (Use default "
                                                "settings!)\n",
         [](auto &room, auto &) { room.KVRSpid = 7; }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        testsupport::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir.file("settings.json");
        writeFile(path, before);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        testsupport::TempDir logs;
        ASSERT_EQ(chown(logs.path().c_str(), 65534, 65534), 0);
        std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups", probe(), w.args[0], path};
        args.insert(args.end(), w.args.begin() + 1, w.args.end());
        const auto result = testsupport::spawnCapture(
            "/usr/bin/setpriv", args,
            testsupport::environmentWith({"XDG_SESSION_TYPE", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"},
                                         {"KESTROVA_PROBE_LOG=" + logs.path()}));
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(result.out, w.out);
        RoomManagerSettings room;
        WebManagerSettings web;
        room.interfaceLanguage = "de";
        w.written(room, web);
        EXPECT_EQ(readFile(path), textOf(room, web));
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
        const std::vector<std::string> files = folderEntries(logs.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string log = readFile(logs.file(files[0]));
        for (const std::string &record : {
                 std::string("Dropped the value of the settings key \"pin\" (its value not shown: it may be the PIN): "
                             "the key takes a text in double quotes"),
                 std::string("Dropped the settings key \"note\" with its value ({\"a\":[1,\"y\\nz\"]}): it is not a "
                             "key of the station's settings"),
                 std::string("Dropped the value of the settings key \"kvrsPort\" (\"twelve\"): the key takes a whole "
                             "number from 0 to 65535"),
                 std::string("Dropped the value of the settings key \"roomMonitorId\" (\"hdmi-a-1\"): the key takes "
                             "the id of a monitor of this desktop session, in double quotes"),
                 "Dropped the value of the settings key \"isQrVisible\" (\"" + longText +
                     "\"): the key takes true or false",
                 "The settings file " + path + " held values that its keys do not take: it is rewritten without "
                 "them; no copy of its old content could be kept (this account, nobody (uid 65534), may not make "
                 "files in " + dir.path() + "), the records above hold each value dropped"}) {
            const std::size_t at = log.find(": " + record + "\n");
            ASSERT_NE(at, std::string::npos) << record << "\n" << log;
            const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            EXPECT_NE(log.substr(lineStart, at - lineStart).find("] WARNING "), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("1357"), std::string::npos) << log;
    }
}

// A value too deep to be written out in the log, where no copy can be kept
// either: nothing is written, and the log says why.
TEST(SettingsFile, WriteThatWouldDropAValueTooDeepForTheLogWritesNothingWithoutACopy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("settings.json");
    const std::string before = "{\"pin\": \"2468\", \"deep\": " + std::string(40, '[') + std::string(40, ']') + "}";
    writeFile(path, before);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    testsupport::TempDir logs;
    ASSERT_EQ(chown(logs.path().c_str(), 65534, 65534), 0);
    const auto result = testsupport::spawnCapture(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", probe(), "update", path, "KVRSpid", "1"},
        testsupport::environmentWith({}, {"KESTROVA_PROBE_LOG=" + logs.path()}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "De-serialization and Serialization failed because: Could not write to file settings "
                          "atomically, file=" + path + "\n");
    EXPECT_EQ(readFile(path), before);
    const std::vector<std::string> files = folderEntries(logs.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string log = readFile(logs.file(files[0]));
    EXPECT_NE(log.find("The settings file " + path + " is not rewritten: the value of its key \"deep\" is nested "
                       "deeper than 32 levels, too deep for the log, and no copy of the file can be kept (this "
                       "account, nobody (uid 65534), may not make files in " + dir.path() + "): take that value out "
                       "of the file, then start the station again\n"),
              std::string::npos)
        << log;
}

// An update whose result is the file's own bytes writes nothing: the file is
// not replaced (same inode), so nobody watching it sees a change and nothing
// is flushed to the disk. One that changes a byte, or finds the records in
// another layout, writes them.
TEST(SettingsFile, UpdateWritesOnlyWhenTheBytesChange)
{
    using Change = std::function<void(RoomManagerSettings &, WebManagerSettings &)>;
    RoomManagerSettings room;
    room.pin = "77";
    const std::string canonical = textOf(room, WebManagerSettings{});
    struct Case {
        const char *name;
        std::string initial;
        Change change;
        bool rewritten;
    };
    const Case cases[] = {
        {"nothing changed", canonical, [](RoomManagerSettings &, WebManagerSettings &) {}, false},
        {"a value set to what it holds", canonical, [](RoomManagerSettings &r, WebManagerSettings &) { r.pin = "77"; },
         false},
        {"a value changed", canonical, [](RoomManagerSettings &r, WebManagerSettings &) { r.pin = "78"; }, true},
        {"the same records in another layout", R"({"pin": "77"})", [](RoomManagerSettings &, WebManagerSettings &) {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        writeFile(path, c.initial);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const auto error = UpdateSettings(path, c.change);
        EXPECT_FALSE(error.has_value()) << error.value_or("");
        RoomManagerSettings expectedRoom;
        WebManagerSettings expectedWeb;
        expectedRoom.pin = "77";
        c.change(expectedRoom, expectedWeb);
        EXPECT_EQ(readFile(path), textOf(expectedRoom, expectedWeb));
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(SettingsFile, ChangeThatThrowsWritesTheRecordsAsTheyStand)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, R"({"pin": "77"})");
    const auto error = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) {
        room.KVRSpid = 5;
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "De-serialization failed because: boom. (Use default settings!)");
    RoomManagerSettings expected;
    expected.pin = "77";
    expected.KVRSpid = 5;
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
}

TEST(SettingsFile, WriteKeepsModeOwnerAndSymbolicLink)
{
    testsupport::TempDir dir;
    const std::string real = dir.file("real.json");
    const std::string link = dir.file("settings.json");
    writeFile(real, "{}");
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(symlink("real.json", link.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(real.c_str(), &before), 0);

    RoomManagerSettings room;
    room.pin = "55";
    SerializeSettings(link, room, WebManagerSettings{});

    struct stat linkStat {};
    ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
    struct stat after {};
    ASSERT_EQ(stat(real.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(after.st_mode & 07777, 0600u); // it holds the PIN: its owner's alone
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    EXPECT_EQ(readFile(real), textOf(room, WebManagerSettings{}));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"real.json", "settings.json"}));
}

// A flock holder makes a load wait: the load sees what the holder wrote just
// before it let go, never the content from before.
TEST(SettingsLock, HolderDelaysLoad)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string marker = dir.file("locked");
    writeFile(path, R"({"pin": "old"})");
    testsupport::SpawnedProgram holder(
        "/usr/bin/flock",
        {path, "-c", "touch '" + marker + "'; sleep 0.3; printf '%s' '{\"pin\": \"new\"}' > '" + path + "'"},
        testsupport::environmentWith({}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(marker); }));
    const auto result = LoadSettingsOrDefaults(path);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.settings.room.pin, "new");
    EXPECT_EQ(holder.finish().exitCode, 0);
}

// A writer waits for the holder too, so its text is the one that stays.
TEST(SettingsLock, HolderDelaysWrite)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string marker = dir.file("locked");
    writeFile(path, "{}");
    testsupport::SpawnedProgram holder(
        "/usr/bin/flock",
        {path, "-c", "touch '" + marker + "'; sleep 0.3; printf '%s' '{\"pin\": \"holder\"}' > '" + path + "'"},
        testsupport::environmentWith({}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(marker); }));
    RoomManagerSettings room;
    room.pin = "ours";
    SerializeSettings(path, room, WebManagerSettings{});
    EXPECT_EQ(holder.finish().exitCode, 0);
    EXPECT_EQ(readFile(path), textOf(room, WebManagerSettings{}));
}

// The monitor-id rule of the session the reading process runs in.
TEST(SettingsReader, MonitorIdsFollowTheSessionKind)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string x11File = R"({"roomMonitorId": "xid66", "slaveMonitorId": "hdmi-a-1", "webMonitorId": "XID7"})";
    const std::string waylandFile = R"({"roomMonitorId": "hdmi-a-1", "slaveMonitorId": "HDMI-A-1", "webMonitorId": "xid66"})";
    const std::vector<std::string> x11{"XDG_SESSION_TYPE=x11"};
    const std::vector<std::string> wayland{"XDG_SESSION_TYPE=wayland"};
    const std::vector<std::string> noSession{};
    struct Case {
        std::vector<std::string> session;
        std::string file;
        std::string room, slave, web;
    };
    const Case cases[] = {
        {x11, x11File, "xid66", "", ""},
        {wayland, x11File, "xid66", "hdmi-a-1", ""},
        {wayland, waylandFile, "hdmi-a-1", "", "xid66"},
        {x11, waylandFile, "", "", "xid66"},
        {noSession, waylandFile, "", "", "xid66"}, // no session named: the X11 rule
    };
    for (const Case &c : cases) {
        writeFile(path, c.file);
        const auto env =
            testsupport::environmentWith({"DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}, c.session);
        const auto result = testsupport::spawnCapture(probe(), {"load", path}, env);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        EXPECT_NE(result.out.find("\"roomMonitorId\": \"" + c.room + "\","), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\"slaveMonitorId\": \"" + c.slave + "\","), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\"webMonitorId\": \"" + c.web + "\","), std::string::npos) << result.out;
    }
}

TEST(SettingsPrinters, RoomBlockNeverShowsThePin)
{
    RoomManagerSettings room;
    room.roomMonitorId = "xid5";
    room.pin = "98765";
    room.startScript = "/start.sh";
    room.stopScript = "/stop.sh";
    room.KVRSpid = 321;
    room.kvrsPort = 1;
    room.roomMngPort = 2;
    room.roomPort = 3;
    room.scrSaverPort = 4;
    std::ostringstream out;
    out << room;
    EXPECT_EQ(out.str(), "KVRSRoomManagerParams {\n\tmonitor id='xid5'\n\tis default=true\n\tpin=set\n"
                         "\tstart script path=/start.sh\n\tstop script path=/stop.sh\n\tkvrs port=1\n"
                         "\troom manager port=2\n\troom port=3\n\tscreen saver port=4\n}\n");
    EXPECT_EQ(out.str().find("98765"), std::string::npos);
    std::ostringstream empty;
    empty << RoomManagerSettings{};
    EXPECT_NE(empty.str().find("\tpin=not set\n"), std::string::npos);
    EXPECT_NE(empty.str().find("\tis default=true\n"), std::string::npos);
}

TEST(SettingsPrinters, WebBlock)
{
    WebManagerSettings web;
    web.webMonitorId = "dp-1";
    web.isWebMgrMonitorDefault = false;
    web.webMgrStartMode = "Context menu";
    web.webMgrPosition = "Right";
    std::ostringstream out;
    out << web;
    EXPECT_EQ(out.str(), "KVRSWebManagerParams {\n\tmonitor id='dp-1'\n\tis default=false\n"
                         "\tstart mode=Context menu\n\tposition=Right\n}\n");
    EXPECT_TRUE(out.flags() & std::ios_base::boolalpha);
}

TEST(SettingsRecords, Defaults)
{
    // the default text pins every default; the port block is checked here on its own
    const RoomManagerSettings room = settings::MakeDefaultRoomManagerSettings();
    EXPECT_EQ(room.kvrsPort, 12345);
    EXPECT_EQ(room.roomMngPort, 12348);
    EXPECT_EQ(room.roomPort, 12346);
    EXPECT_EQ(room.scrSaverPort, 12347);
    EXPECT_EQ(room.monitorActivitySchedule, std::vector<bool>(7, false));
    EXPECT_EQ(textOf(room, settings::MakeDefaultWebManagerSettings()), defaultFileText);
}

TEST(WebEngineArgs, Extract)
{
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {{"prog", "install", "--webengine-args=--a --b"}, "--a --b"},
        {{"prog", "--webengine-args="}, ""},
        {{"prog", "x--webengine-args=--a"}, ""},
        {{"prog", "--webengine-args", "--webengine-args=--a"}, "--a"},
        {{"prog", "--webengine-args=", "--webengine-args=--a"}, ""},
        {{"prog", "--webengine-args=--a", "--webengine-args=--b"}, "--a"},
        {{"--webengine-args=--a"}, ""}, // argv[0] is not looked at
        {{}, ""},
    };
    for (const Row &row : rows) {
        std::vector<std::string> copy = row.args;
        std::vector<char *> argv;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(commons::ExtractWebEngineArgs(static_cast<int>(copy.size()), argv.data()), row.expected);
    }
}

// --- edge cases of the file at the settings path ---------------------------

namespace {

// What every writing entry point does with the path, in one row each.
struct Outcome {
    std::optional<std::string> loadError;
    std::optional<std::string> updateError;
    std::string serializeError;
};

Outcome tryEveryWriter(const std::string &path)
{
    Outcome outcome;
    outcome.loadError = LoadSettingsOrDefaults(path).error;
    outcome.updateError = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) { room.pin = "9"; });
    try {
        SerializeSettings(path, RoomManagerSettings{}, WebManagerSettings{});
    } catch (const std::runtime_error &e) {
        outcome.serializeError = e.what();
    }
    return outcome;
}

} // namespace

// A symbolic link at the settings path is read through when root or the
// reader owns it, or its owner owns the file it leads to; written through
// (save or update) only when root or the writer owns it; a repair never
// writes through it and no backup of its target is made.
TEST(SettingsFile, SymbolicLinkAtThePath)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link another owner";
    const std::string goodText = R"({"pin": "11"})";
    const std::string brokenText = "{\"pin\": \"secret-hash\",";
    struct Case {
        const char *what;
        uid_t linkOwner;
        uid_t targetOwner;
        std::string target;
        bool read;    // the target's records are loaded
        bool written; // saves and updates go through
    };
    const Case cases[] = {
        {"our link, good target", 0, 0, goodText, true, true},
        {"our link, another's good target", 0, 1234, goodText, true, true},
        {"our link, broken target", 0, 0, brokenText, false, false},
        {"our link, empty target", 0, 0, "", false, false},
        {"foreign link, its owner's good target", 1234, 1234, goodText, true, false},
        {"foreign link, our good target", 1234, 0, goodText, false, false},
        {"foreign link, a third user's good target", 1234, 4321, goodText, false, false},
        {"foreign link, broken target", 1234, 1234, brokenText, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string target = dir.file("victim");
        const std::string link = dir.file("settings.json");
        writeFile(target, c.target);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(chown(target.c_str(), c.targetOwner, c.targetOwner), 0);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        // reading follows a foreign link only to its owner's own file
        const auto loaded = LoadSettingsOrDefaults(link);
        if (c.read) {
            EXPECT_FALSE(loaded.error.has_value());
            EXPECT_EQ(loaded.settings.room.pin, "11");
        } else {
            ASSERT_TRUE(loaded.error.has_value());
            EXPECT_EQ(*loaded.error, "De-serialization and Serialization failed because: "
                                     "Could not write to file settings atomically, file=" + link);
            EXPECT_EQ(textOf(loaded.settings.room, loaded.settings.web), defaultFileText);
        }
        EXPECT_EQ(readFile(target), c.target);

        const auto updated =
            UpdateSettings(link, [](RoomManagerSettings &room, WebManagerSettings &) { room.pin = "9"; });
        if (c.written) {
            EXPECT_FALSE(updated.has_value()) << *updated;
            EXPECT_NE(readFile(target).find("\"pin\": \"9\""), std::string::npos);
        } else {
            EXPECT_TRUE(updated.has_value());
            EXPECT_EQ(readFile(target), c.target);
        }
        // a plain save goes through a link of root or of the writer only
        std::string saveError;
        try {
            SerializeSettings(link, RoomManagerSettings{}, WebManagerSettings{});
        } catch (const std::runtime_error &e) {
            saveError = e.what();
        }
        if (c.linkOwner == 0) {
            EXPECT_EQ(saveError, "");
            EXPECT_EQ(readFile(target), defaultFileText);
        } else {
            EXPECT_EQ(saveError, "Could not write to file settings atomically, file=" + link);
            EXPECT_EQ(readFile(target), c.target);
        }
        struct stat linkStat {};
        ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
        EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
        // the target's bytes never land anywhere else
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"settings.json", "victim"}));
    }
}

// A FIFO, a directory or a device at the path is unreadable: every reader and
// writer returns at once, the defaults stand, and nothing is written.
TEST(SettingsFile, NonRegularFileAtThePath)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        c.make(path);
        const std::string unwritten = "De-serialization and Serialization failed because: "
                                      "Could not write to file settings atomically, file=" + path;
        const auto loaded = LoadSettingsOrDefaults(path);
        EXPECT_EQ(loaded.error.value_or("-"), unwritten);
        EXPECT_EQ(textOf(loaded.settings.room, loaded.settings.web), defaultFileText);
        const Outcome o = tryEveryWriter(path);
        EXPECT_EQ(o.updateError.value_or("-"), unwritten);
        EXPECT_EQ(o.serializeError, "Could not write to file settings atomically, file=" + path);
        RoomManagerSettings room;
        WebManagerSettings web;
        EXPECT_THROW(DeserializeSettings(path, room, web), std::runtime_error);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

// Nesting as deep as the file allows is read without recursion: inside a
// member it is skipped like any unknown member; as the whole document it is
// not an object and is repaired like any unacceptable content.
TEST(SettingsFile, DeeplyNestedContent)
{
    const std::size_t depth = 160000;
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    // Under an unknown key and under a known one that takes no such value:
    // both are dropped, and the record of the known one does not write the
    // value out.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    writeFile(path, R"({"pin": "5", "deep": )" + nested + R"(, "roomMngPort": )" + nested + R"(, "kvrsPort": 4000})");
    const auto loaded = LoadSettingsOrDefaults(path);
    EXPECT_FALSE(loaded.error.has_value()) << *loaded.error;
    EXPECT_EQ(loaded.settings.room.pin, "5");
    EXPECT_EQ(loaded.settings.room.kvrsPort, 4000);
    EXPECT_EQ(loaded.settings.room.roomMngPort, RoomManagerSettings{}.roomMngPort);

    const std::string deepArray = std::string(depth, '[') + std::string(depth, ']');
    writeFile(path, deepArray);
    const auto repaired = LoadSettingsOrDefaults(path);
    EXPECT_EQ(repaired.error.value_or("-"),
              "De-serialization failed because: Could not parse JSON from settings file because. (Use default settings!)");
    EXPECT_EQ(readFile(path), defaultFileText);
    EXPECT_EQ(readFile(path + ".broken"), deepArray);
}

// Week-day names are compared in ASCII whatever the locale: in a Turkish one
// the C library upper-cases 'i' to a letter outside ASCII.
TEST(SettingsReader, WeekDaysInATurkishLocale)
{
    testsupport::TempDir dir;
    int rc = -1;
    const std::string out = testsupport::runShell(
        "localedef -i tr_TR -f ISO-8859-9 " + dir.file("tr_TR.ISO-8859-9") + " 2>&1", &rc);
    if (rc != 0)
        GTEST_SKIP() << "cannot build a Turkish locale: " << out;
    const char *oldLocpath = std::getenv("LOCPATH");
    const std::string savedLocpath = oldLocpath ? oldLocpath : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    const std::string savedLocale = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);
    const bool turkish = std::toupper('i') != 'I';

    const std::string path = dir.file("settings.json");
    writeFile(path, R"({"monitorActivitySchedule": {"mon": true, "tue": false, "wed": false, "thu": true,
                        "fri": true, "sat": false, "sun": false}})");
    RoomManagerSettings room;
    WebManagerSettings web;
    DeserializeSettings(path, room, web);

    setlocale(LC_ALL, savedLocale.c_str());
    if (oldLocpath)
        setenv("LOCPATH", savedLocpath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    EXPECT_TRUE(turkish) << "the locale does not change 'i'";
    EXPECT_EQ(room.monitorActivitySchedule, (std::vector<bool>{true, false, false, true, true, false, false}));
}

// Reading and updating the file never run the desktop detection's outside
// command (hostnamectl, up to seconds): the monitor id rule needs only the
// session type. Had it run, it must not have held the lock.
TEST(SettingsLock, DesktopDetectionRunsWithoutTheLock)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string seen = dir.file("seen");
    writeFile(path, R"({"roomMonitorId": "xid1", "pin": "3"})");
    const std::string fakeBin = dir.file("bin");
    ASSERT_EQ(mkdir(fakeBin.c_str(), 0755), 0);
    writeFile(fakeBin + "/hostnamectl",
              "#!/bin/sh\n"
              "if /usr/bin/flock -n \"$KESTROVA_TEST_SETTINGS\" true; then echo free; else echo held; fi"
              " > \"$KESTROVA_TEST_SEEN\"\n");
    ASSERT_EQ(chmod((fakeBin + "/hostnamectl").c_str(), 0755), 0);
    const char *path0 = std::getenv("PATH");
    const auto env = testsupport::environmentWith(
        {"PATH", "XDG_SESSION_TYPE"},
        {"PATH=" + fakeBin + ":" + (path0 ? path0 : "/usr/bin:/bin"), "XDG_SESSION_TYPE=x11",
         "KESTROVA_TEST_SETTINGS=" + path, "KESTROVA_TEST_SEEN=" + seen});
    for (const char *command : {"load", "update"}) {
        SCOPED_TRACE(command);
        std::remove(seen.c_str());
        const auto result = std::string(command) == "load"
                                ? testsupport::spawnCapture(probe(), {"load", path}, env)
                                : testsupport::spawnCapture(probe(), {"update", path, "KVRSpid", "1"}, env);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(access(seen.c_str(), F_OK), -1) << "hostnamectl ran: " << readFile(seen);
    }
}

// The file's old bytes are kept before any repair; the backup is a new file
// of the old file's owner (as far as the writer may give it away) that only
// that owner can read, whatever the broken file's mode.
// A kept copy is a new private file, and no repair or write that drops values
// replaces one the user has not taken back, nor anything else at its name (a
// link there is not followed): each takes the next free name, and the log
// names it.
TEST(SettingsFile, KeptCopiesAreNewPrivateFilesOfTheOwnerAndNeverReplaced)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path + ".broken", "an older backup");
    ASSERT_EQ(chmod((path + ".broken").c_str(), 0666), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), (path + ".broken.2").c_str()), 0);
    struct Step {
        std::string content;
        std::string copy;
    };
    const Step steps[] = {
        {"{\"pin\": \"4321\",, }", ".broken.1"},     // a repair
        {"{\"pin\": 4321}", ".broken.3"},             // a write that drops a value
        {"{\"pin\": \"1\"", ".broken.4"},            // a second repair
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.content);
        writeFile(path, step.content);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
        }
        testsupport::LogCapture log;
        (void)UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) { room.KVRSpid = 3; });
        EXPECT_EQ(readFile(path + step.copy), step.content);
        EXPECT_NE(log.text().find("its old content is kept in " + path + step.copy), std::string::npos) << log.text();
        struct stat st {};
        ASSERT_EQ(stat((path + step.copy).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid() == 0 ? 1234u : geteuid());
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u); // the rewritten file is private too
    }
    EXPECT_EQ(readFile(path + ".broken"), "an older backup");
    struct stat st {};
    ASSERT_EQ(stat((path + ".broken").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_FALSE(testsupport::fileExists(dir.file("elsewhere")));
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"settings.json", "settings.json.broken", "settings.json.broken.1",
                                        "settings.json.broken.2", "settings.json.broken.3", "settings.json.broken.4"}));
}

// An update whose change fails writes the records as they stand: a value
// that write drops is kept and named as any other write's.
TEST(SettingsFile, ChangeThatFailsKeepsWhatItsWriteDrops)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const std::string before = R"({"pin": 1357, "note": "x"})";
    writeFile(path, before);
    testsupport::LogCapture log;
    const auto error = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) {
        room.KVRSpid = 5;
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "De-serialization failed because: boom. (Use default settings!)");
    RoomManagerSettings expected;
    expected.KVRSpid = 5;
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
    EXPECT_EQ(readFile(path + ".broken"), before);
    for (const std::string &record :
         {std::string("Dropped the value of the settings key \"pin\" (its value not shown: it may be the PIN)"),
          std::string("Dropped the settings key \"note\" with its value: it is not a key of the station's settings"),
          "The settings file " + path + " held values that its keys do not take: it is rewritten without them, its "
          "old content is kept in " + path + ".broken\n"})
        EXPECT_NE(log.text().find(record), std::string::npos) << record << "\n" << log.text();
    EXPECT_EQ(log.text().find("1357"), std::string::npos) << log.text();
}

// A writable settings.json in a folder the writer may not write to is
// rewritten in place; a write that fails there puts the old bytes back.
TEST(SettingsFile, InPlaceRewriteWhenTheFolderIsClosed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("settings.json");
    const std::string previous = R"({"pin": "2468"})";
    writeFile(path, previous);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    auto asNobody = [&](const std::string &shell) {
        return testsupport::spawnCapture("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", shell},
                                         testsupport::environmentWith({}));
    };
    const std::string probeCall = "'" + probe() + "'";

    // a write too large for the size limit fails (the signal ignored, so the
    // failure is seen) and leaves the old bytes
    auto failed = asNobody("trap '' XFSZ; ulimit -f 2; exec " + probeCall + " write '" + path + "' 100000");
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    EXPECT_EQ(failed.out, "Could not write to file settings atomically, file=" + path + "\n");
    EXPECT_EQ(readFile(path), previous);

    auto shorter = asNobody("exec " + probeCall + " write '" + path + "' 0");
    EXPECT_EQ(shorter.exitCode, 0) << shorter.out;
    EXPECT_EQ(readFile(path), defaultFileText);
    auto updated = asNobody("exec " + probeCall + " update '" + path + "' KVRSpid 3");
    EXPECT_EQ(updated.exitCode, 0) << updated.out;
    RoomManagerSettings expected;
    expected.KVRSpid = 2;
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file throughout
    EXPECT_EQ(after.st_mode & 07777, 0600u); // made private by its owner's write
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
}

// The file the installation lays down is what the writer writes for the
// defaults, and it reads back as the defaults.
TEST(SettingsInstall, DefaultFileIsTheWritersDefaults)
{
    const std::string installed = readFile(testsupport::sourceDir() + "/src/settings/default-settings.json");
    EXPECT_EQ(installed, defaultFileText + "\n");
    testsupport::TempDir dir;
    writeFile(dir.file("settings.json"), installed);
    const auto loaded = LoadSettingsOrDefaults(dir.file("settings.json"));
    EXPECT_FALSE(loaded.error.has_value());
    EXPECT_EQ(textOf(loaded.settings.room, loaded.settings.web), defaultFileText);
}

// "cmake --install" creates the settings folder and the default file, and
// keeps a settings.json that is there (made readable by its owner only).
TEST(SettingsInstall, InstallLaysDownTheFolderAndNeverOverwrites)
{
    const char *build = std::getenv("KESTROVA_BUILD_DIR");
    if (!build)
        GTEST_SKIP() << "KESTROVA_BUILD_DIR is not set";
    testsupport::TempDir dir;
    const std::string folder = dir.path() + "/opt/kestrova/room/var/lib/KestrovaRoomService";
    const std::string install = "DESTDIR='" + dir.path() + "' cmake --install '" + build +
                                "' --prefix /usr/local 2>&1";
    int rc = -1;
    std::string out = testsupport::runShell(install, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(readFile(folder + "/settings.json"), defaultFileText + "\n");
    struct stat st {};
    ASSERT_EQ(stat((folder + "/settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the PIN will be kept there
    EXPECT_TRUE(testsupport::fileExists(dir.path() + "/usr/local/lib/kestrova-room/KestrovaRoomService"));

    // an older installation's file, readable by all: kept, and made private
    writeFile(folder + "/settings.json", R"({"pin": "mine"})");
    ASSERT_EQ(chmod((folder + "/settings.json").c_str(), 0644), 0);
    ASSERT_EQ(stat((folder + "/settings.json").c_str(), &st), 0);
    const ino_t kept = st.st_ino;
    out = testsupport::runShell(install, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Keeping: " + folder + "/settings.json"), std::string::npos) << out;
    EXPECT_EQ(out.find("CMake Warning"), std::string::npos) << out;
    EXPECT_EQ(readFile(folder + "/settings.json"), R"({"pin": "mine"})");
    ASSERT_EQ(stat((folder + "/settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_ino, kept);

    // a link at the name is kept as it is, and so is the file it leads to
    const std::string elsewhere = dir.file("elsewhere.json");
    writeFile(elsewhere, R"({"pin": "theirs"})");
    ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
    ASSERT_EQ(unlink((folder + "/settings.json").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/settings.json").c_str()), 0);
    out = testsupport::runShell(install, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Keeping: " + folder + "/settings.json"), std::string::npos) << out;
    ASSERT_EQ(lstat((folder + "/settings.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(elsewhere), R"({"pin": "theirs"})");
}

// Every writer leaves settings.json readable and writable by its owner only
// (it holds the PIN) and keeps its owner; the backup of a broken file is a
// private file of that owner too.
TEST(SettingsFile, EveryWriterLeavesThePrivateFileOfItsOwner)
{
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 1234 : geteuid();
    const gid_t group = root ? 5678 : getegid();
    const std::string good = R"({"pin": "1357"})";
    const std::string broken = "{\"pin\": \"1357\",";
    struct Writer {
        const char *what;
        std::string before;
        std::function<void(const std::string &)> write;
    };
    const Writer writers[] = {
        {"save", good,
         [](const std::string &p) { SerializeSettings(p, RoomManagerSettings{}, WebManagerSettings{}); }},
        {"update", good,
         [](const std::string &p) {
             EXPECT_FALSE(UpdateSettings(p, [](RoomManagerSettings &r, WebManagerSettings &) { r.KVRSpid = 7; }));
         }},
        {"update of a broken file", broken,
         [](const std::string &p) {
             EXPECT_TRUE(UpdateSettings(p, [](RoomManagerSettings &r, WebManagerSettings &) { r.KVRSpid = 7; }));
         }},
        {"change", good,
         [](const std::string &p) {
             EXPECT_FALSE(ChangeSettings(p, [](settings::SettingsPair &s) { s.web.webMgrUrl = "http://x"; })
                              .writeError);
         }},
        {"change of a broken file", broken,
         [](const std::string &p) {
             EXPECT_FALSE(ChangeSettings(p, [](settings::SettingsPair &s) { s.web.webMgrUrl = "http://x"; })
                              .writeError);
         }},
        {"repair by a load", broken, [](const std::string &p) { EXPECT_TRUE(LoadSettingsOrDefaults(p).error); }},
        {"repair by a load of an empty file", "", [](const std::string &p) { EXPECT_TRUE(LoadSettingsOrDefaults(p).error); }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.what);
        testsupport::TempDir dir;
        const std::string path = dir.file("settings.json");
        writeFile(path, w.before);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), owner, group), 0);
        }
        w.write(path);
        EXPECT_NE(readFile(path), w.before);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        if (w.before == broken) {
            ASSERT_EQ(stat((path + ".broken").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, group);
        }
    }
}

// A change is one read-change-write: it starts from what the file holds, and
// a broken file gets the change on top of the defaults, as a load and a save
// in turn would give it; the load's and the save's texts tell what failed.
TEST(SettingsFile, ChangeReadsChangesAndWritesUnderOneLock)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, R"({"KVRSpid": 42, "kvrsPort": 12399, "pin": "11"})");
    auto result = ChangeSettings(path, [](settings::SettingsPair &s) {
        EXPECT_EQ(s.room.KVRSpid, 42); // as read under the lock
        s.web.webMgrUrl = "http://10.1.2.3";
    });
    EXPECT_FALSE(result.loadError);
    EXPECT_FALSE(result.writeError);
    RoomManagerSettings room;
    WebManagerSettings web;
    DeserializeSettings(path, room, web);
    EXPECT_EQ(room.KVRSpid, 42);
    EXPECT_EQ(room.kvrsPort, 12399);
    EXPECT_EQ(room.pin, "11");
    EXPECT_EQ(web.webMgrUrl, "http://10.1.2.3");
    EXPECT_EQ(result.settings.web.webMgrUrl, "http://10.1.2.3");

    writeFile(path, "{,");
    result = ChangeSettings(path, [](settings::SettingsPair &s) { s.room.pin = "99"; });
    ASSERT_TRUE(result.loadError);
    EXPECT_EQ(*result.loadError,
              "De-serialization failed because: Could not parse JSON from settings file because. (Use default settings!)");
    EXPECT_FALSE(result.writeError);
    RoomManagerSettings expected;
    expected.pin = "99";
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
    EXPECT_EQ(readFile(path + ".broken"), "{,");

    const std::string missing = dir.file("missing.json");
    result = ChangeSettings(missing, [](settings::SettingsPair &s) { s.room.pin = "99"; });
    const std::string writeText = "Could not write to file settings atomically, file=" + missing;
    ASSERT_TRUE(result.loadError);
    EXPECT_EQ(*result.loadError, "De-serialization and Serialization failed because: " + writeText);
    ASSERT_TRUE(result.writeError);
    EXPECT_EQ(*result.writeError, writeText);
    EXPECT_FALSE(testsupport::fileExists(missing));
}

// An update whose bytes are unchanged writes nothing, but still fails as a
// write would on a file that cannot be written: the service's start is told.
TEST(SettingsFile, UnchangedUpdateOfAnUnwritableFileFails)
{
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("settings.json");
    writeFile(path, defaultFileText);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    std::vector<std::string> args{probe(), "keep", path};
    if (geteuid() == 0) // the file stays root's: run the update as another user
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    const std::string program = geteuid() == 0 ? "/usr/bin/setpriv" : args.front();
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        args.erase(args.begin());
    }
    const auto result = testsupport::spawnCapture(program, args, testsupport::environmentWith({}));
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_EQ(result.out, "De-serialization and Serialization failed because: "
                          "Could not write to file settings atomically, file=" + path + "\n");
    EXPECT_EQ(readFile(path), defaultFileText);

    // writable, the same update succeeds and leaves the file as it was
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const auto writable = testsupport::spawnCapture(program, args, testsupport::environmentWith({}));
    EXPECT_EQ(writable.exitCode, 0) << writable.out;
    EXPECT_EQ(readFile(path), defaultFileText);
}

// --- the lock kept by another, and files that change under a writer --------

namespace {

// The probe as the stranger (uid and gid 65534), started and left running.
std::unique_ptr<testsupport::SpawnedProgram> probeAsStranger(const std::vector<std::string> &args)
{
    std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", "--", probe()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<testsupport::SpawnedProgram>("/usr/bin/setpriv", all, testsupport::environmentWith({}));
}

void giveToStranger(const std::string &path)
{
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
}

} // namespace

// Whoever may open the file may take its lock and keep it (its owner; anyone
// while an older installation's file is readable by all): every reader and
// writer gives up after a bounded wait, with its error text and the reason,
// and the file stays as it was. Once the holder lets go, a change lands.
TEST(SettingsLock, LockKeptByAnotherMakesEveryOperationFailWithTheReason)
{
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("settings.json");
    const std::string previous = R"({"pin": "1357"})";
    writeFile(path, previous);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const bool root = geteuid() == 0;
    if (root) {
        giveToStranger(path);
    }
    testsupport::FlockHolder holder(path, root ? 65534 : geteuid(), root ? 65534 : getegid());
    ASSERT_TRUE(holder.holding());

    std::string readError;
    std::string saveError;
    std::optional<std::string> updateError;
    settings::SettingsChangeResult changed;
    settings::SettingsLoadResult loaded;
    {
        // All at once: each waits out its own bound.
        std::vector<std::thread> operations;
        operations.emplace_back([&] {
            try {
                RoomManagerSettings room;
                WebManagerSettings web;
                DeserializeSettings(path, room, web);
            } catch (const std::runtime_error &e) {
                readError = e.what();
            }
        });
        operations.emplace_back([&] {
            try {
                SerializeSettings(path, RoomManagerSettings{}, WebManagerSettings{});
            } catch (const std::runtime_error &e) {
                saveError = e.what();
            }
        });
        operations.emplace_back([&] {
            updateError = UpdateSettings(path, [](RoomManagerSettings &room, WebManagerSettings &) { room.pin = "2"; });
        });
        operations.emplace_back(
            [&] { changed = ChangeSettings(path, [](settings::SettingsPair &pair) { pair.room.pin = "3"; }); });
        operations.emplace_back([&] { loaded = LoadSettingsOrDefaults(path); });
        for (auto &operation : operations)
            operation.join();
    }
    const std::string reason = ": the file stayed locked for 5 seconds";
    const std::string writeText = "Could not write to file settings atomically, file=" + path + reason;
    const std::string fallback = "De-serialization and Serialization failed because: " + writeText;
    EXPECT_EQ(readError, "Could not read settings from file atomically by path=" + path + reason);
    EXPECT_EQ(saveError, writeText);
    EXPECT_EQ(updateError, fallback);
    EXPECT_EQ(changed.writeError, writeText);
    EXPECT_EQ(changed.loadError, fallback);
    EXPECT_EQ(loaded.error, fallback);
    EXPECT_EQ(textOf(loaded.settings.room, loaded.settings.web), defaultFileText);
    EXPECT_EQ(readFile(path), previous);

    holder.release();
    changed = ChangeSettings(path, [](settings::SettingsPair &pair) { pair.room.KVRSpid = 8; });
    EXPECT_FALSE(changed.writeError.has_value());
    RoomManagerSettings expected;
    expected.pin = "1357";
    expected.KVRSpid = 8;
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
}

// A writer that rewrites in place (it may not make files in the folder) and
// waited for the lock while another program put a new file at the name (an
// editor's save that keeps the old one as a backup) writes the new file: the
// file it opened before is no longer the settings.
TEST(SettingsLock, InPlaceWriterThatWaitedWritesTheFileNowAtTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("settings.json");
    const std::string backup = dir.file("settings.json~");
    const std::string old = R"({"pin": "old"})";
    writeFile(path, old);
    giveToStranger(path);
    testsupport::FlockHolder holder(path, 0, 0);
    ASSERT_TRUE(holder.holding());

    const auto writer = probeAsStranger({"update", path, "KVRSpid", "1"});
    // It has the file open and waits for the lock.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::hasOpen(writer->pid(), path); }));
    // The new file takes the name whole and already the stranger's, in one
    // step, and the old one goes to the backup's name: the writer may look at
    // the name at any moment (it also opens the file before it waits, and a
    // root-owned or missing file there would be another case).
    const std::string fresh = dir.file("settings.json.new");
    writeFile(fresh, R"({"pin": "new"})");
    giveToStranger(fresh);
    ASSERT_EQ(renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE), 0);
    ASSERT_EQ(rename(fresh.c_str(), backup.c_str()), 0);
    holder.release();

    const auto result = writer->finish();
    EXPECT_EQ(result.exitCode, 0) << result.out;
    RoomManagerSettings expected;
    expected.pin = "new";
    expected.KVRSpid = 0;
    EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
    EXPECT_EQ(readFile(backup), old);
}

// A writer that cannot hand a new file to the file's owner rewrites the file
// in place (it stays its owner's), but never a file with further names: that
// would change them all.
TEST(SettingsFile, InPlaceRewriteKeepsTheOwnerAndSparesFilesWithFurtherNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    const std::string previous = R"({"pin": "2468"})";
    struct Case {
        const char *what;
        mode_t folderMode; // the writer may make files in it (0777) or not (0755)
        uid_t owner;
        bool secondName;
        bool written;
    };
    const Case cases[] = {
        {"another's file in a folder open to the writer", 0777, 1234, false, true},
        {"the writer's file with a second name", 0755, 65534, true, false},
        {"another's file with a second name", 0777, 1234, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), c.folderMode), 0);
        const std::string path = dir.file("settings.json");
        const std::string other = dir.file("other-name.json");
        writeFile(path, previous);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        if (c.secondName) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        const auto result = probeAsStranger({"update", path, "KVRSpid", "1"})->finish();
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, c.owner);
        if (c.written) {
            EXPECT_EQ(result.exitCode, 0) << result.out;
            RoomManagerSettings expected;
            expected.pin = "2468";
            expected.KVRSpid = 0;
            EXPECT_EQ(readFile(path), textOf(expected, WebManagerSettings{}));
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.out;
            EXPECT_EQ(result.out, "De-serialization and Serialization failed because: "
                                  "Could not write to file settings atomically, file=" + path + "\n");
            EXPECT_EQ(readFile(path), previous);
            EXPECT_EQ(readFile(other), previous);
        }
        const std::vector<std::string> names =
            c.secondName ? std::vector<std::string>{"other-name.json", "settings.json"}
                         : std::vector<std::string>{"settings.json"};
        EXPECT_EQ(folderEntries(dir.path()), names);
    }
}
