// kv::Monitor: what the rest of the room manager sees of one monitor, and the
// listener interface through which it learns of the monitor's changes.
// Monitors are owned by the monitors manager; consumers keep a
// std::weak_ptr<kv::Monitor> and lock it for each use. Every operation may be
// called from any thread. Listeners are called on the monitor's own notifier
// thread (ZR_EventsSubscribersNotifier), held by weak pointer, so a listener
// must itself be owned by a std::shared_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitors/Geometry.h"
#include "monitors/ZR_Result.h"

namespace kv {

class Monitor {
public:
    using MonitorGeometryValueType = long;
    using MonitorIndexType = uint16_t;

    enum Orientation : int { Landscape = 0, Portrait = 1, InvertedLandscape = 2, InvertedPortrait = 3 };

    // The pixel size of one display mode of an output.
    struct DeviceResolution {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const DeviceResolution &other) const
        {
            return width == other.width && height == other.height;
        }
        bool operator!=(const DeviceResolution &other) const { return !(*this == other); }
    };

    class EventListener {
    public:
        virtual ~EventListener() = default;
        virtual void onGeometryChanged(const Geometry<MonitorGeometryValueType> &newFullGeometry) = 0;
        virtual void onWorkingAreaGeometryChanged(const Geometry<MonitorGeometryValueType> &newWorkingAreaGeometry) = 0;
        virtual void onOrientationChanged(Orientation newOrientation) = 0;
        virtual void onIndexChanged(MonitorIndexType newIndex) = 0;
        virtual void onNameChanged(const std::string &newName) = 0;
        virtual void onDriverChanged(const std::string &newDriver) = 0;
        virtual void onUserFriendlyNameChanged(const std::string &newUserFriendlyName) = 0;
        virtual void onPrimarityChanged(bool isPrimary) = 0;
        virtual void onDpiChanged(float newDpi) = 0;
        virtual void onScaleChanged(float newScale) = 0;
    };

    virtual ~Monitor() = default;

    // Both always succeed; a listener is kept once however often it is added.
    virtual ZR_Result<void> subscribe(std::weak_ptr<EventListener> listener) = 0;
    virtual ZR_Result<void> unsubscribe(std::weak_ptr<EventListener> listener) = 0;

    // "<name>(<driver>) - <x> <y> <width> <height>"
    virtual std::string getUserFriendlyName() const = 0;
    virtual std::string getName() const = 0;
    // Stays the same for one physical output across enumerations: "xid" and
    // the output number on X11, the lower-case output name on Wayland.
    virtual std::string getId() const = 0;
    virtual std::string getDriver() const = 0;
    virtual Geometry<MonitorGeometryValueType> getGeometry() const = 0;
    virtual Geometry<MonitorGeometryValueType> getWorkingAreaGeometry() const = 0;
    virtual bool isPrimary() const = 0;
    virtual Orientation getOrientation() const = 0;
    // 1-based position in the enumeration.
    virtual MonitorIndexType getIndex() const = 0;
    virtual float getDpi() const = 0;
    virtual float getScale() const = 0;

    // Display modes of the monitor's output (X11 only; codes -1 to -5).
    virtual ZR_Result<std::vector<DeviceResolution>> getDeviceResolutions() const = 0;
    virtual ZR_Result<DeviceResolution> getCurrentDeviceResolution() const = 0;
    virtual ZR_Result<void> setDeviceResolution(const DeviceResolution &resolution) = 0;
};

} // namespace kv
