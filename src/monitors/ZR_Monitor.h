// ZR_Monitor: the one implementation of kv::Monitor. It holds the current
// properties of one monitor, answers the getters from any thread under one
// mutex, and owns the notifier (and with it one thread) through which its
// listeners learn of changes. Only the monitors managers create monitors and
// change them, through the setters below; a setter that really changes a
// property queues the matching events after it has released the mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "monitors/Monitor.h"
#include "monitors/ZR_EventsSubscribersNotifier.h"

class ZR_Monitor : public kv::Monitor {
public:
    using GeometryType = kv::Geometry<kv::Monitor::MonitorGeometryValueType>;

    ZR_Monitor(const std::string &id, const std::string &name, const std::string &driver, const GeometryType &geometry,
               const GeometryType &workingAreaGeometry, MonitorIndexType index, bool primary, float scale,
               Orientation orientation);
    ~ZR_Monitor() override;
    ZR_Monitor(const ZR_Monitor &) = delete;
    ZR_Monitor &operator=(const ZR_Monitor &) = delete;

    kv::ZR_Result<void> subscribe(std::weak_ptr<EventListener> listener) override;
    kv::ZR_Result<void> unsubscribe(std::weak_ptr<EventListener> listener) override;

    std::string getUserFriendlyName() const override;
    std::string getName() const override;
    std::string getId() const override;
    std::string getDriver() const override;
    GeometryType getGeometry() const override;
    GeometryType getWorkingAreaGeometry() const override;
    bool isPrimary() const override;
    Orientation getOrientation() const override;
    MonitorIndexType getIndex() const override;
    float getDpi() const override;
    float getScale() const override;

    // Display modes of the output of this monitor's name (X server, RandR).
    kv::ZR_Result<std::vector<DeviceResolution>> getDeviceResolutions() const override;
    kv::ZR_Result<DeviceResolution> getCurrentDeviceResolution() const override;
    kv::ZR_Result<void> setDeviceResolution(const DeviceResolution &resolution) override;

    // Setters of the managers: each stores the value and queues its events
    // only when the value differs from the stored one.
    void setGeometry(const GeometryType &geometry);
    void setWorkingAreaGeometry(const GeometryType &workingAreaGeometry);
    void setName(const std::string &name);
    void setDriver(const std::string &driver);
    void setScale(float scale);
    void setOrientation(Orientation orientation);
    void setPrimary(bool primary);
    void setIndex(MonitorIndexType index);

    // The monitor's notifier thread (listeners run there).
    std::thread::id notifierThreadId() const { return m_notifier->threadId(); }

private:
    std::string userFriendlyNameLocked() const;

    std::unique_ptr<ZR_EventsSubscribersNotifier<kv::Monitor::EventListener>> m_notifier;
    const std::string m_id;
    std::string m_name;
    std::string m_driver;
    GeometryType m_geometry;
    GeometryType m_workingAreaGeometry;
    MonitorIndexType m_index;
    bool m_primary;
    Orientation m_orientation;
    mutable std::mutex m_mutex;
    float m_scale;
    double m_baseDpi;
};
