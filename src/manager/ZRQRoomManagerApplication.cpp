#include "manager/ZRQRoomManagerApplication.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QRegularExpression>
#include <QWidget>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log/Logger.h"
#include "manager/ZRQMonitorEventListener.h"
#include "manager/ZRQRMTrayIcon.h"
#include "manager/core/IKeyCapturer.h"
#include "manager/web/BrowserSandbox.h"
#include "manager/web/ZRQWebViewManager.h"
#include "manager/window/ZRQMonitorsInformer.h"
#include "manager/window/ZRQRoomManagerWindow.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/ZR_MonitorsInformationLogger.h"
#include "settings/CommandLines.h"
#include "settings/WebManagerSettings.h"
#include "settings/ZRQSettingsManager.h"

// A record under another function's name: what runs in a queued call or a
// slot of another thread logs as the lambda it is ("operator()").
#define APP_LOG_AS(level, function, message) \
    ::utils::logging_detail::log((level), (message), __FILE__, __LINE__, (function))

namespace {

using utils::Logger;
using CL = ZR_RoomManagerCommandLine;

constexpr const char *autoStartMode = "Auto start";
constexpr const char *contextMenuMode = "Context menu";
constexpr int addressDelayMs = 3000;
constexpr const char *webEngineArgsMarker = "--webEngineArgs";

// The handler that was installed before ours (process-wide: Qt's handler is).
QtMessageHandler previousMessageHandler = nullptr;

// Half a second, resumed when a signal interrupts it.
void sleepHalfSecond()
{
    timespec left{0, 500000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// "--p", "--pi", "--pin" (the parser takes any unambiguous abbreviation; no
// other option begins with "p"), with or without "=value".
bool isPinOption(const std::string &argument, bool &hasValue)
{
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0)
        return false;
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (name.empty() || name.size() > 3 || std::string("pin").compare(0, name.size(), name) != 0)
        return false;
    hasValue = equals != std::string::npos;
    return true;
}

} // namespace

ZRQRoomManagerApplication::ZRQRoomManagerApplication(const std::shared_ptr<ZRQSettingsManager> &settingsManager,
                                                     QWidget *parent)
    : QObject(parent),
      settingsManager(settingsManager),
      engine(std::make_shared<QQmlApplicationEngine>()),
      monitorsManager(::getMonitorsManager()),
      monitorsLogger(std::make_shared<ZR_MonitorsInformationLogger>(
          monitorsManager, [](const std::string &text) { LOG_ERROR(text); }, true)),
      keyCapturer(createKeyCapturer()),
      ipcCommunicator(settingsManager)
{
    addressTimer.setSingleShot(true);
    addressTimer.setInterval(addressDelayMs);
    connect(&addressTimer, &QTimer::timeout, this, &ZRQRoomManagerApplication::onWebManagerUrlTimeout);
    previousMessageHandler = qInstallMessageHandler(&ZRQRoomManagerApplication::qmlMessageHandler);
}

ZRQRoomManagerApplication::~ZRQRoomManagerApplication() = default;

bool ZRQRoomManagerApplication::leave()
{
    onExit();
    return false;
}

bool ZRQRoomManagerApplication::createApplication(int argc, char **argv)
{
    processCommandLine(argc, argv);

    if (commandLine.isSet(CL::option(CL::UpdateMonitorIndexes))) {
        LOG_DEBUG("Reload app. We are going to start the room manager with updated monitor indexes");
        return leave();
    }

    // The browser starts with the web manager; one that refuses to start ends
    // the process, saying why on standard error only, which nobody reads
    // under the service.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    if (std::optional<std::string> refusal = BrowserStartRefusal(arguments))
        LOG_ERROR(*refusal);
    webManager = std::make_shared<ZRQWebViewManager>(settingsManager, monitorsManager);
    monitorListener = std::make_shared<ZRQMonitorEventListener>();
    window = std::make_shared<ZRQRoomManagerWindow>(engine, settingsManager, monitorsManager, nullptr);
    overlays = std::make_unique<ZRQMonitorsInformer>(engine, window, monitorsManager);
    trayIcon = std::make_unique<ZRQRMTrayIcon>();

    startIpcCommunicator();

    const bool serviceRuns = ipcCommunicator.isServiceRunning();
    // The communicator's own decision, made once from its bind and one look
    // after it; neither the file nor another look at the ports may change it
    // (one that lost a race for the port must not count as primary because
    // the file says so, and another user binding and closing ports between
    // two looks must not make this one a second instance).
    primary = ipcCommunicator.isPrimaryInstance();

    if (serviceRuns && primary) {
        LOG_DEBUG("Execute cmd=" + commandLine.getCommand());
        if (processCommand())
            return leave();
        LOG_DEBUG("Service mode");
        connections.emplace_back(ipcCommunicator.roomUrlChangedSignal.connect(
            [this](const std::string &address) { onRoomUrlChanged(address); }));
        window->setStartServiceState(StartServiceState::Started);
    } else {
        LOG_DEBUG("Non service mode");
        if (argc > 1) {
            LOG_DEBUG("Execute cmd=" + commandLine.getCommand());
            if (processCommand())
                return leave();
            if (!primary)
                return leave();
            window->setStartServiceState(StartServiceState::CanStart);
        } else if (!primary) {
            showWindow();
            return leave();
        } else {
            window->setStartServiceState(StartServiceState::CanStart);
        }
    }

    connectObjects();

    (void)monitorsManager->subscribe(std::weak_ptr<kv::ZR_IMonitorsManager::EventListener>(monitorListener));
    (void)monitorsManager->subscribe(std::weak_ptr<kv::ZR_IMonitorsManager::EventListener>(monitorsLogger));

    // A copy: the IPC listener thread may read the settings manager's own path
    // (loadSettings) while this runs.
    std::string settingsPath = settingsManager->settingsPath();
    if (!settingsManager->setUpSettingsPath(settingsPath)) {
        // The "... was failed" texts as they stand, wording included: the log is
        // read by tools and tests.
        LOG_CRITICAL("Initialize the Room Manager was failed: Couldn't set up working directory");
        return leave();
    }
    window->createApplication();

    applyInterfaceLanguage();
    setUpKeyShortcuts();

    LOG_DEBUG("Initialize the Room Manager was successful");
    return true;
}

void ZRQRoomManagerApplication::connectObjects()
{
    connect(this, &ZRQRoomManagerApplication::fireChangeChromiumScreenSize, webManager.get(),
            &ZRQWebViewManager::onChangeChromiumScreenSize, Qt::QueuedConnection);
    connect(monitorListener.get(), &ZRQMonitorEventListener::fireMonitorConnected, this,
            &ZRQRoomManagerApplication::onMonitorConnected, Qt::QueuedConnection);
    connect(monitorListener.get(), &ZRQMonitorEventListener::fireMonitorDisconnected, this,
            &ZRQRoomManagerApplication::onMonitorDisconnected, Qt::QueuedConnection);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &ZRQRoomManagerApplication::destroyApplication, Qt::DirectConnection);
    connect(trayIcon.get(), &ZRQRMTrayIcon::fireShowWindow, window.get(), &ZRQRoomManagerWindow::showWindow,
            Qt::QueuedConnection);
    connect(trayIcon.get(), &ZRQRMTrayIcon::fireExit, this, &ZRQRoomManagerApplication::onExit,
            Qt::QueuedConnection);
    connect(window.get(), &ZRQRoomManagerWindow::fireOkBtnPressed, this, &ZRQRoomManagerApplication::onOKPressed,
            Qt::QueuedConnection);
    connect(window.get(), &ZRQRoomManagerWindow::fireStartKVRS, window.get(), [this] { startAction(); });
    connect(window.get(), &ZRQRoomManagerWindow::fireStopKVRS, window.get(), [this] { stopAction(); });
    connect(window.get(), &ZRQRoomManagerWindow::fireRestartKVRS, window.get(), [this] { restartAction(); });
    connect(window.get(), &ZRQRoomManagerWindow::fireGenPinPressed, this, &ZRQRoomManagerApplication::onGeneratePin,
            Qt::QueuedConnection);
    connect(window.get(), &ZRQRoomManagerWindow::fireRetranslate, this,
            [this](QString language) { changeLanguage(language); }, Qt::QueuedConnection);
}

void ZRQRoomManagerApplication::destroyApplication()
{
    LOG_DEBUG("trying release some resources");
    if (trayIcon)
        trayIcon->hide();
    (void)ipcCommunicator.stop();
    (void)monitorsManager->unsubscribe(std::weak_ptr<kv::ZR_IMonitorsManager::EventListener>(monitorListener));
    (void)monitorsManager->unsubscribe(std::weak_ptr<kv::ZR_IMonitorsManager::EventListener>(monitorsLogger));
}

// --- command line -------------------------------------------------------------

std::string ZRQRoomManagerApplication::maskedArgumentsLine(const std::vector<std::string> &arguments)
{
    std::string line;
    bool maskNext = false;
    for (const std::string &argument : arguments) {
        bool hasValue = false;
        if (maskNext && !argument.empty() && argument[0] != '-') {
            line += "***";
        } else if (isPinOption(argument, hasValue) && hasValue) {
            line += argument.substr(0, argument.find('=') + 1) + "***";
        } else {
            line += argument;
        }
        line += ' ';
        maskNext = isPinOption(argument, hasValue) && !hasValue;
    }
    return line;
}

void ZRQRoomManagerApplication::processCommandLine(int argc, char **argv)
{
    std::vector<std::string> listed;
    std::vector<char *> toParse;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        // The embedded browser's own arguments are never looked at here.
        if (argument == webEngineArgsMarker)
            break;
        listed.push_back(argument);
        toParse.push_back(argv[i]);
    }
    const int count = static_cast<int>(toParse.size());
    const std::string line = maskedArgumentsLine(listed);
    LOG_DEBUG("arguments line: " + line + " \narguments number: " + std::to_string(count));

    if (!commandLine.parse(count, toParse.data())) {
        QMessageBox::warning(nullptr, QStringLiteral("Kestrova Room Service"),
                             QObject::tr("Can not parse command line with invalid arguments:\n",
                                         "This message will appear if there are errors in the command line parameters.") +
                                 QString::fromStdString(line),
                             QMessageBox::Ok);
        LOG_WARNING("The room manager detected wrong input args");
    }
}

bool ZRQRoomManagerApplication::processCommand()
{
    if (commandLine.isSet(CL::option(CL::Settings))) {
        showWindow();
        return false;
    }
    if (commandLine.isSet(CL::option(CL::Start))) {
        ipcCommunicator.startKVRS();
        serviceCommandCarriedOut = true;
        return true;
    }
    // The command line waits for the service's answer before it leaves.
    if (commandLine.isSet(CL::option(CL::Restart))) {
        ipcCommunicator.restartKVRS(room_manager::ZR_IpcCommunicator::Wait::forAnswer);
        serviceCommandCarriedOut = true;
        return true;
    }
    if (commandLine.isSet(CL::option(CL::Stop))) {
        ipcCommunicator.stopKVRS(room_manager::ZR_IpcCommunicator::Wait::forAnswer);
        serviceCommandCarriedOut = true;
        return true;
    }
    if (commandLine.isSet(CL::option(CL::Pin)))
        webManager->setPin(commandLine.GetArgument(CL::option(CL::Pin)));
    if (commandLine.isSet(CL::option(CL::Monitor)))
        webManager->setMonitorId(commandLine.GetArgument(CL::option(CL::Monitor)));
    return false;
}

// --- leaving, settings, language, PIN -----------------------------------------

void ZRQRoomManagerApplication::onExit()
{
    // A service command from the command line was what the operator wanted;
    // stopping the service on the way out would undo it.
    if (!serviceCommandCarriedOut && primary && ipcCommunicator.isServiceRunning()) {
        ipcCommunicator.stopKVRS();
        sleepHalfSecond();
    }
    LOG_DEBUG("Exited the room manager application on exit event");
    QCoreApplication::quit();
}

void ZRQRoomManagerApplication::onOKPressed()
{
    const bool serviceRan = ipcCommunicator.isServiceRunning();
    applySettingsChange();
    ipcCommunicator.restartKVRS();
    window->hideWindow();
    if (!serviceRan) {
        QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        LOG_DEBUG("The exited the room manager application on restart event");
    }
}

void ZRQRoomManagerApplication::applySettingsChange()
{
    if (interfaceLanguage.isEmpty())
        LOG_ERROR("Couldn't determine current interface language");
    const std::string language = interfaceLanguage.toUtf8().toStdString();
    // One locked read-change-write: the service's own keys written meanwhile
    // stay. The window only copies its fields into the records.
    settingsManager->changeSettings([this, &language](settings::SettingsPair &record) {
        if (!language.empty())
            record.room.interfaceLanguage = language;
        window->collectSettings(record);
    });
}

void ZRQRoomManagerApplication::applyInterfaceLanguage()
{
    const QString language = QString::fromStdString(settingsManager->loadSettings().room.interfaceLanguage);
    if (engine->uiLanguage() == language)
        changeLanguage(language);
    else
        engine->setUiLanguage(language); // the window answers with fireRetranslate
}

void ZRQRoomManagerApplication::changeLanguage(const QString &language)
{
    QCoreApplication::removeTranslator(&translator);
    const QString file = QStringLiteral(":/languages") + QStringLiteral("/roomManager_") + language +
                         QStringLiteral(".qm");
    if (!translator.load(file, QString(), QString(), QString())) {
        LOG_WARNING("Can`t load new interface language from retranslated file=" + file.toStdString());
        return;
    }
    QCoreApplication::installTranslator(&translator);
    interfaceLanguage = language;
    window->retranslateUi(language);
    trayIcon->retranslateUi();
}

void ZRQRoomManagerApplication::onGeneratePin()
{
    // From the system's random source: PINs drawn close together must not be
    // guessable from the time.
    const std::string pin = GenerateRandomPin();
    webManager->setPin(pin);
    window->setPin(QString::fromStdString(pin));
}

// --- service buttons, window, IPC ---------------------------------------------

void ZRQRoomManagerApplication::startAction()
{
    ipcCommunicator.startKVRS();
    QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void ZRQRoomManagerApplication::stopAction()
{
    ipcCommunicator.stopKVRS();
}

void ZRQRoomManagerApplication::restartAction()
{
    ipcCommunicator.restartKVRS();
}

void ZRQRoomManagerApplication::showWindow()
{
    if (primary) {
        QMetaObject::invokeMethod(
            this, [this] {
                if (std::shared_ptr<ZRQRoomManagerWindow> shown = window)
                    shown->showWindow();
            },
            Qt::QueuedConnection);
        return;
    }
    if (room_manager::ZR_IpcCommunicator::Result error = ipcCommunicator.sendShowRoomManager())
        LOG_ERROR("Could not start ipc channel: " + *error);
    else
        LOG_DEBUG("Started the Rooom Manager");
}

void ZRQRoomManagerApplication::postShowWindow()
{
    QMetaObject::invokeMethod(
        this, [this] {
            if (std::shared_ptr<ZRQRoomManagerWindow> shown = window)
                shown->showWindow();
        },
        Qt::QueuedConnection);
}

void ZRQRoomManagerApplication::startIpcCommunicator()
{
    std::call_once(ipcStartFlag, [this] {
        connections.emplace_back(ipcCommunicator.showSignal.connect([this] { postShowWindow(); }));
        connections.emplace_back(ipcCommunicator.closeSignal.connect([this] {
            QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        }));
        if (room_manager::ZR_IpcCommunicator::Result error = ipcCommunicator.start())
            LOG_ERROR("Could not start ipc channel: " + *error);
        else
            LOG_DEBUG("Started the Rooom Manager");
    });
}

// --- the room's web address ---------------------------------------------------

void ZRQRoomManagerApplication::onRoomUrlChanged(const std::string &address)
{
    {
        std::lock_guard<std::mutex> guard(lastAddressMutex);
        lastRoomAddress = address;
    }
    std::weak_ptr<ZRQRoomManagerWindow> weakWindow = window;
    QMetaObject::invokeMethod(
        this, [weakWindow, address] {
            if (std::shared_ptr<ZRQRoomManagerWindow> current = weakWindow.lock())
                current->setRoomCurrentUrl(QString::fromStdString(address));
        },
        Qt::QueuedConnection);
    std::call_once(firstAddressFlag, [this] { onFirstRoomUrl(); });
}

void ZRQRoomManagerApplication::onFirstRoomUrl()
{
    const settings::SettingsPair stored = settingsManager->loadSettings();
    // Both records carry "operator()": the log has them from the lambda that
    // ran on the first address; tools and tests match the name.
    if (stored.web.webMgrUrl == settings::MakeDefaultWebManagerSettings().webMgrUrl) {
        APP_LOG_AS(Logger::Debug, "operator()", "Started timer to setup correct web manager url");
        QMetaObject::invokeMethod(&addressTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    } else if (stored.web.webMgrStartMode == autoStartMode) {
        APP_LOG_AS(Logger::Debug, "operator()", "Show web manager immediately");
        QMetaObject::invokeMethod(
            this, [this] {
                if (std::shared_ptr<ZRQWebViewManager> view = webManager)
                    view->onShowChromium();
            },
            Qt::QueuedConnection);
    }
}

void ZRQRoomManagerApplication::onWebManagerUrlTimeout()
{
    std::string address;
    {
        std::lock_guard<std::mutex> guard(lastAddressMutex);
        address = lastRoomAddress;
    }
    settingsManager->changeSettings([&address](settings::SettingsPair &record) { record.web.webMgrUrl = address; });
    window->setWebManagerUrl(QString::fromStdString(address));
    // Under "operator()" (the timer's lambda in the log) and with "because : "
    // as it stands: tools and tests match both.
    if (room_manager::ZR_IpcCommunicator::Result error = ipcCommunicator.notifySettingsChanged())
        APP_LOG_AS(Logger::Critical, "operator()",
                   "Could not notify about the web manager url changing because : " + *error);
    onStartShowChromium();
}

void ZRQRoomManagerApplication::onStartShowChromium()
{
    LOG_DEBUG("show web manager");
    if (settingsManager->loadSettings().web.webMgrStartMode == autoStartMode)
        webManager->onShowChromium();
}

// --- monitors and keys --------------------------------------------------------

void ZRQRoomManagerApplication::onMonitorConnected(QString monitorId)
{
    window->refreshMonitors(monitorId);
    webManager->processMonitorConnected(monitorId);
}

void ZRQRoomManagerApplication::onMonitorDisconnected(QString monitorId)
{
    window->refreshMonitors(monitorId);
    webManager->processMonitorDisconnected(monitorId);
}

void ZRQRoomManagerApplication::setUpKeyShortcuts()
{
    const std::string startMode = settingsManager->loadSettings().web.webMgrStartMode;
    if (startMode == contextMenuMode) {
        connections.emplace_back(keyCapturer->keyMenuPressed.connect([this] { emit fireShowChromium(); }));
        connections.emplace_back(keyCapturer->keyBackPressed.connect([this] { emit fireHideChromium(); }));
        connect(this, &ZRQRoomManagerApplication::fireShowChromium, webManager.get(),
                &ZRQWebViewManager::onShowChromium, Qt::QueuedConnection);
        connect(this, &ZRQRoomManagerApplication::fireHideChromium, webManager.get(),
                &ZRQWebViewManager::onHideChromium, Qt::QueuedConnection);
    }
    connections.emplace_back(keyCapturer->keyF11Pressed.connect([this] { emit fireChangeChromiumScreenSize(); }));
}

std::shared_ptr<kv::Monitor> ZRQRoomManagerApplication::getMonitorByMonitorName(const QString &label)
{
    const int hash = label.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return {};
    const int paren = label.indexOf(QLatin1Char('('), hash + 1);
    // Up to the character in front of the "(" (the blank of the label form).
    const QString digits = paren < 0 ? label.mid(hash + 1) : label.mid(hash + 1, paren - 1 - (hash + 1));
    bool ok = false;
    const qulonglong index = digits.toULongLong(&ok);
    if (!ok || index == 0)
        return {};
    auto found = monitorsManager->getMonitorByIndex(static_cast<kv::Monitor::MonitorIndexType>(index));
    if (found.ok)
        return found.value.lock();
    LOG_ERROR("Can`t get monitor by index=" + std::to_string(index));
    return {};
}

// --- Qt's own messages --------------------------------------------------------

QString ZRQRoomManagerApplication::formatQtMessage(const char *file, const char *function, int line,
                                                   const QString &message)
{
    // A page address carries the PIN in its fragment ("#pin=..."); scripts of
    // the page report their messages with that address as the file name, and
    // messages may quote it.
    static const QRegularExpression pinInFile(QStringLiteral("([#&?]pin=)[^&#]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pinInText(QStringLiteral("([#&?]pin=)[^&#\\s]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString masked = QStringLiteral("\\1***");
    QString text = QString::fromUtf8(file).replace(pinInFile, masked);
    if (function && *function)
        text += QLatin1Char('.') + QString::fromUtf8(function);
    text += QLatin1Char(':') + QString::number(line) + QStringLiteral(": ") + QString(message).replace(pinInText, masked);
    return text;
}

void ZRQRoomManagerApplication::qmlMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                                  const QString &message)
{
    if (!context.file)
        return;
    int level = 0;
    switch (type) {
    case QtDebugMsg:
        level = Logger::Debug;
        break;
    case QtWarningMsg:
        level = Logger::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = Logger::Critical;
        break;
    default:
        break;
    }
    if (level != 0)
        KV_LOG(level, formatQtMessage(context.file, context.function, context.line, message).toUtf8().toStdString());
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}
