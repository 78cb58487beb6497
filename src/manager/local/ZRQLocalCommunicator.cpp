#include "manager/local/ZRQLocalCommunicator.h"

#include "manager/local/ZRQLocalServer.h"
#include "manager/local/ZRQLocalSocket.h"

ZRQLocalCommunicator::ZRQLocalCommunicator(const QString &serverName, QObject *parent)
    : QObject(parent), name(serverName), socket(new ZRQLocalSocket(nullptr, this))
{
    setObjectName(QStringLiteral("ZRQLocalCommunicator"));
}

ZRQLocalCommunicator::~ZRQLocalCommunicator()
{
    delete server;
}

bool ZRQLocalCommunicator::isServerExist()
{
    if (socket->isConnected())
        socket->disconnectFromServer();
    connected = socket->connectToServer(name);
    return connected;
}

bool ZRQLocalCommunicator::sendCommand(const QString &command)
{
    isServerExist();
    if (connected && socket->isConnected()) {
        socket->write(command.toUtf8());
        socket->disconnectFromServer();
    }
    return connected;
}

bool ZRQLocalCommunicator::disconnectFromServer()
{
    socket->disconnectFromServer();
    return true;
}

void ZRQLocalCommunicator::startServer()
{
    if (!server) {
        server = new ZRQLocalServer(name, this);
        connect(server, &ZRQLocalServer::fireOnDataReady, this, &ZRQLocalCommunicator::onReadyRead,
                Qt::DirectConnection);
    }
    server->start();
}

void ZRQLocalCommunicator::stopServer()
{
    if (server)
        server->stop();
}

bool ZRQLocalCommunicator::isConnected()
{
    return connected;
}

void ZRQLocalCommunicator::onReadyRead(zr::ipc::sock::id, QByteArray ba)
{
    // The text ends at the first zero byte.
    const int end = ba.indexOf('\0');
    emit fireReceivedCommandURL(QString::fromUtf8(ba.constData(), end < 0 ? ba.size() : end));
}
