// The manager's tray icon through two real tray hosts on Xvfb: Debian's
// XEmbed host trayer (clicked with xdotool), and a stand-in
// StatusNotifierWatcher on a private session bus (properties and dbusmenu
// read and triggered over D-Bus).
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "manager/ManagerProcess.h"
#include "manager/ManagerRig.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

using managertest::ManagerProcess;
using managertest::managerProgram;
using testsupport::nonEmptyLines;
using testsupport::waitUntil;

namespace {

class TrayRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        server = std::make_unique<testsupport::XServer>(testsupport::XServer::xvfb("800x600"));
    }

    // Visible windows of the probe: the icon inside the tray, and the menu
    // while it is open.
    std::vector<std::string> probeWindows() const
    {
        return nonEmptyLines(
            server->run("xdotool search --onlyvisible --classname '^manager-tray-probe$' 2>/dev/null"));
    }

    std::unique_ptr<testsupport::XServer> server;
};

} // namespace

TEST_F(TrayRig, XEmbedHostShowsTheIconAndItsMenu)
{
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS"};
    ManagerProcess trayer({"/usr/bin/trayer", "--align", "left", "--widthtype", "pixel", "--width", "120"},
                          {"DISPLAY=" + server->display()}, noBus);
    ManagerProcess probe({managerProgram("manager-tray-probe")},
                         {"DISPLAY=" + server->display(), "QT_QPA_PLATFORM=xcb"}, noBus);
    ASSERT_TRUE(probe.waitForLine("ready")) << probe.output();
    EXPECT_EQ(probe.countLines("menu [Settings ...] [Exit]"), 1) << probe.output();
    EXPECT_EQ(probe.countLines("tooltip Kestrova Room Service"), 1) << probe.output();
    EXPECT_EQ(probe.countLines("visible 1 icon 1"), 1) << probe.output();

    std::string icon;
    ASSERT_TRUE(waitUntil([&] {
        const auto windows = probeWindows();
        if (windows.size() != 1)
            return false;
        icon = windows[0];
        return true;
    })) << server->run("xwininfo -root -tree");

    // A single click does nothing; the menu's first entry asks for the
    // settings window.
    server->run("xdotool mousemove --window " + icon + " 11 11 click 1");
    server->run("xdotool mousemove --window " + icon + " 11 11 click 3");
    ASSERT_TRUE(waitUntil([&] { return probeWindows().size() == 2; })) << probe.output();
    // For a look by eye: the tray with the open menu, in the build folder.
    server->run("import -window root '" + testsupport::binDir() + "/../manager-tray-menu.png' 2>/dev/null");
    server->run("xdotool key Down Return");
    ASSERT_TRUE(probe.waitForLine("show")) << probe.output();
    ASSERT_TRUE(waitUntil([&] { return probeWindows().size() == 1; }));

    // A double click: once.
    server->run("xdotool mousemove --window " + icon + " 11 11 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(waitUntil([&] { return probe.countLines("show") == 2; })) << probe.output();

    // The second entry: exit.
    server->run("xdotool mousemove --window " + icon + " 11 11 click 3");
    ASSERT_TRUE(waitUntil([&] { return probeWindows().size() == 2; })) << probe.output();
    server->run("xdotool key Down Down Return");
    ASSERT_TRUE(probe.waitForLine("exit")) << probe.output();
    EXPECT_EQ(probe.countLines("show"), 2) << probe.output();
    EXPECT_EQ(probe.countLines("exit"), 1) << probe.output();
}

TEST_F(TrayRig, EntriesHaveNoTextBeforeTranslation)
{
    ManagerProcess probe({managerProgram("manager-tray-probe"), "--untranslated"},
                         {"DISPLAY=" + server->display(), "QT_QPA_PLATFORM=xcb"}, {"DBUS_SESSION_BUS_ADDRESS"});
    ASSERT_TRUE(probe.waitForLine("ready")) << probe.output();
    EXPECT_EQ(probe.countLines("menu [] []"), 1) << probe.output();
}

TEST_F(TrayRig, StatusNotifierHostReadsAndTriggersTheMenu)
{
    testsupport::TempDir dir;
    int rc = -1;
    const std::string started =
        testsupport::runShell("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", &rc);
    ASSERT_EQ(rc, 0) << started;
    const auto parts = nonEmptyLines(started);
    ASSERT_EQ(parts.size(), 2u) << started;
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + parts[0];
    const pid_t busPid = std::stoi(parts[1]);
    struct BusGuard {
        pid_t pid;
        ~BusGuard() { ::kill(pid, SIGTERM); }
    } guard{busPid};

    const std::string script = testsupport::sourceDir() + "/tests/manager/programs/sni-watcher.py";
    ManagerProcess watcher({"/usr/bin/python3", script, "watch"}, {bus});
    ASSERT_TRUE(watcher.waitForLine("watching")) << watcher.output();

    ManagerProcess probe({managerProgram("manager-tray-probe")},
                         {"DISPLAY=" + server->display(), "QT_QPA_PLATFORM=xcb", bus});
    ASSERT_TRUE(probe.waitForLine("ready")) << probe.output();
    std::string service;
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string &l : nonEmptyLines(watcher.output()))
            if (l.rfind("registered ", 0) == 0)
                service = l.substr(11);
        return !service.empty();
    })) << watcher.output();

    auto client = [&](const std::vector<std::string> &args) {
        std::string cmd = bus + " /usr/bin/python3 " + script;
        for (const std::string &a : args)
            cmd += " '" + a + "'";
        int code = -1;
        const std::string out = testsupport::runShell(cmd + " 2>&1", &code);
        EXPECT_EQ(code, 0) << out;
        return out;
    };
    const std::string shown = client({"show", service});
    const auto shownLines = nonEmptyLines(shown);
    ASSERT_GE(shownLines.size(), 5u) << shown;
    EXPECT_EQ(shownLines[0], "title manager-tray-probe") << shown;
    EXPECT_EQ(shownLines[1], "tooltip Kestrova Room Service") << shown;
    std::vector<std::pair<int, std::string>> entries;
    for (const std::string &l : shownLines) {
        if (l.rfind("entry ", 0) != 0)
            continue;
        const auto space = l.find(' ', 6);
        entries.emplace_back(std::stoi(l.substr(6, space - 6)), l.substr(space + 1));
    }
    ASSERT_EQ(entries.size(), 2u) << shown;
    EXPECT_EQ(entries[0].second, "[Settings ...]");
    EXPECT_EQ(entries[1].second, "[Exit]");

    // Activate is a single click: nothing. Then the entries.
    client({"activate", service});
    client({"click", service, std::to_string(entries[0].first)});
    ASSERT_TRUE(probe.waitForLine("show")) << probe.output();
    client({"click", service, std::to_string(entries[1].first)});
    ASSERT_TRUE(probe.waitForLine("exit")) << probe.output();
    EXPECT_EQ(probe.countLines("show"), 1) << probe.output();
    EXPECT_EQ(probe.countLines("exit"), 1) << probe.output();
}
