#include "monitors/x11/ZR_X11MonitorsManager.h"

#include <X11/Xresource.h>

#include <exception>
#include <string>

#include "foundation/tasks/TaskManager.h"
#include "foundation/log/ZRLog.h"
#include "monitors/x11/XErrorTrap.h"

namespace {

// The Xft.dpi values taken as a screen's resolution: a quarter to ten times
// the default of 96 (real screens lie between about 50 and 800).
constexpr float kMinXftDpi = 24.0f;
constexpr float kMaxXftDpi = 960.0f;

// DPMS levels (DPMSModeOn, DPMSModeStandby, DPMSModeOff) by power state.
const CARD16 kDpmsLevels[] = {0, 1, 3};

kv::ZR_IMonitorsManager::MonitorsState stateOfLevel(CARD16 level)
{
    switch (level) {
    case 1:
    case 2:
        return kv::ZR_IMonitorsManager::LowPower;
    case 3:
        return kv::ZR_IMonitorsManager::TurnedOff;
    default:
        return kv::ZR_IMonitorsManager::TurnedOn;
    }
}

struct MonitorsFree {
    void operator()(XRRMonitorInfo *m) const { XRRFreeMonitors(m); }
};
struct ResourcesFree {
    void operator()(XRRScreenResources *r) const { XRRFreeScreenResources(r); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo *o) const { XRRFreeOutputInfo(o); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo *c) const { XRRFreeCrtcInfo(c); }
};

} // namespace

ZR_X11MonitorsManager::ZR_X11MonitorsManager() : m_dpms(zr_x11::xextDpms())
{
    construct();
}

ZR_X11MonitorsManager::ZR_X11MonitorsManager(std::shared_ptr<zr_x11::DpmsApi> dpms) : m_dpms(std::move(dpms))
{
    construct();
}

void ZR_X11MonitorsManager::construct()
{
    XrmInitialize();
    {
        std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
        if (!openDisplayLocked()) {
            ZR_LOG_RAW("%s: dpy == nullptr", "ZR_X11MonitorsManager");
        } else {
            int major = 0;
            int minor = 0;
            m_dpmsAvailable = m_dpms->query(m_display, &major, &minor);
            if (m_dpmsAvailable)
                ZR_LOG_RAW("%s: DPMS current version is %i.%i", "ZR_X11MonitorsManager", major, minor);
            else
                ZR_LOG_RAW("%s: dpms is not avaible!", "ZR_X11MonitorsManager");
        }
    }
    needToUpdateMonitorsDpi();
    getMonitors(m_monitors);
    std::lock_guard<std::mutex> lock(m_mutex);
    calculateVirtualGeometry(m_virtualGeometry);
}

ZR_X11MonitorsManager::~ZR_X11MonitorsManager()
{
    if (m_changePollTask)
        m_changePollTask->stop(true);
    if (m_dpiTask)
        m_dpiTask->stop(true);
    if (m_statePollTask)
        m_statePollTask->stop(true);
    {
        std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
        if (m_display)
            zr_x11::closeDisplay(m_display);
        m_display = nullptr;
    }
    m_dpiTask.reset();
}

void ZR_X11MonitorsManager::stopPolls()
{
    if (m_dpiTask)
        m_dpiTask->stop(true);
    ZR_MonitorsManagerBase::stopPolls();
}

bool ZR_X11MonitorsManager::openDisplay()
{
    std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
    return openDisplayLocked();
}

bool ZR_X11MonitorsManager::openDisplayLocked()
{
    if (m_display && zr_x11::isBroken(m_display)) {
        // The server has gone: its connection stays dead. Let it go; the
        // next use connects again (a server started anew on the display is
        // then picked up).
        ZR_LOG(QTCORE, "ZR_X11MonitorsManager: the X server went away, its connection is closed");
        zr_x11::closeDisplay(m_display);
        m_display = nullptr;
        m_listening = false;
    }
    if (!m_display)
        m_display = zr_x11::openDisplay();
    return m_display != nullptr;
}

float ZR_X11MonitorsManager::getDpiScale() const
{
    const AppliedScale applied = m_appliedScale.load();
    return applied.present ? applied.value : 1.0f;
}

kv::Monitor::Orientation ZR_X11MonitorsManager::toOrientation(Rotation rotation)
{
    switch (rotation) {
    case RR_Rotate_0:
        return kv::Monitor::Landscape;
    case RR_Rotate_90:
        return kv::Monitor::InvertedPortrait;
    case RR_Rotate_180:
        return kv::Monitor::InvertedLandscape;
    case RR_Rotate_270:
        return kv::Monitor::Portrait;
    default:
        ZR_LOG(QTCORE, "MonitorManager::setOrientation: Unknown orientation type");
        return kv::Monitor::Landscape;
    }
}

bool ZR_X11MonitorsManager::getMonitors(MonitorObjects &monitors)
{
    std::lock_guard<std::recursive_mutex> displayLock(m_displayMutex);
    if (!openDisplayLocked()) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::getMonitors error XOpenDisplay");
        return false;
    }
    Display *display = m_display;
    const Window root = XRootWindow(display, 0);
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> xMonitors;
    std::unique_ptr<XRRScreenResources, ResourcesFree> resources;
    if (zr_x11::hasRandR(display)) {
        // Without RandR these requests fail; a monitor gone between two
        // requests makes the server answer with an error too.
        zr_x11::XErrorTrap trap(display);
        xMonitors.reset(XRRGetMonitors(display, root, True, &count));
        if (trap.firstError() != Success)
            xMonitors.reset();
    }
    if (!xMonitors) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::getMonitors error XRRGetMonitors");
        return false;
    }
    if (count < 1) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::getMonitors monitorCount <= 0");
        return false;
    }
    {
        zr_x11::XErrorTrap trap(display);
        resources.reset(XRRGetScreenResourcesCurrent(display, root));
        if (trap.firstError() != Success)
            resources.reset();
    }
    if (!resources) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::getMonitors error XRRGetScreenResourcesCurrent");
        return false;
    }
    WorkingAreas areas;
    const bool haveAreas = getMonitorsWorkingArea(areas);

    MonitorObjects enumerated;
    kv::Monitor::MonitorIndexType nextIndex = 1;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo &info = xMonitors.get()[i];
        // A monitor made without an output (xrandr --setmonitor ... none)
        // has nothing to read.
        if (info.noutput < 1 || !info.outputs)
            continue;
        std::unique_ptr<XRROutputInfo, OutputInfoFree> output;
        std::unique_ptr<XRRCrtcInfo, CrtcInfoFree> crtc;
        {
            zr_x11::XErrorTrap trap(display);
            output.reset(XRRGetOutputInfo(display, resources.get(), info.outputs[0]));
            if (trap.firstError() != Success)
                output.reset();
        }
        if (!output)
            continue;
        RRCrtc crtcId = output->crtc;
        if (crtcId == None && output->ncrtc > 0)
            crtcId = output->crtcs[0];
        if (crtcId == None)
            continue;
        {
            zr_x11::XErrorTrap trap(display);
            crtc.reset(XRRGetCrtcInfo(display, resources.get(), crtcId));
            if (trap.firstError() != Success)
                crtc.reset();
        }
        if (!crtc || crtc->width == 0 || crtc->height == 0 || crtc->noutput < 1)
            continue;
        const GeometryType geometry(crtc->x, crtc->y, static_cast<long>(crtc->width),
                                    static_cast<long>(crtc->height));
        const GeometryType workingArea = haveAreas ? getWorkingGeometryFromGeometry(geometry, areas) : geometry;
        enumerated.push_back(std::make_shared<ZR_Monitor>(
            "xid" + std::to_string(crtc->outputs[0]), std::string(output->name, output->nameLen), std::string(),
            geometry, workingArea, nextIndex, info.primary != 0, getDpiScale(), toOrientation(crtc->rotation)));
        ++nextIndex;
    }
    storeMaxResolution(enumerated);
    monitors.splice(monitors.end(), enumerated);
    return true;
}

bool ZR_X11MonitorsManager::updateMonitorInfoListener()
{
    std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
    if (!openDisplayLocked()) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::updateMonitorInfoListener error XOpenDisplay");
        return false;
    }
    int errorBase = 0;
    if (!zr_x11::hasRandR(m_display) || !XRRQueryExtension(m_display, &m_randrEventBase, &errorBase)) {
        ZR_LOG(QTCORE, "ZR_MonitorsManager::updateMonitorInfoListener error XRRQueryExtension");
        return false;
    }
    XRRSelectInput(m_display, XRootWindow(m_display, 0), RRScreenChangeNotifyMask);
    XFlush(m_display);
    m_listening = true;
    return true;
}

bool ZR_X11MonitorsManager::checkMonitorsChanges()
{
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
        if (!openDisplayLocked())
            return true;
        if (!m_listening) {
            // A new connection (the server went away and is back): listen on
            // it and compare, since anything may have changed meanwhile.
            if (!updateMonitorInfoListener())
                return true;
            changed = true;
        }
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_randrEventBase + RRScreenChangeNotify)
                changed = true;
        }
    }
    if (changed)
        updateMonitors();
    return true;
}

bool ZR_X11MonitorsManager::needToUpdateMonitorsDpi()
{
    Display *display = zr_x11::openDisplay();
    if (!display) {
        ZR_LOG(PRODUCT, "ZR_X11MonitorsManager: %s: dpy is nullptr", "needToUpdateMonitorsDpi");
        m_dpiMissing = true;
        return false;
    }
    // A fresh connection each time: the resource string is read once per
    // connection, so a changed Xft.dpi shows only on a new one.
    const char *resourceString = XResourceManagerString(display);
    XrmDatabase database = resourceString ? XrmGetStringDatabase(resourceString) : nullptr;
    std::string text;
    bool found = false;
    if (database) {
        char *type = nullptr;
        XrmValue value{};
        if (XrmGetResource(database, "Xft.dpi", "String", &type, &value) && value.addr) {
            text.assign(value.addr, value.size > 0 && value.addr[value.size - 1] == '\0' ? value.size - 1 : value.size);
            found = true;
        }
        XrmDestroyDatabase(database);
    }
    zr_x11::closeDisplay(display);
    m_dpiMissing = !found;
    if (!found)
        return false;

    float dpi = 0.0f;
    try {
        dpi = std::stof(text);
    } catch (const std::exception &error) {
        ZR_LOG(PRODUCT, "ZR_X11MonitorsManager::%s: failed attempt to get dpi (source line: %s) with exception %s",
               "needToUpdateMonitorsDpi", text.c_str(), error.what());
        return false;
    }
    // The value becomes every monitor's scale and divides working areas in
    // logical coordinates: 0, negative, infinite or not-a-number values, and
    // values far outside what screens have (a tiny one turns a working area
    // into a number no integer holds), count as unreadable.
    if (!(dpi >= kMinXftDpi && dpi <= kMaxXftDpi)) {
        ZR_LOG(PRODUCT, "ZR_X11MonitorsManager::%s: failed attempt to get dpi (source line: %s) with exception %s",
               "needToUpdateMonitorsDpi", text.c_str(), "dpi is out of range");
        return false;
    }
    m_dpiScale = static_cast<float>(static_cast<double>(dpi) / 96.0);
    const float scale = m_physicalCoordinates.load() ? m_dpiScale.load() : 1.0f;
    const AppliedScale applied = m_appliedScale.load();
    if (!applied.present || applied.value != scale) {
        m_appliedScale = AppliedScale{scale, true};
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &monitor : m_monitors)
            monitor->setScale(scale);
    }
    return true;
}

ZR_X11MonitorsManager::GeometryType ZR_X11MonitorsManager::convertGeometry(GeometryType geometry)
{
    const float scale = m_dpiScale.load();
    if (m_physicalCoordinates.load() || !(scale > 0.0f))
        return geometry;
    auto convert = [scale](long v) { return static_cast<long>(static_cast<float>(v) / scale); };
    return GeometryType(convert(geometry.x), convert(geometry.y), convert(geometry.width), convert(geometry.height));
}

void ZR_X11MonitorsManager::createTasks()
{
    createTasksBase();
    if (!m_taskManager)
        return;
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(m_pollPeriod);
    // The polls see the manager through its weak self-reference but never
    // take a share of it: a run holding the last share would destroy the
    // manager on a pool thread while its owner, who let it go, went on (up to
    // the process's exit) without waiting for that run. Released by its
    // owner, the destructor stops each task first, which waits for a run in
    // progress; a run that starts once the last share has gone does nothing.
    std::weak_ptr<ZR_MonitorsManagerBase> weakSelf = weak_from_this();
    if (updateMonitorInfoListener()) {
        m_changePollTask = m_taskManager->createTask(
            [weakSelf, this]() {
                if (weakSelf.expired())
                    return true;
                return checkMonitorsChanges();
            },
            period);
        m_changePollTask->start(std::chrono::nanoseconds(0));
    }
    m_dpiTask = m_taskManager->createTask(
        [weakSelf, this]() {
            if (weakSelf.expired())
                return true;
            // A missing Xft.dpi may still be set later: keep looking. A value
            // that cannot be used ends the poll.
            const bool read = needToUpdateMonitorsDpi();
            return read || m_dpiMissing.load();
        },
        period);
    m_dpiTask->start(std::chrono::nanoseconds(0));
    if (m_statePollTask)
        m_statePollTask->start(std::chrono::nanoseconds(0));
}

kv::ZR_Result<void> ZR_X11MonitorsManager::setLogicalCoordinates(bool logical)
{
    if (!m_dpiTask)
        return kv::failureResult(1, "dpi update task is not created");
    const bool switching = m_physicalCoordinates.load() == logical;
    if (switching && logical)
        m_dpiTask->stop(false);
    const kv::ZR_Result<void> result = ZR_MonitorsManagerBase::setLogicalCoordinates(logical);
    if (switching) {
        // The switch set the monitors' scale itself: the poll's record of what
        // it applied no longer holds, so its next run applies its scale again.
        m_appliedScale = AppliedScale{};
        if (!logical)
            m_dpiTask->start(std::chrono::nanoseconds(0));
    }
    return result;
}

// --- power state ---

kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorsState> ZR_X11MonitorsManager::getDpmsState()
{
    if (!m_dpmsAvailable)
        return kv::ZR_Result<MonitorsState>(false, 1, "DPMS is not available", TurnedOn);
    std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
    if (!openDisplayLocked())
        return kv::ZR_Result<MonitorsState>(false, 2, "can't open XDisplay", TurnedOn);
    CARD16 level = 0;
    BOOL enabled = False;
    zr_x11::XErrorTrap trap(m_display);
    m_dpms->info(m_display, &level, &enabled);
    return kv::successResult(stateOfLevel(level));
}

kv::ZR_Result<void> ZR_X11MonitorsManager::setDpmsLevel(MonitorsState state)
{
    // The power-state records of both back ends begin "MonitorManager::setMonitorsState"
    // whichever function writes them: the log is read by tools and tests.
    ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms entry %i", static_cast<int>(state));
    // Without DPMS nothing can be switched: reporting success here would
    // store a power state that the monitors never took.
    if (!m_dpmsAvailable)
        return kv::failureResult(1, "DPMS is not avaible");
    std::lock_guard<std::recursive_mutex> lock(m_displayMutex);
    if (!openDisplayLocked()) {
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: x_display == nullptr");
        return kv::failureResult(2, "x_display == nullptr");
    }
    if (static_cast<uint32_t>(state) > 2) {
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: Unknown Monitors State type");
        return kv::failureResult(3, "Unknown Monitors State type");
    }
    const CARD16 target = kDpmsLevels[state];
    zr_x11::XErrorTrap trap(m_display);
    CARD16 level = 0;
    BOOL enabled = False;
    m_dpms->info(m_display, &level, &enabled);
    ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms before: %i", static_cast<int>(level));
    if (level != target) {
        if (!enabled) {
            ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms enable");
            m_dpms->enable(m_display);
        }
        const Status status = m_dpms->forceLevel(m_display, target);
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms status %i", static_cast<int>(status));
        XSync(m_display, False);
        if (!enabled) {
            ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms disable");
            m_dpms->disable(m_display);
        }
    }
    CARD16 after = 0;
    m_dpms->info(m_display, &after, &enabled);
    if (after == target) {
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms result: %i", static_cast<int>(after));
        return kv::successResult();
    }
    return kv::failureResult(4, "internal error");
}

kv::ZR_Result<void> ZR_X11MonitorsManager::setMonitorsState(MonitorsState state)
{
    if (state == m_monitorsState.load())
        return kv::successResult();
    const auto saver = setScreenSaverActive(state);
    if (!saver.ok) {
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dbus error %s", saver.errorText.c_str());
        const auto dpms = setDpmsLevel(state);
        if (!dpms.ok) {
            ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: dpms error %s", dpms.errorText.c_str());
            return kv::failureResult(1, "can't change monitors state");
        }
    }
    m_monitorsState.store(state);
    return kv::successResult();
}

bool ZR_X11MonitorsManager::updateMonitorsState()
{
    auto r = getScreenSaverState();
    if (!r.ok) {
        r = getDpmsState();
        if (!r.ok) {
            m_monitorsState.store(TurnedOn);
            ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: %s", r.errorText.c_str());
            return true;
        }
    }
    if (r.value != m_monitorsState.load()) {
        m_monitorsState.store(r.value);
        ZR_LOG(QTCORE, "MonitorManager::setMonitorsState: monitor state updated: %i", static_cast<int>(r.value));
    }
    return true;
}
