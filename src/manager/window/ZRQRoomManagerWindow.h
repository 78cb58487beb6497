// ZRQRoomManagerWindow: the native side of the room manager's settings window.
// It loads the QML pages (qrc:/qml/main.qml) into the application's engine and
// keeps their root window; it holds a copy of the settings as Qt properties
// that the pages bind to, fills them from settings.json at start-up and on
// Cancel, and writes them into a settings record on OK (the application loads,
// collects and saves: the window never writes settings.json itself); it turns
// the pages' buttons into signals for the application; it builds the two
// monitor lists and holds the activity schedule.
//
// Main (Qt) thread only. Conventions of the properties: a setter assigns and
// emits its NOTIFY signal only when the value changes; a rejected value (PIN)
// is answered with the NOTIFY signal carrying the kept value, so QML shows it
// again. Failures are log records (or signals to QML); nothing throws.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVector>

#include <memory>
#include <string>

#include "manager/window/StartMode.h"
#include "manager/window/StartServiceState.h"
#include "manager/window/WebManagerPos.h"
#include "manager/window/ZRQActivityModeInfo.h"
#include "manager/window/ZR_MonitorsModel.h"
#include "settings/SettingsPair.h"

class QQmlApplicationEngine;
class ZRQSettingsManager;
namespace kv {
class Monitor;
class ZR_IMonitorsManager;
} // namespace kv

class ZRQRoomManagerWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(StartServiceState::EStartServiceState startServiceState READ startServiceState NOTIFY startServiceStateChanged)
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY pinChanged)
    Q_PROPERTY(QString afterStartPath READ afterStartPath WRITE setAfterStartPath NOTIFY afterStartChanged)
    Q_PROPERTY(QString beforeStopPath READ beforeStopPath WRITE setBeforeStopPath NOTIFY beforeStopChanged)
    Q_PROPERTY(QString extraParams READ extraParams WRITE setExtraParams NOTIFY extraParamsChanged)
    Q_PROPERTY(QString roomMonitorId READ roomMonitorId WRITE setRoomMonitorId NOTIFY roomMonitorIdChanged)
    Q_PROPERTY(QString slaveMonitorId READ slaveMonitorId WRITE setSlaveMonitorId NOTIFY slaveMonitorIdChanged)
    Q_PROPERTY(StartMode::EStartMode startMode READ startMode WRITE setStartMode NOTIFY startModeChanged)
    Q_PROPERTY(WebManagerPos::EWebManagerPos webManagerPos READ webManagerPos WRITE setWebManagerPos NOTIFY webManagerPosChanged)
    Q_PROPERTY(QString webManagerUrl READ webManagerUrl WRITE setWebManagerUrl NOTIFY webManagerUrlChanged)
    Q_PROPERTY(QString roomCurrentUrl READ roomCurrentUrl WRITE setRoomCurrentUrl NOTIFY roomCurrentUrlChanged)
    Q_PROPERTY(QString webManagerMonitorId READ webManagerMonitorId WRITE setWebManagerMonitorId NOTIFY webManagerMonitorIdChanged)
    Q_PROPERTY(int sleepModeTime READ sleepModeTime WRITE setSleepModeTime NOTIFY sleepModeTimeChanged)
    Q_PROPERTY(bool isSleepModeActive READ isSleepModeActive WRITE setIsSleepModeActive NOTIFY sleepModeActiveChanged)
    Q_PROPERTY(bool isOpenAsAdmin READ isOpenAsAdmin WRITE setIsOpenAsAdmin NOTIFY openAsAdminChanged)
    Q_PROPERTY(bool isForceVirtualKeyboard READ isForceVirtualKeyboard WRITE setIsForceVirtualKeyboard NOTIFY forceVirtualKeyboardChanged)
    Q_PROPERTY(bool isMasterSlaveModeEnabled READ isMasterSlaveModeEnabled WRITE setIsMasterSlaveModeEnabled NOTIFY isMasterSlaveModeEnabledChanged)
    Q_PROPERTY(bool isMonitorMatch READ isMonitorMatch WRITE setIsMonitorMatch NOTIFY isMonitorMatchChanged)
    Q_PROPERTY(bool isLogoVisible READ isLogoVisible WRITE setIsLogoVisible NOTIFY isLogoVisibleChanged)
    Q_PROPERTY(QString logoPath READ logoPath WRITE setLogoPath NOTIFY logoPathChanged)
    Q_PROPERTY(bool isQrVisible READ isQrVisible WRITE setIsQrVisible NOTIFY isQrVisibleChanged)
    Q_PROPERTY(bool isDefaultLogo READ isDefaultLogo NOTIFY isDefaultLogoChanged)

public:
    // The built-in room logo; stored in settings.json as the empty text.
    static const QString defaultLogoPath;
    // Longest PIN the manager's command line passes on to the web manager.
    static constexpr int maxPinLength = 8;
    // Stand-by time in seconds when settings.json holds none (0).
    static constexpr int fallbackSleepModeTime = 180;

    ZRQRoomManagerWindow(std::shared_ptr<QQmlApplicationEngine> engine,
                         std::shared_ptr<ZRQSettingsManager> settingsManager,
                         std::shared_ptr<kv::ZR_IMonitorsManager> monitorsManager,
                         QObject *parent = nullptr);
    ~ZRQRoomManagerWindow() override;

    // Called once by the application during its start-up.
    void setStartServiceState(StartServiceState::EStartServiceState state);
    // Stored settings into the properties and the monitor lists; sets the
    // application's icon and display name. Cannot fail: what cannot be read
    // is logged and its default stands in.
    void createApplication();
    // The properties into a record the caller has just loaded; only the
    // fields the window edits are overwritten.
    void collectSettings(settings::SettingsPair &record);
    // Rebuilds the monitor lists and takes the stored monitor choices again
    // (a monitor came or went).
    void refreshMonitors(const QString &monitorId);
    // Stored settings into the properties (defaults where the file cannot be
    // read or a value is unknown).
    void setUpInitialWidgetsText();

    QQuickWindow *rootWindow() const { return m_rootWindow.data(); }
    ZR_MonitorsModel &defaultMonitorsModel() { return m_defaultMonitorsModel; }
    ZR_MonitorsModel &slaveMonitorsModel() { return m_slaveMonitorsModel; }
    ZRQActivityModeInfo &activityModeInfo() { return m_activityInfo; }

    StartServiceState::EStartServiceState startServiceState() const { return m_startServiceState; }
    QString pin() const { return m_pin; }
    QString afterStartPath() const { return m_afterStartPath; }
    QString beforeStopPath() const { return m_beforeStopPath; }
    QString extraParams() const { return m_extraParams; }
    QString roomMonitorId() const { return m_roomMonitorId; }
    QString slaveMonitorId() const { return m_slaveMonitorId; }
    StartMode::EStartMode startMode() const { return m_startMode; }
    WebManagerPos::EWebManagerPos webManagerPos() const { return m_webManagerPos; }
    QString webManagerUrl() const { return m_webManagerUrl; }
    QString roomCurrentUrl() const { return m_roomCurrentUrl; }
    QString webManagerMonitorId() const { return m_webManagerMonitorId; }
    int sleepModeTime() const { return m_sleepModeTime; }
    bool isSleepModeActive() const { return m_isSleepModeActive; }
    bool isOpenAsAdmin() const { return m_isOpenAsAdmin; }
    bool isForceVirtualKeyboard() const { return m_isForceVirtualKeyboard; }
    bool isMasterSlaveModeEnabled() const { return m_isMasterSlaveModeEnabled; }
    bool isMonitorMatch() const { return m_isMonitorMatch; }
    bool isLogoVisible() const { return m_isLogoVisible; }
    QString logoPath() const { return m_logoPath; }
    bool isQrVisible() const { return m_isQrVisible; }
    bool isDefaultLogo() const { return m_logoPath == defaultLogoPath; }

    void setPin(const QString &pin);
    void setAfterStartPath(const QString &path);
    void setBeforeStopPath(const QString &path);
    void setExtraParams(const QString &params);
    void setRoomMonitorId(const QString &id);
    void setSlaveMonitorId(const QString &id);
    void setStartMode(StartMode::EStartMode mode);
    void setWebManagerPos(WebManagerPos::EWebManagerPos pos);
    void setWebManagerUrl(const QString &url);
    void setRoomCurrentUrl(const QString &url);
    void setWebManagerMonitorId(const QString &id);
    void setSleepModeTime(int seconds);
    void setIsSleepModeActive(bool active);
    void setIsOpenAsAdmin(bool value);
    void setIsForceVirtualKeyboard(bool value);
    void setIsMasterSlaveModeEnabled(bool value);
    void setIsMonitorMatch(bool value);
    void setIsLogoVisible(bool value);
    void setLogoPath(const QString &path);
    void setIsQrVisible(bool value);

    // The stored texts of the start modes and positions.
    static QString startModeString(StartMode::EStartMode mode);
    static QString webManagerPosString(WebManagerPos::EWebManagerPos pos);
    // ":#<index> (<width>x<height>)"; empty without a monitor.
    static QString monitorLabel(const std::shared_ptr<kv::Monitor> &monitor);

    // Rows of the connected monitors by index, then the absent configured
    // room and web manager monitors.
    QVector<MonitorItem> getMonitorsInfo();
    void fillMonitorModels();

signals:
    void fireOkBtnPressed();
    void applyCurrentSettingsState();
    void fireStartKVRS();
    void fireStopKVRS();
    void fireRestartKVRS();
    void startServiceStateChanged(StartServiceState::EStartServiceState state);
    void pinChanged(QString pin);
    void fireGenPinPressed();
    void afterStartChanged(QString afterStartPath);
    void beforeStopChanged(QString beforeStopPath);
    void extraParamsChanged(QString extraParams);
    void identifyMonitors();
    void roomMonitorIdChanged(QString roomMonitorId);
    void slaveMonitorIdChanged(QString slaveMonitorId);
    void startModeChanged(StartMode::EStartMode startMode);
    void webManagerPosChanged(WebManagerPos::EWebManagerPos webManagerPos);
    void webManagerUrlChanged(QString webManagerUrl);
    void roomCurrentUrlChanged(QString roomCurrentUrl);
    void webManagerMonitorIdChanged(QString webManagerMonitorId);
    void fireRetranslate(QString fileParticle);
    void sleepModeTimeChanged(int sleepModeTime);
    void sleepModeActiveChanged(bool isSleepModeActive);
    void openAsAdminChanged(bool isOpenAsAdmin);
    void forceVirtualKeyboardChanged(bool isForceVirtualKeyboard);
    void isMasterSlaveModeEnabledChanged(bool);
    void isMonitorMatchChanged(bool isMonitorMatch);
    void isLogoVisibleChanged(bool isLogoVisible);
    void logoPathChanged(QString logoPath);
    void logoFileHasIncorrectFormat();
    void isQrVisibleChanged(bool isQrVisible);
    void isDefaultLogoChanged(bool isDefaultLogo);

public slots:
    void onOKPressed();
    void onCancelPressed();
    void onStart();
    void onStop();
    void onReload();
    void onAfterStartOpenPressed();
    void onIdentifyMonitors();
    void onBeforeStopOpenPressed();
    void onSetLogoDialogPressed();
    void retranslateUi(QString lang);

public:
    Q_INVOKABLE void showWindow();
    Q_INVOKABLE void hideWindow();
    Q_INVOKABLE void checkIfAppAndWebViewOnSameDisplay();
    Q_INVOKABLE void setDefaultLogo();

private:
    QVector<MonitorItem> getMonitorsInfo(const settings::SettingsPair &stored);
    void addAbsentMonitor(const std::string &storedId, const std::string &storedCaption,
                          QVector<MonitorItem> &rows);
    void resolveMonitorChoice(const QString &monitorId, bool &isDefault, std::string &storedId,
                              std::string &caption);
    // A script chosen with the file dialog, quoted for the service's command
    // line; the empty text when nothing (usable) was chosen.
    QString chooseScript();
    static QString openFileDialog(const QString &title, const QString &filter, bool asUrl);

    std::shared_ptr<ZRQSettingsManager> m_settingsManager;
    std::shared_ptr<kv::ZR_IMonitorsManager> m_monitorsManager;
    StartServiceState::EStartServiceState m_startServiceState = StartServiceState::CantStart;
    QString m_roomMonitorId;
    QString m_slaveMonitorId;
    QString m_webManagerMonitorId;
    std::shared_ptr<QQmlApplicationEngine> m_engine;
    // main.qml's window. The engine deletes its root objects when it goes
    // first; the pointer then clears itself.
    QPointer<QQuickWindow> m_rootWindow;
    QString m_pin;
    QString m_afterStartPath;
    QString m_beforeStopPath;
    QString m_extraParams;
    StartMode::EStartMode m_startMode = StartMode::Manual;
    WebManagerPos::EWebManagerPos m_webManagerPos = WebManagerPos::Left;
    QString m_roomCurrentUrl;
    QString m_webManagerUrl;
    QString m_logoPath = defaultLogoPath;
    int m_sleepModeTime = 0;
    bool m_isSleepModeActive = false;
    bool m_isOpenAsAdmin = false;
    bool m_isForceVirtualKeyboard = false;
    bool m_isMasterSlaveModeEnabled = false;
    bool m_isMonitorMatch = true;
    bool m_isLogoVisible = true;
    bool m_isQrVisible = true;
    ZR_MonitorsModel m_defaultMonitorsModel;
    ZR_MonitorsModel m_slaveMonitorsModel;
    ZRQActivityModeInfo m_activityInfo;
};
