// ZR_WaylandMonitorsManager: the monitors manager of Wayland sessions. The
// monitors come from the compositor's outputs (ZR_WaylandMonitorInformer),
// the primary one from XWayland (RandR), the working areas from the X root
// property; the compositor sends no change notification this client follows,
// so every 500 ms a full enumeration runs and the base's comparison decides
// whether anything changed. Power state: the desktop's screen saver (D-Bus).
//
// Errors: kv::ZR_Result records with fixed English texts and ZRLog records
// (QTCORE; PRODUCT for a manager that cannot work). Nothing throws.
//
// Threads: the change poll and the state poll run on light-pool threads, the
// interface's operations on their callers'. The Wayland connection is used
// only inside the informer, under its lock.
#pragma once

#include <memory>

#include "monitors/ZR_MonitorsManagerBase.h"
#include "monitors/wayland/ZR_WaylandMonitorInformer.h"

class ZR_WaylandMonitorsManager : public ZR_MonitorsManagerBase {
public:
    ZR_WaylandMonitorsManager();
    ~ZR_WaylandMonitorsManager() override;

    // The library and all its entry points were found and a compositor
    // answered.
    bool isReady() const;

    // Equal state: success, nothing sent. Code 1 "Unknown Monitors State
    // type" above 2; code 2 "LowPower state is not supported on wayland"
    // (the screen saver knows only on and off); otherwise the screen saver's
    // answer.
    kv::ZR_Result<void> setMonitorsState(MonitorsState state) override;
    // Code 1 "wayland monitor manager is not ready to work" when not ready.
    kv::ZR_Result<void> setLogicalCoordinates(bool logical) override;
    void createTasks() override;
    using ZR_MonitorsManagerBase::getMonitors;
    bool getMonitors(MonitorObjects &monitors) override;
    GeometryType convertGeometry(GeometryType geometry) override;
    bool checkMonitorsChanges() override;
    bool updateMonitorsState() override;

    // The geometry of the monitor XWayland flags primary. Codes: 1 "error
    // XOpenDisplay", 2 "error XRRGetMonitors", 3 "monitorCount <= 0", 4
    // "primary monitor is not found"; a failure carries an all-zero geometry.
    kv::ZR_Result<GeometryType> getX11PrimaryMonitor();
    float getOutputScale(const ZR_WaylandMonitorInformer::OutputInfo &output) const;
    static kv::Monitor::Orientation toOrientation(int32_t transform);

private:
    std::unique_ptr<ZR_WaylandMonitorInformer> m_informer;
    bool m_ready = false;
};
