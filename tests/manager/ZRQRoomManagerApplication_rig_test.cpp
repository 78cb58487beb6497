// The manager's roles and actions with the real program on Xvfb: the web
// manager under a running service (a UDP socket at the service's port stands
// in for it and records what the manager sends), the settings tool without
// it, second instances that hand their request to the primary one, the
// command-line service commands, and the tray's entries through trayer.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "manager/ManagerRig.h"
#include "rig/DaemonStation.h"
#include "rig/RawUdpPeer.h"
#include "rig/StandInRoom.h"
#include "rig/StandInService.h"
#include "rig/TestSupport.h"

using namespace managertest;
using testsupport::waitUntil;

namespace {

// The room's address as the room sends it.
std::string roomUrlDatagram(const std::string &url)
{
    return testsupport::frameDatagram("ROOM_URL_CHANGED", testsupport::lengthField(url.size()) + url);
}

class Roles : public ManagerRig {
protected:
    // The settings window's page area (white) is on the screen at its place,
    // the top left corner (no window manager moves it).
    bool settingsWindowPainted() const
    {
        const std::string colour = pixel(300, 400);
        return colour == "white" || colour == "srgb(255,255,255)";
    }
};

// A local web server for the room's control page (page_server.py).
class PageServer {
public:
    explicit PageServer(const std::string &page)
    {
        testsupport::writeFile(root.file("index.html"), page);
        program = std::make_unique<ManagerProcess>(std::vector<std::string>{
            "/usr/bin/python3", testsupport::sourceDir() + "/tests/manager/web/page_server.py", "--root",
            root.path(), "--journal", root.file("journal.txt")});
        waitUntil([&] {
            const std::string out = program->output();
            return out.find('\n') != std::string::npos;
        });
        port = std::stoi(program->output());
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    int requests() const
    {
        const std::string journal = testsupport::readFile(root.file("journal.txt"));
        return static_cast<int>(std::count(journal.begin(), journal.end(), '\n'));
    }

private:
    testsupport::TempDir root;
    std::unique_ptr<ManagerProcess> program;
    int port = 0;
};

} // namespace

TEST_F(Roles, UnderTheServiceTheManagerShowsThePageAndKeepsThePinOutOfItsLog)
{
    // The page reports its own address (with the PIN) to the console.
    PageServer page("<html><head><title>Room control</title></head><body style='background:#2a6'>"
                    "<h1>Room control</h1><script>console.warn('page at ' + location.href);</script>"
                    "</body></html>");
    // The room, started by a stand-in of the service recorded in the file.
    testsupport::StandInRoom room;
    daemonstation::writeSettings({{"webMgrUrl", "\"" + page.url() + "\""},
                                  {"webMgrStartMode", "\"Auto start\""},
                                  {"webMgrPosition", "\"Right\""},
                                  {"isOpenAsAdmin", "true"},
                                  {"pin", "\"st0red00\""},
                                  {"KVRSpid", std::to_string(room.daemon())}});
    testsupport::StandInService service(kvrsPort);
    auto manager = startManager({"--pin", "9f8e7d6c"});
    std::string log = waitForLog("Service mode");
    const auto records = parseRecords(log);
    const int cmd = recordIndex(records, "Execute cmd=");
    ASSERT_GE(cmd, 0) << log;
    EXPECT_LT(cmd, recordIndex(records, "Service mode"));
    EXPECT_EQ(recordIndex(records, "Non service mode"), -1);
    EXPECT_GE(recordIndex(records, "arguments line: " + program() + " --pin ***  \narguments number: 3"), 0) << log;

    // The room application reports its address: with an address already
    // stored, "Auto start" shows the page at once.
    ASSERT_TRUE(waitUntil([&] { return !managerLogWith("Initialize the Room Manager was successful").empty(); }));
    // The room sends from the socket it keeps: the manager takes an address
    // only from a sender it can identify.
    ASSERT_TRUE(room.send(roomUrlDatagram("http://127.0.0.1:9/room")));
    log = waitForLog("Show web manager immediately");
    EXPECT_EQ(recordsWith(log, "Show web manager immediately").at(0).function, "operator()");
    ASSERT_TRUE(waitUntil([&] { return page.requests() >= 1 && !visibleWindows().empty(); })) << manager->output();

    // The page's console message reaches the log as a Qt warning (its file is
    // the page's address), the PIN masked.
    const std::string expected = ":1: page at " + page.url() + "#pin=***";
    auto pageRecord = [&]() -> std::optional<LogRecord> {
        for (const LogRecord &r : parseRecords(managerLogWith("Service mode")))
            if (r.message.size() > expected.size() &&
                r.message.compare(r.message.size() - expected.size(), expected.size(), expected) == 0)
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return pageRecord().has_value(); })) << managerLogWith("Service mode");
    EXPECT_EQ(pageRecord()->level, "WARNING");
    EXPECT_EQ(pageRecord()->function, "qmlMessageHandler");
    EXPECT_EQ(pageRecord()->message.rfind(page.url(), 0), 0u) << pageRecord()->message;
    // Painted as a strip at the right edge of the only monitor; the rest of the
    // screen stays uncovered.
    const std::string green = "srgb(34,170,102)";
    EXPECT_TRUE(waitUntil([&] { return pixel(1270, 700) == green; })) << pixel(1270, 700);
    EXPECT_NE(pixel(10, 700), green);
    screenshot("service-mode-page");

    // The window's copy of the room address follows; the stored address stays.
    EXPECT_EQ(daemonstation::settingsString("webMgrUrl"), page.url());

    // The service closes the manager: no command goes back.
    ASSERT_TRUE(service.closeManager(roomMngPort));
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 0) << manager->output();
    EXPECT_TRUE(service.commands().empty());
    EXPECT_TRUE(service.others().empty());
    for (const std::string &text : managerLogs())
        EXPECT_EQ(text.find("9f8e7d6c"), std::string::npos) << text;
}

TEST_F(Roles, TheFirstRoomAddressIsStoredWhenNoneWasAndTheSleepModeIsTold)
{
    // SleepMode's port: the manager tells it the settings changed.
    testsupport::RawUdpPeer sleepMode(12347);
    testsupport::StandInRoom room;
    daemonstation::writeSettings({{"KVRSpid", std::to_string(room.daemon())}});
    testsupport::StandInService service(kvrsPort);
    auto manager = startManager({});
    waitForLog("Initialize the Room Manager was successful");
    const std::string url = "http://127.0.0.1:9/first";
    ASSERT_TRUE(room.send(roomUrlDatagram(url)));
    const std::string log = waitForLog("Started timer to setup correct web manager url");
    // Stored 3 s after the first address.
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == url; }));
    ASSERT_TRUE(sleepMode.receive(std::chrono::seconds(60)));
    const std::string after = waitForLog("show web manager");
    EXPECT_EQ(recordsWith(after, "Started timer to setup correct web manager url").size(), 1u) << after;
    // "Manual": the page is not shown.
    EXPECT_TRUE(visibleWindows().empty());
}

TEST_F(Roles, WithoutTheServiceTheSettingsOptionShowsTheWindow)
{
    auto manager = startManager({"--settings"});
    const std::string log = waitForLog("Initialize the Room Manager was successful");
    EXPECT_GE(recordIndex(parseRecords(log), "Execute cmd=settings"), 0) << log;
    ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Kestrova Room Service$").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return settingsWindowPainted(); }));
    screenshot("settings-window-stand-alone");
    // Still running: the settings tool stays.
    EXPECT_FALSE(manager->waitForExit(std::chrono::milliseconds(0)));
}

// As root with the browser's sandbox on, the page cannot be shown (the
// browser ends the process, saying so on standard error only): the manager's
// own log says why and what to do before the browser starts.
TEST_F(Roles, AsRootWithTheBrowsersSandboxOnItsLogSaysWhyThePageCannotShow)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the browser refuses only root";
    std::vector<std::string> env;
    for (const std::string &entry : environment()) {
        if (entry.rfind("QTWEBENGINE_DISABLE_SANDBOX=", 0) != 0)
            env.push_back(entry);
    }
    ManagerProcess manager({program()}, env, {"DBUS_SESSION_BUS_ADDRESS", "QTWEBENGINE_DISABLE_SANDBOX"});
    const std::string log = waitForLog("The embedded browser cannot start");
    const std::vector<LogRecord> records = parseRecords(log);
    const auto refusal = std::find_if(records.begin(), records.end(), [](const LogRecord &record) {
        return record.message.rfind("The embedded browser cannot start", 0) == 0;
    });
    ASSERT_NE(refusal, records.end()) << log;
    EXPECT_EQ(refusal->level, "ERROR") << log;
    EXPECT_NE(refusal->message.find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos) << refusal->message;
    EXPECT_NE(exitCodeOf(manager.waitForExit(std::chrono::seconds(120))), 0) << manager.output();
    EXPECT_NE(manager.output().find("Running as root without --no-sandbox is not supported"), std::string::npos)
        << manager.output();
}

TEST_F(Roles, ASecondInstanceHandsItsRequestToThePrimaryOneAndExitsWithOne)
{
    auto primary = startManager({});
    waitForLog("Initialize the Room Manager was successful");
    ASSERT_TRUE(visibleWindows().empty());

    auto second = startManager({"--settings"});
    EXPECT_EQ(exitCodeOf(second->waitForExit(std::chrono::seconds(120))), 1) << second->output();
    const std::string secondLog = managerLogWith(program() + " --settings ");
    // Two starts within one second write one log file: the second's records
    // are those from its command line on (the primary logged its own start
    // before the test started the second).
    const std::vector<LogRecord> records = parseRecords(secondLog);
    const std::string ownLine = "arguments line: " + program() + " --settings";
    const auto ownStart = std::find_if(records.begin(), records.end(), [&ownLine](const LogRecord &record) {
        return record.message.rfind(ownLine, 0) == 0;
    });
    ASSERT_NE(ownStart, records.end()) << secondLog;
    std::vector<LogRecord> sent;
    std::copy_if(ownStart, records.end(), std::back_inserter(sent),
                 [](const LogRecord &record) { return record.message == "Started the Rooom Manager"; });
    ASSERT_EQ(sent.size(), 2u) << secondLog;
    EXPECT_EQ(sent[0].function, "operator()"); // its own listener, on a port above
    EXPECT_EQ(sent[1].function, "showWindow"); // the request to the primary one
    EXPECT_TRUE(std::none_of(ownStart, records.end(), [](const LogRecord &record) {
        return record.message == "Initialize the Room Manager was successful";
    })) << secondLog;
    ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Kestrova Room Service$").size() == 1; }));

    // Without options: the same request.
    auto third = startManager({});
    EXPECT_EQ(exitCodeOf(third->waitForExit(std::chrono::seconds(120))), 1) << third->output();
    ASSERT_TRUE(waitUntil([&] {
        const std::string log = managerLogWith("Initialize the Room Manager was successful");
        return recordsWith(log, "Received cmd to show room manager").size() == 2;
    }));
    // The primary one keeps its port and runs on.
    EXPECT_FALSE(primary->waitForExit(std::chrono::milliseconds(0)));
    EXPECT_EQ(daemonstation::settingsInt("roomMngPort"), roomMngPort);
}

TEST_F(Roles, ServiceCommandsOfTheCommandLineAreCarriedOutAndNeverUndoneOnLeaving)
{
    struct Case {
        std::vector<std::string> args;
        bool primaryRunning; // another manager holds the manager port
        std::vector<int> commands; // carried out by the service
        std::vector<std::string> runs; // of "kestrova-room-service"
    };
    const std::vector<Case> cases = {
        // The primary manager in service mode: the command, and no stop after it.
        {{"--restart"}, false, {3}, {}},
        {{"--stop"}, false, {2}, {}},
        {{"--start"}, false, {}, {"install"}},
        // A second instance: the same, from a port above the manager port.
        {{"--restart", "--stop"}, true, {3}, {}},
        {{"--sto"}, true, {2}, {}},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        std::filesystem::remove(standIns->file("runs.txt"));
        testsupport::StandInService service(kvrsPort);
        std::unique_ptr<testsupport::RawUdpPeer> holder;
        if (c.primaryRunning)
            holder = std::make_unique<testsupport::RawUdpPeer>(roomMngPort);
        auto manager = startManager(c.args);
        EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 1) << name << manager->output();
        // The command line waited for the answer before it left.
        EXPECT_EQ(service.commands(), c.commands) << name;
        EXPECT_TRUE(service.others().empty()) << name;
        EXPECT_EQ(serviceCommandRuns(), c.runs) << name;
        std::filesystem::remove_all(managerLogDir());
    }
}

TEST_F(Roles, WithoutTheServiceStartRunsTheServiceCommandAndLeaves)
{
    auto manager = startManager({"--start"});
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 1) << manager->output();
    EXPECT_EQ(serviceCommandRuns(), std::vector<std::string>{"install"});
    const std::string log = managerLogWith("Non service mode");
    EXPECT_GE(recordIndex(parseRecords(log), "Execute cmd=start"), 0) << log;
}

// An installation whose bin folder is not on the session's search path: the
// log names the command the shell did not find and the path it looked on.
TEST_F(Roles, StartWithoutTheServiceCommandOnThePathNamesTheCommandAndThePath)
{
    const std::string path = "/usr/bin:/bin:" + std::string(300, 'p');
    auto manager = startManager({"--start"}, {"PATH=" + path});
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 1) << manager->output();
    EXPECT_TRUE(serviceCommandRuns().empty());
    const std::string log = managerLogWith("Non service mode");
    const auto records = parseRecords(log);
    const int failed = recordIndex(records, "Can not start the Room Service. Error code=32512");
    ASSERT_GE(failed, 0) << log;
    const LogRecord &named = records.at(static_cast<std::size_t>(failed) + 1);
    EXPECT_EQ(named.level, "ERROR");
    EXPECT_EQ(named.message, "The command kestrova-room-service was not found on PATH (" + path.substr(0, 200) +
                                 "... (" + std::to_string(path.size()) + " bytes)): put the bin folder of the station's installation (<prefix>/bin) "
                                 "on the PATH of the session that runs the room manager")
        << log;
}

TEST_F(Roles, ABadCommandLineShowsTheWarningBoxWithoutThePinAndStartUpGoesOn)
{
    auto manager = startManager({"--pin=5ecret", "--bogus"});
    std::vector<std::string> boxes;
    ASSERT_TRUE(waitUntil([&] {
        boxes = visibleWindows("^Kestrova Room Service$");
        return boxes.size() == 1;
    }));
    screenshot("command-line-warning");
    const std::string log = managerLogWith("--bogus");
    EXPECT_GE(recordIndex(parseRecords(log), "arguments line: " + program() + " --pin=*** --bogus  \narguments number: 3"),
              0) << log;
    EXPECT_TRUE(recordsWith(log, "Non service mode").empty()) << "start-up waits for the box";
    server->run("xdotool windowfocus --sync " + boxes[0] + "; xdotool key Return");
    const std::string after = waitForLog("Initialize the Room Manager was successful");
    EXPECT_EQ(recordsWith(after, "The room manager detected wrong input args").at(0).level, "WARNING");
    EXPECT_EQ(after.find("5ecret"), std::string::npos) << after;
}

TEST_F(Roles, TheTraysSettingsShowTheWindowAndItsExitStopsTheServiceOfThePrimaryOne)
{
    testsupport::StandInService service(kvrsPort);
    // At the bottom right, where the settings window (at the top left) leaves it free.
    ManagerProcess trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                           "--width", "120"},
                          {"DISPLAY=" + server->display()}, {"DBUS_SESSION_BUS_ADDRESS"});
    auto manager = startManager({});
    waitForLog("Initialize the Room Manager was successful");
    std::string icon;
    ASSERT_TRUE(waitUntil([&] {
        const auto windows = visibleWindows();
        if (windows.size() != 1)
            return false;
        icon = windows[0];
        return true;
    })) << server->run("xwininfo -root -tree");

    server->run("xdotool mousemove --window " + icon + " 11 11 click 3");
    ASSERT_TRUE(waitUntil([&] { return visibleWindows().size() == 2; }));
    server->run("xdotool key Down Return");
    ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Kestrova Room Service$").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return settingsWindowPainted(); }));
    screenshot("settings-window-from-tray");

    server->run("xdotool mousemove --window " + icon + " 11 11 click 3");
    ASSERT_TRUE(waitUntil([&] { return visibleWindows().size() == 3; }));
    server->run("xdotool key Down Down Return");
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 0) << manager->output();
    // The stop was carried out before the manager ended.
    EXPECT_EQ(service.commands(), std::vector<int>{2});
    const std::string log = managerLogWith("Initialize the Room Manager was successful");
    const auto records = parseRecords(log);
    EXPECT_GE(recordIndex(records, "Exited the room manager application on exit event"), 0) << log;
    EXPECT_GE(recordIndex(records, "The KVRS carried out the stop command"), 0) << log;
}

TEST_F(Roles, UnacceptableStartModeAndPositionTextsDoNotStopTheStation)
{
    daemonstation::writeSettings({{"webMgrStartMode", "\"Sometimes\""}, {"webMgrPosition", "\"Middle\""}});
    testsupport::StandInService service(kvrsPort);
    auto manager = startManager({});
    const std::string log = waitForLog("Initialize the Room Manager was successful");
    const auto records = parseRecords(log);
    EXPECT_GE(recordIndex(records, "Service mode"), 0) << log;
    for (const char *warning : {"Can`t set initial start mode value for Web Manager",
                                "Can`t determine initial position state for Web Manager"}) {
        const auto found = recordsWith(log, warning);
        ASSERT_FALSE(found.empty()) << warning << "\n" << log;
        EXPECT_EQ(found[0].level, "WARNING");
    }
    EXPECT_TRUE(recordsWith(log, "Exited the room manager application on exit event").empty()) << log;
    EXPECT_FALSE(manager->waitForExit(std::chrono::milliseconds(0)));
    EXPECT_TRUE(service.commands().empty());
}

namespace {

// The settings window's controls at 1280x720 (the window's own coordinates).
struct Point {
    int x, y;
};
constexpr Point applicationPage{52, 210}, generatePin{642, 274}, okButton{547, 683};

} // namespace

TEST_F(Roles, AGeneratedPinIsStoredOnOkAndTheServiceRestartedOrStarted)
{
    struct Case {
        bool serviceRuns;
        std::vector<int> commands;
        std::vector<std::string> runs;
        bool managerQuits;
    };
    for (const Case &c : std::vector<Case>{{true, {3}, {}, false}, {false, {}, {"install"}, true}}) {
        const std::string name = c.serviceRuns ? "with the service" : "without the service";
        daemonstation::writeSettings({{"pin", "\"0ld0ld00\""}});
        std::filesystem::remove(standIns->file("runs.txt"));
        std::unique_ptr<testsupport::StandInService> service;
        if (c.serviceRuns)
            service = std::make_unique<testsupport::StandInService>(kvrsPort);
        auto manager = startManager({"--settings"});
        std::vector<std::string> windows;
        ASSERT_TRUE(waitUntil([&] {
            windows = visibleWindows("^Kestrova Room Service$");
            return windows.size() == 1;
        })) << name;
        auto click = [&](Point p) {
            server->run("xdotool mousemove --window " + windows[0] + " " + std::to_string(p.x) + " " +
                        std::to_string(p.y) + " click 1");
        };
        click(applicationPage);
        click(generatePin);
        screenshot(c.serviceRuns ? "settings-window-service-mode" : "settings-window-before-ok");
        click(okButton);
        ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("pin") != "0ld0ld00"; })) << name;
        const std::string pin = daemonstation::settingsString("pin");
        EXPECT_TRUE(std::regex_match(pin, std::regex("[a-z0-9]{8}"))) << name << " " << pin;
        ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Kestrova Room Service$").empty(); })) << name;
        if (c.managerQuits) {
            EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 0) << name;
        } else {
            ASSERT_TRUE(waitUntil([&] { return !managerLogWith("The KVRS carried out the restart command").empty(); }));
            EXPECT_FALSE(manager->waitForExit(std::chrono::milliseconds(0))) << name;
        }
        if (service) {
            EXPECT_EQ(service->commands(), c.commands) << name;
        }
        EXPECT_EQ(serviceCommandRuns(), c.runs) << name;
        for (const std::string &text : managerLogs())
            EXPECT_EQ(text.find(pin), std::string::npos) << name;
        manager.reset();
        std::filesystem::remove_all(managerLogDir());
    }
}

TEST_F(Roles, InContextMenuModeTheMenuKeyShowsThePageAndBackHidesIt)
{
    PageServer page("<html><body style='background:#2a6'><h1>Room control</h1></body></html>");
    daemonstation::writeSettings({{"webMgrUrl", "\"" + page.url() + "\""},
                                  {"webMgrStartMode", "\"Context menu\""},
                                  {"webMgrPosition", "\"Left\""}});
    testsupport::RawUdpPeer service(kvrsPort);
    auto manager = startManager({"--settings"});
    std::vector<std::string> windows;
    ASSERT_TRUE(waitUntil([&] {
        windows = visibleWindows("^Kestrova Room Service$");
        return windows.size() == 1;
    }));
    // The keys are caught on whichever window has the focus (in the station,
    // the room application's); here the settings window. Pressed again until
    // the capturer, which follows the focus, has taken up this window.
    server->run("xdotool windowfocus --sync " + windows[0]);
    ASSERT_TRUE(waitUntil([&] {
        server->run("xdotool key Menu");
        return page.requests() >= 1 && visibleWindows().size() == 2;
    })) << manager->output();
    const std::string green = "srgb(34,170,102)";
    EXPECT_TRUE(waitUntil([&] { return pixel(10, 700) == green; })) << pixel(10, 700);
    screenshot("context-menu-page-left");
    EXPECT_TRUE(waitUntil([&] {
        server->run("xdotool key XF86Back");
        return visibleWindows().size() == 1;
    }));
}

// The README's setup, the manager run by the station's user (not root):
// settings.json that user's alone in root's folder, where no copy of the
// file can be made. The settings window's OK and the room's page address
// are stored all the same, leaving out what the file held that its keys do
// not take; the manager's log names each key dropped with its value.
TEST_F(Roles, AsTheStationsUserOkAndTheRoomAddressAreStoredWhereNoCopyCanBeKept)
{
    using daemonstation::StationUser;
    const std::string url = "http://127.0.0.1:9/first";
    const std::string records =
        "Dropped the settings key \"note\" with its value (\"x\"): it is not a key of the station's settings\n"
        "The settings file " + daemonstation::settingsPath + " held values that its keys do not take: it is "
        "rewritten without them; no copy of its old content could be kept (this account, nobody (uid 65534), may "
        "not make files in " + daemonstation::settingsFolder + "), the records above hold each value dropped\n";
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "the settings window's OK" : "the room's page address");
        std::unique_ptr<testsupport::StandInRoom> room;
        std::map<std::string, std::string> members{{"pin", "\"0ld0ld00\""}};
        if (!ok) {
            room = std::make_unique<testsupport::StandInRoom>("mng", "", StationUser::uid);
            members["KVRSpid"] = std::to_string(room->daemon());
        }
        std::string text = daemonstation::settingsText(members);
        text.insert(text.rfind('\n'), ",\n    \"note\": \"x\"");
        testsupport::writeFile(daemonstation::settingsPath, text);
        const StationUser user;
        ASSERT_EQ(chmod(standIns->path().c_str(), 0755), 0);
        std::unique_ptr<testsupport::StandInService> service;
        if (!ok)
            service = std::make_unique<testsupport::StandInService>(kvrsPort);
        std::vector<std::string> env = environment();
        env.push_back("HOME=" + user.home());
        auto manager = std::make_unique<ManagerProcess>(
            StationUser::commandLine(ok ? std::vector<std::string>{program(), "--settings"}
                                        : std::vector<std::string>{program()}),
            env, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"});
        const auto logWith = [](const std::string &what) {
            for (const std::string &log : managerLogs(StationUser::uid))
                if (log.find(what) != std::string::npos)
                    return log;
            return std::string();
        };
        if (ok) {
            std::vector<std::string> windows;
            ASSERT_TRUE(waitUntil([&] {
                windows = visibleWindows("^Kestrova Room Service$");
                return windows.size() == 1;
            }));
            for (const Point p : {applicationPage, generatePin, okButton})
                server->run("xdotool mousemove --window " + windows[0] + " " + std::to_string(p.x) + " " +
                            std::to_string(p.y) + " click 1");
            ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("pin") != "0ld0ld00"; }))
                << logWith("Initialize");
            EXPECT_TRUE(std::regex_match(daemonstation::settingsString("pin"), std::regex("[a-z0-9]{8}")));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !logWith("Initialize the Room Manager was successful").empty(); }));
            ASSERT_TRUE(room->send(roomUrlDatagram(url)));
            ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == url; }))
                << logWith("Initialize");
            EXPECT_EQ(daemonstation::settingsString("pin"), "0ld0ld00");
        }
        EXPECT_EQ(daemonstation::settingsValue("note"), "");
        std::string log;
        ASSERT_TRUE(waitUntil([&] { return !(log = logWith("the records above hold each value dropped")).empty(); }))
            << logWith("Initialize");
        const std::vector<LogRecord> parsed = parseRecords(log);
        for (const std::string &record : testsupport::textLines(records)) {
            if (record.empty())
                continue;
            bool found = false;
            for (const LogRecord &r : parsed)
                if (r.message == record) {
                    found = true;
                    EXPECT_EQ(r.level, "WARNING") << record;
                }
            EXPECT_TRUE(found) << record << "\n" << log;
        }
        for (const auto &entry : std::filesystem::directory_iterator(daemonstation::settingsFolder))
            EXPECT_EQ(entry.path().filename().string().rfind("settings.json.", 0), std::string::npos) << entry.path();
        manager.reset();
        service.reset();
        room.reset();
        std::error_code ec;
        std::filesystem::remove_all(managerLogDir(StationUser::uid), ec);
    }
}

// settings.json still root's (the chown of the README's setup missed): a
// manager that the station's user starts by hand runs on the defaults and
// says so once, with what to do, however often it meets the file.
TEST_F(Roles, AsTheStationsUserARootsSettingsFileIsNamedOnceWithTheRemedy)
{
    using daemonstation::StationUser;
    const StationUser user;
    ASSERT_EQ(chown(daemonstation::settingsPath.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(standIns->path().c_str(), 0755), 0);
    std::vector<std::string> env = environment();
    env.push_back("HOME=" + user.home());
    auto manager = std::make_unique<ManagerProcess>(StationUser::commandLine({program(), "--settings"}), env,
                                                    std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"});
    ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Kestrova Room Service$").size() == 1; }));
    std::string log;
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> logs = managerLogs(StationUser::uid);
        log = logs.empty() ? "" : logs[0];
        return log.find("Initialize the Room Manager was successful") != std::string::npos;
    }));
    const std::string advice = "The settings file " + daemonstation::settingsPath + " belongs to root (uid 0) with "
                               "mode 0600, and this account, nobody (uid 65534), may neither read nor write it: give "
                               "the settings folder with what it holds to the account that runs the station, as root "
                               "(chown -R nobody: " + daemonstation::settingsFolder + "). The room manager runs on the "
                               "default settings meanwhile";
    const std::vector<LogRecord> found = recordsWith(log, advice);
    ASSERT_EQ(found.size(), 1u) << log;
    EXPECT_EQ(found[0].level, "WARNING");
    // Met again and again, with its fixed text each time.
    EXPECT_GE(recordsWith(log, "De-serialization and Serialization failed because: Could not write to file settings "
                               "atomically, file=" + daemonstation::settingsPath).size(),
              2u)
        << log;
    const std::vector<LogRecord> records = parseRecords(log);
    EXPECT_LT(recordIndex(records, advice), recordIndex(records, "Initialize the Room Manager was successful"));
}
