#include "manager/web/ZRQWebViewManager.h"

#include <utility>

#include "foundation/log/Logger.h"
#include "manager/web/WebManagerAddress.h"
#include "manager/web/WebManagerPlacement.h"
#include "manager/web/ZRQWebViewLin.h"
#include "manager/web/ZRQWebViewPage.h"
#include "monitors/Monitor.h"
#include "monitors/ZR_DetectDesktopShell.h"
#include "monitors/ZR_IMonitorsManager.h"
#include "settings/SettingsPair.h"
#include "settings/ZRQSettingsManager.h"

namespace {

const char *const autoStartMode = "Auto start";

// The user may close the window unless it is the one shown at start.
bool mayCloseRule(const settings::SettingsPair &settings)
{
    return settings.web.webMgrStartMode != autoStartMode;
}

std::unique_ptr<ZRQWebViewBase> createWebView(bool mayClose)
{
    return std::make_unique<ZRQWebViewLin>(mayClose);
}

// The monitor of a look-up, when the look-up succeeded and the monitor still exists.
std::shared_ptr<kv::Monitor> usable(const kv::ZR_Result<std::weak_ptr<kv::Monitor>> &result)
{
    return result.ok ? result.value.lock() : nullptr;
}

} // namespace

ZRQWebViewManager::ZRQWebViewManager(std::shared_ptr<ZRQSettingsManager> settingsManager,
                                     std::shared_ptr<kv::ZR_IMonitorsManager> monitorsManager)
    : QObject(nullptr), m_settingsManager(std::move(settingsManager)), m_monitorsManager(std::move(monitorsManager))
{
    const auto settings = m_settingsManager->loadSettings();
    createWindow(settings);
    m_monitorId = settings.web.webMonitorId;
    m_showPending = false;
    m_pin = settings.room.pin;
    m_monitorChangeDelay = monitorChangeDelaySeconds;

    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(loadRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &ZRQWebViewManager::retryLoad);
}

ZRQWebViewManager::~ZRQWebViewManager()
{
    m_retryTimer.stop();
    m_webView.reset();
    m_webPage.reset();
}

void ZRQWebViewManager::createWindow(const settings::SettingsPair &settings)
{
    m_webView = createWebView(mayCloseRule(settings));
    if (!m_webPage)
        m_webPage = std::make_unique<ZRQWebViewPage>();
    connect(m_webView.get(), &QWebEngineView::loadFinished, this, &ZRQWebViewManager::showChromiumAfterLoaded,
            Qt::DirectConnection);
}

void ZRQWebViewManager::setPin(const std::string &pin)
{
    m_pin = pin;
}

void ZRQWebViewManager::setMonitorId(std::string_view id)
{
    m_monitorId = std::string(id);
}

void ZRQWebViewManager::onShowChromium()
{
    const auto settings = m_settingsManager->loadSettings();
    if (m_webView->isVisible()) {
        m_webView->activateWindow();
        return;
    }
    // A request to show starts a new streak: its first failure is logged.
    m_loadFailing = false;
    const QUrl url = WebManagerAddress::form(settings.web.webMgrUrl, settings.web.isOpenAsAdmin, m_pin);
    LOG_DEBUG("Formed url for chromium: " + WebManagerAddress::forLog(url).toStdString());
    loadPage(url);
}

void ZRQWebViewManager::loadPage(const QUrl &url)
{
    m_retryTimer.stop();

    // Certificate errors may be ignored for the host the station was told to
    // show, never for another one (the page's script can read the PIN).
    m_webPage->setTrustedHost(url.host());
    m_webPage->setPin(QString::fromStdString(m_pin));
    m_webPage->load(url);
    m_webView->setPage(m_webPage.get());
    m_showPending = true;
}

void ZRQWebViewManager::retryLoad()
{
    if (!m_showPending || m_webView->isVisible())
        return;
    const auto settings = m_settingsManager->loadSettings();
    if (settings.web.webMgrStartMode != autoStartMode)
        return;
    loadPage(WebManagerAddress::form(settings.web.webMgrUrl, settings.web.isOpenAsAdmin, m_pin));
}

void ZRQWebViewManager::showChromiumAfterLoaded(bool isLoadSuccessful)
{
    const auto settings = m_settingsManager->loadSettings();
    if (!isLoadSuccessful) {
        if (!m_loadFailing)
            LOG_WARNING("Can`t load web page by url = " +
                        WebManagerAddress::maskPinInText(QString::fromStdString(settings.web.webMgrUrl),
                                                         QString::fromStdString(m_pin))
                            .toStdString());
        m_loadFailing = true;
        // The window that cannot be closed is meant to be there: keep trying.
        if (m_showPending && settings.web.webMgrStartMode == autoStartMode)
            m_retryTimer.start();
        return;
    }
    m_loadFailing = false;
    m_pageLoaded = true;
    m_retryTimer.stop();
    if (!m_showPending)
        return;
    m_showPending = false;

    std::shared_ptr<kv::Monitor> monitor;
    if (m_monitorId.empty()) {
        monitor = usable(m_monitorsManager->getPrimaryMonitor());
        if (monitor)
            m_monitorId = monitor->getId();
    } else {
        monitor = usable(m_monitorsManager->getMonitorById(m_monitorId));
    }
    if (!monitor) {
        const auto monitors = m_monitorsManager->getMonitors();
        const long long count = monitors.ok ? static_cast<long long>(monitors.value.size()) : -1;
        const std::string text =
            "Couldn't move the web manager to correct monitor. We detected " + std::to_string(count) + "monitors";
        if (count > 0)
            LOG_ERROR(text);
        else
            LOG_WARNING(text);
        return;
    }

    if (changeChromiumGeometry(positionCode(), monitor->getId()))
        m_webView->reshow();
    else // the "... was failed" texts as they stand: the log is read by tools and tests
        LOG_WARNING("Change chromium geometry operation was failed");
}

void ZRQWebViewManager::onHideChromium()
{
    if (!m_webView->isVisible())
        return;
    m_webView->hide();
    LOG_DEBUG("Hide chromium");
}

void ZRQWebViewManager::onRecreateWebManager()
{
    if (!m_webView->isVisible())
        return;
    // The page's file dialog runs its own event loop inside a call of Qt
    // WebEngine into the page (this request may come from that loop): the
    // dialog is closed without a choice, and the page goes only once that
    // call has returned.
    if (m_webPage && m_webPage->isChoosing()) {
        m_webPage->fileDialog()->reject();
        QTimer::singleShot(0, this, &ZRQWebViewManager::onRecreateWebManager);
        return;
    }
    LOG_DEBUG("reset of m_webPage and m_webView");
    m_retryTimer.stop();
    m_webPage.reset();
    m_webView.reset();
    m_pageLoaded = false;

    m_webPage = std::make_unique<ZRQWebViewPage>();
    createWindow(m_settingsManager->loadSettings());
    onShowChromium();
}

bool ZRQWebViewManager::mayShowHidden(const settings::SettingsPair &settings) const
{
    // Only the window that cannot be closed comes back by itself, and only
    // with its page: an empty always-on-top window would stay in the way.
    return settings.web.webMgrStartMode == autoStartMode && m_pageLoaded;
}

int ZRQWebViewManager::positionCode()
{
    return WebManagerPlacement::codeForPosition(m_settingsManager->loadSettings().web.webMgrPosition);
}

bool ZRQWebViewManager::changeChromiumGeometry(int code, std::string_view monitorId)
{
    const std::string id(monitorId);
    auto monitor = usable(m_monitorsManager->getMonitorById(id));
    if (!monitor) {
        LOG_WARNING("Couldn't get monitor geometry by monitor id=" + id);
        const auto monitors = m_monitorsManager->getMonitors();
        if (monitors.ok) {
            for (const auto &weak : monitors.value) {
                if ((monitor = weak.lock()))
                    break;
            }
        }
    }
    if (!monitor) {
        LOG_WARNING("Couldn't get monitor" + id);
        return false;
    }
    m_webView->placeOnMonitor(code, monitor);
    return true;
}

bool ZRQWebViewManager::tryMoveChromiumToMonitor(std::string_view monitorId)
{
    const int code = m_webView->isFullScreenPlacement() ? static_cast<int>(ZRQWebViewBase::FullScreen)
                                                        : positionCode();
    const bool moved = changeChromiumGeometry(code, monitorId);
    if (!moved)
        LOG_WARNING("Change chromium geometry was failed");
    return moved;
}

void ZRQWebViewManager::updateChromiumOnCurrentMonitor()
{
    const QRect frame = m_webView->frameGeometry();
    const kv::Geometry<long> geometry(frame.left(), frame.top(), frame.right() - frame.left() + 1,
                                      frame.bottom() - frame.top() + 1);
    const auto result = m_monitorsManager->getMonitorByVirtualGeometry(geometry);
    if (!result.ok) {
        LOG_WARNING("can not get monitor by virtual geometry.");
        moveChromiumToPrimaryMonitor();
        return;
    }
    const auto monitor = result.value.lock();
    if (!monitor) {
        LOG_WARNING("can not get monitor from monitorInfo.");
        moveChromiumToPrimaryMonitor();
        return;
    }
    tryMoveChromiumToMonitor(monitor->getId());
}

bool ZRQWebViewManager::moveChromiumToPrimaryMonitor()
{
    // The window's monitor has gone and nothing is under it any more: rather
    // than leave it off-screen, bring it to the primary (or first) monitor.
    // The saved monitor stays, so the window returns when that monitor does.
    const auto primary = usable(m_monitorsManager->getPrimaryMonitor());
    if (!primary)
        return false;
    const std::string id = primary->getId();
    LOG_DEBUG("Moving the web manager to the primary monitor id=" + id);
    return tryMoveChromiumToMonitor(id);
}

bool ZRQWebViewManager::updateChromiumOnSavedMonitor()
{
    const auto result = m_monitorsManager->getMonitorById(m_monitorId);
    if (!result.ok) {
        LOG_WARNING("can not find valid web manager id.");
        return false;
    }
    return tryMoveChromiumToMonitor(m_monitorId);
}

void ZRQWebViewManager::onChangeChromiumScreenSize()
{
    const auto settings = m_settingsManager->loadSettings();
    if (!m_webView->isVisible() && !mayShowHidden(settings))
        return;
    const int configured = WebManagerPlacement::codeForPosition(settings.web.webMgrPosition);
    if (m_webView->isFullScreenPlacement() && configured == ZRQWebViewBase::FullScreen)
        return;
    const int code = m_webView->isFullScreenPlacement() ? configured : static_cast<int>(ZRQWebViewBase::FullScreen);

    const auto primary = usable(m_monitorsManager->getPrimaryMonitor());
    std::shared_ptr<kv::Monitor> monitor;
    if (!settings.web.isWebMgrMonitorDefault) {
        const auto monitors = m_monitorsManager->getMonitors();
        if (monitors.ok) {
            for (const auto &weak : monitors.value) {
                const auto candidate = weak.lock();
                if (candidate && candidate->getId() == settings.web.webMonitorId) {
                    monitor = candidate;
                    break;
                }
            }
        }
    }
    if (!monitor)
        monitor = primary;
    if (!monitor) {
        LOG_ERROR("We couldn't get either the manager monitor or the main monitor");
        return;
    }
    const std::string id = monitor->getId();
    if (!changeChromiumGeometry(code, id))
        LOG_ERROR("Attempt Change chromium geometry was failed. Monitor id=" + id);
    m_webView->raise();
}

void ZRQWebViewManager::processMonitorConnected(const QString &monitorId)
{
    if (ZR_DetectDesktopShell::instance().isFly())
        updateChromiumAfterMonitorChange(monitorId, true);
    QTimer::singleShot(static_cast<int>(m_monitorChangeDelay * 1000), this,
                       [this, monitorId] { updateChromiumAfterMonitorChange(monitorId, true); });
}

void ZRQWebViewManager::processMonitorDisconnected(const QString &monitorId)
{
    if (ZR_DetectDesktopShell::instance().isFly())
        updateChromiumAfterMonitorChange(monitorId, false);
    QTimer::singleShot(static_cast<int>(m_monitorChangeDelay * 1000), this,
                       [this, monitorId] { updateChromiumAfterMonitorChange(monitorId, false); });
}

void ZRQWebViewManager::updateChromiumAfterMonitorChange(const QString &monitorId, bool connected)
{
    const auto settings = m_settingsManager->loadSettings();
    if (!m_webView->isVisible() && !mayShowHidden(settings))
        return;
    m_webView->setWindowOpacity(0.0);

    const bool own = monitorId.toUtf8().toStdString() == m_monitorId;
    if (own && !connected) {
        updateChromiumOnCurrentMonitor();
    } else if (!connected) {
        updateChromiumOnSavedMonitor();
    } else if (!updateChromiumOnSavedMonitor()) {
        updateChromiumOnCurrentMonitor();
    }

    if (!m_webView->isVisible())
        m_webView->reshow();
    m_webView->setWindowOpacity(1.0);
}
