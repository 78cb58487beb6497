// ZRQWebViewManager: the controller of the web manager, the window that shows
// the room's web control page (ZRQWebViewLin with a ZRQWebViewPage). It turns
// the settings into the page address (with the PIN when the page opens as
// administrator), loads the page and shows the window once it has loaded, on
// the saved web manager monitor, full screen or as a strip at the left or right
// edge; it hides the window, toggles full screen (F11), follows monitors that
// come and go, and re-creates window and page on request.
//
// One per room manager process, created by the application with
// std::make_shared; everything runs on the Qt main thread. The settings are
// loaded anew whenever an operation needs one. Failures are log records only
// (application logger); no operation throws to its caller.
//
// The window is never shown before its page has loaded: in "Auto start" (where
// the user cannot close it) an F11 press or a monitor change before then does
// nothing, and a failed load is tried again every few seconds until it
// succeeds. The PIN never reaches the log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace kv {
class Monitor;
class ZR_IMonitorsManager;
} // namespace kv
namespace settings {
struct SettingsPair;
}
class ZRQSettingsManager;
class ZRQWebViewBase;
class ZRQWebViewPage;

class ZRQWebViewManager : public QObject {
    Q_OBJECT

public:
    // Seconds between a monitor change and the window's move that follows it.
    static constexpr long long monitorChangeDelaySeconds = 6;
    // Milliseconds between a failed load in "Auto start" and the next try.
    static constexpr int loadRetryMs = 5000;

    ZRQWebViewManager(std::shared_ptr<ZRQSettingsManager> settingsManager,
                      std::shared_ptr<kv::ZR_IMonitorsManager> monitorsManager);
    ~ZRQWebViewManager() override;

    // Used for the next address that is formed; nothing on screen changes.
    void setPin(const std::string &pin);
    const std::string &pin() const { return m_pin; }
    // The web manager's monitor for the next placement.
    void setMonitorId(std::string_view id);
    const std::string &monitorId() const { return m_monitorId; }

    // The application's monitor listener: a monitor with this id came or went.
    void processMonitorConnected(const QString &monitorId);
    void processMonitorDisconnected(const QString &monitorId);

    // The window and the page as they are now (both replaced by
    // onRecreateWebManager).
    ZRQWebViewBase *webView() const { return m_webView.get(); }
    ZRQWebViewPage *webPage() const { return m_webPage.get(); }

public slots:
    void onShowChromium();
    void onHideChromium();
    void onChangeChromiumScreenSize();
    void onRecreateWebManager();

private slots:
    void showChromiumAfterLoaded(bool isLoadSuccessful);

private:
    void createWindow(const settings::SettingsPair &settings);
    void loadPage(const QUrl &url);
    void retryLoad();
    // Whether a hidden window may be shown by F11 or a monitor change.
    bool mayShowHidden(const settings::SettingsPair &settings) const;

    int positionCode();
    bool changeChromiumGeometry(int code, std::string_view monitorId);
    bool tryMoveChromiumToMonitor(std::string_view monitorId);
    void updateChromiumOnCurrentMonitor();
    bool updateChromiumOnSavedMonitor();
    void updateChromiumAfterMonitorChange(const QString &monitorId, bool connected);
    bool moveChromiumToPrimaryMonitor();

    std::shared_ptr<ZRQSettingsManager> m_settingsManager;
    std::shared_ptr<kv::ZR_IMonitorsManager> m_monitorsManager;
    std::unique_ptr<ZRQWebViewBase> m_webView;
    std::unique_ptr<ZRQWebViewPage> m_webPage;
    std::string m_monitorId;
    bool m_showPending = false;
    std::string m_pin;
    long long m_monitorChangeDelay = monitorChangeDelaySeconds;

    // A load of the current page has succeeded.
    bool m_pageLoaded = false;
    // Loads have failed since the last success or the last request to show:
    // the failure is logged once per streak.
    bool m_loadFailing = false;
    QTimer m_retryTimer;
};
