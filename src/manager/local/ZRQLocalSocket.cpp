#include "manager/local/ZRQLocalSocket.h"

#include <QLocalSocket>

ZRQLocalSocket::ZRQLocalSocket(QLocalSocket *socket, QObject *parent)
    : ZRIPCSocketInterface(parent), localSocket(socket ? socket : new QLocalSocket)
{
    setObjectName(QStringLiteral("ZRQLocalSocket"));
    localSocket->setParent(this);
    connect(localSocket, &QLocalSocket::connected, this, &ZRIPCSocketInterface::onConnected, Qt::DirectConnection);
    connect(localSocket, &QLocalSocket::readyRead, this, &ZRIPCSocketInterface::onReadyRead, Qt::DirectConnection);
    connect(localSocket, &QLocalSocket::bytesWritten, this, &ZRIPCSocketInterface::onReadyWrite, Qt::DirectConnection);
    connect(localSocket, &QLocalSocket::disconnected, this, &ZRIPCSocketInterface::onDisconnected,
            Qt::DirectConnection);
}

ZRQLocalSocket::~ZRQLocalSocket()
{
    // The socket may be in the middle of delivering a signal of its own.
    localSocket->disconnect(this);
    localSocket->setParent(nullptr);
    localSocket->deleteLater();
}

bool ZRQLocalSocket::connectToServer(const QString &serverName)
{
    if (isConnected())
        return false;
    localSocket->connectToServer(serverName, QIODevice::ReadWrite);
    if (localSocket->waitForConnected(waitMs))
        return true;
    return localSocket->error() == QLocalSocket::SocketAccessError;
}

bool ZRQLocalSocket::disconnectFromServer()
{
    localSocket->disconnectFromServer();
    if (localSocket->state() == QLocalSocket::UnconnectedState)
        return false;
    return localSocket->waitForDisconnected(waitMs);
}

QByteArray ZRQLocalSocket::read(qint64 maxSize)
{
    return localSocket->read(maxSize);
}

bool ZRQLocalSocket::write(const QByteArray &bytes)
{
    if (localSocket->write(bytes) <= 0)
        return false;
    return localSocket->waitForBytesWritten(waitMs);
}

qint64 ZRQLocalSocket::bytesAvailable()
{
    return localSocket->bytesAvailable();
}

qint64 ZRQLocalSocket::bytesToWrite()
{
    return localSocket->bytesToWrite();
}

zr::ipc::sock::id ZRQLocalSocket::id()
{
    return reinterpret_cast<zr::ipc::sock::id>(this);
}

bool ZRQLocalSocket::isConnected()
{
    return localSocket->state() == QLocalSocket::ConnectedState;
}
