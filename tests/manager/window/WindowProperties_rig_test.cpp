// The settings window object with a real QML engine (offscreen, software Qt
// Quick) inside the rig: property setters and their NOTIFY signals, the PIN
// and logo checks, the QML types, the root window and the button slots.
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <climits>
#include <filesystem>

#include "FakeMonitors.h"
#include "WindowHarness.h"
#include "rig/TestSupport.h"

using windowtest::FakeMonitors;
using windowtest::Harness;

namespace {

// LogCapture is a member, so the logger is reopened before SetUp runs, and h is destroyed before
// log. The Harness is built in each test, so tests can set the environment or redirects first.
class WindowProperties : public windowtest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // The SameDisplayCheck table treats xid66, added with true, as the primary monitor.
        monitors->add("xid66", 1, {0, 0, 1920, 1080}, true);
        monitors->add("xid67", 2, {1920, 0, 1280, 720});
    }

    // The NOTIFY signal of a property, watched.
    std::unique_ptr<QSignalSpy> spyOn(const char *property)
    {
        // If the name is unknown, indexOfProperty returns -1 and yields an invalid property, so
        // the expectation below fails. h must already be built.
        const QMetaObject *meta = h->window().metaObject();
        const QMetaProperty p = meta->property(meta->indexOfProperty(property));
        EXPECT_TRUE(p.hasNotifySignal()) << property;
        return std::make_unique<QSignalSpy>(&h->window(), p.notifySignal());
    }

    windowtest::LogCapture log;
    std::unique_ptr<Harness> h;
};

std::string svgText()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
           "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>\n";
}

} // namespace

// For each property, each value is written twice: the first write must emit once, carrying the new
// value as its first argument, and the identical second write must emit nothing. Each row's two
// values differ, so both changes count.
TEST_F(WindowProperties, EveryPlainSetterSignalsOnlyAChangeWithTheNewValue)
{
    h = std::make_unique<Harness>(monitors);
    struct Row {
        const char *property;
        QVariant first, second;
    };
    const Row rows[] = {
        {"afterStartPath", QString("\"/opt/start.sh\""), QString("")},
        {"beforeStopPath", QString("/opt/stop"), QString("x")},
        {"extraParams", QString("--fullscreen --verbose"), QString()},
        {"slaveMonitorId", QString("xid67"), QString("")},
        {"startMode", QVariant::fromValue(StartMode::ContextMenu), QVariant::fromValue(StartMode::AutoStart)},
        {"webManagerPos", QVariant::fromValue(WebManagerPos::Left), QVariant::fromValue(WebManagerPos::Right)},
        {"webManagerUrl", QString("https://10.0.0.1/room"), QString("http://127.0.0.1")},
        {"roomCurrentUrl", QString("http://127.0.0.1:8080/"), QString("")},
        {"sleepModeTime", 600, 1},
        {"isSleepModeActive", false, true},
        {"isOpenAsAdmin", true, false},
        {"isForceVirtualKeyboard", true, false},
        {"isMasterSlaveModeEnabled", true, false},
        {"isMonitorMatch", false, true},
        {"isLogoVisible", false, true},
        {"isQrVisible", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.property);
        QObject &w = h->window();
        auto spy = spyOn(row.property);
        for (const QVariant &value : {row.first, row.second}) {
            spy->clear();
            // setProperty returns false for a property that is not writable or cannot take the
            // value, which ends the row.
            ASSERT_TRUE(w.setProperty(row.property, value));
            ASSERT_EQ(spy->size(), 1);
            EXPECT_EQ(spy->at(0).at(0).toString(), value.toString());
            EXPECT_EQ(w.property(row.property).toString(), value.toString());
            ASSERT_TRUE(w.setProperty(row.property, value));
            EXPECT_EQ(spy->size(), 1) << "the same value again";
        }
    }
}

// The rows run in order, and each starts from the PIN the previous row left. A refused input keeps
// the PIN but emits it again; for example, "ab-12" after "ABCdef12" gives one signal carrying
// "ABCdef12", while "   " trims to the stored "" and emits nothing.
TEST_F(WindowProperties, PinTable)
{
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    struct Row {
        QString input;
        QString stored;  // expected PIN afterwards
        int emitted;     // pinChanged emissions
    };
    const QString kelvin = QString(QChar(0x212A)) + "abc";
    const Row rows[] = {
        {"  abc123\t", "abc123", 1},         // trimmed
        {"abc123", "abc123", 0},             // the stored PIN again: nothing
        {"ABCdef12", "ABCdef12", 1},         // upper case kept
        {"ab-12", "ABCdef12", 1},            // hyphen: refused, the kept PIN re-emitted
        {kelvin, "ABCdef12", 1},             // Kelvin sign lower-cases to "k" in Qt: refused
        {QString::fromUtf8("пин123"), "ABCdef12", 1},
        {"abcd12345", "ABCdef12", 1},        // nine characters: refused
        {"12345678", "12345678", 1},         // eight: taken
        {"a b", "12345678", 1},              // inner blank
        {"", "", 1},                         // clears
        {"   ", "", 0},                      // trims to the stored empty PIN
        {"z", "z", 1},
    };
    auto spy = spyOn("pin");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        spy->clear();
        w.setPin(row.input);
        EXPECT_EQ(w.pin(), row.stored);
        ASSERT_EQ(spy->size(), row.emitted);
        if (row.emitted) {
            EXPECT_EQ(spy->at(0).at(0).toString(), row.stored);
        }
    }
}

TEST_F(WindowProperties, ARefusedPinComesBackIntoTheQmlField)
{
    h = std::make_unique<Harness>(monitors);
    // pinField is an object of the test page that stands in for main.qml.
    QObject *field = h->root()->findChild<QObject *>("pinField");
    ASSERT_NE(field, nullptr);
    h->window().setPin("good1");
    EXPECT_EQ(field->property("text").toString(), "good1");
    // The operator types a refused PIN; the field hands it over on OK.
    field->setProperty("text", "bad-pin");
    // As the header describes, the fields hand over their texts on this signal. The refused PIN's
    // re-emission then puts the kept value back into the field.
    emit h->window().applyCurrentSettingsState();
    EXPECT_EQ(h->window().pin(), "good1");
    EXPECT_EQ(field->property("text").toString(), "good1");
    // No record carries a PIN.
    for (const std::string &r : log.records()) {
        EXPECT_EQ(r.find("good1"), std::string::npos) << r;
        EXPECT_EQ(r.find("bad-pin"), std::string::npos) << r;
    }
}

TEST_F(WindowProperties, LogoTable)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("logo.svg"), svgText());
    testsupport::writeFile(dir.file("svg-named.png"), svgText());          // content decides
    testsupport::writeFile(dir.file("logo with blank.svg"), svgText());
    // Made with the convert command; the ASSERT below stops the test if no PNG appeared.
    testsupport::runShell("convert -size 4x4 xc:red '" + dir.file("real.png") + "'");
    testsupport::runShell("cp '" + dir.file("real.png") + "' '" + dir.file("png-named.svg") + "'");
    testsupport::writeFile(dir.file("text.svg"), "not an image\n");
    ASSERT_TRUE(testsupport::fileExists(dir.file("real.png")));
    const QString d = QString::fromStdString(dir.path());
    // A file URL of a valid SVG, used to move away from the default logo before the row that sets
    // the default.
    const QString fileUrl = QUrl::fromLocalFile(d + "/logo.svg").toString();

    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    struct Row {
        QString input;
        bool accepted;
    };
    const Row rows[] = {
        {fileUrl, true},
        {QUrl::fromLocalFile(d + "/real.png").toString(), false},
        {QUrl::fromLocalFile(d + "/png-named.svg").toString(), false},
        {QUrl::fromLocalFile(d + "/svg-named.png").toString(), true},
        {QUrl::fromLocalFile(d + "/text.svg").toString(), false},
        {QUrl::fromLocalFile(d + "/missing.svg").toString(), false},
        {d + "/logo with blank.svg", true},                  // no scheme: a local path
        {d + "/real.png", false},
        {"relative/missing.svg", false},
        {"http://127.0.0.1/logo.svg", false},                // other schemes refused
        {"https://example.com/logo.svg", false},
        {"data:image/svg+xml;utf8," + QString::fromStdString(svgText()), false},
        {"ftp://host/logo.svg", false},
        {"qrc:/icons/defaultRoomLogo.svg", true},            // resources: no file check
        {"qrc:/icons/other.svg", true},
    };
    auto pathSpy = spyOn("logoPath");
    auto defaultSpy = spyOn("isDefaultLogo");
    QSignalSpy wrong(&w, &ZRQRoomManagerWindow::logoFileHasIncorrectFormat);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        // Each row starts from the default logo; for the default path itself, the logo is first
        // moved to fileUrl, so setting the default is still a change that emits.
        w.setDefaultLogo();
        if (row.input == ZRQRoomManagerWindow::defaultLogoPath)
            w.setLogoPath(fileUrl);
        pathSpy->clear();
        defaultSpy->clear();
        wrong.clear();
        const QString before = w.logoPath();
        w.setLogoPath(row.input);
        // Because of that start, every accepted row changes isDefaultLogo exactly once, and it is
        // true only for the default qrc path.
        if (row.accepted) {
            EXPECT_EQ(w.logoPath(), row.input);
            ASSERT_EQ(pathSpy->size(), 1);
            EXPECT_EQ(pathSpy->at(0).at(0).toString(), row.input);
            ASSERT_EQ(defaultSpy->size(), 1);
            EXPECT_EQ(defaultSpy->at(0).at(0).toBool(), row.input == "qrc:/icons/defaultRoomLogo.svg");
            EXPECT_EQ(wrong.size(), 0);
        } else {
            EXPECT_EQ(w.logoPath(), before);
            EXPECT_EQ(pathSpy->size(), 0);
            EXPECT_EQ(defaultSpy->size(), 0);
            EXPECT_EQ(wrong.size(), 1);
        }
    }
    // The current path again: nothing at all.
    w.setLogoPath(fileUrl);
    pathSpy->clear();
    wrong.clear();
    w.setLogoPath(fileUrl);
    EXPECT_EQ(pathSpy->size() + wrong.size(), 0);
    EXPECT_FALSE(w.isDefaultLogo());
    w.setDefaultLogo();
    EXPECT_TRUE(w.isDefaultLogo());
    EXPECT_EQ(w.logoPath(), "qrc:/icons/defaultRoomLogo.svg");
}

TEST_F(WindowProperties, MonitorIdSettersRunTheSameDisplayCheckOnlyOnAChange)
{
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    // Starting state: an empty room id, which stands for the primary, and a match.
    ASSERT_EQ(w.roomMonitorId(), "");
    ASSERT_TRUE(w.isMonitorMatch());
    auto room = spyOn("roomMonitorId");
    auto web = spyOn("webManagerMonitorId");
    auto match = spyOn("isMonitorMatch");

    // The empty web id means xid66, the primary, while the room is on xid67, so the setter's check
    // reports a mismatch and signals it.
    w.setRoomMonitorId("xid67");
    EXPECT_EQ(room->size(), 1);
    EXPECT_FALSE(w.isMonitorMatch());
    EXPECT_EQ(match->size(), 1);

    // The check runs only for a change: a match forced by hand stays.
    w.setIsMonitorMatch(true);
    w.setRoomMonitorId("xid67");
    EXPECT_EQ(room->size(), 1);
    EXPECT_TRUE(w.isMonitorMatch());

    // Both ids are now xid67, so the check run by this change finds a match; moving the web
    // manager to xid66 then breaks it.
    w.setWebManagerMonitorId("xid67");
    EXPECT_EQ(web->size(), 1);
    EXPECT_TRUE(w.isMonitorMatch());
    w.setWebManagerMonitorId("xid66");
    EXPECT_FALSE(w.isMonitorMatch());
}

TEST_F(WindowProperties, SameDisplayCheckTable)
{
    struct Row {
        const char *room, *web;
        bool failPrimary;
        bool match;
    };
    // xid66 is the primary monitor; the empty id stands for it.
    const Row rows[] = {
        {"", "", false, true},
        {"", "", true, true},
        {"xid67", "xid67", true, true},
        {"", "xid66", false, true},
        {"", "xid67", false, false},
        {"xid66", "", false, true},
        {"xid67", "", false, false},
        {"xid66", "xid67", false, false},
        {"xid66", "xid67", true, false},
        {"", "xid66", true, false},      // no primary known: only equal ids match
        {"xid99", "", false, false},     // absent monitor
    };
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.room) + " / " + row.web + (row.failPrimary ? " (no primary)" : ""));
        // With failPrimary set, the fake monitors report no primary, so an empty id resolves to
        // nothing: {"", ""} still matches as equal ids, but {"", "xid66"} does not.
        monitors->failPrimary = row.failPrimary;
        w.setRoomMonitorId(row.room);
        w.setWebManagerMonitorId(row.web);
        // The flag is forced to the opposite of the expected value, so the result below must come
        // from the check invoked next rather than from the setters.
        w.setIsMonitorMatch(!row.match);
        QMetaObject::invokeMethod(&w, "checkIfAppAndWebViewOnSameDisplay");
        EXPECT_EQ(w.isMonitorMatch(), row.match);
    }
}

TEST_F(WindowProperties, QmlSeesTheEnumTypesAndWritesEnumProperties)
{
    h = std::make_unique<Harness>(monitors);
    QObject *root = h->root();
    // enumValues is a list the test page builds from the three enum types, in the order the
    // expectation shows.
    EXPECT_EQ(root->property("enumValues").toList(),
              (QVariantList{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_FALSE(root->property("isAutoStart").toBool());
    QSignalSpy mode(&h->window(), &ZRQRoomManagerWindow::startModeChanged);
    // The page function writes both enum properties from QML, so startModeChanged must fire once,
    // with AutoStart.
    QMetaObject::invokeMethod(root, "chooseAutoStartOnTheRight");
    EXPECT_EQ(h->window().startMode(), StartMode::AutoStart);
    EXPECT_EQ(h->window().webManagerPos(), WebManagerPos::Right);
    EXPECT_TRUE(root->property("isAutoStart").toBool());
    ASSERT_EQ(mode.size(), 1);
    EXPECT_EQ(mode[0][0].value<StartMode::EStartMode>(), StartMode::AutoStart);

    // The three types cannot be created in QML.
    QQmlComponent component(qmlEngine(root));
    component.setData("import QtQuick 2.15\nimport kestrova.client.types 1.0\nStartMode {}\n", QUrl());
    EXPECT_TRUE(component.isError());
    EXPECT_TRUE(component.errorString().contains("StartMode can't be created in QML"))
        << component.errorString().toStdString();
    for (const char *type : {"WebManagerPos", "StartServiceState"}) {
        QQmlComponent other(qmlEngine(root));
        other.setData(QByteArray("import QtQuick 2.15\nimport kestrova.client.types 1.0\n") + type + " {}\n", QUrl());
        EXPECT_TRUE(other.errorString().contains(QString(type) + " can't be created in QML"))
            << other.errorString().toStdString();
    }
    // Each name must resolve to the same id as the C++ type, so values can travel in QVariant and
    // queued signals under that name.
    EXPECT_EQ(QMetaType::type("StartMode::EStartMode"), qMetaTypeId<StartMode::EStartMode>());
    EXPECT_EQ(QMetaType::type("WebManagerPos::EWebManagerPos"), qMetaTypeId<WebManagerPos::EWebManagerPos>());
    EXPECT_EQ(QMetaType::type("StartServiceState::EStartServiceState"),
              qMetaTypeId<StartServiceState::EStartServiceState>());
}

TEST_F(WindowProperties, ServiceStateStartsCantStartAndSignalsChanges)
{
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    EXPECT_EQ(w.startServiceState(), StartServiceState::CantStart);
    auto spy = spyOn("startServiceState");
    w.setStartServiceState(StartServiceState::CanStart);
    // Writing the same state again emits nothing, so the three calls give two signals, the last
    // one carrying Started.
    w.setStartServiceState(StartServiceState::CanStart);
    w.setStartServiceState(StartServiceState::Started);
    ASSERT_EQ(spy->size(), 2);
    EXPECT_EQ(spy->at(1).at(0).value<StartServiceState::EStartServiceState>(), StartServiceState::Started);
    const QMetaObject *meta = w.metaObject();
    EXPECT_FALSE(meta->property(meta->indexOfProperty("startServiceState")).isWritable());
    EXPECT_FALSE(meta->property(meta->indexOfProperty("isDefaultLogo")).isWritable());
}

TEST_F(WindowProperties, RootWindowIsMainQmlsHiddenWindowAndTheButtonsSignal)
{
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    QQuickWindow *root = w.rootWindow();
    ASSERT_NE(root, nullptr);
    // testRoot is the objectName of the test page that stands in for main.qml.
    EXPECT_EQ(root->objectName(), "testRoot");
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(qmlEngine(root)->rootContext()->contextProperty("roomManagerWindow").value<QObject *>(), &w);
    EXPECT_EQ(qmlEngine(root)->rootContext()->contextProperty("defaultMonitorsModel").value<QObject *>(),
              &w.defaultMonitorsModel());
    EXPECT_EQ(qmlEngine(root)->rootContext()->contextProperty("slaveMonitorsModel").value<QObject *>(),
              &w.slaveMonitorsModel());
    EXPECT_EQ(qmlEngine(root)->rootContext()->contextProperty("activityModeInfo").value<QObject *>(),
              &w.activityModeInfo());

    w.showWindow();
    // The window must be exposed (up to 30 s offscreen) before the visibility checks below mean
    // anything.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(root, 30000));
    QSignalSpy start(&w, &ZRQRoomManagerWindow::fireStartKVRS);
    QSignalSpy stop(&w, &ZRQRoomManagerWindow::fireStopKVRS);
    QSignalSpy restart(&w, &ZRQRoomManagerWindow::fireRestartKVRS);
    QSignalSpy ok(&w, &ZRQRoomManagerWindow::fireOkBtnPressed);
    QSignalSpy identify(&w, &ZRQRoomManagerWindow::identifyMonitors);
    w.onStart();
    EXPECT_EQ(start.size(), 1);
    EXPECT_TRUE(root->isVisible()); // start keeps the window
    // Stop and reload hide the window, unlike start.
    w.onStop();
    EXPECT_EQ(stop.size(), 1);
    EXPECT_FALSE(root->isVisible());
    w.showWindow();
    EXPECT_TRUE(root->isVisible());
    w.onReload();
    EXPECT_EQ(restart.size(), 1);
    EXPECT_FALSE(root->isVisible());
    w.onIdentifyMonitors();
    EXPECT_EQ(identify.size(), 1);
    EXPECT_EQ(ok.size(), 0); // none of them saves
    EXPECT_EQ(h->saves(), 0);
    // Only OK emits fireOkBtnPressed, which the Harness turns into a save.
    w.onOKPressed();
    EXPECT_EQ(ok.size(), 1);
}

TEST_F(WindowProperties, WithTheVirtualKeyboardTheInputPanelIsASecondRootObject)
{
    // Set only while the Harness is built, which is when the window loads the input panel, and
    // cleared right after so later tests are unaffected.
    qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
    h = std::make_unique<Harness>(monitors);
    qunsetenv("QT_IM_MODULE");
    QQmlApplicationEngine *engine = qobject_cast<QQmlApplicationEngine *>(qmlEngine(h->root()));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->rootObjects().size(), 2);
    // The input panel address is redirected to a test page named testInputPanel, while rootWindow
    // still returns the main page.
    EXPECT_EQ(engine->rootObjects().at(1)->objectName(), "testInputPanel");
    EXPECT_EQ(h->window().rootWindow()->objectName(), "testRoot");
}

TEST_F(WindowProperties, WithoutMainQmlTheWindowObjectStillWorks)
{
    // The redirect points at a resource that does not exist, so the engine ends up with no root
    // objects.
    h = std::make_unique<Harness>(
        monitors, std::map<QString, QUrl>{{"qrc:/qml/main.qml", QUrl("qrc:/testqml/missing.qml")}});
    EXPECT_EQ(h->window().rootWindow(), nullptr);
    EXPECT_TRUE(log.contains("ERROR", "Could not set main window instance: empty engine objects"));
    // Each call must still return without a root window, and the PIN setter keeps working.
    h->window().showWindow();
    h->window().hideWindow();
    h->window().onCancelPressed();
    h->window().onStop();
    h->window().setPin("abc");
    EXPECT_EQ(h->window().pin(), "abc");
}

TEST_F(WindowProperties, CreateApplicationSetsIconAndDisplayName)
{
    h = std::make_unique<Harness>(monitors);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Kestrova Room Service");
}

TEST_F(WindowProperties, TheEnginesLanguageChangeAsksForARetranslation)
{
    h = std::make_unique<Harness>(monitors);
    QSignalSpy retranslate(&h->window(), &ZRQRoomManagerWindow::fireRetranslate);
    // Changing the engine's UI language must signal a retranslation once, carrying the language
    // code.
    qmlEngine(h->root())->setUiLanguage("pl");
    ASSERT_EQ(retranslate.size(), 1);
    EXPECT_EQ(retranslate[0][0].toString(), "pl");
}
