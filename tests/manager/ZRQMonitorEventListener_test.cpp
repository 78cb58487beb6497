// The monitor event listener: events from another thread (as the monitors
// manager's notifier thread calls it) reach queued receivers on the main
// thread as signals with the monitor's id, in order; released monitors give a
// warning record and no signal; the other events give nothing.
#include "manager/ZRQMonitorEventListener.h"

#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QStringList>
#include <QThread>

#include "manager/ManagerTestLog.h"
#include "monitors/ZR_Monitor.h"
#include "rig/TestSupport.h"

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "monitor-listener-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

std::shared_ptr<kv::Monitor> monitor(const std::string &id)
{
    const ZR_Monitor::GeometryType g;
    return std::make_shared<ZR_Monitor>(id, "name", "driver", g, g, 0, false, 1.0f, kv::Monitor::Orientation{});
}

// Receives the listener's signals through queued connections on the main
// thread.
struct Receiver {
    explicit Receiver(ZRQMonitorEventListener &listener)
    {
        QObject::connect(&listener, &ZRQMonitorEventListener::fireMonitorConnected, &context,
                         [this](const QString &id) { record("connected " + id); }, Qt::QueuedConnection);
        QObject::connect(&listener, &ZRQMonitorEventListener::fireMonitorDisconnected, &context,
                         [this](const QString &id) { record("disconnected " + id); }, Qt::QueuedConnection);
    }
    void record(const QString &event)
    {
        events << event;
        onMainThread &= QThread::currentThread() == app().thread();
    }
    bool waitFor(int count)
    {
        return testsupport::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return events.size() >= count;
        });
    }

    QObject context;
    QStringList events;
    bool onMainThread = true;
};

} // namespace

TEST(ZRQMonitorEventListener, EventsBecomeQueuedSignalsOnTheMainThread)
{
    app();
    managertest::ManagerTestLog log;
    auto listener = std::make_shared<ZRQMonitorEventListener>();
    Receiver receiver(*listener);
    const auto first = monitor("xid60");
    const auto second = monitor("HDMI-\xd0\x9c\xd0\xbe\xd0\xbd\xd0\xb8\xd1\x82\xd0\xbe\xd1\x80"); // "HDMI-Монитор"
    std::thread notifier([&] {
        listener->onMonitorsStateChanged(kv::ZR_IMonitorsManager::LowPower);
        listener->onMonitorConnected(first);
        listener->onVirtualGeometryChanged(kv::Geometry<long>{});
        listener->onNumberOfPhysicalMonitorsChanged(2);
        listener->onMonitorConnected(second);
        listener->onMonitorDisconnected(first);
    });
    notifier.join();
    ASSERT_TRUE(receiver.waitFor(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.events, (QStringList{"connected xid60", QString::fromUtf8("connected HDMI-Монитор"),
                                            "disconnected xid60"}));
    EXPECT_TRUE(receiver.onMainThread);
    EXPECT_TRUE(log.records().empty()) << log.text();
}

TEST(ZRQMonitorEventListener, ReleasedMonitorGivesAWarningAndNoSignal)
{
    app();
    managertest::ManagerTestLog log;
    auto listener = std::make_shared<ZRQMonitorEventListener>();
    Receiver receiver(*listener);
    std::weak_ptr<kv::Monitor> gone = monitor("xid61");
    const auto kept = monitor("xid62");
    std::thread notifier([&] {
        listener->onMonitorConnected(gone);
        listener->onMonitorDisconnected(gone);
        listener->onMonitorConnected(kept);
    });
    notifier.join();
    ASSERT_TRUE(receiver.waitFor(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.events, QStringList{"connected xid62"});
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u) << log.text();
    EXPECT_EQ(records[0].level, "WARNING");
    EXPECT_EQ(records[0].function, "onMonitorConnected");
    EXPECT_EQ(records[0].message, "Can`t lock connected monitor");
    EXPECT_EQ(records[1].function, "onMonitorDisconnected");
    EXPECT_EQ(records[1].message, "Can`t lock disconnected monitor");
}

TEST(ZRQMonitorEventListener, MetaObject)
{
    ZRQMonitorEventListener listener;
    const QMetaObject *meta = listener.metaObject();
    EXPECT_STREQ(meta->className(), "ZRQMonitorEventListener");
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 2);
    EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), "fireMonitorConnected(QString)");
    EXPECT_EQ(meta->method(meta->methodOffset() + 1).methodSignature(), "fireMonitorDisconnected(QString)");
    EXPECT_EQ(listener.qt_metacast("kv::ZR_IMonitorsManager::EventListener"),
              static_cast<kv::ZR_IMonitorsManager::EventListener *>(&listener));
}
