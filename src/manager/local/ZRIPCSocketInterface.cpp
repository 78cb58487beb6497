#include "manager/local/ZRIPCSocketInterface.h"

ZRIPCSocketInterface::ZRIPCSocketInterface(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ZRIPCSocketInterface"));
}

void ZRIPCSocketInterface::onConnected()
{
    emit fireConnected(id());
}

void ZRIPCSocketInterface::onDisconnected()
{
    emit fireDisconnected(id());
}

void ZRIPCSocketInterface::onReadyRead()
{
    emit fireReadyRead(id());
}

void ZRIPCSocketInterface::onReadyWrite()
{
    emit fireReadyWrite(id());
}
