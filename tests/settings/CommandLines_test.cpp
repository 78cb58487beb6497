/*
 * Checks the command-line builders of the settings layer against fixed tables. Each case sets only
 * a few fields on fresh RoomManagerSettings and WebManagerSettings, calls one builder and compares
 * the whole argument vector, so both the content and the order of the arguments are pinned. Slave
 * PINs are random, so those tests check each PIN's shape and that PINs differ, while GeneratePin
 * itself is checked against fixed seed vectors. Script processes are checked for their path, their
 * substituted arguments and the defaults of the process object returned.
 */
#include "settings/CommandLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

using settings::RoomManagerSettings;
using settings::WebManagerSettings;
using V = std::vector<std::string>;

namespace {
// A PIN as the generators must make it: exactly eight characters, each a lowercase ASCII letter or
// a digit. The ten-character "configured" PIN set in the slave test can never pass this check.
bool isPin(const std::string &pin)
{
    return pin.size() == 8 &&
           pin.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
}
} // namespace

TEST(CommandLines, MakeArgumentFormsOneElement)
{
    V args;
    // A name with a value becomes "--name=value" and a name alone becomes "--name". The value is
    // kept verbatim, spaces included, because each result is a single argv element.
    MakeArgument(args, "pin", "1234");
    MakeArgument(args, "min");
    MakeArgument(args, "url", "http://h/a b");
    EXPECT_EQ(args, (V{"--pin=1234", "--min", "--url=http://h/a b"}));
}

TEST(CommandLines, RoomArgumentsTable)
{
    struct Case {
        const char *name;
        void (*setUp)(RoomManagerSettings &, WebManagerSettings &);
        V expected;
    };
    // Order is part of the result: the PIN comes first, then the monitor argument, then the
    // ignored monitor, then the split extra arguments, and the master flag last.
    const Case cases[] = {
        {"defaults", [](RoomManagerSettings &, WebManagerSettings &) {}, {"--ignore-sticked-monitor"}},
        {"pin trimmed",
         [](RoomManagerSettings &r, WebManagerSettings &) { r.pin = " \t12ab \r\n"; },
         {"--pin=12ab", "--ignore-sticked-monitor"}},
        {"blank pin", [](RoomManagerSettings &r, WebManagerSettings &) { r.pin = " \t "; },
         {"--ignore-sticked-monitor"}},
        {"monitor",
         [](RoomManagerSettings &r, WebManagerSettings &) {
             // Turning off the default monitor replaces --ignore-sticked-monitor with --monitor.
             // The monitor carries its id when one is set and is bare otherwise.
             r.isRoomMonitorDefault = false;
             r.roomMonitorId = "xid12";
         },
         {"--monitor=xid12"}},
        {"bare monitor",
         [](RoomManagerSettings &r, WebManagerSettings &) { r.isRoomMonitorDefault = false; },
         {"--monitor"}},
        {"ignored monitor",
         [](RoomManagerSettings &r, WebManagerSettings &w) {
             // The web manager auto-starts full screen on xid2 while the room is on xid1, so the
             // room is also told to ignore xid2.
             r.isRoomMonitorDefault = false;
             r.roomMonitorId = "xid1";
             w.webMgrStartMode = "Auto start";
             w.webMgrPosition = "Full screen";
             w.webMonitorId = "xid2";
         },
         {"--monitor=xid1", "--ignore_monitor=xid2"}},
        {"extra arguments and master",
         [](RoomManagerSettings &r, WebManagerSettings &w) {
             // webMgrPosition keeps its default here, yet --ignore_monitor still appears, so the
             // default position passes the exact "Full screen" check.
             r.pin = "7";
             w.webMgrStartMode = "Auto start";
             w.webMonitorId = "xid2";
             // Extra arguments are split on spaces, quotes group words and are dropped, and the
             // double space adds no empty element. This yields --a, --b c and d e.
             r.roomExtArg = "--a  \"--b c\" 'd e'";
             r.isMasterSlaveModeEnabled = true;
         },
         {"--pin=7", "--ignore-sticked-monitor", "--ignore_monitor=xid2", "--a", "--b c", "d e",
          "--master=mqtv"}},
        {"quotes only", [](RoomManagerSettings &r, WebManagerSettings &) { r.roomExtArg = "\"\""; },
         {"--ignore-sticked-monitor"}},
    };
    // Quotes alone split to nothing, so the last case adds no empty argument.
    for (const Case &c : cases) {
        RoomManagerSettings room;
        WebManagerSettings web;
        c.setUp(room, web);
        EXPECT_EQ(MakeRoomArguments(room, web), c.expected) << c.name;
    }
}

TEST(CommandLines, IgnoredMonitorOnlyForAFullScreenAutoStartElsewhere)
{
    struct Case {
        const char *mode, *position, *web, *room, *expected;
    };
    // An id comes back only when all of these hold: the mode is exactly "Auto start", the position
    // is exactly "Full screen", the web id is set, and it differs from the room id. An empty room
    // id still counts as different. Case and trailing spaces are not forgiven.
    const Case cases[] = {
        {"Auto start", "Full screen", "xid2", "xid1", "xid2"},
        {"Auto start", "Full screen", "xid2", "", "xid2"},
        {"Auto start", "Full screen", "xid1", "xid1", ""},  // same monitor
        {"Auto start", "Full screen", "", "xid1", ""},      // no web monitor
        {"Auto start", "Left", "xid2", "xid1", ""},
        {"Manual", "Full screen", "xid2", "xid1", ""},
        {"Context menu", "Full screen", "xid2", "xid1", ""},
        {"auto start", "Full screen", "xid2", "xid1", ""},  // exact comparison
        {"Auto start", "Full screen ", "xid2", "xid1", ""},
    };
    for (const Case &c : cases) {
        RoomManagerSettings room;
        WebManagerSettings web;
        web.webMgrStartMode = c.mode;
        web.webMgrPosition = c.position;
        web.webMonitorId = c.web;
        room.roomMonitorId = c.room;
        EXPECT_EQ(GetIgnoredMonitorId(room, web), c.expected) << c.mode << "/" << c.position << "/" << c.web;
    }
}

TEST(CommandLines, WebManagerArgumentsTable)
{
    struct Case {
        const char *name;
        void (*setUp)(RoomManagerSettings &, WebManagerSettings &);
        V expected;
    };
    // The web manager gets no arguments by default. Its PIN is trimmed as for the room. --monitor
    // appears only when the default monitor is off and an id is set, so it is never bare.
    const Case cases[] = {
        {"defaults", [](RoomManagerSettings &, WebManagerSettings &) {}, {}},
        {"pin and monitor",
         [](RoomManagerSettings &r, WebManagerSettings &w) {
             r.pin = "  ab12  ";
             w.isWebMgrMonitorDefault = false;
             w.webMonitorId = "hdmi-a-1";
         },
         {"--pin=ab12", "--monitor=hdmi-a-1"}},
        {"default monitor ignores the id",
         [](RoomManagerSettings &, WebManagerSettings &w) { w.webMonitorId = "hdmi-a-1"; }, {}},
        {"no bare monitor when the id is empty",
         [](RoomManagerSettings &, WebManagerSettings &w) { w.isWebMgrMonitorDefault = false; }, {}},
        {"browser arguments behind their marker",
         [](RoomManagerSettings &r, WebManagerSettings &w) {
             r.pin = "p";
             // Browser arguments follow a --webEngineArgs marker and are split by the same quote
             // rules. If they split to nothing, the marker is left out too.
             w.argForWebDebug = "--remote-debugging-port=9222 '--user-agent=a b'";
         },
         {"--pin=p", "--webEngineArgs", "--remote-debugging-port=9222", "--user-agent=a b"}},
        {"blank browser arguments give no marker",
         [](RoomManagerSettings &, WebManagerSettings &w) { w.argForWebDebug = "  \"\" "; }, {}},
    };
    for (const Case &c : cases) {
        RoomManagerSettings room;
        WebManagerSettings web;
        c.setUp(room, web);
        EXPECT_EQ(MakeWebManagerArguments(room, web), c.expected) << c.name;
    }
}

TEST(CommandLines, SleepModeArgumentsTable)
{
    struct Case {
        std::int32_t timeout;
        const char *url;
        V expected;
    };
    // The stored timeout leaves multiplied by 60, so 300 gives 18000. INT32_MAX times 60 is
    // 128849018820, which needs more than 32 bits. An empty URL leaves out --url.
    const Case cases[] = {
        {300, "http://127.0.0.1", {"--timeout=18000", "--url=http://127.0.0.1"}},
        {0, "", {"--timeout=0"}},
        {-1, "u", {"--timeout=-60", "--url=u"}},
        {INT32_MAX, "", {"--timeout=128849018820"}}, // no 32-bit overflow
        {INT32_MIN, "", {"--timeout=-128849018880"}},
    };
    for (const Case &c : cases) {
        RoomManagerSettings room;
        WebManagerSettings web;
        room.SleepModeTimeoutS = c.timeout;
        web.webMgrUrl = c.url;
        EXPECT_EQ(MakeSleepModeArguments(room, web), c.expected) << c.timeout;
    }
}

TEST(CommandLines, SlaveArgumentsTable)
{
    struct Case {
        bool masterSlave, hidden;
        const char *monitor;
        const char *payload;
        V expectedHead;
    };
    // With master-slave mode on, the payload follows --slave=, or --slave stands alone when the
    // payload is empty; with the mode off there is no --slave. A hidden slave or an empty slave
    // monitor gives --min, otherwise --monitor=id.
    const Case cases[] = {
        {true, true, "", "srv:1", {"--slave=srv:1", "--min"}},
        {true, false, "xid3", "srv:1", {"--slave=srv:1", "--monitor=xid3"}},
        {true, false, "", "srv:1", {"--slave=srv:1", "--min"}},
        {true, true, "xid3", "", {"--slave", "--min"}},
        {false, false, "xid3", "srv:1", {"--monitor=xid3"}},
        {false, true, "xid3", "srv:1", {"--min"}},
    };
    for (const Case &c : cases) {
        RoomManagerSettings room;
        room.pin = "configured";
        room.isMasterSlaveModeEnabled = c.masterSlave;
        room.isSlaveHidden = c.hidden;
        room.slaveMonitorId = c.monitor;
        const V args = MakeSlaveRoomArguments(room, c.payload);
        // Each result is the expected head plus exactly one trailing --pin argument, so the head
        // is compared without its last element.
        ASSERT_EQ(args.size(), c.expectedHead.size() + 1);
        EXPECT_EQ(V(args.begin(), args.end() - 1), c.expectedHead);
        const std::string &pin = args.back();
        ASSERT_EQ(pin.rfind("--pin=", 0), 0u) << pin;
        EXPECT_TRUE(isPin(pin.substr(6))) << pin; // never the configured PIN
    }
    // The payload counts up to its first zero byte.
    RoomManagerSettings room;
    room.isMasterSlaveModeEnabled = true;
    const char payload[] = "srv\0tail";
    EXPECT_EQ(MakeSlaveRoomArguments(room, payload).front(), "--slave=srv");
}

TEST(CommandLines, EverySlaveGetsItsOwnPin)
{
    RoomManagerSettings room;
    std::set<std::string> pins;
    // Twenty calls with identical settings must give twenty distinct PINs, so a slave PIN is drawn
    // fresh each time and not derived from the settings.
    for (int i = 0; i < 20; ++i)
        pins.insert(MakeSlaveRoomArguments(room, "").back());
    EXPECT_EQ(pins.size(), 20u);
}

TEST(CommandLines, MasterValue) { EXPECT_STREQ(GetMasterArgumentValue(), "mqtv"); }

TEST(CommandLines, TrimStringTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\tpin\r\n", "pin"},
        {"x", "x"},
        {"\xc2\xa0" "a\xc2\xa0", "\xc2\xa0" "a\xc2\xa0"}, // bytes of 128 and above are no white space
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},
    };
    for (const auto &[text, trimmed] : cases)
        EXPECT_EQ(TrimString(text), trimmed) << text;
}

TEST(CommandLines, PinVectors)
{
    // GeneratePin depends only on its seed. The wrap rows fit the reduction named below:
    // 2147483648 is 2147483647 plus 1, and 4294967295 is twice 2147483647 plus 1. Both therefore
    // land where seed 1 does.
    const std::pair<std::uint32_t, const char *> vectors[] = {
        {0, "ae1qthby"},          // 0 is taken as 1
        {1, "ae1qthby"},
        {2147483647, "ae1qthby"}, // the modulus reduces to 0, so again 1
        {2147483648u, "ae1qthby"},
        {4294967295u, "ae1qthby"},
        {2, "ajs7cpdm"},
        {42, "as0jnh9s"},
        {12345, "d48bab1v"},
        {2147483646, "95itq28l"},
        {883679235, "9cz2jqyi"},  // its first draw falls in the rejected tail
    };
    for (const auto &[seed, pin] : vectors)
        EXPECT_EQ(GeneratePin(seed), pin) << seed;
}

TEST(CommandLines, RandomPinsComeFromTheSystem)
{
    // Sixteen system seeds may collide slightly, so more than fourteen distinct values are
    // required rather than sixteen.
    std::set<std::uint32_t> seeds;
    for (int i = 0; i < 16; ++i)
        seeds.insert(GetRandomPinSeed());
    EXPECT_GT(seeds.size(), 14u);
    EXPECT_TRUE(isPin(GenerateRandomPin()));
}

TEST(CommandLines, ScriptProcessesTable)
{
    struct Case {
        const char *script;
        const char *pin;
        bool exists;
        const char *path;
        V args;
    };
    // Only the first {PIN} within each argument is replaced, and each argument is handled on its
    // own. The PIN goes in untrimmed, an empty PIN just removes the placeholder, and a blank
    // script yields no process.
    const Case cases[] = {
        {"/bin/run.sh --pin={PIN} --id={PIN}", "1234", true, "/bin/run.sh", {"--pin=1234", "--id=1234"}},
        {"/bin/run.sh --pins={PIN},{PIN}", "1234", true, "/bin/run.sh", {"--pins=1234,{PIN}"}},
        {"/bin/run.sh {PIN}", " 12 ", true, "/bin/run.sh", {" 12 "}}, // the PIN as stored
        {"{PIN}", "1234", true, "{PIN}", {}},                         // the program is never substituted
        {"\"/opt/my scripts/start.sh\" a  b", "", true, "/opt/my scripts/start.sh", {"a", "b"}},
        {"/bin/run.sh x{PIN}", "", true, "/bin/run.sh", {"x"}},
        {"", "1234", false, "", {}},
        {"   ", "1234", false, "", {}},
    };
    for (const Case &c : cases) {
        RoomManagerSettings room;
        room.pin = c.pin;
        room.startScript = c.script;
        room.stopScript = c.script;
        for (const auto &made : {MakeStartScriptProcess(room), MakeStopScriptProcess(room)}) {
            ASSERT_EQ(made.has_value(), c.exists) << c.script;
            if (!made)
                continue;
            EXPECT_EQ(made->getExecutablePath(), c.path);
            EXPECT_EQ(V(made->getArgs().begin(), made->getArgs().end()), c.args) << c.script;
            EXPECT_TRUE(made->getEnvs().empty());
            // A freshly built process has no environment, a stop signal of 1 and no process
            // information yet.
            EXPECT_EQ(made->stopSignal, 1);
            EXPECT_FALSE(made->getProcessInfo().has_value());
        }
    }
    RoomManagerSettings room;
    room.startScript = "/start.sh";
    room.stopScript = "/stop.sh";
    EXPECT_EQ(MakeStartScriptProcess(room)->getExecutablePath(), "/start.sh");
    EXPECT_EQ(MakeStopScriptProcess(room)->getExecutablePath(), "/stop.sh");
}

TEST(CommandLines, SplitterIsTheOneOfTheProcessLayer)
{
    // The opening single quote is closed by the double quote, and both quotes are dropped, giving
    // "a bc" and "d".
    EXPECT_EQ(SplitArguments("'a b\"c d", ' '), (V{"a bc", "d"}));
}
