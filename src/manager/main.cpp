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
#include <exception>
#include <memory>
#include <mutex>

#include "foundation/process/ArgvBuffer.h"
#include "foundation/log/Logger.h"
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
    auto application = std::make_unique<QApplication>(count, arguments->argv());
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
