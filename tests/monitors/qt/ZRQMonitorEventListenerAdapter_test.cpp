// The monitor event adapter: a real monitor's events come out as Qt signals,
// on the monitor's notifier thread, and through queued connections reach the
// main thread with their values.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>

#include <memory>
#include <vector>

#include "monitors/ZR_Monitor.h"
#include "monitors/qt/ZRQMonitorEventListenerAdapter.h"

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "adapter-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the main loop until the condition holds (at most 10 s).
bool spinUntil(const std::function<bool()> &cond)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cond();
}

using G = kv::Geometry<long>;

} // namespace

TEST(ZRQMonitorEventListenerAdapter, IdentityAndCasts)
{
    app();
    ZRQMonitorEventListenerAdapter adapter;
    EXPECT_EQ(adapter.objectName(), QStringLiteral("ZRQMonitorEventListenerAdapter"));
    EXPECT_EQ(adapter.parent(), nullptr);
    EXPECT_EQ(adapter.qt_metacast("ZRQMonitorEventListenerAdapter"), static_cast<void *>(&adapter));
    EXPECT_EQ(adapter.qt_metacast("kv::Monitor::EventListener"),
              static_cast<void *>(static_cast<kv::Monitor::EventListener *>(&adapter)));
    const QMetaObject *meta = adapter.metaObject();
    const char *signatures[] = {
        "fireGeometryChanged(kv::Geometry<kv::Monitor::MonitorGeometryValueType>)",
        "fireWorkingAreaGeometryChanged(kv::Geometry<kv::Monitor::MonitorGeometryValueType>)",
        "fireOrientationChanged(kv::Monitor::Orientation)",
        "fireIndexChanged(kv::Monitor::MonitorIndexType)",
        "fireNameChanged(std::string)",
        "fireDriverChanged(std::string)",
        "fireUserFriendlyNameChanged(std::string)",
        "firePrimarityChanged(bool)",
        "fireDpiChanged(float)",
        "fireScaleChanged(float)",
    };
    // The ten signals, in this order, and nothing else of its own.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(meta->method(meta->methodOffset() + i).methodSignature(), QByteArray(signatures[i])) << i;
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 0);
}

TEST(ZRQMonitorEventListenerAdapter, QueuedSignalsArriveOnTheMainThreadWithTheirValues)
{
    app();
    auto monitor = std::make_shared<ZR_Monitor>("xid66", "DUMMY0", "", G(0, 0, 1920, 1080), G(0, 0, 1920, 1040), 1,
                                                true, 1.0f, kv::Monitor::Landscape);
    auto adapter = std::make_shared<ZRQMonitorEventListenerAdapter>();
    ASSERT_TRUE(monitor->subscribe(adapter).ok);

    QObject receiver; // lives on the main thread
    std::vector<std::string> seen;
    std::vector<QThread *> threads;
    std::vector<Qt::HANDLE> emitters;
    auto note = [&](std::string what) {
        seen.push_back(std::move(what));
        threads.push_back(QThread::currentThread());
    };
    // A direct connection records the emitting thread.
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireNameChanged, adapter.get(),
                     [&](std::string) { emitters.push_back(QThread::currentThreadId()); }, Qt::DirectConnection);
    const auto q = Qt::QueuedConnection;
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireGeometryChanged, &receiver,
                     [&](G g) { note("geometry " + std::to_string(g.x) + " " + std::to_string(g.width)); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireWorkingAreaGeometryChanged, &receiver,
                     [&](G g) { note("area " + std::to_string(g.height)); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireOrientationChanged, &receiver,
                     [&](kv::Monitor::Orientation o) { note("orientation " + std::to_string(o)); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireIndexChanged, &receiver,
                     [&](kv::Monitor::MonitorIndexType i) { note("index " + std::to_string(i)); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireNameChanged, &receiver,
                     [&](std::string n) { note("name " + n); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireDriverChanged, &receiver,
                     [&](std::string d) { note("driver " + d); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireUserFriendlyNameChanged, &receiver,
                     [&](std::string n) { note("caption " + n); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::firePrimarityChanged, &receiver,
                     [&](bool p) { note(std::string("primary ") + (p ? "true" : "false")); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireDpiChanged, &receiver,
                     [&](float d) { note("dpi " + std::to_string(static_cast<int>(d))); }, q);
    QObject::connect(adapter.get(), &ZRQMonitorEventListenerAdapter::fireScaleChanged, &receiver,
                     [&](float s) { note("scale " + std::to_string(static_cast<int>(s * 10))); }, q);

    monitor->setName("DUMMY1");
    monitor->setDriver("drv");
    monitor->setGeometry(G(1920, 0, 1280, 720));
    monitor->setWorkingAreaGeometry(G(1920, 0, 1280, 690));
    monitor->setOrientation(kv::Monitor::InvertedPortrait);
    monitor->setIndex(2);
    monitor->setPrimary(false);
    monitor->setScale(1.5f);

    const std::vector<std::string> expected = {
        "name DUMMY1",
        "caption DUMMY1() - 0 0 1920 1080",
        "driver drv",
        "caption DUMMY1(drv) - 0 0 1920 1080",
        "geometry 1920 1280",
        "caption DUMMY1(drv) - 1920 0 1280 720",
        "area 690",
        "orientation 3",
        "index 2",
        "primary false",
        "dpi 144",
        "scale 15",
    };
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= expected.size(); })) << seen.size();
    EXPECT_EQ(seen, expected);
    for (QThread *t : threads)
        EXPECT_EQ(t, app().thread());
    ASSERT_EQ(emitters.size(), 1u);
    EXPECT_NE(emitters[0], QThread::currentThreadId());
}
