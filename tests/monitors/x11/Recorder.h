// Listeners for the X11 monitors manager's tests: each records the events it
// receives as lines of text and lets the test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "monitors/Monitor.h"
#include "monitors/ZR_IMonitorsManager.h"

namespace x11test {

std::string text(const kv::Geometry<long> &g);

class Lines {
public:
    void add(std::string line);
    // Waits until at least count lines arrived (at most 20 s); all lines.
    std::vector<std::string> waitFor(std::size_t count);
    // Waits until that line arrived (at most 20 s); all lines.
    std::vector<std::string> waitForLine(const std::string &line);
    std::vector<std::string> take(); // the lines so far, and forgets them
    std::size_t size();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_lines;
};

// Manager events: "connected NAME ID INDEX", "disconnected NAME",
// "virtual X Y W H", "count N", "state N".
class ManagerRecorder : public kv::ZR_IMonitorsManager::EventListener, public Lines {
public:
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state) override;
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onVirtualGeometryChanged(kv::Geometry<long> geometry) override;
    void onNumberOfPhysicalMonitorsChanged(uint64_t count) override;
};

// Monitor events: "geometry X Y W H", "area X Y W H", "orientation N",
// "index N", "name S", "driver S", "caption S", "primary 0/1",
// "dpi N" (rounded), "scale N" (times 100).
class MonitorRecorder : public kv::Monitor::EventListener, public Lines {
public:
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
};

} // namespace x11test
