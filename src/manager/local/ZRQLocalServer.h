// ZRQLocalServer: the listening end of the local single-instance channel
// (see ZRIPCSocketInterface.h). It accepts connections of its own user only
// and hands on each connection's bytes, once the peer has disconnected, as
// one command.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include "manager/local/ZRIPCSocketInterface.h"

class QLocalServer;

class ZRQLocalServer : public QObject {
    Q_OBJECT
public:
    // Longest command kept; bytes beyond it are dropped.
    static constexpr qint64 maxCommandBytes = 1024 * 1024;

    ZRQLocalServer(const QString &serverName, QObject *parent = nullptr);
    ~ZRQLocalServer() override;

    // Up to three attempts; a stale socket file (address in use) is removed
    // before the next one.
    bool start();
    void stop();
    bool isListening() const;

signals:
    void fireClientConnected(zr::ipc::sock::id id);
    void fireOnDataReady(zr::ipc::sock::id id, QByteArray ba);

public slots:
    void onNewConnection();
    void onCloseSocket(zr::ipc::sock::id id);
    void onDataReady(zr::ipc::sock::id id);

private:
    struct Client {
        ZRIPCSocketInterface *socket = nullptr;
        QByteArray received;
        bool truncated = false;
    };
    void dropClient(Client &client);

    QLocalServer *server;
    QString name;
    QMap<zr::ipc::sock::id, Client> clients;
};
