#include "monitors/qt/ZRQMonitorEventListenerAdapter.h"

namespace {

// Queued connections look argument types up by the names the signals are
// declared with, typedef names included.
void registerTypesOnce()
{
    static const bool registered = [] {
        qRegisterMetaType<kv::Geometry<long>>("kv::Geometry<kv::Monitor::MonitorGeometryValueType>");
        qRegisterMetaType<kv::Geometry<long>>("kv::Geometry<long>");
        qRegisterMetaType<kv::Monitor::Orientation>("kv::Monitor::Orientation");
        qRegisterMetaType<kv::Monitor::MonitorIndexType>("kv::Monitor::MonitorIndexType");
        qRegisterMetaType<std::string>("std::string");
        return true;
    }();
    (void)registered;
}

} // namespace

ZRQMonitorEventListenerAdapter::ZRQMonitorEventListenerAdapter() : QObject(nullptr)
{
    registerTypesOnce();
    setObjectName(QStringLiteral("ZRQMonitorEventListenerAdapter"));
}

ZRQMonitorEventListenerAdapter::~ZRQMonitorEventListenerAdapter() = default;

void ZRQMonitorEventListenerAdapter::onGeometryChanged(
    const kv::Geometry<kv::Monitor::MonitorGeometryValueType> &newFullGeometry)
{
    emit fireGeometryChanged(newFullGeometry);
}

void ZRQMonitorEventListenerAdapter::onWorkingAreaGeometryChanged(
    const kv::Geometry<kv::Monitor::MonitorGeometryValueType> &newWorkingAreaGeometry)
{
    emit fireWorkingAreaGeometryChanged(newWorkingAreaGeometry);
}

void ZRQMonitorEventListenerAdapter::onOrientationChanged(kv::Monitor::Orientation newOrientation)
{
    emit fireOrientationChanged(newOrientation);
}

void ZRQMonitorEventListenerAdapter::onIndexChanged(kv::Monitor::MonitorIndexType newIndex)
{
    emit fireIndexChanged(newIndex);
}

void ZRQMonitorEventListenerAdapter::onNameChanged(const std::string &newName)
{
    emit fireNameChanged(newName);
}

void ZRQMonitorEventListenerAdapter::onDriverChanged(const std::string &newDriver)
{
    emit fireDriverChanged(newDriver);
}

void ZRQMonitorEventListenerAdapter::onUserFriendlyNameChanged(const std::string &newUserFriendlyName)
{
    emit fireUserFriendlyNameChanged(newUserFriendlyName);
}

void ZRQMonitorEventListenerAdapter::onPrimarityChanged(bool isPrimary)
{
    emit firePrimarityChanged(isPrimary);
}

void ZRQMonitorEventListenerAdapter::onDpiChanged(float newDpi)
{
    emit fireDpiChanged(newDpi);
}

void ZRQMonitorEventListenerAdapter::onScaleChanged(float newScale)
{
    emit fireScaleChanged(newScale);
}
