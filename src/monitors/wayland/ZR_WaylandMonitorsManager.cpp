#include "monitors/wayland/ZR_WaylandMonitorsManager.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

#include "foundation/tasks/TaskManager.h"
#include "foundation/log/ZRLog.h"
#include "monitors/MonitorId.h"
#include "monitors/x11/XErrorTrap.h"

ZR_WaylandMonitorsManager::ZR_WaylandMonitorsManager()
    : m_informer(std::make_unique<ZR_WaylandMonitorInformer>())
{
    m_ready = true;
    // Without a compositor the connection cannot be used: such a manager
    // would show no monitors, while the X11 one (through XWayland) can.
    if (m_informer->isLoaded() && m_informer->isConnected()) {
        getMonitors(m_monitors);
        std::lock_guard<std::mutex> lock(m_mutex);
        calculateVirtualGeometry(m_virtualGeometry);
    } else {
        ZR_LOG(PRODUCT, "ZR_WaylandMonitorsManager::ZR_WaylandMonitorsManager: %s",
               m_informer->getErrorText().c_str());
        m_ready = false;
    }
}

ZR_WaylandMonitorsManager::~ZR_WaylandMonitorsManager()
{
    // A run in progress is not waited for: the manager may be released by
    // its own poll task, whose run holds the last reference.
    if (m_changePollTask)
        m_changePollTask->stop(true);
    if (m_statePollTask)
        m_statePollTask->stop(true);
    m_informer->close();
}

bool ZR_WaylandMonitorsManager::isReady() const
{
    return m_ready;
}

kv::Monitor::Orientation ZR_WaylandMonitorsManager::toOrientation(int32_t transform)
{
    switch (transform) {
    case 0:
        return kv::Monitor::Landscape;
    case 1:
        return kv::Monitor::InvertedPortrait;
    case 2:
        return kv::Monitor::InvertedLandscape;
    case 3:
        return kv::Monitor::Portrait;
    default:
        ZR_LOG(QTCORE, "MonitorManager::setOrientation: Unknown orientation type");
        return kv::Monitor::Landscape;
    }
}

float ZR_WaylandMonitorsManager::getOutputScale(const ZR_WaylandMonitorInformer::OutputInfo &output) const
{
    if (!m_physicalCoordinates.load())
        return 1.0f;
    if (!output.logicalGeometry || *output.logicalGeometry == output.geometry)
        return static_cast<float>(output.scale);
    // The compositor reports logical geometry apart from the pixels: the
    // geometry in use is already scaled.
    return 1.0f;
}

kv::ZR_Result<ZR_WaylandMonitorsManager::GeometryType> ZR_WaylandMonitorsManager::getX11PrimaryMonitor()
{
    const GeometryType none(0, 0, 0, 0);
    Display *display = zr_x11::openDisplay();
    if (!display) {
        ZR_LOG(QTCORE, "ZR_WaylandMonitorsManager::getX11PrimaryMonitor error XOpenDisplay");
        return kv::ZR_Result<GeometryType>(false, 1, "error XOpenDisplay", none);
    }
    kv::ZR_Result<GeometryType> result(false, 2, "error XRRGetMonitors", none);
    int count = 0;
    XRRMonitorInfo *monitors = nullptr;
    if (zr_x11::hasRandR(display)) {
        zr_x11::XErrorTrap trap(display);
        monitors = XRRGetMonitors(display, XRootWindow(display, 0), True, &count);
        if (trap.sync() != Success && monitors) {
            XRRFreeMonitors(monitors);
            monitors = nullptr;
        }
    }
    if (!monitors) {
        ZR_LOG(QTCORE, "ZR_WaylandMonitorsManager::getX11PrimaryMonitor error XRRGetMonitors");
    } else if (count < 1) {
        ZR_LOG(QTCORE, "ZR_WaylandMonitorsManager::getX11PrimaryMonitor monitorCount <= 0");
        result = kv::ZR_Result<GeometryType>(false, 3, "monitorCount <= 0", none);
    } else {
        result = kv::ZR_Result<GeometryType>(false, 4, "primary monitor is not found", none);
        for (int i = 0; i < count; ++i) {
            if (monitors[i].primary) {
                result = kv::successResult(GeometryType(monitors[i].x, monitors[i].y, monitors[i].width,
                                                        monitors[i].height));
                break;
            }
        }
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    zr_x11::closeDisplay(display);
    return result;
}

bool ZR_WaylandMonitorsManager::getMonitors(MonitorObjects &monitors)
{
    auto outputs = m_informer->getOutputs();
    if (!outputs.ok) {
        ZR_LOG(QTCORE, "ZR_WaylandMonitorsManager::getMonitors: %s", outputs.errorText.c_str());
        return false;
    }
    const auto primary = getX11PrimaryMonitor();
    WorkingAreas areas;
    const bool haveAreas = getMonitorsWorkingArea(areas);

    // Built without the base's mutex (the caller may hold none, and the
    // monitors are not shared yet); storeMaxResolution takes it.
    MonitorObjects enumerated;
    kv::Monitor::MonitorIndexType index = 1;
    for (const auto &output : outputs.value) {
        const std::string id =
            toLowerMonitorId(output.name.empty() ? std::to_string(output.registryName) : output.name);
        const GeometryType geometry = output.logicalGeometry ? *output.logicalGeometry : output.geometry;
        const GeometryType workingArea = haveAreas ? getWorkingGeometryFromGeometry(geometry, areas) : geometry;
        // A failed look-up carries an all-zero geometry, which must not make
        // a monitor that has no size yet primary.
        const bool isPrimary = primary.ok && geometry == primary.value;
        enumerated.push_back(std::make_shared<ZR_Monitor>(id, output.model, std::string(), geometry, workingArea,
                                                          index, isPrimary, getOutputScale(output),
                                                          toOrientation(output.transform)));
        ++index;
    }
    storeMaxResolution(enumerated);
    monitors.splice(monitors.end(), enumerated);
    return true;
}

ZR_WaylandMonitorsManager::GeometryType ZR_WaylandMonitorsManager::convertGeometry(GeometryType geometry)
{
    return geometry;
}

bool ZR_WaylandMonitorsManager::checkMonitorsChanges()
{
    updateMonitors();
    return true;
}

void ZR_WaylandMonitorsManager::createTasks()
{
    if (!m_ready)
        return;
    createTasksBase();
    if (!m_taskManager)
        return;
    std::weak_ptr<ZR_MonitorsManagerBase> weakSelf = weak_from_this();
    m_changePollTask = m_taskManager->createTask(
        [weakSelf]() {
            if (auto self = weakSelf.lock())
                return self->checkMonitorsChanges();
            return true;
        },
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_pollPeriod));
    m_changePollTask->start(std::chrono::nanoseconds(0));
    if (m_statePollTask)
        m_statePollTask->start(std::chrono::nanoseconds(0));
}

kv::ZR_Result<void> ZR_WaylandMonitorsManager::setLogicalCoordinates(bool logical)
{
    if (!m_ready)
        return kv::failureResult(1, "wayland monitor manager is not ready to work");
    return ZR_MonitorsManagerBase::setLogicalCoordinates(logical);
}

bool ZR_WaylandMonitorsManager::updateMonitorsState()
{
    const auto state = getScreenSaverState();
    int32_t value = state.ok ? static_cast<int32_t>(state.value) : 0;
    if (!state.ok) {
        m_monitorsState = 0;
        // "MonitorManager::setMonitorsState" whichever function writes it: the
        // log is read by tools and tests.
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: %s", state.errorText.c_str());
    }
    if (m_monitorsState.exchange(value) != value)
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: monitor state updated: %i", value);
    return true;
}

kv::ZR_Result<void> ZR_WaylandMonitorsManager::setMonitorsState(MonitorsState state)
{
    if (static_cast<int32_t>(state) == m_monitorsState.load())
        return kv::successResult();
    if (static_cast<uint32_t>(state) > 2) {
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: Unknown Monitors State type");
        return kv::failureResult(1, "Unknown Monitors State type");
    }
    // The screen saver is only on or off: it can never report LowPower, so
    // the request would switch the screens off and still fail.
    if (state == LowPower)
        return kv::failureResult(2, "LowPower state is not supported on wayland");
    auto result = setScreenSaverActive(state);
    if (result.ok)
        m_monitorsState = static_cast<int32_t>(state);
    return result;
}
