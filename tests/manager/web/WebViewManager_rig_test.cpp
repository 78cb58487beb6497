// The web manager controller through a small harness (as the application will
// use it), with Qt WebEngine on Xvfb, a local web server and a monitors manager
// whose monitors the test sets: the page address with the PIN, showing after
// the load, the placement on each monitor, F11, monitors that go and come, the
// retries of "Auto start", and the screen saver told of a new address.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QWindowStateChangeEvent>

#include <gtest/gtest.h>

#include "PageDriver.h"
#include "PageServer.h"
#include "ScriptedMonitors.h"
#include "WebRig.h"
#include "foundation/net/IpcChannel.h"
#include "manager/web/ZRQWebViewBase.h"
#include "manager/web/ZRQWebViewManager.h"
#include "manager/web/ZRQWebViewPage.h"
#include "settings/ZRQSettingsManager.h"

using namespace webtest;

namespace {

// Monitors of the Xvfb screen (3286x1080): a 1920x1080 primary one and a
// 1366x768 one to its right.
const kv::Geometry<long> firstArea(0, 0, 1920, 1080);
const kv::Geometry<long> secondArea(1920, 0, 1366, 768);

class WebViewManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = &WebRig::start();
        server = std::make_unique<PageServer>();
        server->putPage("index.html", "Room control", "<input id='text'>");
        monitors = std::make_shared<ScriptedMonitorsManager>();
        monitors->add("xid-first", firstArea, true);
        monitors->add("xid-second", secondArea);
    }
    void TearDown() override { controller.reset(); }

    void configure(const std::function<void(settings::SettingsPair &)> &change = {})
    {
        const std::string url = server->url();
        WebRig::writeSettings([&](settings::SettingsPair &s) {
            s.web.webMgrUrl = url;
            if (change)
                change(s);
        });
    }
    void create()
    {
        controller = std::make_shared<ZRQWebViewManager>(std::make_shared<ZRQSettingsManager>(), monitors);
    }
    ZRQWebViewBase *view() const { return controller->webView(); }
    bool shown() const { return view()->isVisible() && rig->xWindow(view()).viewable; }
    QRect xRect() const { return rig->xWindow(view()).rect; }
    // Shows the page and waits until the window is on screen.
    void showAndWait()
    {
        controller->onShowChromium();
        ASSERT_TRUE(waitFor([&] { return shown(); }));
    }
    // Waits until the window stands at the rectangle, as the X server has it.
    bool at(const QRect &rect)
    {
        return waitFor([&] { return view()->isVisible() && xRect() == rect; });
    }

    WebRig *rig = nullptr;
    std::unique_ptr<PageServer> server;
    std::shared_ptr<ScriptedMonitorsManager> monitors;
    std::shared_ptr<ZRQWebViewManager> controller;
};

TEST_F(WebViewManager, ShowsTheServedPageOnThePrimaryMonitorOnceLoaded)
{
    configure();
    create();
    EXPECT_FALSE(view()->isVisible());
    const auto mark = rig->logMark();
    showAndWait();
    EXPECT_EQ(controller->webPage()->title().toStdString(), "Room control");
    EXPECT_TRUE(at(QRect(0, 0, 1920, 1080)));
    EXPECT_TRUE(view()->isFullScreenPlacement());
    EXPECT_EQ(controller->monitorId(), "xid-first");
    EXPECT_NE(rig->logSince(mark).find("ZRQWebViewManager::onShowChromium: Formed url for chromium: " +
                                       server->url()),
              std::string::npos);

    // Shown: a second show only activates, nothing is loaded again.
    controller->onShowChromium();
    runScript(controller->webPage(), "fetch('/marker').then(function(){}); 1");
    ASSERT_TRUE(waitFor([&] { return server->requests("/marker") == 1; }));
    EXPECT_EQ(server->requests("/"), 1);

    controller->onHideChromium();
    EXPECT_FALSE(view()->isVisible());
    EXPECT_NE(rig->logSince(mark).find("Hide chromium"), std::string::npos);
    const auto hidden = rig->logMark();
    controller->onHideChromium();
    EXPECT_EQ(rig->logSince(hidden), "");
}

TEST_F(WebViewManager, PinGoesIntoTheAddressButNeverIntoTheLog)
{
    configure([](settings::SettingsPair &s) {
        s.web.isOpenAsAdmin = true;
        s.room.pin = "st0r3dpn";
    });
    create();
    EXPECT_EQ(controller->pin(), "st0r3dpn");
    controller->setPin("n3wp1n00");
    const auto mark = rig->logMark();
    showAndWait();
    EXPECT_EQ(runScript(controller->webPage(), "location.hash").toString().toStdString(), "#pin=n3wp1n00");
    const std::string log = rig->logSince(mark);
    EXPECT_NE(log.find("Formed url for chromium: " + server->url() + "#pin=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("n3wp1n00"), std::string::npos) << log;

    // Without "open as administrator" the PIN is never added.
    controller->onHideChromium();
    configure([](settings::SettingsPair &s) { s.room.pin = "st0r3dpn"; });
    showAndWait();
    EXPECT_EQ(runScript(controller->webPage(), "location.hash").toString().toStdString(), "");
}

// Qt's messages of the category "js" (the page's console), as the handler got
// them: the script's address and the text.
class ConsoleMessages {
public:
    ConsoleMessages()
    {
        instance = this;
        QLoggingCategory::setFilterRules(QStringLiteral("js.info=true"));
        m_previous = qInstallMessageHandler(&ConsoleMessages::handle);
    }
    ~ConsoleMessages()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        instance = nullptr;
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (!context.category || std::string(context.category) != "js")
            return;
        std::lock_guard<std::mutex> guard(instance->m_lock);
        instance->m_messages.push_back(std::to_string(type) + " " + (context.file ? context.file : "") + ":" +
                                       std::to_string(context.line) + " " + text.toStdString());
    }

    static ConsoleMessages *instance;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
};
ConsoleMessages *ConsoleMessages::instance = nullptr;

TEST_F(WebViewManager, PageConsoleNeverCarriesThePin)
{
    // A page that writes its own address (with the PIN) to its console, at
    // each level, and the PIN alone.
    server->putPage("console.html", "Console",
                    "<script>console.log('info ' + location.href + ' end');"
                    "console.warn('warning ' + location.href);"
                    "console.error('error ' + location.hash.substring(5));</script>");
    configure([&](settings::SettingsPair &s) {
        s.web.webMgrUrl = server->url("console.html");
        s.web.isOpenAsAdmin = true;
        s.room.pin = "c0ns0lep";
    });
    ConsoleMessages console;
    create();
    const auto mark = rig->logMark();
    showAndWait();
    ASSERT_TRUE(waitFor([&] { return console.all().size() >= 3; }));
    const auto messages = console.all();
    std::string joined;
    for (const auto &m : messages)
        joined += m + "\n";
    const std::string address = server->url("console.html") + "#pin=***";
    EXPECT_NE(joined.find(std::to_string(QtInfoMsg) + " "), std::string::npos) << joined;
    EXPECT_NE(joined.find(" info " + address + " end\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find(std::to_string(QtWarningMsg) + " "), std::string::npos) << joined;
    EXPECT_NE(joined.find(" warning " + address + "\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find(std::to_string(QtCriticalMsg) + " "), std::string::npos) << joined;
    EXPECT_NE(joined.find(" error ***\n"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("c0ns0lep"), std::string::npos) << joined;
    EXPECT_EQ(rig->logSince(mark).find("c0ns0lep"), std::string::npos);
}

TEST_F(WebViewManager, AddressWithoutSchemeOpensOverHttp)
{
    const std::string typed = "localhost:" + std::to_string(server->port()) + "/index.html";
    configure([&](settings::SettingsPair &s) { s.web.webMgrUrl = typed; });
    create();
    const auto mark = rig->logMark();
    showAndWait();
    EXPECT_EQ(controller->webPage()->url().toString().toStdString(), "http://" + typed);
    EXPECT_NE(rig->logSince(mark).find("Formed url for chromium: http://" + typed), std::string::npos);
}

TEST_F(WebViewManager, MayCloseUnlessAutoStart)
{
    const struct {
        const char *mode;
        bool mayClose;
    } cases[] = {{"Auto start", false}, {"Manual", true}, {"Context menu", true}, {"", true}, {"auto start", true}};
    for (const auto &c : cases) {
        configure([&](settings::SettingsPair &s) { s.web.webMgrStartMode = c.mode; });
        create();
        EXPECT_EQ(view()->mayClose(), c.mayClose) << c.mode;
    }
}

TEST_F(WebViewManager, PlacementOnEachMonitor)
{
    const struct {
        const char *monitor;
        const char *position;
        QRect rect;
    } cases[] = {
        {"xid-first", "Full screen", {0, 0, 1920, 1080}}, {"xid-first", "Left", {0, 0, 480, 1080}},
        {"xid-first", "Right", {1440, 0, 480, 1080}},     {"xid-second", "Full screen", {1920, 0, 1366, 768}},
        {"xid-second", "Left", {1920, 0, 341, 768}},      {"xid-second", "Right", {2945, 0, 341, 768}},
        {"xid-second", "full screen", {1920, 0, 341, 768}},
    };
    configure();
    create();
    for (const auto &c : cases) {
        configure([&](settings::SettingsPair &s) { s.web.webMgrPosition = c.position; });
        controller->setMonitorId(c.monitor);
        showAndWait();
        EXPECT_TRUE(at(c.rect)) << c.monitor << " " << c.position << ": " << xRect().x() << "," << xRect().y() << " "
                                << xRect().width() << "x" << xRect().height();
        controller->onHideChromium();
    }
}

TEST_F(WebViewManager, PlacementUsesTheWorkingArea)
{
    monitors->remove("xid-first");
    monitors->add("xid-panel", firstArea, true)->setWorkingArea(kv::Geometry<long>(0, 40, 1920, 1040));
    configure([](settings::SettingsPair &s) { s.web.webMgrPosition = "Right"; });
    create();
    showAndWait();
    EXPECT_TRUE(at(QRect(1440, 40, 480, 1040)));

    // Full screen on the working area; back from minimized on the whole monitor.
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(0, 40, 1920, 1040)));
    controller.reset();
    configure([](settings::SettingsPair &s) { s.web.webMgrStartMode = "Auto start"; });
    create();
    controller->setMonitorId("xid-panel");
    showAndWait();
    EXPECT_TRUE(at(QRect(0, 40, 1920, 1040)));
    EXPECT_FALSE(view()->close());
    EXPECT_EQ(view()->windowState(), Qt::WindowMinimized);
    view()->showNormal();
    EXPECT_TRUE(at(QRect(0, 0, 1920, 1080)));
}

// Only a full-screen window that leaves the minimized state takes the whole
// monitor; other state changes, other change events and strip windows keep
// their geometry (the window's handler runs inside the event's delivery).
TEST_F(WebViewManager, OnlyAFullScreenWindowBackFromMinimizedTakesTheWholeMonitor)
{
    monitors->remove("xid-first");
    monitors->add("xid-panel", firstArea, true)->setWorkingArea(kv::Geometry<long>(0, 40, 1920, 1040));
    configure([](settings::SettingsPair &s) { s.web.webMgrPosition = "Right"; });
    create();
    showAndWait();
    const QRect strip(1440, 40, 480, 1040);
    ASSERT_TRUE(at(strip));
    const auto send = [&](QEvent &&event) { QApplication::sendEvent(view(), &event); };
    send(QWindowStateChangeEvent(Qt::WindowMinimized));
    EXPECT_EQ(view()->geometry(), strip);

    controller->onChangeChromiumScreenSize();
    const QRect area(0, 40, 1920, 1040);
    ASSERT_TRUE(at(area));
    send(QEvent(QEvent::FontChange));
    send(QEvent(QEvent::ActivationChange));
    send(QWindowStateChangeEvent(Qt::WindowNoState));
    send(QWindowStateChangeEvent(Qt::WindowMaximized));
    send(QWindowStateChangeEvent(Qt::WindowMinimized | Qt::WindowFullScreen));
    EXPECT_EQ(view()->geometry(), area);
    send(QWindowStateChangeEvent(Qt::WindowMinimized));
    EXPECT_EQ(view()->geometry(), QRect(0, 0, 1920, 1080));
}

TEST_F(WebViewManager, UnknownSavedMonitorLeavesTheWindowHidden)
{
    configure([](settings::SettingsPair &s) { s.web.webMonitorId = "xid-gone"; });
    create();
    EXPECT_EQ(controller->monitorId(), "xid-gone");
    std::atomic<int> loads{0};
    QObject::connect(view(), &QWebEngineView::loadFinished, [&](bool) { ++loads; });
    const auto mark = rig->logMark();
    controller->onShowChromium();
    ASSERT_TRUE(waitFor([&] { return loads == 1; }));
    EXPECT_FALSE(view()->isVisible());
    EXPECT_NE(rig->logSince(mark).find("ERROR                ZRQWebViewManager.cpp"), std::string::npos);
    EXPECT_NE(rig->logSince(mark).find("Couldn't move the web manager to correct monitor. We detected 2monitors"),
              std::string::npos);
}

TEST_F(WebViewManager, F11TogglesBetweenFullScreenAndTheStrip)
{
    configure([](settings::SettingsPair &s) { s.web.webMgrPosition = "Left"; });
    create();
    showAndWait();
    EXPECT_TRUE(at(QRect(0, 0, 480, 1080)));
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(0, 0, 1920, 1080)));
    EXPECT_TRUE(view()->isFullScreenPlacement());
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(0, 0, 480, 1080)));

    // The configured monitor (not the saved one) when it is not the default.
    configure([](settings::SettingsPair &s) {
        s.web.webMgrPosition = "Right";
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = "xid-second";
    });
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(1920, 0, 1366, 768)));
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(2945, 0, 341, 768)));
    // An id no monitor has: the primary monitor.
    configure([](settings::SettingsPair &s) {
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = "xid-nowhere";
    });
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(0, 0, 1920, 1080)));

    // Configured full screen: F11 on the full-screen window does nothing.
    configure();
    const auto mark = rig->logMark();
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(view()->isFullScreenPlacement());
    EXPECT_EQ(rig->logSince(mark), "");

    // Hidden in "Manual": nothing.
    controller->onHideChromium();
    controller->onChangeChromiumScreenSize();
    EXPECT_FALSE(view()->isVisible());
}

TEST_F(WebViewManager, AutoStartShowsNothingBeforeThePageHasLoadedThenRetries)
{
    const int port = server->port();
    server->stop();
    configure([](settings::SettingsPair &s) {
        s.web.webMgrStartMode = "Auto start";
        s.web.webMgrPosition = "Left";
    });
    create();
    std::atomic<int> failed{0};
    QObject::connect(view(), &QWebEngineView::loadFinished, [&](bool ok) { failed += !ok; });
    const auto mark = rig->logMark();
    controller->onShowChromium();
    ASSERT_TRUE(waitFor([&] { return failed == 1; }));
    // F11 before the page has loaded would show an empty window that the
    // user cannot close: it does nothing.
    controller->onChangeChromiumScreenSize();
    EXPECT_FALSE(view()->isVisible());
    ASSERT_TRUE(waitFor([&] { return failed == 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(view()->isVisible());

    server = std::make_unique<PageServer>(PageServer::Scheme::Http, port);
    server->putPage("index.html", "Room control");
    ASSERT_TRUE(waitFor([&] { return shown(); }, std::chrono::seconds(60)));
    EXPECT_EQ(controller->webPage()->title().toStdString(), "Room control");
    EXPECT_TRUE(at(QRect(0, 0, 480, 1080)));

    // One record for the whole streak of failures.
    const std::string log = rig->logSince(mark);
    const std::string failure = "Can`t load web page by url = " + server->url();
    EXPECT_NE(log.find(failure), std::string::npos) << log;
    EXPECT_EQ(log.find(failure), log.rfind(failure)) << log;

    // Hidden after the load: F11 shows it again in "Auto start".
    controller->onHideChromium();
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(0, 0, 1920, 1080)));
}

TEST_F(WebViewManager, FailedLoadRecordMasksThePin)
{
    server->stop();
    // An address stored with a PIN of its own, and the station's PIN appended
    // when the page opens as administrator.
    configure([&](settings::SettingsPair &s) {
        s.web.webMgrUrl = server->url() + "#pin=st0r3dpn";
        s.web.isOpenAsAdmin = true;
        s.room.pin = "n3wp1n00";
    });
    create();
    std::atomic<int> failed{0};
    QObject::connect(view(), &QWebEngineView::loadFinished, [&](bool ok) { failed += !ok; });
    const auto mark = rig->logMark();
    controller->onShowChromium();
    ASSERT_TRUE(waitFor([&] { return failed == 1; }));
    const std::string log = rig->logSince(mark);
    EXPECT_NE(log.find("Can`t load web page by url = " + server->url() + "#pin=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("st0r3dpn"), std::string::npos) << log;
    EXPECT_EQ(log.find("n3wp1n00"), std::string::npos) << log;
}

TEST_F(WebViewManager, MonitorRemovedWhileShownThenBack)
{
    configure([](settings::SettingsPair &s) { s.web.webMgrPosition = "Right"; });
    create();
    controller->setMonitorId("xid-second");
    showAndWait();
    ASSERT_TRUE(at(QRect(2945, 0, 341, 768)));

    // Its own monitor goes: the window moves to the primary one rather than
    // stay where nothing shows it.
    monitors->remove("xid-second");
    controller->processMonitorDisconnected("xid-second");
    EXPECT_TRUE(at(QRect(1440, 0, 480, 1080)));
    EXPECT_EQ(view()->windowOpacity(), 1.0);

    // It comes back: so does the window.
    monitors->add("xid-second", secondArea);
    controller->processMonitorConnected("xid-second");
    EXPECT_TRUE(at(QRect(2945, 0, 341, 768)));

    // Another monitor goes: the window is placed again on its own, full
    // screen kept when F11 made it so.
    configure([](settings::SettingsPair &s) {
        s.web.webMgrPosition = "Right";
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = "xid-second";
    });
    controller->onChangeChromiumScreenSize();
    ASSERT_TRUE(at(QRect(1920, 0, 1366, 768)));
    // (Moved away first, to see the placement happen.)
    view()->setGeometry(0, 0, 100, 100);
    ASSERT_TRUE(at(QRect(0, 0, 100, 100)));
    monitors->remove("xid-first");
    controller->processMonitorDisconnected("xid-first");
    EXPECT_TRUE(at(QRect(1920, 0, 1366, 768)));
    EXPECT_TRUE(view()->isFullScreenPlacement());
}

TEST_F(WebViewManager, RecreateReplacesWindowAndPage)
{
    configure();
    create();
    controller->onRecreateWebManager();
    const ZRQWebViewBase *first = view();
    EXPECT_EQ(controller->webView(), first);
    showAndWait();
    const auto mark = rig->logMark();
    controller->onRecreateWebManager();
    EXPECT_NE(rig->logSince(mark).find("reset of m_webPage and m_webView"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    EXPECT_EQ(view()->placementCode(), ZRQWebViewBase::FullScreen);
    EXPECT_EQ(controller->webPage()->title().toStdString(), "Room control");
    EXPECT_EQ(server->requests("/"), 2);
}

// A re-creation asked for while the page's file dialog is open (the request
// comes through the dialog's own event loop, as messages of the service do)
// closes the dialog without a choice, and the page is replaced only after the
// dialog's call from Qt WebEngine has returned.
TEST_F(WebViewManager, RecreateWhileTheFileDialogIsOpen)
{
    server->putPage("upload.html", "Upload", "<input type='file' id='file' style='width:300px;height:40px'>");
    configure([&](settings::SettingsPair &s) { s.web.webMgrUrl = server->url("upload.html"); });
    create();
    showAndWait();
    const auto mark = rig->logMark();
    bool asked = false;
    answerNextFileDialog(
        [&](QFileDialog *dialog) {
            asked = true;
            controller->onRecreateWebManager();
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(rig->logSince(mark).find("reset of m_webPage and m_webView"), std::string::npos);
        },
        QString());
    clickElement(view(), "#file");
    ASSERT_TRUE(waitFor([&] { return asked; }));
    ASSERT_TRUE(waitFor([&] { return server->requests("/upload.html") == 2; }));
    EXPECT_NE(rig->logSince(mark).find("reset of m_webPage and m_webView"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    EXPECT_EQ(controller->webPage()->title().toStdString(), "Upload");
    EXPECT_FALSE(controller->webPage()->isChoosing());
}

// What the application does once the room's address is known: store it,
// tell SleepMode ("KVRS_SETTINGS_CHANGED" to scrSaverPort), show the page.
TEST_F(WebViewManager, NewAddressIsStoredSleepModeToldAndShown)
{
    static const std::string settingsChanged = "KVRS_SETTINGS_CHANGED";
    configure([](settings::SettingsPair &s) { s.web.webMgrUrl = "http://127.0.0.1"; });
    create();

    // SleepMode's stand-in: a channel on scrSaverPort recording what comes.
    IpcChannel sleepMode(1024);
    std::uint16_t port = WebRig::readSettings().room.scrSaverPort;
    ASSERT_FALSE(sleepMode.bind(port).has_value());
    ASSERT_EQ(port, 12347);
    std::mutex mutex;
    std::vector<std::string> received;
    std::thread listener([&] {
        sleepMode.listen([&](std::uint16_t, const std::string &name, zr::span<char> payload) {
            std::lock_guard<std::mutex> guard(mutex);
            received.push_back(name + "/" + std::to_string(payload.size()));
        });
    });

    ZRQSettingsManager settingsManager;
    auto stored = settingsManager.loadSettings();
    stored.web.webMgrUrl = server->url();
    settingsManager.saveSettings(stored);
    IpcChannel manager(1024);
    std::uint16_t managerPort = stored.room.roomMngPort;
    ASSERT_FALSE(manager.bind(managerPort).has_value());
    EXPECT_FALSE(manager.send(stored.room.scrSaverPort, settingsChanged, zr::span<const char>()).has_value());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received == std::vector<std::string>{"KVRS_SETTINGS_CHANGED/0"};
    }));
    controller->onShowChromium();
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    EXPECT_EQ(controller->webPage()->title().toStdString(), "Room control");

    sleepMode.stop();
    listener.join();
}

} // namespace
