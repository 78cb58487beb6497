// Local single-instance channel: a per-user channel over local sockets by
// which a later instance of a program hands a command text to the first one.
// The first instance listens under a per-user server name (socket in a
// folder only its user can enter, peers of other users refused); a later one
// connects, writes its command and disconnects; the listener re-emits each
// connection's bytes as one command. A lock on a file in the same private
// folder makes check-then-listen atomic across this user's processes.
//
// This file: the socket interface and the socket identifier.
// Errors: operations answer bool; diagnostics go to ZRLog.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace zr {
namespace ipc {
namespace sock {
// A socket's identity: the socket object's address.
using id = quintptr;
} // namespace sock
} // namespace ipc
} // namespace zr

class ZRIPCSocketInterface : public QObject {
    Q_OBJECT
public:
    explicit ZRIPCSocketInterface(QObject *parent = nullptr);

    virtual bool connectToServer(const QString &serverName) = 0;
    virtual bool disconnectFromServer() = 0;
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual qint64 bytesAvailable() = 0;
    virtual qint64 bytesToWrite() = 0;
    virtual zr::ipc::sock::id id() = 0;
    virtual bool isConnected() = 0;

signals:
    void fireConnected(zr::ipc::sock::id _id);
    void fireDisconnected(zr::ipc::sock::id _id);
    void fireReadyRead(zr::ipc::sock::id _id);
    void fireReadyWrite(zr::ipc::sock::id _id);

public slots:
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onReadyWrite();
};
