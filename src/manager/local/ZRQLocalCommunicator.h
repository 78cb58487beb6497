// ZRQLocalCommunicator: one program's end of the local single-instance channel
// (see ZRIPCSocketInterface.h): the existence check and command sending of a
// later instance, the server of the first one.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "manager/local/ZRIPCSocketInterface.h"

class ZRQLocalServer;
class ZRQLocalSocket;

class ZRQLocalCommunicator : public QObject {
    Q_OBJECT
public:
    ZRQLocalCommunicator(const QString &serverName, QObject *parent = nullptr);
    ~ZRQLocalCommunicator() override;

    // Whether a server of this name takes connections (within 3000 ms).
    bool isServerExist();
    // Connects, writes the text's UTF-8 bytes and disconnects, which ends the
    // command for the server. Returns whether a server was found.
    bool sendCommand(const QString &command);
    bool disconnectFromServer();
    void startServer();
    void stopServer();
    bool isConnected();

signals:
    void fireReceivedCommandURL(QString cmd);

public slots:
    void onReadyRead(zr::ipc::sock::id id, QByteArray ba);

private:
    bool connected = false;
    QString name;
    ZRQLocalSocket *socket;
    ZRQLocalServer *server = nullptr;
};
