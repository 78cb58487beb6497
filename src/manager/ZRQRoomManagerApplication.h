// ZRQRoomManagerApplication: the hub of the room manager. It owns the QML
// engine, the settings window and its monitor identification overlays, the
// tray icon, the web manager view, the monitors manager with its two
// subscribers, the translator, the key capturer, the command line and the IPC
// communicator. createApplication parses the command line, builds those
// objects, starts the IPC communicator, decides the role of this process
// (the web manager under the room service, the settings tool without it, or a
// second instance that only hands its request to the primary one), connects
// the objects and says whether the event loop is to run. The slots carry out
// what the tray, the window, the keys, the monitors and the IPC messages ask.
//
// Qt main thread, except where a member says otherwise: the IPC listener, the
// key capturer and the monitors layer reach the object only through queued
// connections and queued calls. Failures are log records; nothing throws.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "manager/core/ZR_IpcCommunicator.h"
#include "manager/core/ZR_RoomManagerCommandLine.h"

class IKeyCapturer;
class QQmlApplicationEngine;
class QWidget;
class ZRQMonitorEventListener;
class ZRQMonitorsInformer;
class ZRQRMTrayIcon;
class ZRQRoomManagerWindow;
class ZRQSettingsManager;
class ZRQWebViewManager;
class ZR_MonitorsInformationLogger;
namespace kv {
class Monitor;
class ZR_IMonitorsManager;
} // namespace kv

class ZRQRoomManagerApplication : public QObject {
    Q_OBJECT
public:
    ZRQRoomManagerApplication(const std::shared_ptr<ZRQSettingsManager> &settingsManager, QWidget *parent);
    ~ZRQRoomManagerApplication() override;
    ZRQRoomManagerApplication(const ZRQRoomManagerApplication &) = delete;
    ZRQRoomManagerApplication &operator=(const ZRQRoomManagerApplication &) = delete;

    // Called once with the arguments QApplication left; true: run the event loop.
    bool createApplication(int argc, char **argv);

    std::shared_ptr<ZRQRoomManagerWindow> getWindow() const { return window; }
    std::shared_ptr<ZRQWebViewManager> getWebManager() const { return webManager; }
    std::shared_ptr<ZRQMonitorEventListener> getMonitorListener() const { return monitorListener; }
    std::shared_ptr<ZRQSettingsManager> getSettingsManager() const { return settingsManager; }
    std::shared_ptr<kv::ZR_IMonitorsManager> getMonitorsManager() const { return monitorsManager; }
    room_manager::ZR_IpcCommunicator &getIpcCommunicator() { return ipcCommunicator; }

    // The monitor of a window label ":#<index> (<width>x<height>)"; empty
    // when the label names none.
    std::shared_ptr<kv::Monitor> getMonitorByMonitorName(const QString &label);

    // The command-line text as it may be shown and logged: the value of the
    // "pin" option (however abbreviated, after "=" or as the next argument)
    // is replaced by "***". Each argument is followed by one blank.
    static std::string maskedArgumentsLine(const std::vector<std::string> &arguments);
    // A Qt message's text for the log: "file[.function]:line: message", with
    // any PIN in a page address replaced by "***".
    static QString formatQtMessage(const char *file, const char *function, int line, const QString &message);

signals:
    void fireShowChromium();
    void fireHideChromium();
    void fireChangeChromiumScreenSize();

public slots:
    void onExit();
    void onOKPressed();

private slots:
    void onMonitorConnected(QString monitorId);
    void onMonitorDisconnected(QString monitorId);
    void onGeneratePin();
    void destroyApplication();

private:
    // "Leave" of createApplication: onExit, then false.
    bool leave();
    void processCommandLine(int argc, char **argv);
    bool processCommand();
    void applySettingsChange();
    void applyInterfaceLanguage();
    void changeLanguage(const QString &language);
    void startAction();
    void stopAction();
    void restartAction();
    void showWindow();
    void startIpcCommunicator();
    void onRoomUrlChanged(const std::string &address);
    void onFirstRoomUrl();
    void onWebManagerUrlTimeout();
    void onStartShowChromium();
    void setUpKeyShortcuts();
    void connectObjects();
    // Runs on the IPC listener thread: shows the window on the main thread.
    void postShowWindow();

    static void qmlMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    std::shared_ptr<ZRQSettingsManager> settingsManager;
    std::shared_ptr<QQmlApplicationEngine> engine;
    std::shared_ptr<ZRQRoomManagerWindow> window;
    std::unique_ptr<ZRQMonitorsInformer> overlays;
    std::unique_ptr<ZRQRMTrayIcon> trayIcon;
    std::shared_ptr<ZRQWebViewManager> webManager;
    std::shared_ptr<kv::ZR_IMonitorsManager> monitorsManager;
    std::shared_ptr<ZRQMonitorEventListener> monitorListener;
    std::shared_ptr<ZR_MonitorsInformationLogger> monitorsLogger;
    QTranslator translator;
    std::unique_ptr<IKeyCapturer> keyCapturer;
    ZR_RoomManagerCommandLine commandLine;
    std::vector<boost::signals2::scoped_connection> connections;
    QString interfaceLanguage;
    QTimer addressTimer;
    std::once_flag firstAddressFlag;
    std::once_flag ipcStartFlag;
    // Written on the IPC listener thread, read on the main thread.
    std::mutex lastAddressMutex;
    std::string lastRoomAddress;
    room_manager::ZR_IpcCommunicator ipcCommunicator;
    bool primary = false;
    // The command line's "start", "restart" or "stop" was carried out: the
    // operator asked for that state of the service, so leaving must not stop it.
    bool serviceCommandCarriedOut = false;
};
