#include "manager/local/ZRQLocalCommunicatorManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "foundation/log/ZRLog.h"
#include "manager/local/ZRQLocalCommunicator.h"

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
    if ((mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own))
        return QFile::decodeName(own);
    // Someone else's folder (or a link) of that name is not used: any account
    // may take that name first. The home folder is this user's own.
    const QByteArray home = QFile::encodeName(QDir::homePath() + QStringLiteral("/.kestrova-room"));
    if (mkdir(home.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateFolder(home) ? QFile::decodeName(home) : QString();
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
    : QObject(parent), communicator(new ZRQLocalCommunicator(serverName(suffix)))
{
    const QString folder = privateFolder();
    if (!folder.isEmpty()) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + channelKey + QStringLiteral(".lock"));
        lockFile = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    setObjectName(QStringLiteral("ZRQLocalCommunicatorManager"));
    connect(communicator, &ZRQLocalCommunicator::fireReceivedCommandURL, this,
            &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
}

ZRQLocalCommunicatorManager::~ZRQLocalCommunicatorManager()
{
    delete communicator;
    if (lockFile >= 0)
        ::close(lockFile);
}

bool ZRQLocalCommunicatorManager::acquireLock(QString &error)
{
    if (lockFile < 0) {
        error = QStringLiteral("no lock file in a private folder of this user");
        return false;
    }
    int result;
    do
        result = ::flock(lockFile, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    return result == 0;
}

bool ZRQLocalCommunicatorManager::releaseLock(QString &error)
{
    if (lockFile < 0) {
        error = QStringLiteral("no lock file in a private folder of this user");
        return false;
    }
    if (::flock(lockFile, LOCK_UN) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool ZRQLocalCommunicatorManager::isClientExist()
{
    QString lockError;
    if (!acquireLock(lockError)) {
        const QByteArray error = lockError.toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore acquire error: %s", "isClientExist",
               error.constData());
    }
    const bool exists = communicator->isServerExist();
    if (!releaseLock(lockError)) {
        const QByteArray error = lockError.toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore release error: %s", "isClientExist",
               error.constData());
    }
    return exists;
}

bool ZRQLocalCommunicatorManager::startListenForCommand()
{
    QString lockError;
    if (!acquireLock(lockError)) {
        const QByteArray error = lockError.toUtf8();
        ZR_LOG(QTCORE, "ZRQLocalCommunicatorManager::%s, system semaphore acquire error: %s",
               "startListenForCommand", error.constData());
    }
    const bool exists = communicator->isServerExist();
    if (!exists)
        communicator->startServer();
    if (!releaseLock(lockError)) {
        const QByteArray error = lockError.toUtf8();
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
