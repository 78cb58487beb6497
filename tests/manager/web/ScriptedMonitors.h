// A monitors manager whose monitors the test sets (kv::ZR_IMonitorsManager):
// for the web manager's placement on monitors of any size and position, and
// for monitors that come and go, on an X server with one big screen. The
// look-ups answer as the monitors layer's do (first primary or first monitor,
// id byte for byte, largest overlap of a rectangle).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "monitors/ZR_IMonitorsManager.h"

namespace webtest {

class ScriptedMonitor : public kv::Monitor {
public:
    ScriptedMonitor(std::string id, kv::Geometry<long> geometry, bool primary = false);

    void setWorkingArea(const kv::Geometry<long> &area);

    kv::ZR_Result<void> subscribe(std::weak_ptr<EventListener>) override { return kv::successResult(); }
    kv::ZR_Result<void> unsubscribe(std::weak_ptr<EventListener>) override { return kv::successResult(); }
    std::string getUserFriendlyName() const override { return m_id; }
    std::string getName() const override { return m_id; }
    std::string getId() const override { return m_id; }
    std::string getDriver() const override { return {}; }
    kv::Geometry<long> getGeometry() const override { return m_geometry; }
    kv::Geometry<long> getWorkingAreaGeometry() const override;
    bool isPrimary() const override { return m_primary; }
    Orientation getOrientation() const override { return Landscape; }
    MonitorIndexType getIndex() const override { return 1; }
    float getDpi() const override { return 96.0f; }
    float getScale() const override { return 1.0f; }
    kv::ZR_Result<std::vector<DeviceResolution>> getDeviceResolutions() const override;
    kv::ZR_Result<DeviceResolution> getCurrentDeviceResolution() const override;
    kv::ZR_Result<void> setDeviceResolution(const DeviceResolution &) override;

private:
    std::string m_id;
    kv::Geometry<long> m_geometry;
    kv::Geometry<long> m_workingArea;
    bool m_primary;
    mutable std::mutex m_mutex;
};

class ScriptedMonitorsManager : public kv::ZR_IMonitorsManager {
public:
    std::shared_ptr<ScriptedMonitor> add(const std::string &id, kv::Geometry<long> geometry, bool primary = false);
    void remove(const std::string &id);
    // Makes every look-up of the list fail.
    void setListFails(bool fails) { m_listFails = fails; }

    kv::ZR_Result<void> subscribe(const std::weak_ptr<EventListener> &) override { return kv::successResult(); }
    kv::ZR_Result<void> unsubscribe(const std::weak_ptr<EventListener> &) override { return kv::successResult(); }
    kv::ZR_Result<MonitorList> getMonitors() override;
    kv::Geometry<long> getVirtualGeometry() override;
    kv::ZR_Result<MonitorPtr> getMonitorByIndex(kv::Monitor::MonitorIndexType index) override;
    kv::ZR_Result<MonitorPtr> getMonitorById(const std::string &id) override;
    kv::ZR_Result<MonitorPtr> getPrimaryMonitor() override;
    kv::ZR_Result<void> setMonitorsState(MonitorsState) override { return kv::successResult(); }
    kv::ZR_Result<MonitorsState> getMonitorsState() override { return kv::successResult(TurnedOn); }
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualPosition(const VirtualPosition &position) override;
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualGeometry(const kv::Geometry<long> &geometry) override;
    kv::ZR_Result<ReservedMap> getReservedMap1() override { return kv::successResult(ReservedMap()); }
    kv::ZR_Result<ReservedMap> getReservedMap2() override { return kv::successResult(ReservedMap()); }
    kv::ZR_Result<ReservedMap> getReservedMap3() override { return kv::successResult(ReservedMap()); }
    kv::ZR_Result<Resolution> getMaxResolution() override { return kv::successResult(Resolution{1920, 1080}); }
    kv::ZR_Result<void> setLogicalCoordinates(bool) override { return kv::successResult(); }

private:
    std::list<std::shared_ptr<ScriptedMonitor>> m_monitors;
    bool m_listFails = false;
    std::mutex m_mutex;
};

} // namespace webtest
