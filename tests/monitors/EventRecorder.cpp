#include "EventRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

std::string floatText(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

// Only a guard against a hung test; the waits end on the event itself.
constexpr auto kGuard = std::chrono::seconds(60);

} // namespace

std::string EventRecorder::text(const kv::Geometry<long> &g)
{
    return std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.width) + " " +
        std::to_string(g.height);
}

std::vector<std::string> EventRecorder::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::thread::id> EventRecorder::threads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
}

void EventRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_threads.clear();
}

void EventRecorder::setHook(std::function<void(const std::string &)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

bool EventRecorder::waitFor(const std::string &text)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(
        lock, kGuard, [&] { return std::find(m_events.begin(), m_events.end(), text) != m_events.end(); });
}

std::vector<std::string> EventRecorder::waitForCount(std::size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, kGuard, [&] { return m_events.size() >= count; });
    return m_events;
}

std::vector<std::string> EventRecorder::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_events);
    m_threads.clear();
    return out;
}

std::vector<std::string> EventRecorder::takeUntil(const std::string &text)
{
    if (!waitFor(text))
        return {"<timed out waiting for " + text + ">"};
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_events.begin(), m_events.end(), text);
    std::vector<std::string> before(m_events.begin(), it);
    const auto n = static_cast<std::size_t>(it - m_events.begin()) + 1;
    m_events.erase(m_events.begin(), it + 1);
    m_threads.erase(m_threads.begin(), m_threads.begin() + static_cast<std::ptrdiff_t>(n));
    return before;
}

void EventRecorder::add(const std::string &line)
{
    std::function<void(const std::string &)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(line);
        m_threads.push_back(std::this_thread::get_id());
        hook = m_hook;
    }
    m_changed.notify_all();
    if (hook)
        hook(line);
}

void EventRecorder::onGeometryChanged(const kv::Geometry<long> &g)
{
    add("geometry " + text(g));
}
void EventRecorder::onWorkingAreaGeometryChanged(const kv::Geometry<long> &g)
{
    add("workingArea " + text(g));
}
void EventRecorder::onOrientationChanged(kv::Monitor::Orientation o)
{
    add("orientation " + std::to_string(o));
}
void EventRecorder::onIndexChanged(kv::Monitor::MonitorIndexType i)
{
    add("index " + std::to_string(i));
}
void EventRecorder::onNameChanged(const std::string &n)
{
    add("name " + n);
}
void EventRecorder::onDriverChanged(const std::string &d)
{
    add("driver " + d);
}
void EventRecorder::onUserFriendlyNameChanged(const std::string &n)
{
    add("caption " + n);
}
void EventRecorder::onPrimarityChanged(bool p)
{
    add(std::string("primary ") + (p ? "true" : "false"));
}
void EventRecorder::onDpiChanged(float d)
{
    add("dpi " + floatText(d));
}
void EventRecorder::onScaleChanged(float s)
{
    add("scale " + floatText(s));
}

void EventRecorder::onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state)
{
    static const char *const names[] = {"TurnedOn", "LowPower", "TurnedOff"};
    add(std::string("state ") + (state >= 0 && state <= 2 ? names[state] : "?"));
}

void EventRecorder::onMonitorConnected(std::weak_ptr<kv::Monitor> monitor)
{
    auto m = monitor.lock();
    add("connected " + (m ? m->getId() : std::string("<gone>")));
}

void EventRecorder::onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor)
{
    auto m = monitor.lock();
    add("disconnected " + (m ? m->getId() : std::string("<gone>")));
}

void EventRecorder::onVirtualGeometryChanged(kv::Geometry<long> geometry)
{
    add("virtual " + text(geometry));
}
void EventRecorder::onNumberOfPhysicalMonitorsChanged(uint64_t count)
{
    add("count " + std::to_string(count));
}
