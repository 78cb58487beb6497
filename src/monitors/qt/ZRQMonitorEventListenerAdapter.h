// ZRQMonitorEventListenerAdapter: turns the events of one monitor into Qt
// signals, so Qt code can follow a monitor's changes with ordinary signal
// connections. Subscribe it to a monitor through a weak pointer (so own it by
// a std::shared_ptr). The signals are emitted on the thread that delivers the
// monitor's events (the monitor's notifier thread): connect with queued
// connections to reach objects of another thread; the argument types are
// registered with Qt's meta-type system by the constructor for that.
#pragma once

#include <QMetaType>
#include <QObject>

#include <string>

#include "monitors/Monitor.h"

class ZRQMonitorEventListenerAdapter : public QObject, public kv::Monitor::EventListener {
    Q_OBJECT
public:
    ZRQMonitorEventListenerAdapter();
    ~ZRQMonitorEventListenerAdapter() override;

    void onGeometryChanged(const kv::Geometry<kv::Monitor::MonitorGeometryValueType> &newFullGeometry) override;
    void onWorkingAreaGeometryChanged(
        const kv::Geometry<kv::Monitor::MonitorGeometryValueType> &newWorkingAreaGeometry) override;
    void onOrientationChanged(kv::Monitor::Orientation newOrientation) override;
    void onIndexChanged(kv::Monitor::MonitorIndexType newIndex) override;
    void onNameChanged(const std::string &newName) override;
    void onDriverChanged(const std::string &newDriver) override;
    void onUserFriendlyNameChanged(const std::string &newUserFriendlyName) override;
    void onPrimarityChanged(bool isPrimary) override;
    void onDpiChanged(float newDpi) override;
    void onScaleChanged(float newScale) override;

signals:
    void fireGeometryChanged(kv::Geometry<kv::Monitor::MonitorGeometryValueType> newFullGeometry);
    void fireWorkingAreaGeometryChanged(kv::Geometry<kv::Monitor::MonitorGeometryValueType> newWorkingAreaGeometry);
    void fireOrientationChanged(kv::Monitor::Orientation newOrientation);
    void fireIndexChanged(kv::Monitor::MonitorIndexType newIndex);
    void fireNameChanged(std::string newName);
    void fireDriverChanged(std::string newDriver);
    void fireUserFriendlyNameChanged(std::string newUserFriendlyName);
    void firePrimarityChanged(bool isPrimary);
    void fireDpiChanged(float newDpi);
    void fireScaleChanged(float newScale);
};

Q_DECLARE_METATYPE(kv::Geometry<long>)
Q_DECLARE_METATYPE(kv::Monitor::Orientation)
Q_DECLARE_METATYPE(std::string)
