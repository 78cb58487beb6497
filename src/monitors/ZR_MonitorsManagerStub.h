// ZR_MonitorsManagerStub: the monitors manager of a process without an X
// display. Every operation fails with code 1 "monitors functionality is not
// available" (getVirtualGeometry, which has no failure form, gives all
// zeros); it keeps no listener, starts no thread and never emits an event.
#pragma once

#include "monitors/ZR_IMonitorsManager.h"

class ZR_MonitorsManagerStub : public kv::ZR_IMonitorsManager {
public:
    static constexpr const char *kNotAvailable = "monitors functionality is not available";

    kv::ZR_Result<void> subscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<void> unsubscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<MonitorList> getMonitors() override;
    kv::Geometry<long> getVirtualGeometry() override;
    kv::ZR_Result<MonitorPtr> getMonitorByIndex(kv::Monitor::MonitorIndexType index) override;
    kv::ZR_Result<MonitorPtr> getMonitorById(const std::string &id) override;
    kv::ZR_Result<MonitorPtr> getPrimaryMonitor() override;
    kv::ZR_Result<void> setMonitorsState(MonitorsState state) override;
    // Fails with the value TurnedOff.
    kv::ZR_Result<MonitorsState> getMonitorsState() override;
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualPosition(const VirtualPosition &position) override;
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualGeometry(const kv::Geometry<long> &geometry) override;
    kv::ZR_Result<ReservedMap> getReservedMap1() override;
    kv::ZR_Result<ReservedMap> getReservedMap2() override;
    kv::ZR_Result<ReservedMap> getReservedMap3() override;
    kv::ZR_Result<Resolution> getMaxResolution() override;
    kv::ZR_Result<void> setLogicalCoordinates(bool logical) override;
};
