// ZRQLocalSocket: a ZRIPCSocketInterface over a QLocalSocket (see
// ZRIPCSocketInterface.h for the channel).
#pragma once

#include "manager/local/ZRIPCSocketInterface.h"

class QLocalSocket;

class ZRQLocalSocket : public ZRIPCSocketInterface {
    Q_OBJECT
public:
    // Wraps the socket (a new one when null) and makes it a child.
    explicit ZRQLocalSocket(QLocalSocket *socket = nullptr, QObject *parent = nullptr);
    ~ZRQLocalSocket() override;

    // Waits up to 3000 ms. Also true when a server exists that this user may
    // not use (access refused).
    bool connectToServer(const QString &serverName) override;
    bool disconnectFromServer() override;
    QByteArray read(qint64 maxSize) override;
    bool write(const QByteArray &bytes) override;
    qint64 bytesAvailable() override;
    qint64 bytesToWrite() override;
    zr::ipc::sock::id id() override;
    bool isConnected() override;

    QLocalSocket *socket() const { return localSocket; }

    static constexpr int waitMs = 3000;

private:
    QLocalSocket *localSocket;
};
