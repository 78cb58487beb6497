// ZR_MonitorsInformationLogger: writes a full description of the monitors
// (power state, virtual geometry, primary monitor, every monitor with all its
// properties) through a writer function whenever the monitors manager or one
// of its monitors reports anything, naming the event that caused it. A report
// identical to the previous one is not written again.
//
// The logger must be owned by a std::shared_ptr (std::make_shared); the owner
// subscribes it to the manager. It holds the manager weakly, so that a
// listener never keeps the manager alive on the manager's own notifier
// thread, and it listens to the monitors present when it is created as well
// as to every monitor connected later (through an internal relay, so that no
// monitor's notifier holds the logger itself). Reports are built and written
// under one mutex; the writer must not call back into the logger nor drop it.
//
// Once the destructor has returned the writer is not called again (a report
// being written on a notifier thread is waited for). The manager's notifier
// holds the logger while it delivers an event to it: an owner that frees what
// the writer uses unsubscribes the logger from the manager first (unsubscribe
// waits for that delivery), then drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "monitors/Monitor.h"
#include "monitors/ZR_IMonitorsManager.h"

class ZR_MonitorsInformationLogger : public std::enable_shared_from_this<ZR_MonitorsInformationLogger>,
                                     public kv::ZR_IMonitorsManager::EventListener,
                                     public kv::Monitor::EventListener {
public:
    using Writer = std::function<void(const std::string &)>;

    // With writeNow, writes the "initialization" report before returning.
    ZR_MonitorsInformationLogger(std::shared_ptr<kv::ZR_IMonitorsManager> manager, Writer writer,
                                 bool writeNow);
    // Writes each report as one ZRLog record of the DESKCORE module.
    ZR_MonitorsInformationLogger(std::shared_ptr<kv::ZR_IMonitorsManager> manager, bool writeNow);
    ~ZR_MonitorsInformationLogger() override;

    // Builds the report and writes it unless it equals the last one (force
    // writes it anyway). Nothing is written once the manager is gone.
    void writeInformationAboutTheMonitorsToLogs(const std::string &reason, bool force);

    // kv::ZR_IMonitorsManager::EventListener
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state) override;
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override;
    void onVirtualGeometryChanged(kv::Geometry<long> geometry) override;
    void onNumberOfPhysicalMonitorsChanged(uint64_t count) override;

    // kv::Monitor::EventListener
    void onGeometryChanged(const kv::Geometry<long> &geometry) override;
    void onWorkingAreaGeometryChanged(const kv::Geometry<long> &geometry) override;
    void onOrientationChanged(kv::Monitor::Orientation orientation) override;
    void onIndexChanged(kv::Monitor::MonitorIndexType index) override;
    void onNameChanged(const std::string &name) override;
    void onDriverChanged(const std::string &driver) override;
    void onUserFriendlyNameChanged(const std::string &name) override;
    void onPrimarityChanged(bool primary) override;
    void onDpiChanged(float dpi) override;
    void onScaleChanged(float scale) override;

    // Text helpers of the report.
    static std::string monitorsStateToString(int32_t state);
    static std::string orientationToString(int orientation);
    static std::string geometryToString(const kv::Geometry<long> &geometry);
    static std::string monitorToString(const kv::Monitor &monitor, const std::string &prefix,
                                       const std::string &separator);

private:
    class Reporter;
    class MonitorRelay;

    std::shared_ptr<Reporter> m_reporter;
    // Listens to the monitors that were present at creation (the logger's own
    // weak pointer does not exist yet inside its constructor).
    std::shared_ptr<MonitorRelay> m_relay;
};
