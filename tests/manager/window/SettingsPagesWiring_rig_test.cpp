// The settings window's shipped pages (qrc:/qml/main.qml and its pages,
// offscreen, software Qt Quick) wired to the window's properties: each switch
// and box writes its own setting and nothing else, boxes only on the
// operator's pick; boxes show the stored choice after the monitor list was
// rebuilt; hidden rows cannot be picked, by mouse or keys; the stand-by box
// shows what OK stores; enabled rules and warnings; the close button, the drag
// strip, OK and CANCEL; inactive start-mode and position buttons take no tint.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <functional>
#include <string>
#include <vector>

#include "FakeMonitors.h"
#include "PageDriver.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsTestData.h"

using windowtest::PageDriver;

namespace windowtest {
namespace {

// The window as shown, into "screenshots/" of the test's build folder.
void saveScreenshot(const PageDriver &d, const char *name)
{
    const QString dir = QDir::current().absoluteFilePath("screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(d.screenshot(dir + "/" + name + ".png")) << name;
}

} // namespace
} // namespace windowtest

namespace {

// Everything a page can write, as one comparable text.
std::string snapshot(ZRQRoomManagerWindow &w)
{
    ZRQActivityModeInfo &a = w.activityModeInfo();
    std::string days;
    for (bool d : a.weekDaysModel().days())
        days += d ? '1' : '0';
    return "room=" + w.roomMonitorId().toStdString() + " web=" + w.webManagerMonitorId().toStdString() +
           " slave=" + w.slaveMonitorId().toStdString() + " slaveOn=" + std::to_string(w.isMasterSlaveModeEnabled()) +
           " admin=" + std::to_string(w.isOpenAsAdmin()) + " keyboard=" + std::to_string(w.isForceVirtualKeyboard()) +
           " sleepOn=" + std::to_string(w.isSleepModeActive()) + " sleep=" + std::to_string(w.sleepModeTime()) +
           " activityOn=" + std::to_string(a.isActivityModeActive()) + " start=" + a.startTime().toStdString() +
           " end=" + a.endTime().toStdString() + " days=" + days + " logo=" + std::to_string(w.isLogoVisible()) +
           " qr=" + std::to_string(w.isQrVisible()) + " mode=" + std::to_string(int(w.startMode())) +
           " pos=" + std::to_string(int(w.webManagerPos())) + " pin=" + w.pin().toStdString() +
           " after=" + w.afterStartPath().toStdString() + " before=" + w.beforeStopPath().toStdString() +
           " extra=" + w.extraParams().toStdString() + " url=" + w.webManagerUrl().toStdString() +
           " logoPath=" + w.logoPath().toStdString();
}

// The three monitor boxes: their page, their model and the id each stores.
struct MonitorBox {
    const char *page, *box;
    ZR_MonitorsModel &(ZRQRoomManagerWindow::*model)();
    QString (ZRQRoomManagerWindow::*get)() const;
};
const MonitorBox monitorBoxes[] = {
    {"menuApplication", "roomMonitorBox", &ZRQRoomManagerWindow::defaultMonitorsModel,
     &ZRQRoomManagerWindow::roomMonitorId},
    {"menuApplication", "slaveMonitor", &ZRQRoomManagerWindow::slaveMonitorsModel,
     &ZRQRoomManagerWindow::slaveMonitorId},
    {"menuWebManager", "webManagerMonitorBox", &ZRQRoomManagerWindow::defaultMonitorsModel,
     &ZRQRoomManagerWindow::webManagerMonitorId},
};

class SettingsPagesWiring : public windowtest::WindowTest {
protected:
    SettingsPagesWiring() : WindowTest(false) {}
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        monitors->add("xid66", 1, {0, 0, 1920, 1080}, true);
        monitors->add("xid67", 2, {1920, 0, 1280, 720});
        monitors->add("xid68", 3, {3200, 0, 1024, 768});
    }
    void start(const settings::SettingsPair &stored)
    {
        testsupport::writeFile(settingstest::settingsPath, SettingsToText(stored.room, stored.web));
        d = std::make_unique<PageDriver>(monitors);
        ASSERT_NE(d->window(), nullptr);
    }
    static settings::SettingsPair defaults()
    {
        return {settings::MakeDefaultRoomManagerSettings(), settings::MakeDefaultWebManagerSettings()};
    }
    ZRQRoomManagerWindow &w() { return d->harness().window(); }
    settings::SettingsPair saved() const
    {
        settings::SettingsPair s;
        DeserializeSettings(settingstest::settingsPath, s.room, s.web);
        return s;
    }
    // OK in the footer; returns once the application saved.
    void pressOk()
    {
        const int before = d->harness().saves();
        d->click("okButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return d->harness().saves() > before; }, 30000));
    }
    QString shown(const char *box) const { return d->item(box)->property("shownText").toString(); }

    std::unique_ptr<PageDriver> d;
};

} // namespace

TEST_F(SettingsPagesWiring, EachSwitchWritesItsOwnSettingAndFollowsIt)
{
    settings::SettingsPair s = defaults();
    s.room.SleepModeTimeoutS = 300;  // stand-by on: the schedule switch can be toggled
    start(s);
    struct Row {
        const char *page, *name;
        std::function<bool(ZRQRoomManagerWindow &)> get;
        std::function<void(ZRQRoomManagerWindow &, bool)> set;
    };
    const std::vector<Row> rows{
        {"menuApplication", "slaveSwitch", [](auto &w) { return w.isMasterSlaveModeEnabled(); },
         [](auto &w, bool v) { w.setIsMasterSlaveModeEnabled(v); }},
        {"menuWebManager", "adminSwitch", [](auto &w) { return w.isOpenAsAdmin(); },
         [](auto &w, bool v) { w.setIsOpenAsAdmin(v); }},
        {"menuWebManager", "keyboardSwitch", [](auto &w) { return w.isForceVirtualKeyboard(); },
         [](auto &w, bool v) { w.setIsForceVirtualKeyboard(v); }},
        {"menuActivity", "activityModeSwitch", [](auto &w) { return w.activityModeInfo().isActivityModeActive(); },
         [](auto &w, bool v) { w.activityModeInfo().setIsActivityModeActive(v); }},
        {"menuActivity", "sleepModeSwitch", [](auto &w) { return w.isSleepModeActive(); },
         [](auto &w, bool v) { w.setIsSleepModeActive(v); }},
        {"menuOther", "logoSwitch", [](auto &w) { return w.isLogoVisible(); },
         [](auto &w, bool v) { w.setIsLogoVisible(v); }},
        {"menuOther", "qrSwitch", [](auto &w) { return w.isQrVisible(); },
         [](auto &w, bool v) { w.setIsQrVisible(v); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        d->openPage(row.page);
        QQuickItem *sw = d->item(row.name);
        ASSERT_NE(sw, nullptr);
        for (bool value : {true, false}) {
            row.set(w(), value);
            EXPECT_EQ(sw->property("checked").toBool(), value) << "the switch follows its setting";
        }
        const bool before = row.get(w());
        std::string expected = snapshot(w());
        d->click(sw);
        EXPECT_EQ(row.get(w()), !before);
        row.set(w(), before);
        EXPECT_EQ(snapshot(w()), expected) << "only its own setting changed";
        d->click(sw);
        d->click(sw);
        EXPECT_EQ(snapshot(w()), expected);
    }
}

TEST_F(SettingsPagesWiring, EachMonitorBoxWritesItsOwnIdOnlyOnThePick)
{
    settings::SettingsPair s = defaults();
    // Ids no row has: a box that wrote on showing would store the default.
    s.room.isRoomMonitorDefault = false;
    s.room.roomMonitorId = "xid90";
    s.web.isWebMgrMonitorDefault = false;
    s.web.webMonitorId = "xid91";
    s.room.isSlaveHidden = false;
    s.room.slaveMonitorId = "xid92";
    s.room.isMasterSlaveModeEnabled = true;
    start(s);
    const std::string stored = snapshot(w());
    for (const char *page : {"menuApplication", "menuWebManager", "menuApplication"}) {
        d->openPage(page);
        EXPECT_EQ(snapshot(w()), stored) << "opening " << page << " writes nothing";
    }

    for (const MonitorBox &row : monitorBoxes) {
        SCOPED_TRACE(row.box);
        d->openPage(row.page);
        ZR_MonitorsModel &model = (w().*row.model)();
        for (int pick : {2, 3, 0, 1}) {
            const std::string before = snapshot(w());
            const QString oldId = (w().*row.get)();
            d->pick(row.box, pick);
            EXPECT_EQ((w().*row.get)(), model.findIdByRow(pick)) << pick;
            EXPECT_EQ(shown(row.box), model.data(model.index(pick), ZR_MonitorsModel::TextRole).toString());
            // Nothing else moved: put the old id back and compare.
            if (std::string(row.box) == "roomMonitorBox")
                w().setRoomMonitorId(oldId);
            else if (std::string(row.box) == "slaveMonitor")
                w().setSlaveMonitorId(oldId);
            else
                w().setWebManagerMonitorId(oldId);
            EXPECT_EQ(snapshot(w()), before) << pick;
            d->pick(row.box, pick);
        }
    }
}

TEST_F(SettingsPagesWiring, BoxesShowTheStoredMonitorAfterTheListWasRebuilt)
{
    settings::SettingsPair s = defaults();
    s.room.isRoomMonitorDefault = false;
    s.room.roomMonitorId = "xid67";
    s.web.isWebMgrMonitorDefault = false;
    s.web.webMonitorId = "xid68";
    s.room.isMasterSlaveModeEnabled = true;
    s.room.isSlaveHidden = false;
    s.room.slaveMonitorId = "xid67";
    start(s);
    // What the box shows is the row of the id that OK would store.
    auto agrees = [&](const MonitorBox &row) {
        ZR_MonitorsModel &model = (w().*row.model)();
        const QString id = (w().*row.get)();
        return shown(row.box) == model.data(model.index(model.findRowById(id)), ZR_MonitorsModel::TextRole).toString();
    };
    for (const MonitorBox &row : monitorBoxes) {
        SCOPED_TRACE(row.box);
        d->openPage(row.page);
        ASSERT_TRUE(agrees(row)) << shown(row.box).toStdString();
        // The first monitor goes: every row after it moves up one place.
        monitors->unplug("xid66");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w().defaultMonitorsModel().findIdByRow(1).contains("66"); }, 30000));
        EXPECT_TRUE(agrees(row)) << shown(row.box).toStdString();
        EXPECT_TRUE(shown(row.box).startsWith("Monitor:#")) << shown(row.box).toStdString();
        if (std::string(row.box) == "roomMonitorBox")
            windowtest::saveScreenshot(*d, "hot-plug-unplugged");
        // The stored monitor itself goes: its hidden row stays shown.
        const std::string storedId = (w().*row.get)().toStdString();
        const kv::Geometry<long> storedGeometry = storedId == "xid67" ? kv::Geometry<long>{1920, 0, 1280, 720}
                                                                      : kv::Geometry<long>{3200, 0, 1024, 768};
        monitors->unplug(storedId);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(row.box).endsWith(" - Off"); }, 30000));
        EXPECT_TRUE(agrees(row)) << shown(row.box).toStdString();
        // Both come back in another order.
        monitors->plug(storedId, storedId == "xid67" ? 2 : 3, storedGeometry);
        monitors->plug("xid66", 1, {0, 0, 1920, 1080});
        ASSERT_TRUE(QTest::qWaitFor([&] { return w().defaultMonitorsModel().monitors().size() == 4; }, 30000));
        EXPECT_TRUE(agrees(row)) << shown(row.box).toStdString();
        if (std::string(row.box) == "roomMonitorBox")
            windowtest::saveScreenshot(*d, "hot-plug-back");
    }
    pressOk();
    EXPECT_EQ(saved().room.roomMonitorId, "xid67");
    EXPECT_EQ(saved().web.webMonitorId, "xid68");
    EXPECT_EQ(saved().room.slaveMonitorId, "xid67");
}

TEST_F(SettingsPagesWiring, HiddenRowsCannotBePickedByKeys)
{
    // The web manager's monitor is unplugged: its hidden row ends the lists.
    settings::SettingsPair s = defaults();
    s.web.isWebMgrMonitorDefault = false;
    s.web.webMonitorId = "xid99";
    s.web.webMgrMonitorCaption = ":#4 (800x600)";
    start(s);
    d->openPage("menuApplication");
    QQuickItem *box = d->item("roomMonitorBox");
    ASSERT_NE(box, nullptr);
    QQuickItem *combo = box->property("comboBox").value<QQuickItem *>();
    ASSERT_NE(combo, nullptr);
    combo->forceActiveFocus();
    // Closed box: each Down picks the next row, never the hidden one.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(d->window(), Qt::Key_Down);
    EXPECT_EQ(w().roomMonitorId(), "xid68");
    EXPECT_EQ(shown("roomMonitorBox"), "Monitor:#3 (1024x768)");
    // Typing a letter picks the next row whose text starts with it, here the
    // hidden one: the pick is refused at once.
    ZR_MonitorsModel &model = w().defaultMonitorsModel();
    const auto text = [&](int row) { return model.data(model.index(row), ZR_MonitorsModel::TextRole).toString(); };
    const int hidden = model.findRowById("xid99");
    ASSERT_EQ(model.findIdByRow(hidden), "xid99");
    ASSERT_FALSE(model.data(model.index(hidden), ZR_MonitorsModel::VisibleRole).toBool());
    // The search's row: the first after the shown one (wrapping round) that starts with the letter.
    const int shownRow = model.findRowById("xid68");
    int next = -1;
    for (int n = 1; n <= model.rowCount() && next < 0; ++n) {
        if (text((shownRow + n) % model.rowCount()).startsWith('M', Qt::CaseInsensitive))
            next = (shownRow + n) % model.rowCount();
    }
    ASSERT_EQ(next, hidden);
    QTest::keyClick(d->window(), Qt::Key_M);
    EXPECT_EQ(w().roomMonitorId(), "xid68");
    EXPECT_EQ(shown("roomMonitorBox"), "Monitor:#3 (1024x768)");
    // Again: the search starts from the shown row, so it meets the hidden one again.
    QTest::keyClick(d->window(), Qt::Key_M);
    EXPECT_EQ(w().roomMonitorId(), "xid68");
    // Open list: Down past the last visible row, then Enter.
    w().setRoomMonitorId("xid67");
    d->click(box);
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->property("opened").toBool(); }, 10000));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(d->window(), Qt::Key_Down);
    QTest::keyClick(d->window(), Qt::Key_Return);
    (void)QTest::qWaitFor([box] { return !box->property("opened").toBool(); }, 10000);
    EXPECT_EQ(w().roomMonitorId(), "xid68");
    EXPECT_EQ(shown("roomMonitorBox"), "Monitor:#3 (1024x768)");
    // Up again skips nothing visible.
    combo->forceActiveFocus();
    QTest::keyClick(d->window(), Qt::Key_Up);
    EXPECT_EQ(w().roomMonitorId(), "xid67");
}

TEST_F(SettingsPagesWiring, StandByBoxShowsWhatOkStores)
{
    struct Row {
        int stored;
        const char *shownText;
        bool switchOn;  // the operator switches stand-by on
        int saved;
    };
    const Row rows[] = {
        {0, "3 minutes", true, 180},
        {0, "3 minutes", false, -180},
        {45, "45 s", false, 45},       // unlisted: shown and kept
        {-45, "45 s", true, 45},
        {-600, "10 minutes", true, 600},
        {300, "5 minutes", false, 300},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        settings::SettingsPair s = defaults();
        s.room.SleepModeTimeoutS = row.stored;
        start(s);
        d->openPage("menuActivity");
        EXPECT_EQ(shown("standByBox"), row.shownText);
        EXPECT_EQ(d->item("standByBox")->property("active").toBool(), row.stored > 0);
        if (row.stored == 0 && row.switchOn)
            windowtest::saveScreenshot(*d, "stand-by-none-stored");
        if (row.stored == 45)
            windowtest::saveScreenshot(*d, "stand-by-unlisted");
        if (row.switchOn)
            d->click("sleepModeSwitch");
        EXPECT_TRUE(d->item("standByBox")->property("active").toBool() || !w().isSleepModeActive());
        EXPECT_EQ(shown("standByBox"), row.shownText) << "switching does not change the time";
        d->openPage("menuOther");
        d->openPage("menuActivity");
        EXPECT_EQ(shown("standByBox"), row.shownText);
        pressOk();
        EXPECT_EQ(saved().room.SleepModeTimeoutS, row.saved);
        d.reset();
    }

    // A pick writes its time.
    settings::SettingsPair s = defaults();
    s.room.SleepModeTimeoutS = 45;
    start(s);
    d->openPage("menuActivity");
    d->pick("standByBox", 13);
    EXPECT_EQ(w().sleepModeTime(), 3600);
    EXPECT_EQ(shown("standByBox"), "1 hour");
    pressOk();
    EXPECT_EQ(saved().room.SleepModeTimeoutS, 3600);
}

TEST_F(SettingsPagesWiring, ScheduleBoxesWriteTheirOwnTimeOnlyOnThePick)
{
    settings::SettingsPair s = defaults();
    s.room.SleepModeTimeoutS = 300;
    s.room.isActivitySettingsEnabled = true;
    s.room.activityStartTime = "07:30";  // no row: kept
    s.room.activityEndTime = "19:00";
    start(s);
    const std::string stored = snapshot(w());
    d->openPage("menuActivity");
    EXPECT_EQ(snapshot(w()), stored);
    d->pick("startTimeBox", 6);
    EXPECT_EQ(w().activityModeInfo().startTime(), "06:00");
    EXPECT_EQ(w().activityModeInfo().endTime(), "19:00");
    d->pick("endTimeBox", 5);
    EXPECT_EQ(w().activityModeInfo().endTime(), "05:00");
    EXPECT_EQ(w().activityModeInfo().startTime(), "06:00");
    EXPECT_EQ(shown("startTimeBox"), "06:00");
    EXPECT_EQ(shown("endTimeBox"), "05:00");
}

TEST_F(SettingsPagesWiring, EnabledRulesAndWarningsFollowTheirStates)
{
    start(defaults());
    d->openPage("menuApplication");
    for (bool on : {true, false}) {
        w().setIsMasterSlaveModeEnabled(on);
        EXPECT_EQ(d->item("slaveMonitor")->property("active").toBool(), on);
    }
    w().setRoomMonitorId("xid67");
    w().setWebManagerMonitorId("xid67");
    EXPECT_TRUE(d->item("roomMonitorWarning")->isVisible());
    w().setWebManagerMonitorId("xid68");
    EXPECT_FALSE(d->item("roomMonitorWarning")->isVisible());
    d->openPage("menuWebManager");
    EXPECT_FALSE(d->item("webManagerMonitorWarning")->isVisible());
    w().setRoomMonitorId("xid68");
    EXPECT_TRUE(d->item("webManagerMonitorWarning")->isVisible());

    d->openPage("menuActivity");
    for (bool on : {true, false}) {
        w().setIsSleepModeActive(on);
        EXPECT_EQ(d->item("standByBox")->property("active").toBool(), on);
        EXPECT_EQ(d->item("activityModeSwitch")->property("active").toBool(), on);
    }
}

TEST_F(SettingsPagesWiring, InactiveStartModeAndPositionButtonsTakeNoTint)
{
    start(defaults());
    d->openPage("menuWebManager");
    w().setStartMode(StartMode::Manual);
    w().setWebManagerPos(WebManagerPos::FullScreen);
    for (const char *name : {"startModeAuto", "startModeContextMenu", "positionLeft", "positionRight"}) {
        SCOPED_TRACE(name);
        QQuickItem *button = d->item(name);
        ASSERT_NE(button, nullptr);
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseMove(d->window(), centre);
        EXPECT_EQ(button->property("backgroundColor").value<QColor>().alpha(), 0) << "hovered";
        QTest::mousePress(d->window(), Qt::LeftButton, {}, centre);
        EXPECT_EQ(button->property("backgroundColor").value<QColor>().alpha(), 0) << "pressed";
        // Released elsewhere: no click.
        QTest::mouseRelease(d->window(), Qt::LeftButton, {}, QPoint(5, d->window()->height() - 5));
    }
    EXPECT_EQ(w().startMode(), StartMode::Manual);
    EXPECT_EQ(w().webManagerPos(), WebManagerPos::FullScreen);
}

TEST_F(SettingsPagesWiring, TopStripDragsUpToTheCloseButtonWhichOnlyHides)
{
    start(defaults());
    QQuickWindow *win = d->window();
    QQuickItem *close = d->item("closeButton");
    ASSERT_NE(close, nullptr);
    const QRectF closeRect = close->mapRectToScene(QRectF(0, 0, close->width(), close->height()));
    // Points of the strip: the left end, beside the close button on both sides.
    const QPoint points[] = {QPoint(4, 10), QPoint(int(closeRect.left()) - 3, 40),
                             QPoint(int(closeRect.right()) + 5, 40), QPoint(win->width() - 3, 70)};
    for (const QPoint &p : points) {
        SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
        const QPoint before = win->position();
        QTest::mousePress(win, Qt::LeftButton, {}, p);
        QTest::mouseMove(win, p + QPoint(30, 20));
        // The window followed the pointer: it is over the same point again.
        QTest::mouseRelease(win, Qt::LeftButton, {}, p);
        EXPECT_TRUE(QTest::qWaitFor([&] { return win->position() == before + QPoint(30, 20); }, 10000))
            << win->position().x() << "," << win->position().y();
    }

    w().setExtraParams("--edited");
    d->click(close);
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(d->harness().saves(), 0);
    EXPECT_EQ(w().extraParams(), "--edited") << "closing keeps the edits";
}

TEST_F(SettingsPagesWiring, OkStoresThePagesEditsAndCancelDropsThem)
{
    settings::SettingsPair s = defaults();
    s.room.pin = "Ab12";
    start(s);
    const std::string bytes = testsupport::readFile(settingstest::settingsPath);
    d->openPage("menuApplication");
    d->item("extraParamsText")->forceActiveFocus();
    for (char c : std::string("--typed"))
        QTest::keyClick(d->window(), c);
    d->pick("roomMonitorBox", 2);
    d->click("cancelButton");
    EXPECT_EQ(d->harness().saves(), 0);
    EXPECT_FALSE(d->window()->isVisible());
    EXPECT_EQ(testsupport::readFile(settingstest::settingsPath), bytes);
    EXPECT_EQ(w().extraParams(), "");
    EXPECT_EQ(w().roomMonitorId(), "");

    w().showWindow();
    d->openPage("menuWebManager");
    d->openPage("menuApplication");
    d->item("extraParamsText")->forceActiveFocus();
    for (char c : std::string("--typed"))
        QTest::keyClick(d->window(), c);  // still focused when OK is pressed
    d->pick("roomMonitorBox", 3);
    d->openPage("menuWebManager");
    d->click("startModeAuto");
    d->click("positionRight");
    pressOk();
    const settings::SettingsPair out = saved();
    EXPECT_EQ(out.room.roomExtArg, "--typed");
    EXPECT_EQ(out.room.roomMonitorId, "xid68");
    EXPECT_FALSE(out.room.isRoomMonitorDefault);
    EXPECT_EQ(out.web.webMgrStartMode, "Auto start");
    EXPECT_EQ(out.web.webMgrPosition, "Right");
    EXPECT_EQ(out.room.pin, "Ab12");
}
