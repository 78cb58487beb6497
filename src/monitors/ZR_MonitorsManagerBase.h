// ZR_MonitorsManagerBase: the common base of the display-server back ends
// (X11 in monitors/x11, Wayland in monitors/wayland). It holds the monitor
// list and everything that does not depend on the display server: listeners,
// look-ups, the change comparison that turns a fresh enumeration into events,
// the virtual geometry, the periodic tasks on the light pool and the
// logical-coordinates switch. A back end supplies the enumeration, the change
// trigger, the geometry conversion and the power-state poll.
//
// Desktop services for the back ends (screen saver over the D-Bus session
// bus, working areas of the desktop) are defined apart from the rest of the
// base, in ZR_MonitorsManagerBaseDesktop.cpp.
//
// Failures are returned as kv::ZR_Result records with the fixed texts below;
// nothing here throws to a caller. Lock order: the manager's mutex, then a
// monitor's own mutex (inside its setters), then that monitor's notifier
// queue. Listeners are never called with the manager's mutex held.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitors/ZR_EventsSubscribersNotifier.h"
#include "monitors/ZR_IMonitorsManager.h"
#include "monitors/ZR_Monitor.h"

namespace task_manager {
class Manager;
class Task;
} // namespace task_manager

struct DBusConnection;

class ZR_MonitorsManagerBase : public kv::ZR_IMonitorsManager,
                               public std::enable_shared_from_this<ZR_MonitorsManagerBase> {
public:
    using GeometryType = kv::Geometry<long>;
    using MonitorObjects = std::list<std::shared_ptr<ZR_Monitor>>;
    using WorkingAreas = std::list<GeometryType>;

    ~ZR_MonitorsManagerBase() override;
    ZR_MonitorsManagerBase(const ZR_MonitorsManagerBase &) = delete;
    ZR_MonitorsManagerBase &operator=(const ZR_MonitorsManagerBase &) = delete;

    // --- kv::ZR_IMonitorsManager ---
    kv::ZR_Result<void> subscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<void> unsubscribe(const std::weak_ptr<EventListener> &listener) override;
    kv::ZR_Result<MonitorList> getMonitors() override;
    kv::Geometry<long> getVirtualGeometry() override;
    // Code 1 "monitor with such index is not found".
    kv::ZR_Result<MonitorPtr> getMonitorByIndex(kv::Monitor::MonitorIndexType index) override;
    // Code 1 "monitor with such id is not found".
    kv::ZR_Result<MonitorPtr> getMonitorById(const std::string &id) override;
    // The first primary monitor, else the first held one; code 1 "there are
    // no primary monitor" when none is held.
    kv::ZR_Result<MonitorPtr> getPrimaryMonitor() override;
    kv::ZR_Result<void> setMonitorsState(MonitorsState state) override = 0;
    kv::ZR_Result<MonitorsState> getMonitorsState() override;
    // Code 1 "didn't find monitor with input virtual position".
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualPosition(const VirtualPosition &position) override;
    // Largest overlap; code 1 (outside the virtual geometry) or 2 (no monitor
    // overlaps), "didn't find monitor with input virtual Geometry".
    kv::ZR_Result<MonitorPtr> getMonitorByVirtualGeometry(const kv::Geometry<long> &geometry) override;
    kv::ZR_Result<ReservedMap> getReservedMap1() override;
    kv::ZR_Result<ReservedMap> getReservedMap2() override;
    kv::ZR_Result<ReservedMap> getReservedMap3() override;
    kv::ZR_Result<Resolution> getMaxResolution() override;
    // Back ends override it and call it.
    kv::ZR_Result<void> setLogicalCoordinates(bool logical) override;

    // --- what the back ends supply ---
    // Creates and starts the back end's periodic tasks; calls createTasksBase
    // first and starts the state-poll task last. The factory calls it right
    // after construction.
    virtual void createTasks() = 0;
    // Fills the (empty) list with new monitors in enumeration order; false
    // when the enumeration failed. Takes the manager's mutex itself when it
    // needs it (for the maximum resolution), never with it held by the caller.
    virtual bool getMonitors(MonitorObjects &monitors) = 0;
    // Device pixels to the coordinates in use; unchanged here.
    virtual GeometryType convertGeometry(GeometryType geometry);
    // Looks for a change of the monitors and calls updateMonitors on one.
    virtual bool checkMonitorsChanges() = 0;
    // Polls the power state (the state-poll task's call); true keeps polling.
    virtual bool updateMonitorsState() = 0;

    // The manager's notifier thread (listeners run there).
    std::thread::id notifierThreadId() const { return m_notifier->threadId(); }

    // Stops every poll task and waits for a run in progress. The concrete
    // type (zr::detail::SH) calls it first thing in its destructor: the polls
    // hold no share of the manager, and a run's virtual calls must not meet
    // the back end's destructors, which change the object's type on their
    // way down. A back end with polls of its own stops them too.
    virtual void stopPolls();

protected:
    ZR_MonitorsManagerBase();

    // Creates the state-poll task (not started): while the manager lives it
    // calls updateMonitorsState every poll period.
    void createTasksBase();
    // The change comparison: enumerates, brings held monitors up to date,
    // drops vanished ones, appends new ones and queues the manager's events.
    // False (and nothing changed) when the enumeration fails.
    bool updateMonitors();
    // Bounding box of the held monitors and the origin. The caller holds the
    // mutex (or is a constructor).
    bool calculateVirtualGeometry(GeometryType &geometry) const;
    // Stores, under the mutex, the size of the largest monitor of an
    // enumeration (0 by 0 for none); a later one wins only when strictly larger.
    void storeMaxResolution(const MonitorObjects &enumerated);

    // Desktop services (ZR_MonitorsManagerBaseDesktop.cpp).
    kv::ZR_Result<MonitorsState> getScreenSaverState();
    kv::ZR_Result<void> setScreenSaverActive(MonitorsState state);
    bool getMonitorsWorkingArea(WorkingAreas &areas);
    GeometryType getWorkingGeometryFromGeometry(const GeometryType &geometry, const WorkingAreas &areas);
    // Opens the session-bus connection for the screen saver (constructor) and
    // flushes and releases it (destructor).
    void openDesktopBus();
    void closeDesktopBus();

    GeometryType m_virtualGeometry;
    MonitorObjects m_monitors;
    std::atomic<int32_t> m_monitorsState{TurnedOn};
    std::atomic<bool> m_physicalCoordinates{true};
    // Guards the monitors list, the virtual geometry and the maximum resolution.
    mutable std::mutex m_mutex;
    Resolution m_maxResolution{1920, 1080};
    std::shared_ptr<task_manager::Manager> m_taskManager;
    std::shared_ptr<task_manager::Task> m_changePollTask;
    std::shared_ptr<task_manager::Task> m_statePollTask;
    DBusConnection *m_dbusConnection = nullptr;
    std::chrono::milliseconds m_pollPeriod{500};
    std::unique_ptr<ZR_EventsSubscribersNotifier<kv::ZR_IMonitorsManager::EventListener>> m_notifier;

private:
    // Makes whole comparisons (enumeration, change and the queuing of their
    // events) one at a time, so that racing ones (a poll and
    // setLogicalCoordinates) cannot queue their events out of order or both
    // report the same change. Taken before m_mutex.
    std::mutex m_updateMutex;

    void queueEvents(const MonitorObjects &connected, const MonitorObjects &disconnected,
                     bool geometryChanged, std::size_t countBefore, std::size_t countAfter);
};

// The desktop's power-saving mode texts, in the order its settings list them.
// Kept with the power-state services; nothing in the room manager reads them.
extern const std::vector<std::string> kPowerSavingModes;
