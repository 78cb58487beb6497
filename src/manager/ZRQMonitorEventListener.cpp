#include "manager/ZRQMonitorEventListener.h"

#include "foundation/log/Logger.h"

void ZRQMonitorEventListener::onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState)
{
}

void ZRQMonitorEventListener::onMonitorConnected(std::weak_ptr<kv::Monitor> monitor)
{
    if (const std::shared_ptr<kv::Monitor> locked = monitor.lock()) {
        emit fireMonitorConnected(QString::fromStdString(locked->getId()));
        return;
    }
    LOG_WARNING("Can`t lock connected monitor");
}

void ZRQMonitorEventListener::onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor)
{
    if (const std::shared_ptr<kv::Monitor> locked = monitor.lock()) {
        emit fireMonitorDisconnected(QString::fromStdString(locked->getId()));
        return;
    }
    LOG_WARNING("Can`t lock disconnected monitor");
}

void ZRQMonitorEventListener::onVirtualGeometryChanged(kv::Geometry<long>)
{
}

void ZRQMonitorEventListener::onNumberOfPhysicalMonitorsChanged(uint64_t)
{
}
