#include "manager/local/ZRQLocalServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "foundation/log/ZRLog.h"
#include "manager/local/ZRQLocalSocket.h"

namespace {

// The peer's user, from the kernel; -1 when it cannot be told.
long peerUid(QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

} // namespace

ZRQLocalServer::ZRQLocalServer(const QString &serverName, QObject *parent)
    : QObject(parent), server(new QLocalServer(this)), name(serverName)
{
    setObjectName(QStringLiteral("ZRQLocalServer"));
    // Only this user may connect (the socket file is made 0700); the peer's
    // user is checked again on every connection.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &ZRQLocalServer::onNewConnection, Qt::DirectConnection);
}

ZRQLocalServer::~ZRQLocalServer()
{
    stop();
    server->setParent(nullptr);
    server->deleteLater();
}

bool ZRQLocalServer::start()
{
    const QByteArray printable = name.toUtf8();
    ZR_LOG_RAW("start server: %s", printable.constData());
    if (server->isListening())
        return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool listening = server->listen(name);
        const QByteArray errorText = server->errorString().toUtf8();
        const QByteArray fullName = server->fullServerName().toUtf8();
        ZR_LOG_RAW("error code: %d, error str: %s", static_cast<int>(server->serverError()), errorText.constData());
        ZR_LOG_RAW("start server: result %d, path %s", listening ? 1 : 0, fullName.constData());
        if (listening) {
            ZR_LOG_RAW("start server: SUCCESSFULL");
            break;
        }
        if (server->serverError() != QAbstractSocket::AddressInUseError)
            break;
        QLocalServer::removeServer(name);
    }
    return server->isListening();
}

void ZRQLocalServer::stop()
{
    if (!server->isListening())
        return;
    server->close();
    for (Client &client : clients)
        dropClient(client);
    clients.clear();
}

bool ZRQLocalServer::isListening() const
{
    return server->isListening();
}

void ZRQLocalServer::onNewConnection()
{
    while (QLocalSocket *pending = server->nextPendingConnection()) {
        const long uid = peerUid(pending);
        if (uid != static_cast<long>(geteuid())) {
            ZR_LOG_RAW("refused a connection of user %ld", uid);
            pending->abort();
            pending->deleteLater();
            continue;
        }
        auto *socket = new ZRQLocalSocket(pending);
        const zr::ipc::sock::id id = socket->id();
        auto existing = clients.find(id);
        if (existing != clients.end())
            dropClient(*existing);
        clients.insert(id, Client{socket, {}, false});
        connect(socket, &ZRIPCSocketInterface::fireReadyRead, this, &ZRQLocalServer::onDataReady,
                Qt::DirectConnection);
        connect(socket, &ZRIPCSocketInterface::fireDisconnected, this, &ZRQLocalServer::onCloseSocket,
                Qt::DirectConnection);
        // Bytes (and even the end) may have come with the connection itself.
        if (socket->bytesAvailable() > 0)
            onDataReady(id);
        if (!socket->isConnected())
            onCloseSocket(id);
    }
}

void ZRQLocalServer::onDataReady(zr::ipc::sock::id id)
{
    auto found = clients.find(id);
    if (found == clients.end())
        return;
    Client &client = *found;
    // A command ends only when its peer disconnects: one read may hold part
    // of it.
    const qint64 available = client.socket->bytesAvailable();
    if (available <= 0)
        return;
    const QByteArray bytes = client.socket->read(available);
    const qint64 room = maxCommandBytes - client.received.size();
    if (bytes.size() > room) {
        client.received.append(bytes.left(static_cast<int>(room)));
        client.truncated = true;
    } else {
        client.received.append(bytes);
    }
}

void ZRQLocalServer::onCloseSocket(zr::ipc::sock::id id)
{
    if (!clients.contains(id))
        return;
    // Whatever is still buffered belongs to the command.
    onDataReady(id);
    Client client = clients.take(id);
    if (client.truncated)
        ZR_LOG_RAW("a command longer than %lld bytes was cut", static_cast<long long>(maxCommandBytes));
    const QByteArray command = client.received;
    dropClient(client);
    if (!command.isEmpty())
        emit fireOnDataReady(id, command);
}

void ZRQLocalServer::dropClient(Client &client)
{
    if (!client.socket)
        return;
    client.socket->disconnect(this);
    client.socket->deleteLater();
    client.socket = nullptr;
}
