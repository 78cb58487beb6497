// kv::ZR_IMonitorsManager: the one process-wide monitors manager, as every
// consumer sees it (obtained from getMonitorsManager, shared as
// std::shared_ptr). It hands out monitors only as std::weak_ptr<kv::Monitor>.
// Every operation but getVirtualGeometry returns a kv::ZR_Result; failures are
// never thrown. Listeners are held by weak pointer and called on the manager's
// own notifier thread, never with a lock of the manager held, so they may
// call back into the manager.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "monitors/Geometry.h"
#include "monitors/Monitor.h"
#include "monitors/ZR_Result.h"

namespace kv {

class ZR_IMonitorsManager {
public:
    enum MonitorsState : int32_t { TurnedOn = 0, LowPower = 1, TurnedOff = 2 };

    class EventListener {
    public:
        virtual ~EventListener() = default;
        // Never emitted: a power change shows only through getMonitorsState.
        virtual void onMonitorsStateChanged(MonitorsState state) = 0;
        virtual void onMonitorConnected(std::weak_ptr<Monitor> monitor) = 0;
        virtual void onMonitorDisconnected(std::weak_ptr<Monitor> monitor) = 0;
        virtual void onVirtualGeometryChanged(Geometry<long> geometry) = 0;
        virtual void onNumberOfPhysicalMonitorsChanged(uint64_t count) = 0;
    };

    // A point of the virtual desktop.
    struct VirtualPosition {
        long x = 0;
        long y = 0;
    };

    // Width and height of the largest monitor of the latest enumeration.
    struct Resolution {
        int32_t width = 0;
        int32_t height = 0;
    };

    // What the reserved look-ups carry (always empty).
    using ReservedMap = std::map<std::string, std::string>;

    using MonitorPtr = std::weak_ptr<Monitor>;
    using MonitorList = std::list<std::weak_ptr<Monitor>>;

    virtual ~ZR_IMonitorsManager() = default;

    virtual ZR_Result<void> subscribe(const std::weak_ptr<EventListener> &listener) = 0;
    virtual ZR_Result<void> unsubscribe(const std::weak_ptr<EventListener> &listener) = 0;
    virtual ZR_Result<MonitorList> getMonitors() = 0;
    virtual Geometry<long> getVirtualGeometry() = 0;
    virtual ZR_Result<MonitorPtr> getMonitorByIndex(Monitor::MonitorIndexType index) = 0;
    virtual ZR_Result<MonitorPtr> getMonitorById(const std::string &id) = 0;
    virtual ZR_Result<MonitorPtr> getPrimaryMonitor() = 0;
    virtual ZR_Result<void> setMonitorsState(MonitorsState state) = 0;
    virtual ZR_Result<MonitorsState> getMonitorsState() = 0;
    virtual ZR_Result<MonitorPtr> getMonitorByVirtualPosition(const VirtualPosition &position) = 0;
    virtual ZR_Result<MonitorPtr> getMonitorByVirtualGeometry(const Geometry<long> &geometry) = 0;
    virtual ZR_Result<ReservedMap> getReservedMap1() = 0;
    virtual ZR_Result<ReservedMap> getReservedMap2() = 0;
    virtual ZR_Result<ReservedMap> getReservedMap3() = 0;
    virtual ZR_Result<Resolution> getMaxResolution() = 0;
    // true: logical coordinates (working areas without the per-monitor scale).
    virtual ZR_Result<void> setLogicalCoordinates(bool logical) = 0;
};

} // namespace kv
