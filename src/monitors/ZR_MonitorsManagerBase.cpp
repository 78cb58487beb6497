#include "monitors/ZR_MonitorsManagerBase.h"

#include <algorithm>

#include "foundation/tasks/TaskManager.h"

namespace {

const char *const kIndexNotFound = "monitor with such index is not found";
const char *const kIdNotFound = "monitor with such id is not found";
const char *const kNoPrimary = "there are no primary monitor";
const char *const kPositionNotFound = "didn't find monitor with input virtual position";
const char *const kGeometryNotFound = "didn't find monitor with input virtual Geometry";

template <typename Pred>
std::shared_ptr<ZR_Monitor> findMonitor(const ZR_MonitorsManagerBase::MonitorObjects &monitors, Pred pred)
{
    auto it = std::find_if(monitors.begin(), monitors.end(), pred);
    return it == monitors.end() ? nullptr : *it;
}

// Touching edges count as meeting.
bool meet(const kv::Geometry<long> &a, const kv::Geometry<long> &b)
{
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

} // namespace

ZR_MonitorsManagerBase::ZR_MonitorsManagerBase()
    : m_taskManager(task_manager::createManager(task_manager::LightPool)),
      m_notifier(std::make_unique<ZR_EventsSubscribersNotifier<kv::ZR_IMonitorsManager::EventListener>>())
{
    openDesktopBus();
}

ZR_MonitorsManagerBase::~ZR_MonitorsManagerBase()
{
    closeDesktopBus();
    // Events still queued are dropped undelivered.
    m_notifier.reset();
    // The back end has stopped its tasks; the state poll holds this object
    // only weakly, but no run may start once the object is half gone.
    if (m_statePollTask)
        m_statePollTask->stop(true);
    if (m_changePollTask)
        m_changePollTask->stop(true);
    m_statePollTask.reset();
    m_changePollTask.reset();
    m_taskManager.reset();
    m_monitors.clear();
}

kv::ZR_Result<void> ZR_MonitorsManagerBase::subscribe(const std::weak_ptr<EventListener> &listener)
{
    m_notifier->subscribe(listener);
    return kv::successResult();
}

kv::ZR_Result<void> ZR_MonitorsManagerBase::unsubscribe(const std::weak_ptr<EventListener> &listener)
{
    m_notifier->unsubscribe(listener);
    return kv::successResult();
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorList> ZR_MonitorsManagerBase::getMonitors()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MonitorList list;
    for (const auto &monitor : m_monitors)
        list.push_back(monitor);
    return kv::successResult(std::move(list));
}

kv::Geometry<long> ZR_MonitorsManagerBase::getVirtualGeometry()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_virtualGeometry;
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerBase::getMonitorByIndex(kv::Monitor::MonitorIndexType index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto m = findMonitor(m_monitors, [&](const auto &m) { return m->getIndex() == index; }))
        return kv::successResult<MonitorPtr>(m);
    return kv::failureResult<MonitorPtr>(1, kIndexNotFound);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerBase::getMonitorById(const std::string &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto m = findMonitor(m_monitors, [&](const auto &m) { return m->getId() == id; }))
        return kv::successResult<MonitorPtr>(m);
    return kv::failureResult<MonitorPtr>(1, kIdNotFound);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> ZR_MonitorsManagerBase::getPrimaryMonitor()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto m = findMonitor(m_monitors, [](const auto &m) { return m->isPrimary(); }))
        return kv::successResult<MonitorPtr>(m);
    if (!m_monitors.empty())
        return kv::successResult<MonitorPtr>(m_monitors.front());
    return kv::failureResult<MonitorPtr>(1, kNoPrimary);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> ZR_MonitorsManagerBase::getMonitorsState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kv::successResult(static_cast<MonitorsState>(m_monitorsState.load()));
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerBase::getMonitorByVirtualPosition(const VirtualPosition &position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &monitor : m_monitors) {
        const auto g = monitor->getGeometry();
        // The bounds are 32-bit, as the display servers' coordinates are; a
        // negative extent puts the far edge before the near one.
        int32_t left = static_cast<int32_t>(g.x);
        int32_t right = static_cast<int32_t>(g.x + g.width);
        int32_t top = static_cast<int32_t>(g.y);
        int32_t bottom = static_cast<int32_t>(g.y + g.height);
        if (g.width < -1)
            std::swap(left, right);
        if (g.height < -1)
            std::swap(top, bottom);
        if (left <= position.x && position.x <= right && top <= position.y && position.y <= bottom)
            return kv::successResult<MonitorPtr>(monitor);
    }
    return kv::failureResult<MonitorPtr>(1, kPositionNotFound);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr>
ZR_MonitorsManagerBase::getMonitorByVirtualGeometry(const kv::Geometry<long> &r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!meet(r, m_virtualGeometry))
        return kv::failureResult<MonitorPtr>(1, kGeometryNotFound);
    std::shared_ptr<ZR_Monitor> best;
    int64_t bestArea = 0;
    for (const auto &monitor : m_monitors) {
        const auto m = monitor->getGeometry();
        if (!meet(r, m))
            continue;
        const int64_t width = std::min<int64_t>(r.x + r.width, m.x + m.width) - std::max<int64_t>(r.x, m.x);
        const int64_t height = std::min<int64_t>(r.y + r.height, m.y + m.height) -
            std::max<int64_t>(r.y, m.y);
        const int64_t area = width * height;
        if (area > bestArea) {
            bestArea = area;
            best = monitor;
        }
    }
    if (!best)
        return kv::failureResult<MonitorPtr>(2, kGeometryNotFound);
    return kv::successResult<MonitorPtr>(best);
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerBase::getReservedMap1()
{
    return kv::successResult(ReservedMap());
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerBase::getReservedMap2()
{
    return kv::successResult(ReservedMap());
}

kv::ZR_Result<kv::ZR_IMonitorsManager::ReservedMap> ZR_MonitorsManagerBase::getReservedMap3()
{
    return kv::successResult(ReservedMap());
}

kv::ZR_Result<kv::ZR_IMonitorsManager::Resolution> ZR_MonitorsManagerBase::getMaxResolution()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kv::successResult(m_maxResolution);
}

kv::ZR_Result<void> ZR_MonitorsManagerBase::setLogicalCoordinates(bool logical)
{
    if (m_physicalCoordinates.load() == !logical)
        return kv::successResult();
    m_physicalCoordinates.store(!logical);
    if (logical) {
        std::lock_guard<std::mutex> lock(m_mutex);
        WorkingAreas areas;
        const bool haveAreas = getMonitorsWorkingArea(areas);
        for (const auto &monitor : m_monitors) {
            if (haveAreas)
                monitor->setWorkingAreaGeometry(
                    getWorkingGeometryFromGeometry(monitor->getGeometry(), areas));
            monitor->setScale(1.0f);
        }
    } else {
        updateMonitors();
    }
    return kv::successResult();
}

ZR_MonitorsManagerBase::GeometryType ZR_MonitorsManagerBase::convertGeometry(GeometryType geometry)
{
    return geometry;
}

void ZR_MonitorsManagerBase::stopPolls()
{
    if (m_changePollTask)
        m_changePollTask->stop(true);
    if (m_statePollTask)
        m_statePollTask->stop(true);
}

void ZR_MonitorsManagerBase::createTasksBase()
{
    if (!m_taskManager)
        return;
    // Seen through the weak self-reference without taking a share: the last
    // share is never dropped on a pool thread, so the manager is destroyed by
    // its owner, whose back-end destructor stops this task first (waiting for
    // a run in progress).
    std::weak_ptr<ZR_MonitorsManagerBase> weakSelf = weak_from_this();
    m_statePollTask = m_taskManager->createTask(
        [weakSelf, this]() {
            if (weakSelf.expired())
                return true;
            return updateMonitorsState();
        },
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_pollPeriod));
}

bool ZR_MonitorsManagerBase::calculateVirtualGeometry(GeometryType &geometry) const
{
    long left = 0, top = 0, right = 0, bottom = 0;
    for (const auto &monitor : m_monitors) {
        const auto g = monitor->getGeometry();
        left = std::min(left, g.x);
        top = std::min(top, g.y);
        right = std::max(right, g.x + g.width);
        bottom = std::max(bottom, g.y + g.height);
    }
    geometry = GeometryType(left, top, right - left, bottom - top);
    return true;
}

void ZR_MonitorsManagerBase::storeMaxResolution(const MonitorObjects &enumerated)
{
    Resolution largest{0, 0};
    int64_t largestArea = -1;
    for (const auto &monitor : enumerated) {
        const auto g = monitor->getGeometry();
        const int64_t area = static_cast<int64_t>(g.width) * static_cast<int64_t>(g.height);
        if (area > largestArea) {
            largestArea = area;
            largest = Resolution{static_cast<int32_t>(g.width), static_cast<int32_t>(g.height)};
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxResolution = largest;
}

bool ZR_MonitorsManagerBase::updateMonitors()
{
    std::lock_guard<std::mutex> serial(m_updateMutex);
    MonitorObjects enumerated;
    if (!getMonitors(enumerated))
        return false;

    MonitorObjects connected;
    MonitorObjects disconnected;
    bool geometryChanged = false;
    std::size_t countBefore = 0;
    std::size_t countAfter = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read with the mutex held, as everything else of the list is.
        countBefore = m_monitors.size();
        for (auto it = m_monitors.begin(); it != m_monitors.end();) {
            const std::string id = (*it)->getId();
            if (findMonitor(enumerated, [&](const auto &m) { return m->getId() == id; })) {
                ++it;
            } else {
                disconnected.push_back(*it);
                it = m_monitors.erase(it);
            }
        }
        for (const auto &fresh : enumerated) {
            const std::string id = fresh->getId();
            if (auto held = findMonitor(m_monitors, [&](const auto &m) { return m->getId() == id; })) {
                held->setDriver(fresh->getDriver());
                held->setGeometry(fresh->getGeometry());
                held->setIndex(fresh->getIndex());
                held->setName(fresh->getName());
                held->setOrientation(fresh->getOrientation());
                held->setPrimary(fresh->isPrimary());
                held->setWorkingAreaGeometry(fresh->getWorkingAreaGeometry());
                held->setScale(fresh->getScale());
            } else {
                connected.push_back(std::make_shared<ZR_Monitor>(
                    id, fresh->getName(), fresh->getDriver(), fresh->getGeometry(),
                    fresh->getWorkingAreaGeometry(), fresh->getIndex(), fresh->isPrimary(), fresh->getScale(),
                    fresh->getOrientation()));
            }
        }
        m_monitors.insert(m_monitors.end(), connected.begin(), connected.end());
        GeometryType virtualGeometry;
        calculateVirtualGeometry(virtualGeometry);
        if (virtualGeometry != m_virtualGeometry) {
            m_virtualGeometry = virtualGeometry;
            geometryChanged = true;
        }
        countAfter = m_monitors.size();
    }
    queueEvents(connected, disconnected, geometryChanged, countBefore, countAfter);
    return true;
}

void ZR_MonitorsManagerBase::queueEvents(const MonitorObjects &connected, const MonitorObjects &disconnected,
                                         bool geometryChanged, std::size_t countBefore,
                                         std::size_t countAfter)
{
    for (const auto &monitor : connected)
        m_notifier->addEvent(&EventListener::onMonitorConnected, monitor);
    for (const auto &monitor : disconnected)
        m_notifier->addEvent(&EventListener::onMonitorDisconnected, monitor);
    if (geometryChanged)
        m_notifier->addEvent(&EventListener::onVirtualGeometryChanged, getVirtualGeometry());
    if (countAfter != countBefore)
        m_notifier->addEvent(&EventListener::onNumberOfPhysicalMonitorsChanged,
                             static_cast<uint64_t>(countAfter));
}
