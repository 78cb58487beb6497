// kestrova-room-manager without a display it may use: Qt ends it while the
// application object is made, and its log says why (under the service nobody
// reads its standard error).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/ManagerRig.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

using namespace managertest;

namespace {

using NoDisplay = ManagerRig;

} // namespace

TEST_F(NoDisplay, QtsReasonIsInTheLog)
{
    // A server that only lets in clients with its cookie, and a client without it.
    testsupport::TempDir dir;
    const std::string cookies = dir.file("server-cookies");
    const auto made = testsupport::spawnCapture("/usr/bin/xauth", {"-f", cookies, "add", ":0", ".",
                                                                   "0123456789abcdef0123456789abcdef"},
                                                testsupport::environmentWith({}));
    ASSERT_EQ(made.exitCode, 0) << made.out;
    testsupport::XServer refusing = testsupport::XServer::xvfbWith("640x480", "-auth " + cookies);
    testsupport::writeFile(dir.file("no-cookies"), "");

    struct Case {
        const char *name;
        std::vector<std::string> env;
        std::string display; // as Qt names it
    };
    const std::vector<Case> cases = {
        {"no DISPLAY", {}, ""},
        {"no server at DISPLAY", {"DISPLAY=:4242"}, ":4242"},
        {"a server that refuses", {"DISPLAY=" + refusing.display(), "XAUTHORITY=" + dir.file("no-cookies")},
         refusing.display()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb", "QTWEBENGINE_DISABLE_SANDBOX=1",
                                        "PATH=" + standIns->path() + ":/usr/bin:/bin"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> unset = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"};
        if (c.display.empty())
            unset.push_back("DISPLAY");
        ManagerProcess manager({program()}, env, unset);
        const int end = exitCodeOf(manager.waitForExit(std::chrono::seconds(120)));
        EXPECT_NE(end, 0) << manager.output();
        EXPECT_NE(end, -1000) << manager.output();

        const std::string log = managerLogWith("could not connect to display");
        const auto records = parseRecords(log);
        const int connect = recordIndex(records, "Qt (qt.qpa.xcb): could not connect to display" +
                                                     (c.display.empty() ? "" : " " + c.display));
        ASSERT_GE(connect, 0) << log;
        EXPECT_EQ(records[connect].level, "WARNING");
        int fatal = -1;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].message.rfind("Qt (qt.qpa.plugin): Could not load the Qt platform plugin", 0) == 0
                || records[i].message.rfind("Qt: This application failed to start because no Qt platform plugin "
                                            "could be initialized", 0) == 0)
                fatal = static_cast<int>(i);
        ASSERT_GT(fatal, connect) << log;
        const std::string displaySaid =
            c.display.empty() ? std::string("DISPLAY not set") : "DISPLAY=\"" + c.display + "\"";
        const std::string said = "Qt ended the room manager while it opened its display (" + displaySaid +
                                 ", WAYLAND_DISPLAY not set, QT_QPA_PLATFORM=\"xcb\"): the records of Qt above say why";
        const int ended = recordIndex(records, said);
        EXPECT_GT(ended, connect) << log;
        if (ended >= 0) {
            EXPECT_EQ(records[ended].level, "ERROR");
        }
        std::error_code ec;
        std::filesystem::remove_all(managerLogDir(), ec);
    }
}
