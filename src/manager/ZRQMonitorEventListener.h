// ZRQMonitorEventListener: the room manager's listener on the monitors
// manager. It turns "monitor connected" and "monitor disconnected" into Qt
// signals carrying the monitor's id; the other events are ignored. Called on
// the monitors manager's notifier thread: receivers connect with queued
// connections to get the signals on their own thread.
#pragma once

#include <QObject>
#include <QString>

#include "monitors/ZR_IMonitorsManager.h"

// So that qobject_cast and the meta-object's cast answer to the interface.
Q_DECLARE_INTERFACE(kv::ZR_IMonitorsManager::EventListener, "kv::ZR_IMonitorsManager::EventListener")

class ZRQMonitorEventListener : public QObject, public kv::ZR_IMonitorsManager::EventListener {
    Q_OBJECT
    Q_INTERFACES(kv::ZR_IMonitorsManager::EventListener)
public:
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state) override;
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onVirtualGeometryChanged(kv::Geometry<long> geometry) override;
    void onNumberOfPhysicalMonitorsChanged(uint64_t count) override;

signals:
    void fireMonitorConnected(QString monitorId);
    void fireMonitorDisconnected(QString monitorId);
};
