// kestrova-room-manager: the room manager. Prepares the process (argument
// copy, thread pools, log file, crash handler, settings, Qt attributes,
// graphics platform, surface format, the Qt application, fonts), then lets the
// application object decide what this process is and runs the event loop
// only when it says so.
//
// Exit codes: -1 when the log folder or the log file cannot be had, 1 for
// every run that does not enter the event loop, otherwise the loop's result.
#include <QApplication>
#include <QSurfaceFormat>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/process/ArgvBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/log/RecordLimiter.h"
#include "foundation/tasks/TaskManager.h"
#include "manager/ApplicationFonts.h"
#include "manager/ZRQRoomManagerApplication.h"
#include "manager/ZR_RendersHelpers.h"
#include "manager/crash/ZR_CrashHandlerLin.h"
#include "settings/ProgramPaths.h"
#include "settings/ZRQSettingsManager.h"

namespace {

// A neutral placeholder of ours (RFC 2606): the station names no real domain.
const char *const organisationDomain = "kestrova.example";

// The folder and the file of this run's log; false when either is missing.
bool openLog()
{
    utils::Logger &logger = utils::Logger::instance();
    std::lock_guard<std::mutex> guard(logger.lock());
    const std::filesystem::path folder = GetRoomManagerLogDirectory();
    // The folder helper reports a missing folder as false, but a folder it
    // cannot even look at (a parent without search permission) as an
    // exception: both mean no log.
    try {
        if (!CreateDirectoryIfMissing(folder))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    logger.open(folder.string(), std::ios::out);
    return logger.isOpen();
}

void logGraphicsPlatform(const char *message)
{
    utils::Logger &logger = utils::Logger::instance();
    std::lock_guard<std::mutex> guard(logger.lock());
    logger.write(message, utils::Logger::Debug, __LINE__, "main.cpp", "main", "main");
}

// Qt's handler while the application object is made (Qt's own default).
QtMessageHandler qtHandlerAtStart = nullptr;

// An environment variable as it may stand in a record.
std::string variableText(const char *name)
{
    const char *value = std::getenv(name);
    return std::string(name) + (value ? "=\"" + utils::peerText(value) + "\"" : std::string(" not set"));
}

// Qt's messages while QApplication is made. Without a display (no DISPLAY, or
// a server that refuses us) Qt says why and aborts right there, before the
// application object installs its own handler, and standard error goes
// nowhere under the service: the log gets them, then Qt's handler as ever.
void startUpMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    int level = 0;
    switch (type) {
    case QtDebugMsg:
        level = utils::Logger::Debug;
        break;
    case QtWarningMsg:
        level = utils::Logger::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = utils::Logger::Critical;
        break;
    default:
        break;
    }
    if (level != 0) {
        std::string text = "Qt";
        if (context.category && std::strcmp(context.category, "default") != 0)
            text += std::string(" (") + context.category + ")";
        text += ": " + message.simplified().toStdString();
        utils::Logger &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> guard(logger.lock());
        logger.write(text, level, __LINE__, "main.cpp", "main", "main");
        if (type == QtFatalMsg)
            logger.write("Qt ended the room manager while it opened its display (" + variableText("DISPLAY") + ", " +
                             variableText("WAYLAND_DISPLAY") + ", " + variableText("QT_QPA_PLATFORM") +
                             "): the records of Qt above say why",
                         utils::Logger::Error, __LINE__, "main.cpp", "main", "main");
    }
    if (qtHandlerAtStart)
        qtHandlerAtStart(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    auto arguments = std::make_unique<ArgvBuffer>(argc, argv);
    task_manager::initThreadPools();

    if (!openLog())
        return -1;

    auto crashHandler = std::make_unique<ZR_CrashHandlerLin>(GetRoomManagerCrashLogDirectory());

    auto settingsManager = std::make_shared<ZRQSettingsManager>();
    if (settingsManager->loadSettings().web.isForceVirtualKeyboard)
        setenv("QT_IM_MODULE", "qtvirtualkeyboard", 1);

    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    if (isOpenGLESRecommended()) {
        logGraphicsPlatform("set recommended graphics platform to OpenGLES");
        QApplication::setAttribute(Qt::AA_UseOpenGLES);
    } else {
        logGraphicsPlatform("set recommended graphics platform to OpenGL");
        QApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    }

    auto format = std::make_unique<QSurfaceFormat>();
    setUpDefaultSurfaceFormat(*format);
    QSurfaceFormat::setDefaultFormat(*format);

    // QApplication keeps a reference to the count and lowers it when it takes
    // its own options out of the array.
    int count = arguments->count();
    qtHandlerAtStart = qInstallMessageHandler(startUpMessageHandler);
    auto application = std::make_unique<QApplication>(count, arguments->argv());
    // Qt's handler again: the application object puts its own in front of it.
    qInstallMessageHandler(qtHandlerAtStart);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organisationDomain));

    loadApplicationFonts();

    auto roomManager = std::make_shared<ZRQRoomManagerApplication>(settingsManager, nullptr);
    int exitCode = 1;
    if (roomManager->createApplication(count, arguments->argv()))
        exitCode = application->exec();

    // The application object's members (web view, windows, engine) still need
    // the QApplication while they go.
    roomManager.reset();
    application.reset();
    format.reset();
    settingsManager.reset();
    crashHandler.reset();
    arguments.reset();
    return exitCode;
}
