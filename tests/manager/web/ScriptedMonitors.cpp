#include "ScriptedMonitors.h"

#include <algorithm>

namespace webtest {

namespace {

kv::ZR_Result<std::weak_ptr<kv::Monitor>> notFound(const char *text)
{
    return kv::failureResult<std::weak_ptr<kv::Monitor>>(1, text);
}

bool meet(const kv::Geometry<long> &a, const kv::Geometry<long> &b)
{
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

} // namespace

ScriptedMonitor::ScriptedMonitor(std::string id, kv::Geometry<long> geometry, bool primary)
    : m_id(std::move(id)), m_geometry(geometry), m_workingArea(geometry), m_primary(primary)
{
}

void ScriptedMonitor::setWorkingArea(const kv::Geometry<long> &area)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_workingArea = area;
}

kv::Geometry<long> ScriptedMonitor::getWorkingAreaGeometry() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_workingArea;
}

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> ScriptedMonitor::getDeviceResolutions() const
{
    return kv::failureResult<std::vector<DeviceResolution>>(-2, "scripted monitor");
}

kv::ZR_Result<kv::Monitor::DeviceResolution> ScriptedMonitor::getCurrentDeviceResolution() const
{
    return kv::failureResult<DeviceResolution>(-2, "scripted monitor");
}

kv::ZR_Result<void> ScriptedMonitor::setDeviceResolution(const DeviceResolution &)
{
    return kv::failureResult(-2, "scripted monitor");
}

std::shared_ptr<ScriptedMonitor> ScriptedMonitorsManager::add(const std::string &id, kv::Geometry<long> geometry,
                                                              bool primary)
{
    auto monitor = std::make_shared<ScriptedMonitor>(id, geometry, primary);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_monitors.push_back(monitor);
    return monitor;
}

void ScriptedMonitorsManager::remove(const std::string &id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_monitors.remove_if([&id](const auto &m) { return m->getId() == id; });
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorList> ScriptedMonitorsManager::getMonitors()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_listFails)
        return kv::failureResult<MonitorList>(1, "scripted failure");
    MonitorList list;
    for (const auto &m : m_monitors)
        list.push_back(m);
    return kv::successResult(list);
}

kv::Geometry<long> ScriptedMonitorsManager::getVirtualGeometry()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    long left = 0, top = 0, right = 0, bottom = 0;
    for (const auto &m : m_monitors) {
        const auto g = m->getGeometry();
        left = std::min(left, g.x);
        top = std::min(top, g.y);
        right = std::max(right, g.x + g.width);
        bottom = std::max(bottom, g.y + g.height);
    }
    return kv::Geometry<long>(left, top, right - left, bottom - top);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ScriptedMonitorsManager::getMonitorByIndex(
    kv::Monitor::MonitorIndexType index)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_listFails || index == 0 || index > m_monitors.size())
        return notFound("monitor with such index is not found");
    return kv::successResult<MonitorPtr>(*std::next(m_monitors.begin(), index - 1));
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ScriptedMonitorsManager::getMonitorById(const std::string &id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_listFails)
        for (const auto &m : m_monitors)
            if (m->getId() == id)
                return kv::successResult<MonitorPtr>(m);
    return notFound("monitor with such id is not found");
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ScriptedMonitorsManager::getPrimaryMonitor()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_listFails || m_monitors.empty())
        return notFound("there are no primary monitor");
    for (const auto &m : m_monitors)
        if (m->isPrimary())
            return kv::successResult<MonitorPtr>(m);
    return kv::successResult<MonitorPtr>(m_monitors.front());
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ScriptedMonitorsManager::getMonitorByVirtualPosition(
    const VirtualPosition &p)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto &m : m_monitors) {
        const auto g = m->getGeometry();
        if (g.x <= p.x && p.x <= g.x + g.width && g.y <= p.y && p.y <= g.y + g.height)
            return kv::successResult<MonitorPtr>(m);
    }
    return notFound("didn't find monitor with input virtual position");
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ScriptedMonitorsManager::getMonitorByVirtualGeometry(
    const kv::Geometry<long> &r)
{
    const auto virtualGeometry = getVirtualGeometry();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!meet(r, virtualGeometry))
        return notFound("didn't find monitor with input virtual Geometry");
    std::shared_ptr<ScriptedMonitor> best;
    long long bestArea = 0;
    for (const auto &m : m_monitors) {
        const auto g = m->getGeometry();
        if (!meet(r, g))
            continue;
        const long long area = static_cast<long long>(std::min(r.x + r.width, g.x + g.width) - std::max(r.x, g.x)) *
                               (std::min(r.y + r.height, g.y + g.height) - std::max(r.y, g.y));
        if (area > bestArea) {
            bestArea = area;
            best = m;
        }
    }
    if (!best)
        return kv::failureResult<MonitorPtr>(2, "didn't find monitor with input virtual Geometry");
    return kv::successResult<MonitorPtr>(best);
}

} // namespace webtest
