#include "manager/window/ZRQRoomManagerWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/log/Logger.h"
#include "manager/window/WindowResources.h"
#include "monitors/ZR_IMonitorsManager.h"
#include "settings/CommandLines.h"
#include "settings/ZRQSettingsManager.h"

const QString ZRQRoomManagerWindow::defaultLogoPath = QStringLiteral("qrc:/icons/defaultRoomLogo.svg");

namespace {

const char *const typesModule = "kestrova.client.types";

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

// ASCII letters and digits only: QString's case mapping would let look-alikes
// such as the Kelvin sign through, which nothing downstream expects.
bool isValidPin(const QString &pin)
{
    if (pin.size() > ZRQRoomManagerWindow::maxPinLength)
        return false;
    return std::all_of(pin.cbegin(), pin.cend(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    });
}

// Largest logo file read; an SVG logo takes a few kilobytes.
constexpr off_t maxLogoFileSize = 8 * 1024 * 1024;

// The file's content when it is a regular file of at most maxLogoFileSize
// bytes; false for anything else. Opened without waiting (a FIFO would
// otherwise block until something writes to it) and checked on the open
// descriptor, so a file swapped after a look at its name changes nothing.
bool readLogoFile(const QString &localPath, QByteArray &content)
{
    const QByteArray name = QFile::encodeName(localPath);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxLogoFileSize;
    if (ok) {
        content.resize(static_cast<int>(st.st_size) + 1);
        qint64 total = 0;
        while (ok && total < content.size()) {
            const ssize_t n = ::read(fd, content.data() + total, static_cast<size_t>(content.size() - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            total += n;
        }
        // A file that grew past its size while being read is refused too.
        ok = ok && total <= st.st_size;
        content.resize(static_cast<int>(total));
    }
    ::close(fd);
    return ok;
}

bool isSvgFile(const QString &localPath)
{
    QByteArray content;
    if (localPath.isEmpty() || !readLogoFile(localPath, content))
        return false;
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.format().contains("svg");
}

// |seconds| without overflow: the most negative value clamps to the largest.
int magnitude(int seconds)
{
    if (seconds == INT_MIN)
        return INT_MAX;
    return seconds < 0 ? -seconds : seconds;
}

QString readMonitorId(ZRQSettingsManager &manager, std::string settings::RoomManagerSettings::*field)
{
    return fromUtf8(manager.loadSettings().room.*field);
}

QString readWebMonitorId(ZRQSettingsManager &manager)
{
    return fromUtf8(manager.loadSettings().web.webMonitorId);
}

bool startModeFromString(const std::string &text, StartMode::EStartMode &mode)
{
    for (StartMode::EStartMode m : {StartMode::Manual, StartMode::AutoStart, StartMode::ContextMenu}) {
        if (toUtf8(ZRQRoomManagerWindow::startModeString(m)) == text) {
            mode = m;
            return true;
        }
    }
    return false;
}

bool webManagerPosFromString(const std::string &text, WebManagerPos::EWebManagerPos &pos)
{
    for (WebManagerPos::EWebManagerPos p :
         {WebManagerPos::FullScreen, WebManagerPos::Right, WebManagerPos::Left}) {
        if (toUtf8(ZRQRoomManagerWindow::webManagerPosString(p)) == text) {
            pos = p;
            return true;
        }
    }
    return false;
}

} // namespace

ZRQRoomManagerWindow::ZRQRoomManagerWindow(std::shared_ptr<QQmlApplicationEngine> engine,
                                           std::shared_ptr<ZRQSettingsManager> settingsManager,
                                           std::shared_ptr<kv::ZR_IMonitorsManager> monitorsManager,
                                           QObject *parent)
    : QObject(parent),
      m_settingsManager(std::move(settingsManager)),
      m_monitorsManager(std::move(monitorsManager)),
      m_roomMonitorId(readMonitorId(*m_settingsManager, &settings::RoomManagerSettings::roomMonitorId)),
      m_slaveMonitorId(readMonitorId(*m_settingsManager, &settings::RoomManagerSettings::slaveMonitorId)),
      m_webManagerMonitorId(readWebMonitorId(*m_settingsManager)),
      m_engine(std::move(engine)),
      m_activityInfo(m_engine.get())
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.connections.warning=false"));
    // The pages, icons and catalogues live in this static library's resources.
    initWindowResources();

    qRegisterMetaType<StartMode::EStartMode>("StartMode::EStartMode");
    qRegisterMetaType<WebManagerPos::EWebManagerPos>("WebManagerPos::EWebManagerPos");
    qRegisterMetaType<StartServiceState::EStartServiceState>("StartServiceState::EStartServiceState");
    qmlRegisterUncreatableMetaObject(StartMode::staticMetaObject, typesModule, 1, 0, "StartMode",
                                     QStringLiteral("StartMode can't be created in QML"));
    qmlRegisterUncreatableMetaObject(WebManagerPos::staticMetaObject, typesModule, 1, 0, "WebManagerPos",
                                     QStringLiteral("WebManagerPos can't be created in QML"));
    qmlRegisterUncreatableMetaObject(StartServiceState::staticMetaObject, typesModule, 1, 0,
                                     "StartServiceState",
                                     QStringLiteral("StartServiceState can't be created in QML"));

    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("roomManagerWindow"), this);
    context->setContextProperty(QStringLiteral("defaultMonitorsModel"), &m_defaultMonitorsModel);
    context->setContextProperty(QStringLiteral("slaveMonitorsModel"), &m_slaveMonitorsModel);
    context->setContextProperty(QStringLiteral("activityModeInfo"), &m_activityInfo);

    connect(m_engine.get(), &QQmlEngine::uiLanguageChanged, this,
            [this] { emit fireRetranslate(m_engine->uiLanguage()); });

    m_engine->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (qgetenv("QT_IM_MODULE") == "qtvirtualkeyboard")
        m_engine->load(QUrl(QStringLiteral("qrc:/qml/QMInputPanel.qml")));

    const QList<QObject *> roots = m_engine->rootObjects();
    if (roots.isEmpty())
        LOG_CRITICAL("Could not set main window instance: empty engine objects");
    else
        m_rootWindow = qobject_cast<QQuickWindow *>(roots.first());
}

ZRQRoomManagerWindow::~ZRQRoomManagerWindow()
{
    delete m_rootWindow.data();
}

// --- operations of the application ---------------------------------------

void ZRQRoomManagerWindow::setStartServiceState(StartServiceState::EStartServiceState state)
{
    if (m_startServiceState == state)
        return;
    m_startServiceState = state;
    emit startServiceStateChanged(m_startServiceState);
}

void ZRQRoomManagerWindow::createApplication()
{
    setUpInitialWidgetsText();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/service.ico")));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrova Room Service"));
}

void ZRQRoomManagerWindow::setUpInitialWidgetsText()
{
    const settings::SettingsPair stored = m_settingsManager->loadSettings();
    const settings::RoomManagerSettings &room = stored.room;
    const settings::WebManagerSettings &web = stored.web;

    setPin(fromUtf8(room.pin));
    setAfterStartPath(fromUtf8(room.startScript));
    setBeforeStopPath(fromUtf8(room.stopScript));
    setExtraParams(fromUtf8(room.roomExtArg));
    setWebManagerUrl(fromUtf8(web.webMgrUrl));

    setIsSleepModeActive(room.SleepModeTimeoutS > 0);
    setIsOpenAsAdmin(web.isOpenAsAdmin);
    setIsForceVirtualKeyboard(web.isForceVirtualKeyboard);
    // 0 stores no time at all: stand-by off with the time the Activity page
    // offers first, so that switching it on never stores it off again.
    const int seconds = magnitude(room.SleepModeTimeoutS);
    setSleepModeTime(seconds > 0 ? seconds : fallbackSleepModeTime);
    setIsLogoVisible(room.isLogoVisible);
    setIsMasterSlaveModeEnabled(room.isMasterSlaveModeEnabled);
    setIsQrVisible(room.isQrVisible);

    m_activityInfo.loadFromSettings(stored);

    if (room.customLogoPath != settings::MakeDefaultRoomManagerSettings().customLogoPath)
        setLogoPath(fromUtf8(room.customLogoPath));
    else
        setDefaultLogo();

    // A start mode or position typed into settings.json by hand is not worth
    // ending the start-up for (in service mode that would stop the station):
    // the record says so and the default stands in.
    const settings::WebManagerSettings defaults = settings::MakeDefaultWebManagerSettings();
    StartMode::EStartMode mode = StartMode::Manual;
    if (!startModeFromString(web.webMgrStartMode, mode)) {
        LOG_WARNING("Can`t set initial start mode value for Web Manager");
        startModeFromString(defaults.webMgrStartMode, mode);
    }
    setStartMode(mode);

    WebManagerPos::EWebManagerPos pos = WebManagerPos::FullScreen;
    if (!webManagerPosFromString(web.webMgrPosition, pos)) {
        LOG_WARNING("Can`t determine initial position state for Web Manager");
        webManagerPosFromString(defaults.webMgrPosition, pos);
    }
    setWebManagerPos(pos);

    refreshMonitors(QString());
}

void ZRQRoomManagerWindow::collectSettings(settings::SettingsPair &record)
{
    settings::RoomManagerSettings &room = record.room;
    settings::WebManagerSettings &web = record.web;

    resolveMonitorChoice(m_roomMonitorId, room.isRoomMonitorDefault, room.roomMonitorId,
                         room.roomMonitorCaption);
    resolveMonitorChoice(m_webManagerMonitorId, web.isWebMgrMonitorDefault, web.webMonitorId,
                         web.webMgrMonitorCaption);
    resolveMonitorChoice(m_slaveMonitorId, room.isSlaveHidden, room.slaveMonitorId,
                         room.slaveMonitorCaption);

    room.startScript = toUtf8(m_afterStartPath);
    room.stopScript = toUtf8(m_beforeStopPath);
    room.roomExtArg = toUtf8(m_extraParams);

    web.webMgrStartMode = toUtf8(startModeString(m_startMode));
    web.webMgrPosition = toUtf8(webManagerPosString(m_webManagerPos));
    web.webMgrUrl = toUtf8(m_webManagerUrl);
    web.isOpenAsAdmin = m_isOpenAsAdmin;
    web.isForceVirtualKeyboard = m_isForceVirtualKeyboard;

    room.pin = toUtf8(m_pin);
    room.customLogoPath = isDefaultLogo() ? std::string() : toUtf8(m_logoPath);
    room.isLogoVisible = m_isLogoVisible;
    room.isQrVisible = m_isQrVisible;
    room.isMasterSlaveModeEnabled = m_isMasterSlaveModeEnabled;

    const int seconds = magnitude(m_sleepModeTime);
    room.SleepModeTimeoutS = m_isSleepModeActive ? seconds : -seconds;

    m_activityInfo.saveToSettings(record);
}

void ZRQRoomManagerWindow::resolveMonitorChoice(const QString &monitorId, bool &isDefault,
                                                std::string &storedId, std::string &caption)
{
    if (monitorId.isEmpty()) {
        isDefault = true;
        storedId.clear();
        caption.clear();
        return;
    }
    const auto found = m_monitorsManager->getMonitorById(toUtf8(monitorId));
    const std::shared_ptr<kv::Monitor> monitor = found.ok ? found.value.lock() : nullptr;
    if (!monitor) {
        // Not connected now: the choice stays as it was stored.
        LOG_ERROR("Can`t extract real monitor info by monitor id=" + toUtf8(monitorId));
        return;
    }
    isDefault = false;
    storedId = monitor->getId();
    caption = toUtf8(monitorLabel(monitor));
}

// --- monitor lists ---------------------------------------------------------

QString ZRQRoomManagerWindow::monitorLabel(const std::shared_ptr<kv::Monitor> &monitor)
{
    if (!monitor)
        return {};
    const auto geometry = monitor->getGeometry();
    return QStringLiteral(":#%1 (%2x%3)")
        .arg(static_cast<quint16>(monitor->getIndex()))
        .arg(static_cast<qlonglong>(geometry.width))
        .arg(static_cast<qlonglong>(geometry.height));
}

QVector<MonitorItem> ZRQRoomManagerWindow::getMonitorsInfo()
{
    return getMonitorsInfo(m_settingsManager->loadSettings());
}

QVector<MonitorItem> ZRQRoomManagerWindow::getMonitorsInfo(const settings::SettingsPair &stored)
{
    QVector<MonitorItem> rows;
    const auto monitors = m_monitorsManager->getMonitors();
    if (monitors.ok) {
        for (const std::weak_ptr<kv::Monitor> &weak : monitors.value) {
            const std::shared_ptr<kv::Monitor> monitor = weak.lock();
            if (!monitor) {
                LOG_ERROR("Can`t lock detected monitor");
                continue;
            }
            rows.append(MonitorItem{tr("Monitor") + monitorLabel(monitor), fromUtf8(monitor->getId()),
                                    static_cast<quint16>(monitor->getIndex()), true});
        }
    } else {
        LOG_WARNING("Couldn't determine any available monitors from monitors manager");
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MonitorItem &a, const MonitorItem &b) { return a.index < b.index; });

    addAbsentMonitor(stored.room.roomMonitorId, stored.room.roomMonitorCaption, rows);
    addAbsentMonitor(stored.web.webMonitorId, stored.web.webMgrMonitorCaption, rows);
    return rows;
}

void ZRQRoomManagerWindow::addAbsentMonitor(const std::string &storedId, const std::string &storedCaption,
                                            QVector<MonitorItem> &rows)
{
    if (storedId.empty())
        return;
    if (m_monitorsManager->getMonitorById(storedId).ok)
        return;
    QString text = storedCaption.empty() ? fromUtf8(storedId) : tr("Monitor") + fromUtf8(storedCaption);
    text += QStringLiteral(" - ") + tr("Off", "Monitor state");
    rows.append(MonitorItem{text, fromUtf8(storedId), 0, false});
}

void ZRQRoomManagerWindow::fillMonitorModels()
{
    const settings::SettingsPair stored = m_settingsManager->loadSettings();
    const QVector<MonitorItem> rows = getMonitorsInfo(stored);

    QVector<MonitorItem> defaultRows{MonitorItem{tr("MainMonitor"), QString(), 0, true}};
    defaultRows += rows;
    m_defaultMonitorsModel.setMonitors(defaultRows);

    QVector<MonitorItem> slaveRows{MonitorItem{
        tr("Hide", "One of the options in the drop-down list. If this option is selected, the video "
                   "stream will not be displayed."),
        QString(), 0, true}};
    slaveRows += rows;
    // The stored slave monitor keeps a row while it is unplugged, like the
    // other two: without it the list would fall back to "Hide" and an OK
    // would store that instead of the operator's choice.
    addAbsentMonitor(stored.room.slaveMonitorId, stored.room.slaveMonitorCaption, slaveRows);
    m_slaveMonitorsModel.setMonitors(slaveRows);
}

void ZRQRoomManagerWindow::refreshMonitors(const QString &)
{
    fillMonitorModels();
    const settings::SettingsPair stored = m_settingsManager->loadSettings();
    setRoomMonitorId(stored.room.isRoomMonitorDefault ? QString() : fromUtf8(stored.room.roomMonitorId));
    setWebManagerMonitorId(stored.web.isWebMgrMonitorDefault ? QString()
                                                             : fromUtf8(stored.web.webMonitorId));
    setSlaveMonitorId(stored.room.isSlaveHidden ? QString() : fromUtf8(stored.room.slaveMonitorId));
    checkIfAppAndWebViewOnSameDisplay();
}

void ZRQRoomManagerWindow::checkIfAppAndWebViewOnSameDisplay()
{
    if (m_roomMonitorId == m_webManagerMonitorId) {
        setIsMonitorMatch(true);
        return;
    }
    const auto primary = m_monitorsManager->getPrimaryMonitor();
    if (!primary.ok) {
        setIsMonitorMatch(false);
        return;
    }
    const std::shared_ptr<kv::Monitor> monitor = primary.value.lock();
    const QString primaryId = monitor ? fromUtf8(monitor->getId()) : QString();
    // An empty id stands for the primary monitor.
    if (m_roomMonitorId.isEmpty())
        setIsMonitorMatch(primaryId == m_webManagerMonitorId);
    else if (!m_webManagerMonitorId.isEmpty())
        setIsMonitorMatch(false);
    else
        setIsMonitorMatch(primaryId == m_roomMonitorId);
}

// --- QML buttons -------------------------------------------------------------

void ZRQRoomManagerWindow::onOKPressed()
{
    emit fireOkBtnPressed();
}

void ZRQRoomManagerWindow::onCancelPressed()
{
    emit applyCurrentSettingsState();
    setUpInitialWidgetsText();
    if (m_rootWindow)
        m_rootWindow->close();
}

void ZRQRoomManagerWindow::onStart()
{
    emit fireStartKVRS();
}

void ZRQRoomManagerWindow::onStop()
{
    emit fireStopKVRS();
    hideWindow();
}

void ZRQRoomManagerWindow::onReload()
{
    emit fireRestartKVRS();
    hideWindow();
}

void ZRQRoomManagerWindow::onIdentifyMonitors()
{
    emit identifyMonitors();
}

void ZRQRoomManagerWindow::onAfterStartOpenPressed()
{
    const QString script = chooseScript();
    if (!script.isEmpty())
        setAfterStartPath(script);
}

void ZRQRoomManagerWindow::onBeforeStopOpenPressed()
{
    const QString script = chooseScript();
    if (!script.isEmpty())
        setBeforeStopPath(script);
}

QString ZRQRoomManagerWindow::chooseScript()
{
    // "*" and not "*.*": scripts often have no extension.
    const QString path = openFileDialog(tr("Open ...", "\"open file\" dialog"), QStringLiteral("*"), false);
    if (path.isEmpty())
        return {};
    // The service splits the script's command line at blanks outside double
    // quotes; a quote inside the path would cut it in the wrong place.
    if (path.contains(QLatin1Char('"'))) {
        QMessageBox box(QMessageBox::Warning, tr("Open ...", "\"open file\" dialog"),
                        tr("The path of a script must not contain a double quote (\"). "
                           "Please rename the file or choose another one."),
                        QMessageBox::Ok);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
        return {};
    }
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void ZRQRoomManagerWindow::onSetLogoDialogPressed()
{
    const QString url = openFileDialog(tr("Choose an SVG file", "window title"), QStringLiteral("*.svg"), true);
    if (!url.isEmpty())
        setLogoPath(url);
}

QString ZRQRoomManagerWindow::openFileDialog(const QString &title, const QString &filter, bool asUrl)
{
    QFileDialog dialog(nullptr, title, QDir::homePath(), filter);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowStaysOnTopHint);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QList<QUrl> urls = dialog.selectedUrls();
    const QUrl first = urls.isEmpty() ? QUrl() : urls.first();
    if (first.isEmpty())
        return {};
    if (asUrl)
        return first.toString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void ZRQRoomManagerWindow::retranslateUi(QString)
{
    emit applyCurrentSettingsState();
    m_engine->retranslate();
    fillMonitorModels();
    m_activityInfo.retranslate();
}

void ZRQRoomManagerWindow::showWindow()
{
    if (!m_rootWindow)
        return;
    m_rootWindow->showNormal();
    m_rootWindow->raise();
}

void ZRQRoomManagerWindow::hideWindow()
{
    if (m_rootWindow)
        m_rootWindow->hide();
}

void ZRQRoomManagerWindow::setDefaultLogo()
{
    setLogoPath(defaultLogoPath);
}

// --- property setters --------------------------------------------------------

QString ZRQRoomManagerWindow::startModeString(StartMode::EStartMode mode)
{
    switch (mode) {
    case StartMode::AutoStart:
        return QStringLiteral("Auto start");
    case StartMode::ContextMenu:
        return QStringLiteral("Context menu");
    case StartMode::Manual:
    default:
        return QStringLiteral("Manual");
    }
}

QString ZRQRoomManagerWindow::webManagerPosString(WebManagerPos::EWebManagerPos pos)
{
    switch (pos) {
    case WebManagerPos::Right:
        return QStringLiteral("Right");
    case WebManagerPos::Left:
        return QStringLiteral("Left");
    case WebManagerPos::FullScreen:
    default:
        return QStringLiteral("Full screen");
    }
}

void ZRQRoomManagerWindow::setPin(const QString &pin)
{
    const QString trimmed = fromUtf8(TrimString(toUtf8(pin)));
    if (trimmed == m_pin)
        return;
    if (isValidPin(trimmed))
        m_pin = trimmed;
    // A refused PIN is answered with the kept one, so the field shows it again.
    emit pinChanged(m_pin);
}

void ZRQRoomManagerWindow::setLogoPath(const QString &path)
{
    if (path == m_logoPath)
        return;
    // Only local files and the program's own resources are shown as the logo;
    // a local file must be an SVG image by its content.
    const QUrl url(path);
    const QString scheme = url.scheme();
    bool accepted = false;
    if (scheme == QLatin1String("qrc"))
        accepted = true;
    else if (scheme == QLatin1String("file"))
        accepted = isSvgFile(url.toLocalFile());
    else if (scheme.isEmpty())
        accepted = isSvgFile(path);
    if (!accepted) {
        emit logoFileHasIncorrectFormat();
        return;
    }
    m_logoPath = path;
    emit logoPathChanged(m_logoPath);
    emit isDefaultLogoChanged(isDefaultLogo());
}

#define KV_PLAIN_SETTER(Setter, member, signal, Type) \
    void ZRQRoomManagerWindow::Setter(Type value)         \
    {                                                     \
        if (member == value)                              \
            return;                                       \
        member = value;                                   \
        emit signal(member);                              \
    }

KV_PLAIN_SETTER(setAfterStartPath, m_afterStartPath, afterStartChanged, const QString &)
KV_PLAIN_SETTER(setBeforeStopPath, m_beforeStopPath, beforeStopChanged, const QString &)
KV_PLAIN_SETTER(setExtraParams, m_extraParams, extraParamsChanged, const QString &)
KV_PLAIN_SETTER(setSlaveMonitorId, m_slaveMonitorId, slaveMonitorIdChanged, const QString &)
KV_PLAIN_SETTER(setStartMode, m_startMode, startModeChanged, StartMode::EStartMode)
KV_PLAIN_SETTER(setWebManagerPos, m_webManagerPos, webManagerPosChanged, WebManagerPos::EWebManagerPos)
KV_PLAIN_SETTER(setWebManagerUrl, m_webManagerUrl, webManagerUrlChanged, const QString &)
KV_PLAIN_SETTER(setRoomCurrentUrl, m_roomCurrentUrl, roomCurrentUrlChanged, const QString &)
KV_PLAIN_SETTER(setIsSleepModeActive, m_isSleepModeActive, sleepModeActiveChanged, bool)
KV_PLAIN_SETTER(setIsOpenAsAdmin, m_isOpenAsAdmin, openAsAdminChanged, bool)
KV_PLAIN_SETTER(setIsForceVirtualKeyboard, m_isForceVirtualKeyboard, forceVirtualKeyboardChanged, bool)
KV_PLAIN_SETTER(setIsMasterSlaveModeEnabled, m_isMasterSlaveModeEnabled, isMasterSlaveModeEnabledChanged, bool)
KV_PLAIN_SETTER(setIsMonitorMatch, m_isMonitorMatch, isMonitorMatchChanged, bool)
KV_PLAIN_SETTER(setIsLogoVisible, m_isLogoVisible, isLogoVisibleChanged, bool)
KV_PLAIN_SETTER(setIsQrVisible, m_isQrVisible, isQrVisibleChanged, bool)

#undef KV_PLAIN_SETTER

void ZRQRoomManagerWindow::setSleepModeTime(int seconds)
{
    if (seconds == m_sleepModeTime)
        return;
    // No time (0) or a negative one would be stored as stand-by off.
    if (seconds > 0)
        m_sleepModeTime = seconds;
    emit sleepModeTimeChanged(m_sleepModeTime);
}

void ZRQRoomManagerWindow::setRoomMonitorId(const QString &id)
{
    if (m_roomMonitorId == id)
        return;
    m_roomMonitorId = id;
    emit roomMonitorIdChanged(m_roomMonitorId);
    checkIfAppAndWebViewOnSameDisplay();
}

void ZRQRoomManagerWindow::setWebManagerMonitorId(const QString &id)
{
    if (m_webManagerMonitorId == id)
        return;
    m_webManagerMonitorId = id;
    emit webManagerMonitorIdChanged(m_webManagerMonitorId);
    checkIfAppAndWebViewOnSameDisplay();
}
