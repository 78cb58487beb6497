#include "monitors/ZR_MonitorsManagerStub.h"

namespace {

template <typename T = void>
kv::ZR_Result<T> notAvailable()
{
    return kv::failureResult<T>(1, ZR_MonitorsManagerStub::kNotAvailable);
}

} // namespace

kv::ZR_Result<void> ZR_MonitorsManagerStub::subscribe(const std::weak_ptr<EventListener> &) { return notAvailable(); }

kv::ZR_Result<void> ZR_MonitorsManagerStub::unsubscribe(const std::weak_ptr<EventListener> &)
{
    return notAvailable();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorList> ZR_MonitorsManagerStub::getMonitors()
{
    return notAvailable<MonitorList>();
}

kv::Geometry<long> ZR_MonitorsManagerStub::getVirtualGeometry() { return kv::Geometry<long>(0, 0, 0, 0); }

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ZR_MonitorsManagerStub::getMonitorByIndex(kv::Monitor::MonitorIndexType)
{
    return notAvailable<MonitorPtr>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ZR_MonitorsManagerStub::getMonitorById(const std::string &)
{
    return notAvailable<MonitorPtr>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ZR_MonitorsManagerStub::getPrimaryMonitor()
{
    return notAvailable<MonitorPtr>();
}

kv::ZR_Result<void> ZR_MonitorsManagerStub::setMonitorsState(MonitorsState) { return notAvailable(); }

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> ZR_MonitorsManagerStub::getMonitorsState()
{
    return kv::ZR_Result<MonitorsState>(false, 1, kNotAvailable, TurnedOff);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerStub::getMonitorByVirtualPosition(const VirtualPosition &)
{
    return notAvailable<MonitorPtr>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerStub::getMonitorByVirtualGeometry(const kv::Geometry<long> &)
{
    return notAvailable<MonitorPtr>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerStub::getReservedMap1()
{
    return notAvailable<ReservedMap>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerStub::getReservedMap2()
{
    return notAvailable<ReservedMap>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerStub::getReservedMap3()
{
    return notAvailable<ReservedMap>();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::Resolution> ZR_MonitorsManagerStub::getMaxResolution()
{
    return notAvailable<Resolution>();
}

kv::ZR_Result<void> ZR_MonitorsManagerStub::setLogicalCoordinates(bool) { return notAvailable(); }
