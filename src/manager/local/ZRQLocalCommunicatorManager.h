// ZRQLocalCommunicatorManager: the local single-instance channel as a program
// uses it (see ZRIPCSocketInterface.h): find another instance of this user,
// or listen for commands from later ones; send a command to the first one.
#pragma once

#include <QObject>
#include <QString>

class ZRQLocalCommunicator;

class ZRQLocalCommunicatorManager : public QObject {
    Q_OBJECT
public:
    // Names the lock and (with the user's home and the suffix) the servers.
    static const QString channelKey;
    static const QString commandRestore;
    static const QString commandExit;
    static const QString notifyExited;
    static const QString notifyStarted;

    explicit ZRQLocalCommunicatorManager(const QString &suffix = QString(), QObject *parent = nullptr);
    ~ZRQLocalCommunicatorManager() override;

    bool isClientExist();
    // True when no other instance was found (this one then listens).
    bool startListenForCommand();
    // An empty command is sent as "COMMAND_RESTORE". Always true.
    bool sendCommand(const QString &command);
    void stopListenForCommand();

    // The server's full name: a socket path in a folder that only this user
    // may enter ($XDG_RUNTIME_DIR when it is such a folder, else a 0700
    // folder of this user in the temporary folder, else when another account
    // holds that name, ".kestrova-room" in the home folder), named after the channel
    // key, the home folder with "/" replaced by "-", and the suffix. Empty
    // when no such folder can be had.
    static QString serverName(const QString &suffix);

signals:
    void fireRaiseCurrent();
    void fireReceivedCommandURL(QString cmd);

private:
    // The check-then-listen of startListenForCommand is made atomic among this
    // user's instances by an exclusive lock on a file in the user's private
    // folder (see serverName), not by a machine-wide named semaphore: one that
    // every account can open is one that every account can hold for ever. The
    // system lets the lock go when its holder ends. Both return false with
    // the reason in error.
    bool acquireLock(QString &error);
    bool releaseLock(QString &error);

    int lockFile = -1;
    ZRQLocalCommunicator *communicator;
};
