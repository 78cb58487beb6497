#include "monitors/ZR_Monitor.h"

#include "foundation/process/ZRSystemInfoBase.h"

ZR_Monitor::ZR_Monitor(const std::string &id, const std::string &name, const std::string &driver,
                       const GeometryType &geometry, const GeometryType &workingAreaGeometry,
                       MonitorIndexType index, bool primary, float scale, Orientation orientation)
    : m_notifier(std::make_unique<ZR_EventsSubscribersNotifier<kv::Monitor::EventListener>>()),
      m_id(id),
      m_name(name),
      m_driver(driver),
      m_geometry(geometry),
      m_workingAreaGeometry(workingAreaGeometry),
      m_index(index),
      m_primary(primary),
      m_orientation(orientation),
      m_scale(scale),
      m_baseDpi(getDefaultDpi())
{
}

// The notifier goes last (it is the first member): its thread is joined and
// the events still queued are dropped.
ZR_Monitor::~ZR_Monitor() = default;

kv::ZR_Result<void> ZR_Monitor::subscribe(std::weak_ptr<EventListener> listener)
{
    m_notifier->subscribe(std::move(listener));
    return kv::successResult();
}

kv::ZR_Result<void> ZR_Monitor::unsubscribe(std::weak_ptr<EventListener> listener)
{
    m_notifier->unsubscribe(std::move(listener));
    return kv::successResult();
}

std::string ZR_Monitor::userFriendlyNameLocked() const
{
    return m_name + "(" + m_driver + ") - " + std::to_string(m_geometry.x) + " " +
        std::to_string(m_geometry.y) + " " + std::to_string(m_geometry.width) + " " +
        std::to_string(m_geometry.height);
}

std::string ZR_Monitor::getUserFriendlyName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return userFriendlyNameLocked();
}

std::string ZR_Monitor::getName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

std::string ZR_Monitor::getId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_id;
}

std::string ZR_Monitor::getDriver() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_driver;
}

ZR_Monitor::GeometryType ZR_Monitor::getGeometry() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_geometry;
}

ZR_Monitor::GeometryType ZR_Monitor::getWorkingAreaGeometry() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workingAreaGeometry;
}

bool ZR_Monitor::isPrimary() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_primary;
}

kv::Monitor::Orientation ZR_Monitor::getOrientation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_orientation;
}

kv::Monitor::MonitorIndexType ZR_Monitor::getIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index;
}

float ZR_Monitor::getDpi() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<float>(static_cast<double>(m_scale) * m_baseDpi);
}

float ZR_Monitor::getScale() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scale;
}

namespace {

// Stores value into field under the mutex; true when it differed.
template <typename T> bool storeIfChanged(std::mutex &mutex, T &field, const T &value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void ZR_Monitor::setGeometry(const GeometryType &geometry)
{
    if (!storeIfChanged(m_mutex, m_geometry, geometry))
        return;
    m_notifier->addEvent(&EventListener::onGeometryChanged, geometry);
    m_notifier->addEvent(&EventListener::onUserFriendlyNameChanged, getUserFriendlyName());
}

void ZR_Monitor::setWorkingAreaGeometry(const GeometryType &workingAreaGeometry)
{
    if (!storeIfChanged(m_mutex, m_workingAreaGeometry, workingAreaGeometry))
        return;
    m_notifier->addEvent(&EventListener::onWorkingAreaGeometryChanged, workingAreaGeometry);
}

void ZR_Monitor::setName(const std::string &name)
{
    if (!storeIfChanged(m_mutex, m_name, name))
        return;
    m_notifier->addEvent(&EventListener::onNameChanged, name);
    m_notifier->addEvent(&EventListener::onUserFriendlyNameChanged, getUserFriendlyName());
}

void ZR_Monitor::setDriver(const std::string &driver)
{
    if (!storeIfChanged(m_mutex, m_driver, driver))
        return;
    m_notifier->addEvent(&EventListener::onDriverChanged, driver);
    m_notifier->addEvent(&EventListener::onUserFriendlyNameChanged, getUserFriendlyName());
}

void ZR_Monitor::setScale(float scale)
{
    if (!storeIfChanged(m_mutex, m_scale, scale))
        return;
    m_notifier->addEvent(&EventListener::onDpiChanged, getDpi());
    m_notifier->addEvent(&EventListener::onScaleChanged, getScale());
}

void ZR_Monitor::setOrientation(Orientation orientation)
{
    if (!storeIfChanged(m_mutex, m_orientation, orientation))
        return;
    m_notifier->addEvent(&EventListener::onOrientationChanged, orientation);
}

void ZR_Monitor::setPrimary(bool primary)
{
    if (!storeIfChanged(m_mutex, m_primary, primary))
        return;
    m_notifier->addEvent(&EventListener::onPrimarityChanged, primary);
}

void ZR_Monitor::setIndex(MonitorIndexType index)
{
    if (!storeIfChanged(m_mutex, m_index, index))
        return;
    m_notifier->addEvent(&EventListener::onIndexChanged, index);
}
