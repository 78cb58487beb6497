// The settings window's real QML pages (offscreen, software Qt Quick) driven
// by objectName as an operator drives them: page switching, text fields,
// action buttons, start mode and position, the PIN check, the window size,
// the stand-by and language boxes, the language switch and the logo field.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest/QTest>

#include "FakeMonitors.h"
#include "PageDriver.h"
#include "manager/window/ZRQActivityWeekDaysModel.h"
#include "rig/TestSupport.h"

using windowtest::FakeMonitors;
using windowtest::PageDriver;

namespace {

class QmlPages : public windowtest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        monitors->add("xid66", 1, {0, 0, 1920, 1080}, true);
        d = std::make_unique<PageDriver>(monitors);
        ASSERT_NE(d->window(), nullptr);
    }

    // Gives the field the focus, replaces its text by typing, leaves it focused.
    void typeInto(const char *name, const QString &text)
    {
        QQuickItem *f = d->item(name);
        ASSERT_NE(f, nullptr) << name;
        f->forceActiveFocus();
        QTest::keyClick(d->window(), Qt::Key_A, Qt::ControlModifier);
        for (QChar c : text)
            QTest::keyClick(d->window(), c.toLatin1());
    }

    std::unique_ptr<PageDriver> d;
};

} // namespace

TEST_F(QmlPages, MenuButtonsOpenTheirPagesAndTitles)
{
    EXPECT_EQ(d->title(), "Action");
    const std::vector<std::pair<const char *, const char *>> pages{
        {"menuApplication", "Application"}, {"menuWebManager", "Web Manager"},
        {"menuActivity", "Activity"},       {"menuOther", "Other"},
        {"menuAction", "Action"}};
    for (const auto &p : pages) {
        d->openPage(p.first);
        EXPECT_EQ(d->title(), p.second);
    }
}

TEST_F(QmlPages, SwitchingPagesKeepsEditedText)
{
    d->openPage("menuApplication");
    typeInto("afterStartText", "/opt/after.sh");
    d->openPage("menuOther");
    EXPECT_EQ(d->item("afterStartText"), nullptr) << "a hidden page is unloaded";
    EXPECT_EQ(d->harness().window().afterStartPath(), "/opt/after.sh");
    d->openPage("menuApplication");
    EXPECT_EQ(d->item("afterStartText")->property("text").toString(), "/opt/after.sh");
}

TEST_F(QmlPages, EscapeRestoresAndStoresTheTextBeforeEditing)
{
    d->harness().window().setExtraParams("--one");
    d->openPage("menuApplication");
    typeInto("extraParamsText", "--two");
    QTest::keyClick(d->window(), Qt::Key_Escape);
    EXPECT_FALSE(d->item("extraParamsText")->hasActiveFocus());
    EXPECT_EQ(d->item("extraParamsText")->property("text").toString(), "--one");
    EXPECT_EQ(d->harness().window().extraParams(), "--one");
}

TEST_F(QmlPages, ActionButtonsFollowTheServiceState)
{
    struct Case { StartServiceState::EStartServiceState state; bool start, stop, restart; };
    const Case cases[] = {{StartServiceState::Started, false, true, true},
                          {StartServiceState::CanStart, true, false, false},
                          {StartServiceState::CantStart, false, false, false}};
    QSignalSpy starts(&d->harness().window(), &ZRQRoomManagerWindow::fireStartKVRS);
    QSignalSpy stops(&d->harness().window(), &ZRQRoomManagerWindow::fireStopKVRS);
    QSignalSpy restarts(&d->harness().window(), &ZRQRoomManagerWindow::fireRestartKVRS);
    for (const Case &c : cases) {
        d->harness().window().setStartServiceState(c.state);
        EXPECT_EQ(d->item("startButton")->property("active").toBool(), c.start) << c.state;
        EXPECT_EQ(d->item("stopButton")->property("active").toBool(), c.stop) << c.state;
        EXPECT_EQ(d->item("restartButton")->property("active").toBool(), c.restart) << c.state;
        const int before[] = {starts.count(), stops.count(), restarts.count()};
        d->click("startButton");
        d->click("stopButton");
        d->click("restartButton");
        EXPECT_EQ(starts.count() - before[0], c.start ? 1 : 0) << c.state;
        EXPECT_EQ(stops.count() - before[1], c.stop ? 1 : 0) << c.state;
        EXPECT_EQ(restarts.count() - before[2], c.restart ? 1 : 0) << c.state;
    }
}

TEST_F(QmlPages, StartModeAndPositionButtonsStoreTheirValues)
{
    d->openPage("menuWebManager");
    const std::vector<std::pair<const char *, const char *>> modes{
        {"startModeAuto", "Auto start"}, {"startModeContextMenu", "Context menu"}, {"startModeManual", "Manual"}};
    for (const auto &m : modes) {
        d->click(m.first);
        EXPECT_TRUE(d->item(m.first)->property("active").toBool()) << m.first;
        EXPECT_EQ(ZRQRoomManagerWindow::startModeString(d->harness().window().startMode()), m.second);
    }
    const std::vector<std::pair<const char *, const char *>> positions{
        {"positionFullScreen", "Full screen"}, {"positionRight", "Right"}, {"positionLeft", "Left"}};
    for (const auto &p : positions) {
        d->click(p.first);
        EXPECT_TRUE(d->item(p.first)->property("active").toBool()) << p.first;
        EXPECT_EQ(ZRQRoomManagerWindow::webManagerPosString(d->harness().window().webManagerPos()), p.second);
    }
}

TEST_F(QmlPages, BadPinIsRefusedAndTheStoredOneShownAgain)
{
    d->harness().window().setPin("ABCD");
    d->openPage("menuApplication");
    typeInto("pinText", "AB#D");
    QTest::keyClick(d->window(), Qt::Key_Return);
    EXPECT_EQ(d->harness().window().pin(), "ABCD");
    EXPECT_EQ(d->item("pinText")->property("text").toString(), "ABCD");
}

TEST_F(QmlPages, WindowSnapsBackToItsSize)
{
    const QSize size = d->window()->size();
    EXPECT_EQ(size.width(), 722);
    EXPECT_LE(size.height(), 842);
    d->window()->setWidth(500);
    d->window()->setHeight(300);
    QTRY_VERIFY_WITH_TIMEOUT(d->window()->size() == size, 30000);
    EXPECT_EQ(d->window()->size(), size);
}

TEST_F(QmlPages, OpeningTheActivityPageKeepsAnUnlistedStandByTime)
{
    d->harness().window().setSleepModeTime(45);
    d->openPage("menuActivity");
    ASSERT_NE(d->item("standByBox"), nullptr);
    EXPECT_EQ(d->item("standByBox")->property("index").toInt(), -1);
    d->openPage("menuOther");
    EXPECT_EQ(d->harness().window().sleepModeTime(), 45);
}

TEST_F(QmlPages, LanguageSwitchRelabelsTheOpenWindow)
{
    d->openPage("menuOther");
    QQuickItem *box = d->item("languageBox");
    ASSERT_NE(box, nullptr);
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1));
    EXPECT_EQ(d->title(), QString::fromUtf8("Другое"));
    EXPECT_NE(d->item("languageBox"), nullptr) << "the Other page stays shown";
    QMetaObject::invokeMethod(d->item("languageBox"), "activated", Q_ARG(int, 0));
    EXPECT_EQ(d->title(), "Other");
}

TEST_F(QmlPages, LanguageBoxChangesTheLanguageOnlyOnThePick)
{
    // The application sets the engine's language from the stored one, which
    // may be a code the box does not list.
    struct Case { const char *stored; int row; };
    const Case cases[] = {{"de", -1}, {"ru", 1}, {"ko", 5}, {"en", 0}};
    QQmlEngine *engine = qmlEngine(d->window());
    ASSERT_NE(engine, nullptr);
    for (const Case &c : cases) {
        engine->setUiLanguage(c.stored);
        QSignalSpy retranslations(&d->harness().window(), &ZRQRoomManagerWindow::fireRetranslate);
        d->openPage("menuOther");
        ASSERT_NE(d->item("languageBox"), nullptr);
        EXPECT_EQ(d->item("languageBox")->property("index").toInt(), c.row) << c.stored;
        d->openPage("menuActivity");
        d->openPage("menuOther");
        EXPECT_EQ(engine->uiLanguage(), c.stored) << "opening the page changes nothing";
        EXPECT_EQ(retranslations.count(), 0) << c.stored;
    }

    engine->setUiLanguage("de");
    QSignalSpy retranslations(&d->harness().window(), &ZRQRoomManagerWindow::fireRetranslate);
    d->pick("languageBox", 5);
    EXPECT_EQ(engine->uiLanguage(), "ko");
    ASSERT_EQ(retranslations.count(), 1);
    EXPECT_EQ(retranslations.at(0).at(0).toString(), "ko");
    EXPECT_EQ(d->title(), QString::fromUtf8("기타"));
    ASSERT_NE(d->item("languageBox"), nullptr) << "the Other page stays shown";
    EXPECT_EQ(d->item("languageBox")->property("index").toInt(), 5);
    d->pick("languageBox", 0);
    EXPECT_EQ(engine->uiLanguage(), "en");
    EXPECT_EQ(d->title(), "Other");
}

TEST_F(QmlPages, StandByBoxWritesThePickedTime)
{
    d->harness().window().setIsSleepModeActive(true);
    d->harness().window().setSleepModeTime(45);
    d->openPage("menuActivity");
    d->pick("standByBox", 7);
    EXPECT_EQ(d->harness().window().sleepModeTime(), 300);
    EXPECT_EQ(d->item("standByBox")->property("index").toInt(), 7);
}

TEST_F(QmlPages, LogoFieldShowsItsDashedFrame)
{
    d->openPage("menuOther");
    QQuickItem *field = d->item("logoField");
    ASSERT_NE(field, nullptr);
    // Both pictures load off the main thread; the field takes its width from
    // the logo's natural size once that has loaded.
    QQuickItem *logo = d->item("logoImage");
    QQuickItem *natural = d->item("logoNaturalSize");
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(natural, nullptr);
    const auto ready = [](QQuickItem *image) { return image->property("status").toInt() == 1; }; // Image.Ready
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready(logo) && ready(natural); }, 10000));
    ASSERT_GT(field->width(), 2 * 10) << "the logo sizes the field";
    const std::string faults = windowtest::logoFrameFaults(d->grab(), field);
    EXPECT_TRUE(faults.empty()) << faults;
}

TEST_F(QmlPages, SetByDefaultTakesTheRoomAddressOnceItIsReported)
{
    d->harness().window().setWebManagerUrl("https://manager.example/");
    d->openPage("menuWebManager");
    QQuickItem *action = d->item("urlFieldAction");
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isEnabled());
    d->click(action);
    EXPECT_EQ(d->harness().window().webManagerUrl(), "https://manager.example/");

    d->harness().window().setRoomCurrentUrl("http://127.0.0.1:8765/room");
    EXPECT_TRUE(action->isEnabled());
    d->click(action);
    EXPECT_EQ(d->harness().window().webManagerUrl(), "http://127.0.0.1:8765/room");
    EXPECT_EQ(d->item("urlText")->property("text").toString(), "http://127.0.0.1:8765/room");
}

TEST_F(QmlPages, LogoFormatWarningAndRemoveIcon)
{
    d->openPage("menuOther");
    QQuickItem *remove = d->item("logoRemove");
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isVisible()) << "hidden while the default logo is shown";
    d->harness().window().setLogoPath("qrc:/icons/Logo.svg");
    EXPECT_TRUE(remove->isVisible());

    // A file that is no SVG image: the warning replaces the hint, the logo stays.
    testsupport::TempDir dir;
    const std::string png = dir.path() + "/logo.png";
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(png)));
    d->harness().window().setLogoPath(QUrl::fromLocalFile(QString::fromStdString(png)).toString());
    EXPECT_EQ(d->harness().window().logoPath(), "qrc:/icons/Logo.svg");
    EXPECT_TRUE(d->item("logoWarning")->isVisible());
    EXPECT_FALSE(d->item("logoHint")->isVisible());
    d->click("logoWarningClose");
    EXPECT_FALSE(d->item("logoWarning")->isVisible());
    EXPECT_TRUE(d->item("logoHint")->isVisible());

    // Left alone, the warning goes by itself.
    d->harness().window().setLogoPath(QUrl::fromLocalFile(QString::fromStdString(png)).toString());
    EXPECT_TRUE(d->item("logoWarning")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!d->item("logoWarning")->isVisible(), 60000);
    EXPECT_TRUE(d->item("logoHint")->isVisible());

    d->click(remove);
    EXPECT_TRUE(d->harness().window().isDefaultLogo());
    EXPECT_FALSE(remove->isVisible());
}

TEST_F(QmlPages, DayButtonPressedTwiceReturnsTheDayToItsState)
{
    d->harness().window().setIsSleepModeActive(true);
    d->harness().window().activityModeInfo().setIsActivityModeActive(true);
    d->openPage("menuActivity");
    ZRQActivityWeekDaysModel &days = d->harness().window().activityModeInfo().weekDaysModel();
    const QModelIndex monday = days.index(0, 0);
    const bool before = days.data(monday, ZRQActivityWeekDaysModel::StatusRole).toBool();
    QSignalSpy changes(&days, &QAbstractItemModel::dataChanged);
    d->click("day0");
    EXPECT_EQ(days.data(monday, ZRQActivityWeekDaysModel::StatusRole).toBool(), !before);
    EXPECT_EQ(d->item("day0")->property("active").toBool(), !before);
    d->click("day0");
    EXPECT_EQ(days.data(monday, ZRQActivityWeekDaysModel::StatusRole).toBool(), before);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(QmlPages, StandByOffDisablesAndDimsTheSchedule)
{
    d->harness().window().setIsSleepModeActive(true);
    d->harness().window().activityModeInfo().setIsActivityModeActive(true);
    d->openPage("menuActivity");
    const char *controls[] = {"activityModeSwitch", "daysOfWeek", "startTimeBox", "endTimeBox"};
    for (const char *name : controls) {
        EXPECT_TRUE(d->item(name)->isEnabled()) << name;
        EXPECT_EQ(d->item(name)->opacity(), 1.0) << name;
    }
    d->click("sleepModeSwitch");
    EXPECT_FALSE(d->harness().window().isSleepModeActive());
    for (const char *name : controls) {
        EXPECT_FALSE(d->item(name)->isEnabled()) << name;
        EXPECT_LT(d->item(name)->opacity(), 1.0) << name;
    }
    EXPECT_TRUE(d->harness().window().activityModeInfo().isActivityModeActive()) << "the schedule keeps its state";
}
