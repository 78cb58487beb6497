// A listener of both monitor and manager events that writes each event down
// as one line of text, so tests can compare what arrived, in order, and wait
// for it. The monitors tests of every back end (this folder and x11/) share
// it, so an event reads the same in all of them:
//   manager: "connected ID", "disconnected ID" (ID "<gone>" when the monitor
//            is no longer there), "virtual X Y W H", "count N",
//            "state TurnedOn|LowPower|TurnedOff"
//   monitor: "geometry X Y W H", "workingArea X Y W H", "orientation N",
//            "index N", "name S", "driver S", "caption S",
//            "primary true|false", "dpi F", "scale F" (F as printf's %g)
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitors/Monitor.h"
#include "monitors/ZR_IMonitorsManager.h"

class EventRecorder : public kv::Monitor::EventListener, public kv::ZR_IMonitorsManager::EventListener {
public:
    // The marker the tests queue on a manager's notifier to know that
    // everything queued before it has been delivered (the manager itself
    // never emits a state change).
    static constexpr const char *kMarker = "state TurnedOff";

    std::vector<std::string> events() const;
    void clear();
    // Waits (no time limit beyond a generous failure guard) until a line
    // equal to text has arrived; true when it did.
    bool waitFor(const std::string &text);
    // Waits (same guard) until at least count lines have arrived; all lines.
    std::vector<std::string> waitForCount(std::size_t count);
    // The events before the first line equal to text (and drops them and it).
    std::vector<std::string> takeUntil(const std::string &text);
    // The events so far (and drops them).
    std::vector<std::string> take();
    // Threads the events were delivered on.
    std::vector<std::thread::id> threads() const;
    // Run on every event after it is written down (on the delivering thread).
    void setHook(std::function<void(const std::string &)> hook);

    void onGeometryChanged(const kv::Geometry<long> &g) override;
    void onWorkingAreaGeometryChanged(const kv::Geometry<long> &g) override;
    void onOrientationChanged(kv::Monitor::Orientation o) override;
    void onIndexChanged(kv::Monitor::MonitorIndexType i) override;
    void onNameChanged(const std::string &n) override;
    void onDriverChanged(const std::string &d) override;
    void onUserFriendlyNameChanged(const std::string &n) override;
    void onPrimarityChanged(bool p) override;
    void onDpiChanged(float d) override;
    void onScaleChanged(float s) override;

    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state) override;
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onVirtualGeometryChanged(kv::Geometry<long> geometry) override;
    void onNumberOfPhysicalMonitorsChanged(uint64_t count) override;

    static std::string text(const kv::Geometry<long> &g);

private:
    void add(const std::string &line);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
    std::function<void(const std::string &)> m_hook;
};
