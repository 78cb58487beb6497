// Test support for the settings window: a Qt application on the chosen
// platform, and a small stand-in for the room manager application that owns
// the QML engine, the settings access, the monitors manager, the settings
// window and the identification overlays, and saves on OK the way the
// application does (load, collectSettings, save).
//
// The window always loads qrc:/qml/main.qml; unless told otherwise the tests'
// engine redirects that address (and the input panel's) to small pages of
// their own (qml/), for the tests of the window's native side. Tests that
// judge what the pages do load the shipped ones (PageDriver).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "FakeMonitors.h"
#include "manager/window/ZRQMonitorsInformer.h"
#include "manager/window/ZRQRoomManagerWindow.h"
#include "monitors/ZR_IMonitorsManager.h"
#include "settings/ZRQSettingsManager.h"

namespace windowtest {

// The process's QApplication, made on first use: offscreen with the software
// Qt Quick back end, or on the X server named by DISPLAY when xcb is true.
QApplication &application(bool xcb = false);

// Engine with the tests' pages in place of the window's QML.
std::shared_ptr<QQmlApplicationEngine> makeEngine(
    const std::map<QString, QUrl> &redirects = {});

// The stand-in application.
class Harness {
public:
    // Builds everything as the application does: window, overlays, then the
    // window's createApplication.
    explicit Harness(std::shared_ptr<kv::ZR_IMonitorsManager> monitors,
                     const std::map<QString, QUrl> &redirects = {});
    ~Harness();

    ZRQRoomManagerWindow &window() { return *m_window; }
    ZRQMonitorsInformer &informer() { return *m_informer; }
    QObject *root() const;
    int saves() const { return m_saves; }
    const std::shared_ptr<ZRQSettingsManager> &settingsManager() const { return m_settings; }

    // The QML page's OK: fields hand over their texts, 50 ms later onOKPressed;
    // returns once the application has saved.
    void pressOk();

private:
    class MonitorListener;

    std::shared_ptr<QQmlApplicationEngine> m_engine;
    std::shared_ptr<ZRQSettingsManager> m_settings;
    std::shared_ptr<kv::ZR_IMonitorsManager> m_monitors;
    std::shared_ptr<ZRQRoomManagerWindow> m_window;
    std::unique_ptr<ZRQMonitorsInformer> m_informer;
    std::shared_ptr<MonitorListener> m_listener;
    int m_saves = 0;
};

// An empty settings folder, with the default settings.json unless
// withDefaultSettings is false.
void freshSettingsFolder(bool withDefaultSettings = true);

// The common start of the window tests inside the rig: the offscreen
// application, an empty settings folder with the default settings.json (none
// when withDefaultSettings is false) and the fake monitors the test plugs in.
class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(bool withDefaultSettings = true) : m_withDefaultSettings(withDefaultSettings) {}
    void SetUp() override;

    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();

private:
    bool m_withDefaultSettings;
};

// Log records written since the logger was opened into a fresh folder.
class LogCapture {
public:
    LogCapture();
    std::vector<std::string> records() const;
    bool contains(const std::string &level, const std::string &message) const;

private:
    std::string m_dir;
};

} // namespace windowtest

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
