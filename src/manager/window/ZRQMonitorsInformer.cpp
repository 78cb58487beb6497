#include "manager/window/ZRQMonitorsInformer.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>

#include "foundation/log/Logger.h"
#include "manager/window/WindowResources.h"
#include "manager/window/ZRQRoomManagerWindow.h"
#include "monitors/ZR_IMonitorsManager.h"

ZRQMonitorsInformer::ZRQMonitorsInformer(std::shared_ptr<QQmlApplicationEngine> engine,
                                         std::shared_ptr<ZRQRoomManagerWindow> window,
                                         std::shared_ptr<kv::ZR_IMonitorsManager> manager)
    : m_engine(std::move(engine)), m_manager(std::move(manager))
{
    initWindowResources();
    m_timer.setSingleShot(true);
    m_timer.setInterval(showTimeMs);
    connect(&m_timer, &QTimer::timeout, this, &ZRQMonitorsInformer::removeWindows, Qt::DirectConnection);
    if (window)
        connect(window.get(), &ZRQRoomManagerWindow::identifyMonitors, this,
                &ZRQMonitorsInformer::showMonitorInformationWindows, Qt::DirectConnection);
}

ZRQMonitorsInformer::~ZRQMonitorsInformer()
{
    m_timer.stop();
    for (QObject *window : m_windows)
        delete window;
}

void ZRQMonitorsInformer::showMonitorInformationWindows()
{
    bool expected = true;
    if (!m_canShow.compare_exchange_strong(expected, false))
        return; // the overlays are up

    const auto monitors = m_manager->getMonitors();
    if (!monitors.ok) {
        LOG_CRITICAL("Could not show monitor info windows because: request monitors info failed: "
                     + monitors.errorText);
        // Ready again: a later request may find the monitors.
        m_canShow = true;
        return;
    }

    for (QObject *window : m_windows)
        window->deleteLater();
    m_windows.clear();

    for (const std::weak_ptr<kv::Monitor> &weak : monitors.value) {
        const std::shared_ptr<kv::Monitor> monitor = weak.lock();
        if (!monitor)
            continue;
        const auto geometry = monitor->getGeometry();
        // 32-bit arithmetic, division truncating toward zero: a square of 27 %
        // of the height, 3 % of the width from the left edge, 5 % of the
        // height above the bottom edge.
        const std::int32_t x0 = static_cast<std::int32_t>(geometry.x);
        const std::int32_t y0 = static_cast<std::int32_t>(geometry.y);
        const std::int32_t w = static_cast<std::int32_t>(geometry.width);
        const std::int32_t h = static_cast<std::int32_t>(geometry.height);
        const std::int32_t size = (h * 27) / 100;
        const std::int32_t x = x0 + (w * 3) / 100;
        const std::int32_t y = y0 + h - (h * 27) / 100 - (h * 5) / 100;

        const QVariantMap properties{{QStringLiteral("width"), size},
                                     {QStringLiteral("height"), size},
                                     {QStringLiteral("x"), x},
                                     {QStringLiteral("y"), y},
                                     {QStringLiteral("index"), int(monitor->getIndex())}};
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qml/QMWindowMonitorInfo.qml")));
        if (QObject *window = component.createWithInitialProperties(properties))
            m_windows.append(window);
    }
    // Started once control is back in the event loop.
    QMetaObject::invokeMethod(&m_timer, "start", Qt::QueuedConnection);
}

void ZRQMonitorsInformer::removeWindows()
{
    for (QObject *window : m_windows)
        window->deleteLater();
    m_windows.clear();
    m_canShow = !m_canShow;
}
