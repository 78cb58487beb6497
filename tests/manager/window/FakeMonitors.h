// A monitors manager whose monitors the test sets by hand, for the settings
// window's tests that need exact answers (a failing list, a failing primary
// look-up, a monitor released between two calls). Listeners are called on the
// caller's thread when the test plugs or unplugs a monitor.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "monitors/ZR_IMonitorsManager.h"

namespace windowtest {

class FakeMonitor : public kv::Monitor {
public:
    FakeMonitor(std::string id, MonitorIndexType index, kv::Geometry<long> geometry, bool primary = false);

    kv::ZR_Result<void> subscribe(std::weak_ptr<EventListener>) override;
    kv::ZR_Result<void> unsubscribe(std::weak_ptr<EventListener>) override;
    std::string getUserFriendlyName() const override { return id; }
    std::string getName() const override { return id; }
    std::string getId() const override { return id; }
    std::string getDriver() const override { return {}; }
    kv::Geometry<long> getGeometry() const override { return geometry; }
    kv::Geometry<long> getWorkingAreaGeometry() const override { return geometry; }
    bool isPrimary() const override { return primary; }
    Orientation getOrientation() const override { return Landscape; }
    MonitorIndexType getIndex() const override { return index; }
    float getDpi() const override { return 96.0f; }
    float getScale() const override { return 1.0f; }
    kv::ZR_Result<std::vector<DeviceResolution>> getDeviceResolutions() const override;
    kv::ZR_Result<DeviceResolution> getCurrentDeviceResolution() const override;
    kv::ZR_Result<void> setDeviceResolution(const DeviceResolution &) override;

    std::string id;
    MonitorIndexType index;
    kv::Geometry<long> geometry;
    bool primary;
};

class FakeMonitors : public kv::ZR_IMonitorsManager {
public:
    // Monitors in the manager's list order.
    std::vector<std::shared_ptr<FakeMonitor>> monitors;
    bool failList = false;      // getMonitors fails ("monitors functionality is not available")
    int failListTimes = -1;     // when >= 0: only that many of the next getMonitors calls fail
    bool failPrimary = false;   // getPrimaryMonitor fails
    bool expireListed = false;  // getMonitors hands out pointers that are already released
    int listCalls = 0;

    std::shared_ptr<FakeMonitor> add(std::string id, kv::Monitor::MonitorIndexType index,
                                     kv::Geometry<long> geometry, bool primary = false);
    // Adds or removes a monitor and tells the listeners (on this thread).
    void plug(std::string id, kv::Monitor::MonitorIndexType index, kv::Geometry<long> geometry);
    void unplug(const std::string &id);

    kv::ZR_Result<void> subscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<void> unsubscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<MonitorList> getMonitors() override;
    kv::Geometry<long> getVirtualGeometry() override { return {}; }
    kv::ZR_Result<MonitorPtr> getMonitorByIndex(kv::Monitor::MonitorIndexType index) override;
    kv::ZR_Result<MonitorPtr> getMonitorById(const std::string &id) override;
    kv::ZR_Result<MonitorPtr> getPrimaryMonitor() override;
    kv::ZR_Result<void> setMonitorsState(MonitorsState) override;
    kv::ZR_Result<MonitorsState> getMonitorsState() override;
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualPosition(const VirtualPosition &) override;
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualGeometry(const kv::Geometry<long> &) override;
    kv::ZR_Result<ReservedMap> getReservedMap1() override;
    kv::ZR_Result<ReservedMap> getReservedMap2() override;
    kv::ZR_Result<ReservedMap> getReservedMap3() override;
    kv::ZR_Result<Resolution> getMaxResolution() override;
    kv::ZR_Result<void> setLogicalCoordinates(bool) override;

private:
    std::vector<std::weak_ptr<EventListener>> listeners;
};

} // namespace windowtest
