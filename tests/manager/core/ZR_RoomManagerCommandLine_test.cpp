// The manager's command line: the option table, abbreviations, values after
// "=" or as the next argument, exclusive commands, the PIN limit, refusals and
// their log records.
#include "manager/core/ZR_RoomManagerCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/ManagerTestLog.h"

using CL = ZR_RoomManagerCommandLine;

namespace {

// Owns the argument strings while a parse runs.
struct Args {
    // Puts a program path in front of the given arguments, then builds an argv that points into
    // this object's strings.
    explicit Args(std::vector<std::string> list) : strings(std::move(list))
    {
        // parse gets this fixed path as argv[0] and must skip it; the "stray" case shows that a
        // plain value right after it is ignored too.
        strings.insert(strings.begin(), "/usr/lib/kestrova-room/kestrova-room-manager");
        // Pointers are taken only after the insert, because inserting at the front moves the
        // strings; they stay valid while strings is unchanged, and a copy of Args would still
        // point into the original's strings.
        for (std::string &s : strings)
            pointers.push_back(s.data());
        // argv ends with a null pointer, as a real argument vector does, and count() does not
        // include it.
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(strings.size()); }
    char **argv() { return pointers.data(); }

    std::vector<std::string> strings;
    std::vector<char *> pointers;
};

// One row: the arguments after the program path, whether parse must succeed, the command it must
// report, every option that must be set, the Monitor and Pin values, and the single log record
// expected.
struct Case {
    const char *what;
    std::vector<std::string> args;
    bool ok;
    std::string command;
    // Every row not listed here must read as unset, so the list names all the options that end up
    // set.
    std::vector<CL::Row> set;
    std::string monitor;
    std::string pin;
    // Log message expected (level, message), or empty.
    std::string level;
    std::string message;
};

// Only the first command given counts ("--restart --stop" reports restart) and a repeated command
// is accepted. Monitor and update-monitor-indexes set options without giving a command. A pin over
// 8 bytes still lets parse succeed, but Pin stays unset and an ERROR is logged.
const std::vector<Case> cases = {
    {"nothing", {}, true, "", {}, "", "", "", ""},
    {"settings", {"--settings"}, true, "settings", {CL::Settings}, "", "", "", ""},
    {"abbreviation of settings", {"--set"}, true, "settings", {CL::Settings}, "", "", "", ""},
    {"abbreviation of update-monitor-indexes", {"--upd"}, true, "", {CL::UpdateMonitorIndexes}, "", "", "", ""},
    {"restart then stop", {"--restart", "--stop"}, true, "restart", {CL::Restart}, "", "", "", ""},
    {"stop, start, settings", {"--stop", "--start", "--settings"}, true, "stop", {CL::Stop}, "", "", "", ""},
    {"same command twice", {"--stop", "--stop"}, true, "stop", {CL::Stop}, "", "", "", ""},
    {"value after =", {"--monitor=xid60"}, true, "", {CL::Monitor}, "xid60", "", "", ""},
    {"value as next argument", {"--monitor", "xid60", "--start"}, true, "start", {CL::Monitor, CL::Start}, "xid60", "", "", ""},
    {"value with blanks and quotes", {"--monitor", "Dell \"U2720Q\" 27'"}, true, "", {CL::Monitor}, "Dell \"U2720Q\" 27'", "", "", ""},
    {"empty value", {"--monitor", ""}, false, "", {}, "", "", "ERROR",
     "Can't parse arguments: the argument for option '--monitor' should follow immediately after the equal sign"},
    {"abbreviated value option", {"--mon=HDMI-1", "--pi", "abc"}, true, "", {CL::Monitor, CL::Pin}, "HDMI-1", "abc", "", ""},
    {"pin of 8 bytes kept", {"--pin", "a1b2c3d4"}, true, "", {CL::Pin}, "", "a1b2c3d4", "", ""},
    {"pin of 9 bytes dropped", {"--pin=a1b2c3d4e", "--settings"}, true, "settings", {CL::Settings}, "", "",
     "ERROR", "clPin isn't valid, because length more then 8"},
    {"value right after the program path ignored", {"stray", "--start"}, true, "start", {CL::Start}, "", "", "", ""},
    {"ambiguous abbreviation", {"--st"}, false, "", {}, "", "", "ERROR",
     "Can't parse arguments: option '--st' is ambiguous and matches '--start', and '--stop'"},
    {"unknown option", {"--help"}, false, "", {}, "", "", "ERROR", "Can't parse arguments: unrecognised option '--help'"},
    {"value given to a switch", {"--settings", "now"}, false, "", {}, "", "", "ERROR",
     "Can't parse arguments: option '--settings' does not take any arguments"},
    {"missing value", {"--start", "--pin"}, false, "", {}, "", "", "ERROR",
     "Can't parse arguments: the required argument for option '--pin' is missing"},
    {"value option twice", {"--pin=1", "--pin=2"}, false, "", {}, "", "", "ERROR",
     "Can't parse arguments: option '--pin' cannot be specified more than once"},
};

} // namespace

TEST(ZR_RoomManagerCommandLine, OptionTable)
{
    const std::vector<std::vector<std::string>> expected = {
        {"settings", "show settings dialog on startup"},
        {"stop", "stop app"},
        {"start", "start app"},
        {"restart", "restart all apps"},
        {"update-monitor-indexes", "update monitor indexes info"},
        {"monitor", "sets the monitor on which the app will be displayed"},
        {"pin", "log in to the control app by pin"},
    };
    // The order here must match CL::Row, because Table casts row indexes to Row.
    ASSERT_EQ(CL::options.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(CL::options[i].key, expected[i][0]);
        // Each option's definition is its key alone.
        EXPECT_EQ(CL::options[i].definition, expected[i][0]);
        EXPECT_EQ(CL::options[i].description, expected[i][1]);
    }
}

TEST(ZR_RoomManagerCommandLine, Table)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log per case, so records() holds only this case's records.
        managertest::ManagerTestLog log;
        CL commandLine;
        Args args(c.args);
        EXPECT_EQ(commandLine.parse(args.count(), args.argv()), c.ok);
        EXPECT_EQ(commandLine.getCommand(), c.command);
        for (std::size_t row = 0; row < CL::options.size(); ++row) {
            // wanted is true only for rows listed in c.set.
            const bool wanted = std::find(c.set.begin(), c.set.end(), static_cast<CL::Row>(row)) != c.set.end();
            EXPECT_EQ(commandLine.isSet(CL::options[row]), wanted) << CL::options[row].key;
        }
        // Records are read before any GetArgument call, because GetArgument on an option that
        // wasn't given adds a WARNING record, as ArgumentOfAnOptionNotGiven shows.
        const auto records = log.records();
        if (c.message.empty()) {
            EXPECT_TRUE(records.empty()) << log.text();
        } else {
            ASSERT_EQ(records.size(), 1u) << log.text();
            EXPECT_EQ(records[0].level, c.level);
            EXPECT_EQ(records[0].message, c.message);
            // Refusals come from initVariablesMap; the only accepted case with a record, the
            // over-long pin, is logged from parsePin.
            EXPECT_EQ(records[0].function, c.ok ? "parsePin" : "initVariablesMap");
        }
        // Monitor's value is read only when one is expected or the option is set; otherwise
        // GetArgument would only log a warning.
        if (!c.monitor.empty() || commandLine.isSet(CL::option(CL::Monitor))) {
            EXPECT_EQ(commandLine.GetArgument(CL::option(CL::Monitor)), c.monitor);
        }
        // The dropped 9-byte pin leaves Pin unset, so its value is read only when one is expected.
        if (!c.pin.empty()) {
            EXPECT_EQ(commandLine.GetArgument(CL::option(CL::Pin)), c.pin);
        }
    }
}

TEST(ZR_RoomManagerCommandLine, SecondParseStartsAfresh)
{
    managertest::ManagerTestLog log;
    CL commandLine;
    Args first({"--restart", "--pin", "1234", "--monitor=xid60"});
    ASSERT_TRUE(commandLine.parse(first.count(), first.argv()));
    EXPECT_EQ(commandLine.getCommand(), "restart");

    // The same options again must not be called ambiguous.
    Args second({"--stop", "--pin", "5678"});
    // The second parse must clear the first one's values, or "--pin" given again would count as
    // given twice.
    ASSERT_TRUE(commandLine.parse(second.count(), second.argv()));
    EXPECT_EQ(commandLine.getCommand(), "stop");
    EXPECT_EQ(commandLine.GetArgument(CL::option(CL::Pin)), "5678");
    // Options given only in the first parse must be gone.
    EXPECT_FALSE(commandLine.isSet(CL::option(CL::Monitor)));
    EXPECT_FALSE(commandLine.isSet(CL::option(CL::Restart)));

    Args bare({});
    // An empty argument list is accepted and leaves no command and no option set.
    ASSERT_TRUE(commandLine.parse(bare.count(), bare.argv()));
    EXPECT_EQ(commandLine.getCommand(), "");
    EXPECT_FALSE(commandLine.isSet(CL::option(CL::Stop)));
}

TEST(ZR_RoomManagerCommandLine, FailedParseLeavesNothingSet)
{
    // The refusal's record goes into this test's own log: a record written
    // while no log is open is kept and would land in the next test's log.
    managertest::ManagerTestLog log;
    CL commandLine;
    // The unknown option comes after valid ones, and the refusal must undo Settings and Pin as
    // well.
    Args args({"--settings", "--pin=12", "--bogus"});
    EXPECT_FALSE(commandLine.parse(args.count(), args.argv()));
    EXPECT_EQ(log.withMessage("Can't parse arguments: unrecognised option '--bogus'").size(), 1u) << log.text();
    EXPECT_EQ(commandLine.getCommand(), "");
    for (const CL::Option &o : CL::options)
        EXPECT_FALSE(commandLine.isSet(o)) << o.key;
}

TEST(ZR_RoomManagerCommandLine, ArgumentOfAnOptionNotGiven)
{
    managertest::ManagerTestLog log;
    CL commandLine;
    Args args({"--start"});
    ASSERT_TRUE(commandLine.parse(args.count(), args.argv()));
    // Asking for the value of an option that wasn't given returns "" and logs one WARNING from
    // GetArgument.
    EXPECT_EQ(commandLine.GetArgument(CL::option(CL::Monitor)), "");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << log.text();
    EXPECT_EQ(records[0].level, "WARNING");
    EXPECT_EQ(records[0].function, "GetArgument");
    EXPECT_EQ(records[0].message, "Couldn't get value by this option, use empty value");
}

TEST(ZR_RoomManagerCommandLine, ArgumentOfASwitchIsEmpty)
{
    managertest::ManagerTestLog log;
    CL commandLine;
    Args args({"--start"});
    ASSERT_TRUE(commandLine.parse(args.count(), args.argv()));
    // A switch carries no value, so GetArgument returns an empty string for it.
    EXPECT_EQ(commandLine.GetArgument(CL::option(CL::Start)), "");
}
