#include "monitors/ZR_MonitorsInformationLogger.h"

#include <cstdio>
#include <vector>

#include "foundation/log/ZRLog.h"

namespace {

std::string floatText(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

const char *const kNoMonitorName = "<can't get monitor name> (w_ptr lock() failed)";

} // namespace

// Builds and writes the reports; shared by the logger and its relay, so that
// an event that is being delivered keeps it alive on its own.
class ZR_MonitorsInformationLogger::Reporter {
public:
    Reporter(const std::shared_ptr<kv::ZR_IMonitorsManager> &manager, Writer writer)
        : m_manager(manager), m_writer(std::move(writer))
    {
    }

    void write(const std::string &reason, bool force)
    {
        // Declared before the lock, so released after it: the last reference
        // to the manager or a monitor may be dropped here (on a notifier
        // thread), and their destruction joins notifier threads that may be
        // waiting for this lock.
        std::shared_ptr<kv::ZR_IMonitorsManager> manager;
        std::vector<std::shared_ptr<kv::Monitor>> monitors;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        manager = m_manager.lock();
        if (!manager)
            return;
        std::string report = "ZR_MonitorsInformationLogger::writeInformationAboutTheMonitorsToLogs";
        if (!reason.empty())
            report += "(" + reason + ")";
        report += "\n";
        report += "Monitors state: " + monitorsStateToString(manager->getMonitorsState().value) + "\n";
        report += "Virtual geometry: " + geometryToString(manager->getVirtualGeometry()) + "\n";
        const auto primary = manager->getPrimaryMonitor();
        if (auto monitor = primary.value.lock()) {
            report += "Primary monitor info: index - " + std::to_string(monitor->getIndex()) + ", name - " +
                monitor->getName() + "\n";
            monitors.push_back(std::move(monitor));
        } else {
            report += "Primary monitor as absent, because there are no any monitor in system\n";
        }
        report += "Detailed monitors information:";
        for (const auto &weak : manager->getMonitors().value) {
            if (auto monitor = weak.lock()) {
                report += "\n    * " + monitorToString(*monitor, "", "\n        ");
                monitors.push_back(std::move(monitor));
            }
        }
        if (!force && report == m_lastReport)
            return;
        m_lastReport = report;
        m_writer(m_lastReport);
    }

    // After close has returned the writer is never called again; a report
    // being written meanwhile is waited for.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }

    std::shared_ptr<kv::ZR_IMonitorsManager> manager() const { return m_manager.lock(); }

    void onGeometryChanged(const kv::Geometry<long> &g)
    {
        write("onGeometryChanged - " + geometryToString(g), false);
    }
    void onWorkingAreaGeometryChanged(const kv::Geometry<long> &g)
    {
        write("onWorkingAreaGeometryChanged - " + geometryToString(g), false);
    }
    void onOrientationChanged(kv::Monitor::Orientation o)
    {
        write("onOrientationChanged - " + orientationToString(o), false);
    }
    void onIndexChanged(kv::Monitor::MonitorIndexType i)
    {
        write("onIndexChanged - " + std::to_string(i), false);
    }
    void onNameChanged(const std::string &n) { write("onNameChanged - " + n, false); }
    void onDriverChanged(const std::string &d) { write("onDriverChanged - " + d, false); }
    void onUserFriendlyNameChanged(const std::string &n) { write("onUserFriendlyNameChanged - " + n, false); }
    void onPrimarityChanged(bool p) { write(std::string("onPrimarityChanged - ") + boolText(p), false); }
    void onDpiChanged(float d) { write("onDpiChanged - " + floatText(d), false); }
    void onScaleChanged(float s) { write("onScaleChanged - " + floatText(s), false); }

private:
    std::weak_ptr<kv::ZR_IMonitorsManager> m_manager;
    std::string m_lastReport;
    std::mutex m_mutex;
    bool m_closed = false;
    Writer m_writer;
};

// The listener of the monitors present when the logger was created.
class ZR_MonitorsInformationLogger::MonitorRelay : public kv::Monitor::EventListener {
public:
    explicit MonitorRelay(std::shared_ptr<Reporter> reporter) : m_reporter(std::move(reporter)) {}

    void onGeometryChanged(const kv::Geometry<long> &g) override { m_reporter->onGeometryChanged(g); }
    void onWorkingAreaGeometryChanged(const kv::Geometry<long> &g) override
    {
        m_reporter->onWorkingAreaGeometryChanged(g);
    }
    void onOrientationChanged(kv::Monitor::Orientation o) override { m_reporter->onOrientationChanged(o); }
    void onIndexChanged(kv::Monitor::MonitorIndexType i) override { m_reporter->onIndexChanged(i); }
    void onNameChanged(const std::string &n) override { m_reporter->onNameChanged(n); }
    void onDriverChanged(const std::string &d) override { m_reporter->onDriverChanged(d); }
    void onUserFriendlyNameChanged(const std::string &n) override
    {
        m_reporter->onUserFriendlyNameChanged(n);
    }
    void onPrimarityChanged(bool p) override { m_reporter->onPrimarityChanged(p); }
    void onDpiChanged(float d) override { m_reporter->onDpiChanged(d); }
    void onScaleChanged(float s) override { m_reporter->onScaleChanged(s); }

private:
    std::shared_ptr<Reporter> m_reporter;
};

ZR_MonitorsInformationLogger::ZR_MonitorsInformationLogger(std::shared_ptr<kv::ZR_IMonitorsManager> manager,
                                                           Writer writer, bool writeNow)
    : m_reporter(std::make_shared<Reporter>(manager, std::move(writer))),
      m_relay(std::make_shared<MonitorRelay>(m_reporter))
{
    if (manager) {
        const auto monitors = manager->getMonitors();
        for (const auto &weak : monitors.value) {
            if (auto monitor = weak.lock())
                monitor->subscribe(m_relay);
        }
    }
    if (writeNow)
        writeInformationAboutTheMonitorsToLogs("initialization", false);
}

ZR_MonitorsInformationLogger::ZR_MonitorsInformationLogger(std::shared_ptr<kv::ZR_IMonitorsManager> manager,
                                                           bool writeNow)
    : ZR_MonitorsInformationLogger(
          std::move(manager), [](const std::string &report) { ZR_LOG(DESKCORE, "%s", report.c_str()); },
          writeNow)
{
}

ZR_MonitorsInformationLogger::~ZR_MonitorsInformationLogger()
{
    // The relay (and with it the reporter) may still be held by a monitor's
    // notifier thread that is delivering an event: the owner's writer must
    // not be called once the logger is gone.
    m_reporter->close();
}

void ZR_MonitorsInformationLogger::writeInformationAboutTheMonitorsToLogs(const std::string &reason,
                                                                          bool force)
{
    m_reporter->write(reason, force);
}

void ZR_MonitorsInformationLogger::onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state)
{
    m_reporter->write("onMonitorsStateChanged - " + monitorsStateToString(state), false);
}

void ZR_MonitorsInformationLogger::onMonitorConnected(std::weak_ptr<kv::Monitor> weak)
{
    auto monitor = weak.lock();
    if (!monitor) {
        m_reporter->write(std::string("onMonitorConnected - ") + kNoMonitorName, false);
        return;
    }
    // Through the relay, not the logger itself: a monitor's notifier then
    // never holds the logger, so the owner's last reference ends it at once.
    monitor->subscribe(std::weak_ptr<kv::Monitor::EventListener>(m_relay));
    const std::string name = monitor->getName();
    // The monitor may be gone from the manager by now; do not be its last owner.
    monitor.reset();
    m_reporter->write("onMonitorConnected - " + name, false);
}

void ZR_MonitorsInformationLogger::onMonitorDisconnected(std::weak_ptr<kv::Monitor> weak)
{
    std::string name = kNoMonitorName;
    if (auto monitor = weak.lock())
        name = monitor->getName();
    m_reporter->write("onMonitorDisconnected - " + name, false);
}

void ZR_MonitorsInformationLogger::onVirtualGeometryChanged(kv::Geometry<long> geometry)
{
    m_reporter->write("onVirtualGeometryChanged - " + geometryToString(geometry), false);
}

void ZR_MonitorsInformationLogger::onNumberOfPhysicalMonitorsChanged(uint64_t count)
{
    m_reporter->write("onNumberOfPhysicalMonitorsChanged - " + std::to_string(count), false);
}

void ZR_MonitorsInformationLogger::onGeometryChanged(const kv::Geometry<long> &g)
{
    m_reporter->onGeometryChanged(g);
}
void ZR_MonitorsInformationLogger::onWorkingAreaGeometryChanged(const kv::Geometry<long> &g)
{
    m_reporter->onWorkingAreaGeometryChanged(g);
}
void ZR_MonitorsInformationLogger::onOrientationChanged(kv::Monitor::Orientation o)
{
    m_reporter->onOrientationChanged(o);
}
void ZR_MonitorsInformationLogger::onIndexChanged(kv::Monitor::MonitorIndexType i)
{
    m_reporter->onIndexChanged(i);
}
void ZR_MonitorsInformationLogger::onNameChanged(const std::string &n)
{
    m_reporter->onNameChanged(n);
}
void ZR_MonitorsInformationLogger::onDriverChanged(const std::string &d)
{
    m_reporter->onDriverChanged(d);
}
void ZR_MonitorsInformationLogger::onUserFriendlyNameChanged(const std::string &n)
{
    m_reporter->onUserFriendlyNameChanged(n);
}
void ZR_MonitorsInformationLogger::onPrimarityChanged(bool p)
{
    m_reporter->onPrimarityChanged(p);
}
void ZR_MonitorsInformationLogger::onDpiChanged(float d)
{
    m_reporter->onDpiChanged(d);
}
void ZR_MonitorsInformationLogger::onScaleChanged(float s)
{
    m_reporter->onScaleChanged(s);
}

std::string ZR_MonitorsInformationLogger::monitorsStateToString(int32_t state)
{
    switch (state) {
    case kv::ZR_IMonitorsManager::LowPower:
        return "LowPower";
    case kv::ZR_IMonitorsManager::TurnedOff:
        return "TurnedOff";
    default:
        return "TurnedOn";
    }
}

std::string ZR_MonitorsInformationLogger::orientationToString(int orientation)
{
    switch (orientation) {
    case kv::Monitor::Landscape:
        return "Landscape";
    case kv::Monitor::InvertedLandscape:
        return "InvertedLandscape";
    case kv::Monitor::InvertedPortrait:
        return "InvertedPortrait";
    default:
        return "Portrait";
    }
}

std::string ZR_MonitorsInformationLogger::geometryToString(const kv::Geometry<long> &g)
{
    return std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.width) + " " +
        std::to_string(g.height);
}

std::string ZR_MonitorsInformationLogger::monitorToString(const kv::Monitor &monitor,
                                                          const std::string &prefix,
                                                          const std::string &separator)
{
    return prefix + "Name: " + monitor.getName() + separator + "Driver name: " + monitor.getDriver() +
        separator + "Friendly name: " + monitor.getUserFriendlyName() + separator + "Id: " + monitor.getId() +
        separator + "Geometry: " + geometryToString(monitor.getGeometry()) + separator +
        "Working area geometry: " + geometryToString(monitor.getWorkingAreaGeometry()) + separator +
        "Index: " + std::to_string(monitor.getIndex()) + separator + "Dpi: " + floatText(monitor.getDpi()) +
        separator + "Primary: " + boolText(monitor.isPrimary()) + separator +
        "Orientation: " + orientationToString(monitor.getOrientation());
}
