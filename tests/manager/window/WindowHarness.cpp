/*
 * Sets up the settings-window tests: one process-wide QApplication, a QML engine whose URL
 * interceptor swaps page addresses for the tests' own pages, and a Harness that builds the engine,
 * settings manager, window and informer in the application's order and saves whenever the window
 * signals OK. A monitor listener turns connect and disconnect events into queued refreshes of the
 * window's monitor list. Teardown runs in reverse: unsubscribe, drop the informer and window,
 * flush deferred deletions, and only then drop the engine. LogCapture reopens the shared logger
 * into a scratch folder and reads its records back, matching level and message.
 */
#include "WindowHarness.h"

#include <QMetaObject>
#include <QQmlAbstractUrlInterceptor>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/log/Logger.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsTestData.h"

namespace windowtest {

// Only the first call chooses the platform; later calls return the same object whatever xcb says.
// The variables must be set before the QApplication is built, because the platform plugin is
// picked at construction.
QApplication &application(bool xcb)
{
    // Never destroyed: at process exit Qt's own globals may already be gone
    // when a static QApplication would be torn down.
    static QApplication *app = nullptr;
    if (!app) {
        if (xcb) {
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            qputenv("QT_QUICK_BACKEND", "software");
        }
        // Static because QApplication keeps references to argc and argv, which must stay valid for
        // its whole life.
        static int argc = 1;
        static char name[] = "settings-window-test";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    return *app;
}

void freshSettingsFolder(bool withDefaultSettings)
{
    settingstest::emptySettingsFolder();
    if (withDefaultSettings)
        testsupport::writeFile(settingstest::settingsPath, settingstest::defaultFileText);
}

void WindowTest::SetUp()
{
    // A fatal failure here ends SetUp; fixtures that extend it check HasFatalFailure before going
    // on.
    ASSERT_TRUE(testsupport::insideRig());
    application();
    freshSettingsFolder(m_withDefaultSettings);
}

namespace {

// Matches on the whole URL string only and ignores the data type, so every kind of load from a
// listed address is redirected, and any other URL passes through unchanged.
class Redirector : public QQmlAbstractUrlInterceptor {
public:
    explicit Redirector(std::map<QString, QUrl> map) : redirects(std::move(map)) {}
    QUrl intercept(const QUrl &url, DataType) override
    {
        const auto it = redirects.find(url.toString());
        return it == redirects.end() ? url : it->second;
    }

private:
    std::map<QString, QUrl> redirects;
};

} // namespace

std::shared_ptr<QQmlApplicationEngine> makeEngine(const std::map<QString, QUrl> &redirects)
{
    std::map<QString, QUrl> map{
        {QStringLiteral("qrc:/qml/main.qml"), QUrl(QStringLiteral("qrc:/testqml/main.qml"))},
        {QStringLiteral("qrc:/qml/QMInputPanel.qml"), QUrl(QStringLiteral("qrc:/testqml/QMInputPanel.qml"))},
    };
    // Caller entries are applied after the defaults, so the same key replaces a default; for
    // example, "qrc:/qml/main.qml" mapped to a missing page replaces the test main page.
    for (const auto &r : redirects)
        map[r.first] = r.second;
    auto engine = std::make_shared<QQmlApplicationEngine>();
    // The engine does not own its interceptor: keep it alive with the engine.
    auto *redirector = new Redirector(std::move(map));
    engine->setUrlInterceptor(redirector);
    QObject::connect(engine.get(), &QObject::destroyed, [redirector] { delete redirector; });
    return engine;
}

// Stands in for the application's monitor event listener: a monitor that
// comes or goes reaches the window on the main thread.
class Harness::MonitorListener : public kv::ZR_IMonitorsManager::EventListener {
public:
    explicit MonitorListener(ZRQRoomManagerWindow *w) : window(w) {}
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState) override {}
    void onMonitorConnected(std::weak_ptr<kv::Monitor>) override { post(); }
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor>) override { post(); }
    void onVirtualGeometryChanged(kv::Geometry<long>) override {}
    void onNumberOfPhysicalMonitorsChanged(uint64_t) override {}

private:
    // Monitor events may arrive on another thread; the queued call runs on the window's thread,
    // and the QPointer skips the refresh if the window was destroyed before the event ran.
    void post()
    {
        QPointer<ZRQRoomManagerWindow> target(window);
        QMetaObject::invokeMethod(window, [target] {
            if (target)
                target->refreshMonitors(QString());
        }, Qt::QueuedConnection);
    }
    ZRQRoomManagerWindow *window;
};

namespace {

// The manager's start-up makes its log folder before the settings access.
std::shared_ptr<ZRQSettingsManager> makeSettingsManager()
{
    // create_directories does nothing if the folder already exists.
    std::filesystem::create_directories(GetRoomManagerLogDirectory());
    return std::make_shared<ZRQSettingsManager>();
}

} // namespace

// Members are initialised in declaration order (engine, settings, monitors), which matches the
// initialiser list.
Harness::Harness(std::shared_ptr<kv::ZR_IMonitorsManager> monitors,
                 const std::map<QString, QUrl> &redirects)
    : m_engine(makeEngine(redirects)),
      m_settings(makeSettingsManager()),
      m_monitors(std::move(monitors))
{
    m_window = std::make_shared<ZRQRoomManagerWindow>(m_engine, m_settings, m_monitors);
    m_informer = std::make_unique<ZRQMonitorsInformer>(m_engine, m_window, m_monitors);
    // With the window as the context object, the connection ends with the window; the handler
    // loads the stored record, lets the window overwrite its fields, saves it, counts the save,
    // and then hides the window.
    QObject::connect(m_window.get(), &ZRQRoomManagerWindow::fireOkBtnPressed, m_window.get(), [this] {
        settings::SettingsPair record = m_settings->loadSettings();
        m_window->collectSettings(record);
        m_settings->saveSettings(record);
        ++m_saves;
        m_window->hideWindow();
    });
    // Subscribed only once the window exists, since every event posts to it; createApplication
    // runs last, as the header describes for the application.
    m_listener = std::make_shared<MonitorListener>(m_window.get());
    m_monitors->subscribe(m_listener);
    m_window->createApplication();
}

Harness::~Harness()
{
    // Unsubscribing first stops new refreshes from being posted to a window that is about to go.
    m_monitors->unsubscribe(m_listener);
    m_informer.reset();
    m_window.reset();
    // Deferred deletions (overlays) and queued refreshes go before the engine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_engine.reset();
}

QObject *Harness::root() const
{
    return m_window->rootWindow();
}

void Harness::pressOk()
{
    // Waits, while processing events, for up to 10 seconds until the save counter moves; the
    // result is ignored, and tests check saves() themselves.
    const int before = m_saves;
    // The shipped window's footer button, else the stand-in page's function.
    QQuickWindow *window = m_window->rootWindow();
    // Test pages have no object named okButton, so for them the root's ok function is invoked
    // instead.
    auto *button = window ? window->findChild<QObject *>(QStringLiteral("okButton")) : nullptr;
    if (button)
        QMetaObject::invokeMethod(button, "clicked");
    else
        QMetaObject::invokeMethod(root(), "ok");
    (void)QTest::qWaitFor([&] { return m_saves > before; }, 10000);
}

LogCapture::LogCapture()
{
    // One scratch folder for the whole process, shared by every capture and emptied by each new
    // one.
    static testsupport::TempDir dir;
    m_dir = dir.path();
    utils::Logger &logger = utils::Logger::instance();
    // The logger's mutex is held across close, delete and reopen, so no record lands in the folder
    // between those steps.
    std::lock_guard<std::mutex> g(logger.lock());
    logger.close();
    // Only the folder name is quoted, so the shell still expands the glob.
    testsupport::runShell("rm -f '" + m_dir + "'/*");
    logger.open(m_dir, std::ios_base::out);
}

std::vector<std::string> LogCapture::records() const
{
    utils::Logger &logger = utils::Logger::instance();
    std::lock_guard<std::mutex> g(logger.lock());
    return testsupport::textLines(testsupport::readFile(logger.path().string()));
}

bool LogCapture::contains(const std::string &level, const std::string &message) const
{
    for (const std::string &r : records()) {
        // "[time] LEVEL<pad> file:line: stem::function: message"
        const auto close = r.find("] ");
        if (close == std::string::npos || r.compare(close + 2, level.size(), level) != 0)
            continue;
        const auto sep = r.find(": ", r.find("::"));
        if (sep != std::string::npos && r.substr(sep + 2) == message)
            return true;
    }
    return false;
}

} // namespace windowtest
