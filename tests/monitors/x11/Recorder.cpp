#include "Recorder.h"

#include <algorithm>
#include <cmath>

namespace x11test {

std::string text(const kv::Geometry<long> &g)
{
    return std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.width) + " " +
           std::to_string(g.height);
}

void Lines::add(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    m_cond.notify_all();
}

std::vector<std::string> Lines::waitFor(std::size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_lines.size() >= count; });
    return m_lines;
}

std::vector<std::string> Lines::waitForLine(const std::string &line)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::seconds(20),
                    [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    return m_lines;
}

std::vector<std::string> Lines::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
}

std::size_t Lines::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

void ManagerRecorder::onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state)
{
    add("state " + std::to_string(state));
}

void ManagerRecorder::onMonitorConnected(std::weak_ptr<kv::Monitor> monitor)
{
    auto m = monitor.lock();
    add(m ? "connected " + m->getName() + " " + m->getId() + " " + std::to_string(m->getIndex())
          : std::string("connected <gone>"));
}

void ManagerRecorder::onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor)
{
    auto m = monitor.lock();
    add(m ? "disconnected " + m->getName() : std::string("disconnected <gone>"));
}

void ManagerRecorder::onVirtualGeometryChanged(kv::Geometry<long> geometry)
{
    add("virtual " + text(geometry));
}

void ManagerRecorder::onNumberOfPhysicalMonitorsChanged(uint64_t count)
{
    add("count " + std::to_string(count));
}

void MonitorRecorder::onGeometryChanged(const kv::Geometry<long> &g) { add("geometry " + text(g)); }
void MonitorRecorder::onWorkingAreaGeometryChanged(const kv::Geometry<long> &g) { add("area " + text(g)); }
void MonitorRecorder::onOrientationChanged(kv::Monitor::Orientation o) { add("orientation " + std::to_string(o)); }
void MonitorRecorder::onIndexChanged(kv::Monitor::MonitorIndexType i) { add("index " + std::to_string(i)); }
void MonitorRecorder::onNameChanged(const std::string &n) { add("name " + n); }
void MonitorRecorder::onDriverChanged(const std::string &d) { add("driver " + d); }
void MonitorRecorder::onUserFriendlyNameChanged(const std::string &n) { add("caption " + n); }
void MonitorRecorder::onPrimarityChanged(bool p) { add(std::string("primary ") + (p ? "1" : "0")); }
void MonitorRecorder::onDpiChanged(float d) { add("dpi " + std::to_string(std::lround(d))); }
void MonitorRecorder::onScaleChanged(float s) { add("scale " + std::to_string(std::lround(s * 100))); }

} // namespace x11test
