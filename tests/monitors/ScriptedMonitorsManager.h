// A monitors manager on the real common base whose enumeration is a list the
// test sets: the back-end part of the manager, with nothing of a display
// server. Created the way the factory creates the back ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitors/ZR_MonitorsManagerBase.h"

struct ScriptedMonitor {
    std::string id;
    std::string name;
    kv::Geometry<long> geometry;
    kv::Monitor::MonitorIndexType index = 1;
    bool primary = false;
    std::string driver;
    float scale = 1.0f;
    kv::Monitor::Orientation orientation = kv::Monitor::Landscape;
    // Empty (all zero): the full geometry.
    kv::Geometry<long> workingArea;
};

class ScriptedMonitorsManager : public ZR_MonitorsManagerBase {
public:
    using ZR_MonitorsManagerBase::getMonitors;

    // Enumerates the script into the held list, as a back end's constructor does.
    explicit ScriptedMonitorsManager(std::vector<ScriptedMonitor> script, bool failFirst = false);
    ~ScriptedMonitorsManager() override;

    // make_shared through zr::detail::SH, then createTasks.
    static std::shared_ptr<ScriptedMonitorsManager> create(std::vector<ScriptedMonitor> script,
                                                           bool failFirst = false);

    void setScript(std::vector<ScriptedMonitor> script);
    // The next enumerations fail while set.
    void setFailing(bool failing);
    // What the state poll reads (and stores) next.
    void setPolledState(MonitorsState state);
    // Run inside every state poll, before it reads the state.
    void setPollHook(std::function<void()> hook);
    int pollCount() const { return m_polls.load(); }

    // The change comparison, as a back end's change poll would run it.
    bool rescan() { return updateMonitors(); }
    // Queues the recorder's marker on the manager's notifier.
    void queueMarker();

    using ZR_MonitorsManagerBase::getWorkingGeometryFromGeometry;

    void createTasks() override;
    bool getMonitors(MonitorObjects &monitors) override;
    bool checkMonitorsChanges() override { return updateMonitors(); }
    bool updateMonitorsState() override;
    kv::ZR_Result<void> setMonitorsState(MonitorsState state) override;

private:
    std::mutex m_scriptMutex;
    std::vector<ScriptedMonitor> m_script;
    bool m_failing = false;
    std::atomic<int32_t> m_polledState{TurnedOn};
    std::function<void()> m_pollHook;
    std::atomic<int> m_polls{0};
};
