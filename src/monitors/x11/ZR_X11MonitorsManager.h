// ZR_X11MonitorsManager: the monitors manager of X11 sessions (and of Wayland
// sessions whose Wayland back end cannot start). It enumerates the monitors
// through RandR, re-enumerates after a RandR screen-change event (drained
// every 500 ms), gives every monitor the scale of the X resource "Xft.dpi"
// (read every 500 ms on a connection of its own), and follows the power state
// through the desktop's screen saver with the X server's DPMS as fall-back.
//
// Errors: failures are kv::ZR_Result records or false returns with a ZRLog
// record (QTCORE, or PRODUCT for the Xft.dpi poll); X protocol errors are
// caught and never end the process.
//
// Threads: the periodic tasks run on light-pool threads, the interface's
// operations on their callers'. The manager's one X connection is used under
// its own lock, so no two threads use it at once (lock order: that lock, then
// the base's mutex).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "monitors/ZR_MonitorsManagerBase.h"
#include "monitors/x11/DpmsApi.h"

class ZR_X11MonitorsManager : public ZR_MonitorsManagerBase {
public:
    // With the server's DPMS (libXext).
    ZR_X11MonitorsManager();
    // With another DPMS implementation (the tests' stand-in).
    explicit ZR_X11MonitorsManager(std::shared_ptr<zr_x11::DpmsApi> dpms);
    ~ZR_X11MonitorsManager() override;
    void stopPolls() override;

    // Code 1 "can't change monitors state" when neither the screen saver nor
    // DPMS could switch; the stored state then stays as it was.
    kv::ZR_Result<void> setMonitorsState(MonitorsState state) override;
    // Code 1 "dpi update task is not created" before createTasks.
    kv::ZR_Result<void> setLogicalCoordinates(bool logical) override;
    void createTasks() override;
    // The interface's getMonitors (weak pointers to the held monitors) and
    // the enumeration into a list of new monitors.
    using ZR_MonitorsManagerBase::getMonitors;
    bool getMonitors(MonitorObjects &monitors) override;
    GeometryType convertGeometry(GeometryType geometry) override;
    bool checkMonitorsChanges() override;
    bool updateMonitorsState() override;

    // DPMS fall-backs. getDpmsState: code 1 "DPMS is not available", 2
    // "can't open XDisplay". setDpmsLevel: code 1 "DPMS is not avaible" (no
    // DPMS: nothing switched, a failure), 2 "x_display == nullptr", 3 "Unknown
    // Monitors State type", 4 "internal error" (the level read back differs).
    kv::ZR_Result<MonitorsState> getDpmsState();
    kv::ZR_Result<void> setDpmsLevel(MonitorsState state);

    bool openDisplay();
    bool updateMonitorInfoListener();
    // Reads Xft.dpi and gives a changed scale to the monitors; false when the
    // value is missing or cannot be used.
    bool needToUpdateMonitorsDpi();
    // The scale last given to the monitors, 1.0 before the first.
    float getDpiScale() const;
    static kv::Monitor::Orientation toOrientation(Rotation rotation);

    bool isDpmsAvailable() const { return m_dpmsAvailable; }

private:
    struct AppliedScale {
        float value = 1.0f;
        bool present = false;
    };

    void construct();
    bool openDisplayLocked();

    bool m_dpmsAvailable = false;
    Display *m_display = nullptr;
    // RandR screen changes are selected on m_display.
    bool m_listening = false;
    int m_randrEventBase = 0;
    std::atomic<AppliedScale> m_appliedScale{AppliedScale{}};
    std::shared_ptr<task_manager::Task> m_dpiTask;
    std::atomic<float> m_dpiScale{1.0f};
    // Set by needToUpdateMonitorsDpi when there is no Xft.dpi to read: the
    // poll keeps looking for it (one set later is still seen).
    std::atomic<bool> m_dpiMissing{false};
    std::shared_ptr<zr_x11::DpmsApi> m_dpms;
    // Guards m_display and every use of it.
    std::recursive_mutex m_displayMutex;
};
