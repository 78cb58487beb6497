// The other end of the local single-instance channel in the tests.
//   server [SUFFIX]       listen: prints "listening 0|1", then "command <text>"
//                         for every command received
//   client SUFFIX TEXT    prints "exists 0|1" and "listen 0|1" (the answers of
//                         isClientExist and startListenForCommand), then sends TEXT
//                         when no listener was started here; prints "sent"
//   raw PATH TEXT         connects to PATH with a plain socket, prints
//                         "connected 0|1 error N", writes TEXT and disconnects
//   name SUFFIX           prints the server name
//   wedge FOLDER          what another account can do to the channel: holds a
//                         machine-wide semaphore named after the channel key
//                         (acquired, so count 0) and makes FOLDER a folder of
//                         its own; prints "holding", then waits for SIGTERM
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSystemSemaphore>

#include "manager/local/ZRQLocalCommunicatorManager.h"

static void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    // "wedge" ends on SIGTERM through the semaphore's destructor, which
    // removes it (a system semaphore outlives a killed process): blocked
    // before any thread is started, so that no thread takes it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (argc > 1 && std::strcmp(argv[1], "wedge") == 0)
        sigprocmask(SIG_BLOCK, &term, nullptr);
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : "";
    const QString suffix = argc > 2 ? QString::fromUtf8(argv[2]) : QString();
    if (mode == "server") {
        auto *manager = new ZRQLocalCommunicatorManager(suffix, &app);
        QObject::connect(manager, &ZRQLocalCommunicatorManager::fireReceivedCommandURL,
                         [](const QString &cmd) { say("command " + cmd); });
        say(QString("listening %1").arg(manager->startListenForCommand()));
        return app.exec();
    }
    if (mode == "client" && argc > 3) {
        ZRQLocalCommunicatorManager manager(suffix);
        say(QString("exists %1").arg(manager.isClientExist()));
        const bool listens = manager.startListenForCommand();
        say(QString("listen %1").arg(listens));
        if (!listens)
            manager.sendCommand(QString::fromUtf8(argv[3]));
        say("sent");
        return 0;
    }
    if (mode == "raw" && argc > 3) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromUtf8(argv[2]));
        const bool connected = socket.waitForConnected(3000);
        say(QString("connected %1 error %2").arg(connected).arg(static_cast<int>(socket.error())));
        if (connected) {
            socket.write(argv[3]);
            socket.waitForBytesWritten(3000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(3000);
        }
        return 0;
    }
    if (mode == "wedge" && argc > 2) {
        QSystemSemaphore held(ZRQLocalCommunicatorManager::channelKey, 1, QSystemSemaphore::Create);
        if (!held.acquire() || (::mkdir(argv[2], 0777) != 0 && errno != EEXIST))
            return 1;
        ::chmod(argv[2], 0777);
        say("holding");
        int received = 0;
        sigwait(&term, &received);
        return 0;
    }
    if (mode == "name") {
        say(ZRQLocalCommunicatorManager::serverName(suffix));
        return 0;
    }
    return 2;
}
