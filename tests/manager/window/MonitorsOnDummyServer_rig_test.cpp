// The monitor lists and the identification overlays against real monitors:
// Xorg with the dummy driver and the room manager's monitors manager from its
// factory, the Qt application on that X server. Rows and captions, absent
// configured monitors, the same-display check, a monitor plugged in and out
// while the window is open, and the overlays' geometry as the X server has it.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

#include "PageDriver.h"
#include "WindowHarness.h"
#include "foundation/tasks/TaskManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsTestData.h"

using testsupport::XServer;
using windowtest::Harness;
using windowtest::PageDriver;

namespace {

struct Row {
    QString text;
    bool visible;
};

std::vector<Row> rows(const ZR_MonitorsModel &model)
{
    std::vector<Row> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back({model.data(model.index(r, 0), 257).toString(), model.data(model.index(r, 0), 259).toBool()});
    return out;
}

std::string describe(const std::vector<Row> &list)
{
    std::string s;
    for (const Row &r : list)
        s += "[" + r.text.toStdString() + (r.visible ? "" : " (hidden)") + "] ";
    return s;
}

void expectRows(const ZR_MonitorsModel &model, const std::vector<Row> &expected)
{
    const std::vector<Row> got = rows(model);
    ASSERT_EQ(got.size(), expected.size()) << describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << describe(got);
        EXPECT_EQ(got[i].visible, expected[i].visible) << describe(got);
    }
}

struct XGeometry {
    long x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

XGeometry xGeometry(const XServer &x, WId id)
{
    const std::string out = x.run("xwininfo -id " + std::to_string(id) + " 2>&1");
    XGeometry g;
    std::smatch m;
    auto field = [&](const char *name, long &value) {
        if (std::regex_search(out, m, std::regex(std::string(name) + R"(:\s+(-?\d+))")))
            value = std::stol(m[1]);
    };
    field("Absolute upper-left X", g.x);
    field("Absolute upper-left Y", g.y);
    field("Width", g.width);
    field("Height", g.height);
    g.viewable = out.find("Map State: IsViewable") != std::string::npos;
    return g;
}

// The monitors every case starts from: DUMMY0 at 1920x1080 and DUMMY1 at
// 1280x720 right of it, no primary output.
void startingLayout(const XServer &x)
{
    x.run("xrandr --noprimary --output DUMMY2 --off 2>&1");
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
}

std::string activeMonitors(const XServer &x)
{
    return x.run("xrandr --listmonitors 2>&1");
}

struct SharedServer {
    XServer x;
    std::string startingMonitors;
};

// One server for the whole program, never stopped: the xcb application is
// process-wide and Xlib ends the process once its server goes away. The rig
// stops the server when the program has ended.
SharedServer &sharedServer()
{
    static SharedServer *shared = nullptr;
    if (!shared) {
        if (!testsupport::insideRig())
            throw std::runtime_error("the dummy X server needs the test rig");
        shared = new SharedServer{XServer::xorgDummy(), {}};
        startingLayout(shared->x);
        shared->startingMonitors = activeMonitors(shared->x);
        qputenv("DISPLAY", QByteArray::fromStdString(shared->x.display()));
        windowtest::application(true);
    }
    return *shared;
}

class MonitorsOnDummyServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        windowtest::freshSettingsFolder();
        // Earlier cases may have added, removed or made primary a monitor.
        startingLayout(x);
        ASSERT_EQ(activeMonitors(x), sharedServer().startingMonitors);
        // The manager's start-up starts the thread pools first: the monitors
        // manager's change poll runs on the light pool.
        task_manager::initThreadPools();
        monitors = getMonitorsManager();
        ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 2; }, 20000)) << count();
        first = idOf(1);
        second = idOf(2);
    }

    std::size_t count()
    {
        auto r = monitors->getMonitors();
        return r.ok ? r.value.size() : 0;
    }
    std::string idOf(kv::Monitor::MonitorIndexType index)
    {
        auto r = monitors->getMonitorByIndex(index);
        auto m = r.ok ? r.value.lock() : nullptr;
        return m ? m->getId() : std::string();
    }
    void storeChoices(const std::function<void(settings::SettingsPair &)> &change)
    {
        settings::SettingsPair s;
        change(s);
        testsupport::writeFile(settingstest::settingsPath, SettingsToText(s.room, s.web));
    }
    static QString q(const std::string &s) { return QString::fromStdString(s); }

    const XServer &x = sharedServer().x;
    windowtest::LogCapture log;
    std::shared_ptr<kv::ZR_IMonitorsManager> monitors;
    std::string first, second;
};

} // namespace

TEST_F(MonitorsOnDummyServer, RowsAndCaptionsByIndex)
{
    ASSERT_EQ(first.rfind("xid", 0), 0u) << first;
    ASSERT_NE(first, second);
    Harness h(monitors);
    expectRows(h.window().defaultMonitorsModel(),
               {{"MainMonitor", true}, {"Monitor:#1 (1920x1080)", true}, {"Monitor:#2 (1280x720)", true}});
    expectRows(h.window().slaveMonitorsModel(),
               {{"Hide", true}, {"Monitor:#1 (1920x1080)", true}, {"Monitor:#2 (1280x720)", true}});
    const ZR_MonitorsModel &model = h.window().defaultMonitorsModel();
    EXPECT_EQ(model.findRowById(q(second)), 2);
    EXPECT_EQ(model.findRowById(q(first)), 1);
    EXPECT_EQ(model.findRowById(""), 0);
    EXPECT_EQ(model.findRowById("xid1234567"), 0);
    EXPECT_EQ(model.findIdByRow(2), q(second));
    EXPECT_EQ(model.findIdByRow(0), "");
    EXPECT_EQ(model.findIdByRow(3), "");
    EXPECT_EQ(model.findIdByRow(-1), "");
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{257, "text"}, {259, "visible"}}));
    EXPECT_FALSE(model.data(model.index(0, 0), 258).isValid());
    EXPECT_FALSE(model.data(model.index(3, 0), 257).isValid());

    // OK with the second monitor chosen stores its id and caption.
    h.window().setRoomMonitorId(q(second));
    h.window().setSlaveMonitorId(q(first));
    h.pressOk();
    settings::SettingsPair saved;
    DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
    EXPECT_FALSE(saved.room.isRoomMonitorDefault);
    EXPECT_EQ(saved.room.roomMonitorId, second);
    EXPECT_EQ(saved.room.roomMonitorCaption, ":#2 (1280x720)");
    EXPECT_FALSE(saved.room.isSlaveHidden);
    EXPECT_EQ(saved.room.slaveMonitorId, first);
    EXPECT_EQ(saved.room.slaveMonitorCaption, ":#1 (1920x1080)");
    EXPECT_TRUE(saved.web.isWebMgrMonitorDefault);
    EXPECT_EQ(saved.web.webMonitorId, "");
}

TEST_F(MonitorsOnDummyServer, AbsentConfiguredMonitorsKeepHiddenRows)
{
    storeChoices([&](settings::SettingsPair &s) {
        s.room.isRoomMonitorDefault = false;
        s.room.roomMonitorId = "xid900";
        s.room.roomMonitorCaption = ":#3 (800x600)";
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = "xid901";           // no caption stored
        s.room.isSlaveHidden = false;
        s.room.slaveMonitorId = "xid902";
        s.room.slaveMonitorCaption = ":#4 (1024x768)";
    });
    // The shipped pages: the boxes are judged here.
    PageDriver d(monitors);
    Harness &h = d.harness();
    const std::vector<Row> connected = {{"Monitor:#1 (1920x1080)", true}, {"Monitor:#2 (1280x720)", true}};
    std::vector<Row> def{{"MainMonitor", true}};
    def.insert(def.end(), connected.begin(), connected.end());
    def.push_back({"Monitor:#3 (800x600) - Off", false});
    def.push_back({"xid901 - Off", false});
    expectRows(h.window().defaultMonitorsModel(), def);
    std::vector<Row> slave{{"Hide", true}};
    slave.insert(slave.end(), def.begin() + 1, def.end());
    slave.push_back({"Monitor:#4 (1024x768) - Off", false});
    expectRows(h.window().slaveMonitorsModel(), slave);

    // The choices stay shown: the boxes find their hidden rows.
    EXPECT_EQ(h.window().defaultMonitorsModel().findRowById("xid900"), 3);
    EXPECT_EQ(h.window().defaultMonitorsModel().findRowById("xid901"), 4);
    EXPECT_EQ(h.window().slaveMonitorsModel().findRowById("xid902"), 5);
    d.openPage("menuApplication");
    QObject *roomBox = d.item("roomMonitorBox");
    QObject *slaveBox = d.item("slaveMonitor");
    ASSERT_NE(roomBox, nullptr);
    ASSERT_NE(slaveBox, nullptr);
    EXPECT_EQ(roomBox->property("index").toInt(), 3);
    EXPECT_EQ(roomBox->property("shownText").toString(), "Monitor:#3 (800x600) - Off");
    EXPECT_EQ(slaveBox->property("index").toInt(), 5);
    EXPECT_EQ(slaveBox->property("shownText").toString(), "Monitor:#4 (1024x768) - Off");

    // OK keeps every stored choice of a monitor that is not connected.
    const std::string before = testsupport::readFile(settingstest::settingsPath);
    h.pressOk();
    EXPECT_EQ(testsupport::readFile(settingstest::settingsPath), before);
    EXPECT_TRUE(log.contains("ERROR", "Can`t extract real monitor info by monitor id=xid900"));
    EXPECT_TRUE(log.contains("ERROR", "Can`t extract real monitor info by monitor id=xid902"));
}

TEST_F(MonitorsOnDummyServer, TheSameAbsentMonitorForRoomAndWebGivesTwoRows)
{
    storeChoices([&](settings::SettingsPair &s) {
        s.room.isRoomMonitorDefault = false;
        s.room.roomMonitorId = "xid900";
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = "xid900";
        s.web.webMgrMonitorCaption = ":#9 (640x480)";
    });
    Harness h(monitors);
    expectRows(h.window().defaultMonitorsModel(),
               {{"MainMonitor", true}, {"Monitor:#1 (1920x1080)", true}, {"Monitor:#2 (1280x720)", true},
                {"xid900 - Off", false}, {"Monitor:#9 (640x480) - Off", false}});
    EXPECT_EQ(h.window().defaultMonitorsModel().findRowById("xid900"), 3);
    EXPECT_TRUE(h.window().isMonitorMatch()); // equal ids
}

TEST_F(MonitorsOnDummyServer, SameDisplayCheckWithTheServersPrimaryMonitor)
{
    x.run("xrandr --output DUMMY0 --primary");
    Harness h(monitors);
    ZRQRoomManagerWindow &w = h.window();
    auto primaryId = [&] {
        auto r = monitors->getPrimaryMonitor();
        auto m = r.ok ? r.value.lock() : nullptr;
        return m ? m->getId() : std::string();
    };
    ASSERT_EQ(primaryId(), first);
    struct Case {
        std::string room, web;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},          {"", first, true},        {"", second, false},
        {first, "", true},       {second, "", false},      {second, second, true},
        {first, second, false},  {second, first, false},   {"xid900", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room + " / " + c.web);
        w.setRoomMonitorId(q(c.room));
        w.setWebManagerMonitorId(q(c.web));
        w.setIsMonitorMatch(!c.match);
        w.checkIfAppAndWebViewOnSameDisplay();
        EXPECT_EQ(w.isMonitorMatch(), c.match);
    }
}

TEST_F(MonitorsOnDummyServer, HotPlugWhileTheWindowIsOpen)
{
    // The slave room is stored on the second monitor, the room on the first.
    const std::string slaveId = second;
    storeChoices([&](settings::SettingsPair &s) {
        s.room.isRoomMonitorDefault = false;
        s.room.roomMonitorId = first;
        s.room.roomMonitorCaption = ":#1 (1920x1080)";
        s.room.isMasterSlaveModeEnabled = true;
        s.room.isSlaveHidden = false;
        s.room.slaveMonitorId = slaveId;
        s.room.slaveMonitorCaption = ":#2 (1280x720)";
    });
    // The shipped pages: the box is judged here.
    PageDriver d(monitors);
    Harness &h = d.harness();
    d.openPage("menuApplication");
    QObject *slaveBox = d.item("slaveMonitor");
    ASSERT_NE(slaveBox, nullptr);
    ZR_MonitorsModel &slaveModel = h.window().slaveMonitorsModel();
    EXPECT_EQ(slaveBox->property("shownText").toString(), "Monitor:#2 (1280x720)");

    // A third monitor comes: the lists grow, the choices stay.
    x.enableOutput("DUMMY2", "1280x720", "--right-of DUMMY1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return slaveModel.rowCount() == 4; }, 20000)) << describe(rows(slaveModel));
    expectRows(h.window().defaultMonitorsModel(), {{"MainMonitor", true},
                                                   {"Monitor:#1 (1920x1080)", true},
                                                   {"Monitor:#2 (1280x720)", true},
                                                   {"Monitor:#3 (1280x720)", true}});
    EXPECT_EQ(slaveBox->property("shownText").toString(), "Monitor:#2 (1280x720)");

    // The slave room's monitor goes: its row stays, hidden, and stays chosen.
    x.disableOutput("DUMMY1");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto r = rows(slaveModel);
        return std::any_of(r.begin(), r.end(), [](const Row &row) { return !row.visible; });
    }, 20000)) << describe(rows(slaveModel));
    const std::vector<Row> now = rows(slaveModel);
    ASSERT_FALSE(now.back().visible) << describe(now);
    EXPECT_EQ(now.back().text, "Monitor:#2 (1280x720) - Off");
    EXPECT_EQ(h.window().slaveMonitorId(), q(slaveId));
    EXPECT_EQ(slaveBox->property("shownText").toString(), "Monitor:#2 (1280x720) - Off");

    // OK while it is unplugged stores no other slave monitor.
    h.pressOk();
    settings::SettingsPair saved;
    DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
    EXPECT_FALSE(saved.room.isSlaveHidden);
    EXPECT_EQ(saved.room.slaveMonitorId, slaveId);
    EXPECT_EQ(saved.room.slaveMonitorCaption, ":#2 (1280x720)");
    EXPECT_EQ(saved.room.roomMonitorId, first);

    // Back again: the box shows the connected monitor.
    h.window().showWindow();
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto r = rows(slaveModel);
        return std::all_of(r.begin(), r.end(), [](const Row &row) { return row.visible; })
               && slaveModel.findRowById(q(slaveId)) > 0;
    }, 20000)) << describe(rows(slaveModel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.item("slaveMonitor") != nullptr; }, 20000));
    EXPECT_EQ(d.item("slaveMonitor")->property("index").toInt(), slaveModel.findRowById(q(slaveId)));
    EXPECT_EQ(d.item("slaveMonitor")->property("shownText").toString(), "Monitor:#2 (1280x720)");
}

TEST_F(MonitorsOnDummyServer, OverlaysSitOnEveryMonitorAsTheServerSeesThem)
{
    x.enableOutput("DUMMY2", "1280x720", "--right-of DUMMY1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 3; }, 20000));
    Harness h(monitors);
    h.window().onIdentifyMonitors();
    const QList<QObject *> windows = h.informer().windows();
    ASSERT_EQ(windows.size(), 3);
    struct Expect {
        XGeometry g;
        int index;
    };
    // 1920x1080 at 0,0; 1280x720 at 1920,0 and at 3200,0 (the dummy server has these two modes).
    const Expect expected[] = {{{57, 735, 291, 291, true}, 1},
                               {{1958, 490, 194, 194, true}, 2},
                               {{3238, 490, 194, 194, true}, 3}};
    std::map<int, XGeometry> byIndex;
    for (QObject *o : windows) {
        auto *w = qobject_cast<QQuickWindow *>(o);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 30000));
        const int index = w->property("index").toInt();
        ASSERT_TRUE(QTest::qWaitFor([&] { return xGeometry(x, w->winId()).viewable; }, 10000));
        byIndex[index] = xGeometry(x, w->winId());
    }
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.index);
        const XGeometry &g = byIndex[e.index];
        EXPECT_EQ(g.x, e.g.x);
        EXPECT_EQ(g.y, e.g.y);
        EXPECT_EQ(g.width, e.g.width);
        EXPECT_EQ(g.height, e.g.height);
    }
    if (const char *shot = std::getenv("KESTROVA_SCREENSHOT"))
        x.run(std::string("import -window root ") + shot);

    // Gone when the timer has fired, on the server too.
    std::vector<WId> ids;
    for (QObject *o : windows)
        ids.push_back(qobject_cast<QQuickWindow *>(o)->winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.informer().windows().isEmpty(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (WId id : ids)
            if (xGeometry(x, id).viewable)
                return false;
        return true;
    }, 10000));
}
