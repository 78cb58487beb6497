#include "manager/ZRQLocalCommunicatorManager.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "foundation/log/ZRLog.h"
#include "manager/ZRQLocalCommunicator.h"

const QString ZRQLocalCommunicatorManager::channelKey = QStringLiteral("6f1c2d8e-4b7a-4e39-9a52-3c0d7e81b5a4");
const QString ZRQLocalCommunicatorManager::commandRestore = QStringLiteral("COMMAND_RESTORE");
const QString ZRQLocalCommunicatorManager::commandExit = QStringLiteral("COMMAND_EXIT");
const QString ZRQLocalCommunicatorManager::notifyExited = QStringLiteral("NOTIFY_EXITED");
const QString ZRQLocalCommunicatorManager::notifyStarted = QStringLiteral("NOTIFY_STARTED");

namespace {

// A real folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st{};
    if (path.isEmpty() || lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

QString privateFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return QString::fromLocal8Bit(runtime);
    const QByteArray own = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kestrova-room-") +
                                             QString::number(geteuid()));
    if (mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // Someone else's folder (or a link) of that name is not used.
    return isPrivateFolder(own) ? QFile::decodeName(own) : QString();
}

} // namespace

QString ZRQLocalCommunicatorManager::serverName(const QString &suffix)
{
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return QString();
    QString home = QDir::homePath();
    home.replace(QLatin1Char('/'), QLatin1Char('-'));
    return folder + QLatin1Char('/') + channelKey + home + suffix;
}

ZRQLocalCommunicatorManager::ZRQLocalCommunicatorManager(const QString &suffix, QObject *parent)
    : QObject(parent), semaphore(channelKey, 1, QSystemSemaphore::Open),
      communicator(new ZRQLocalCommunicator(serverName(suffix)))
{
    setObjectName(QStringLiteral("ZRQLocalCommunicatorManager"));
    connect(communicator, &ZRQLocalCommunicator::fireReceivedCommandURL, this,
            &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
}

ZRQLocalCommunicatorManager::~ZRQLocalCommunicatorManager()
{
    delete communicator;
}

bool ZRQLocalCommunicatorManager::isClientExist()
{
    if (!semaphore.acquire()) {
        const QByteArray error = semaphore.errorString().toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore acquire error: %s", "isClientExist",
               error.constData());
    }
    const bool exists = communicator->isServerExist();
    if (!semaphore.release()) {
        const QByteArray error = semaphore.errorString().toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore release error: %s", "isClientExist",
               error.constData());
    }
    return exists;
}

bool ZRQLocalCommunicatorManager::startListenForCommand()
{
    if (!semaphore.acquire()) {
        const QByteArray error = semaphore.errorString().toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore acquire error: %s",
               "startListenForCommand", error.constData());
    }
    const bool exists = communicator->isServerExist();
    if (!exists)
        communicator->startServer();
    if (!semaphore.release()) {
        const QByteArray error = semaphore.errorString().toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore release error: %s",
               "startListenForCommand", error.constData());
    }
    return !exists;
}

bool ZRQLocalCommunicatorManager::sendCommand(const QString &command)
{
    communicator->sendCommand(command.isEmpty() ? commandRestore : command);
    return true;
}

void ZRQLocalCommunicatorManager::stopListenForCommand()
{
    communicator->stopServer();
}
