#include "FakeMonitors.h"

#include <algorithm>

namespace windowtest {

namespace {
const std::string notAvailable = "monitors functionality is not available";
}

FakeMonitor::FakeMonitor(std::string i, MonitorIndexType n, kv::Geometry<long> g, bool p)
    : id(std::move(i)), index(n), geometry(g), primary(p)
{
}

kv::ZR_Result<void> FakeMonitor::subscribe(std::weak_ptr<EventListener>) { return kv::successResult(); }
kv::ZR_Result<void> FakeMonitor::unsubscribe(std::weak_ptr<EventListener>) { return kv::successResult(); }

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> FakeMonitor::getDeviceResolutions() const
{
    return kv::failureResult<std::vector<DeviceResolution>>(-1, "not available");
}

kv::ZR_Result<kv::Monitor::DeviceResolution> FakeMonitor::getCurrentDeviceResolution() const
{
    return kv::failureResult<DeviceResolution>(-1, "not available");
}

kv::ZR_Result<void> FakeMonitor::setDeviceResolution(const DeviceResolution &)
{
    return kv::failureResult(-1, "not available");
}

std::shared_ptr<FakeMonitor> FakeMonitors::add(std::string id, kv::Monitor::MonitorIndexType index,
                                               kv::Geometry<long> geometry, bool primary)
{
    auto monitor = std::make_shared<FakeMonitor>(std::move(id), index, geometry, primary);
    monitors.push_back(monitor);
    return monitor;
}

void FakeMonitors::plug(std::string id, kv::Monitor::MonitorIndexType index, kv::Geometry<long> geometry)
{
    auto monitor = add(std::move(id), index, geometry);
    for (const auto &weak : listeners)
        if (auto listener = weak.lock())
            listener->onMonitorConnected(monitor);
}

void FakeMonitors::unplug(const std::string &id)
{
    auto it = std::find_if(monitors.begin(), monitors.end(), [&](const auto &m) { return m->id == id; });
    if (it == monitors.end())
        return;
    std::shared_ptr<FakeMonitor> gone = *it;
    monitors.erase(it);
    for (const auto &weak : listeners)
        if (auto listener = weak.lock())
            listener->onMonitorDisconnected(gone);
}

kv::ZR_Result<void> FakeMonitors::subscribe(const std::weak_ptr<EventListener> &listener)
{
    listeners.push_back(listener);
    return kv::successResult();
}

kv::ZR_Result<void> FakeMonitors::unsubscribe(const std::weak_ptr<EventListener> &listener)
{
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const auto &l) { return !l.owner_before(listener) && !listener.owner_before(l); }),
                    listeners.end());
    return kv::successResult();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorList> FakeMonitors::getMonitors()
{
    ++listCalls;
    bool fail = failList;
    if (failListTimes > 0) {
        --failListTimes;
        fail = true;
    }
    if (fail)
        return kv::failureResult<MonitorList>(1, notAvailable);
    MonitorList list;
    for (const auto &m : monitors) {
        if (expireListed)
            list.push_back(std::weak_ptr<kv::Monitor>(std::make_shared<FakeMonitor>(*m)));
        else
            list.push_back(m);
    }
    return kv::successResult(list);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> FakeMonitors::getMonitorByIndex(kv::Monitor::MonitorIndexType index)
{
    for (const auto &m : monitors)
        if (m->index == index)
            return kv::successResult<MonitorPtr>(m);
    return kv::failureResult<MonitorPtr>(1, "monitor with such index is not found");
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> FakeMonitors::getMonitorById(const std::string &id)
{
    for (const auto &m : monitors)
        if (m->id == id)
            return kv::successResult<MonitorPtr>(m);
    return kv::failureResult<MonitorPtr>(1, "monitor with such id is not found");
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> FakeMonitors::getPrimaryMonitor()
{
    if (failPrimary || monitors.empty())
        return kv::failureResult<MonitorPtr>(1, "there are no primary monitor");
    for (const auto &m : monitors)
        if (m->primary)
            return kv::successResult<MonitorPtr>(m);
    return kv::successResult<MonitorPtr>(monitors.front());
}

kv::ZR_Result<void> FakeMonitors::setMonitorsState(MonitorsState) { return kv::failureResult(1, notAvailable); }
kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> FakeMonitors::getMonitorsState()
{
    return kv::successResult(TurnedOn);
}
kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> FakeMonitors::getMonitorByVirtualPosition(const VirtualPosition &)
{
    return kv::failureResult<MonitorPtr>(1, notAvailable);
}
kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> FakeMonitors::getMonitorByVirtualGeometry(const kv::Geometry<long> &)
{
    return kv::failureResult<MonitorPtr>(1, notAvailable);
}
kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> FakeMonitors::getReservedMap1() { return kv::successResult(ReservedMap()); }
kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> FakeMonitors::getReservedMap2() { return kv::successResult(ReservedMap()); }
kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> FakeMonitors::getReservedMap3() { return kv::successResult(ReservedMap()); }
kv::ZR_Result<kv::ZR_IMonitorsManager::Resolution> FakeMonitors::getMaxResolution() { return kv::successResult(Resolution{1920, 1080}); }
kv::ZR_Result<void> FakeMonitors::setLogicalCoordinates(bool) { return kv::successResult(); }

} // namespace windowtest
