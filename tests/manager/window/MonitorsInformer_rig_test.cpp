// The identification overlays on the offscreen platform (software Qt Quick):
// the square's size and place per monitor, the index shown, one request at a
// time, removal by the timer, and the failure of the monitors request (with
// the real factory's stub manager when there is no X display).
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>

#include "FakeMonitors.h"
#include "WindowHarness.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"

using windowtest::FakeMonitors;
using windowtest::Harness;

namespace {

class MonitorsInformer : public windowtest::WindowTest {
protected:
    struct Shown {
        int x, y, width, height;
        double index;
        bool visible;
    };
    static Shown shown(QObject *window)
    {
        auto *w = qobject_cast<QQuickWindow *>(window);
        EXPECT_NE(w, nullptr);
        return {w->x(), w->y(), w->width(), w->height(), w->property("index").toDouble(), w->isVisible()};
    }

    // The first text item under the item.
    static QQuickItem *textIn(QQuickItem *item)
    {
        for (QQuickItem *child : item->childItems()) {
            if (QByteArray(child->metaObject()->className()).startsWith("QQuickText"))
                return child;
            if (QQuickItem *found = textIn(child))
                return found;
        }
        return nullptr;
    }

    QTimer *timer(Harness &h) { return h.informer().findChild<QTimer *>(); }

    windowtest::LogCapture log;
};

} // namespace

TEST_F(MonitorsInformer, OneSquarePerMonitorNearItsBottomLeftCorner)
{
    struct Row {
        kv::Geometry<long> monitor;
        kv::Monitor::MonitorIndexType index;
        Shown expected;
    };
    const Row rows[] = {
        {{0, 0, 1920, 1080}, 1, {57, 735, 291, 291, 1, true}},
        {{1920, 0, 3840, 2160}, 2, {2035, 1469, 583, 583, 2, true}},
        {{-1920, 0, 1920, 1080}, 3, {-1863, 735, 291, 291, 3, true}},
        {{0, 1080, 1280, 720}, 4, {38, 1570, 194, 194, 4, true}},
        {{100, -768, 1366, 768}, 5, {140, -245, 207, 207, 5, true}},
    };
    for (const Row &row : rows)
        monitors->add("xid" + std::to_string(row.index), row.index, row.monitor);
    Harness h(monitors);
    h.window().onIdentifyMonitors();
    const QList<QObject *> windows = h.informer().windows();
    ASSERT_EQ(windows.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Shown s = shown(windows[i]);
        const Shown &e = rows[i].expected;
        EXPECT_EQ(s.x, e.x);
        EXPECT_EQ(s.y, e.y);
        EXPECT_EQ(s.width, e.width);
        EXPECT_EQ(s.height, e.height);
        EXPECT_EQ(s.index, e.index);
        EXPECT_TRUE(s.visible);
        auto *w = qobject_cast<QQuickWindow *>(windows[i]);
        EXPECT_TRUE(w->flags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(w->flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(w->flags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_EQ(w->title(), "Drawing on QML Window");
        // The digits it shows.
        QQuickItem *text = textIn(w->contentItem());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString(), QString::number(rows[i].index));
    }
}

TEST_F(MonitorsInformer, ASecondRequestWhileShownIsIgnoredAndTheTimerRemovesThem)
{
    monitors->add("xid66", 1, {0, 0, 1920, 1080});
    monitors->add("xid67", 2, {1920, 0, 1280, 720});
    Harness h(monitors);
    QTimer *t = timer(h);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSingleShot());
    EXPECT_EQ(t->interval(), 3000);

    h.window().onIdentifyMonitors();
    const QList<QObject *> first = h.informer().windows();
    ASSERT_EQ(first.size(), 2);
    const int calls = monitors->listCalls;
    EXPECT_FALSE(t->isActive()); // started once control is back in the event loop
    QTest::qWait(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->isActive(); }));

    QPointer<QObject> firstWindow(first[0]);
    QSignalSpy timeout(t, &QTimer::timeout);
    h.window().onIdentifyMonitors();
    h.informer().showMonitorInformationWindows();
    EXPECT_EQ(h.informer().windows(), first);
    EXPECT_EQ(monitors->listCalls, calls);

    // The timer removes the windows; then a request shows new ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timeout.isEmpty(); }, 20000));
    EXPECT_EQ(timeout.size(), 1);
    EXPECT_TRUE(h.informer().windows().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstWindow.isNull(); }));

    h.window().onIdentifyMonitors();
    ASSERT_EQ(h.informer().windows().size(), 2);
    EXPECT_EQ(monitors->listCalls, calls + 1);
}

TEST_F(MonitorsInformer, ReleasedMonitorsGetNoWindow)
{
    monitors->add("xid66", 1, {0, 0, 1920, 1080});
    monitors->expireListed = true;
    Harness h(monitors);
    h.window().onIdentifyMonitors();
    EXPECT_TRUE(h.informer().windows().isEmpty());
}

TEST_F(MonitorsInformer, WithoutAnXDisplayTheStubsFailureIsLoggedAndIdentifyStaysReady)
{
    qunsetenv("DISPLAY");
    std::shared_ptr<kv::ZR_IMonitorsManager> stub = getMonitorsManager();
    ASSERT_FALSE(stub->getMonitors().ok);
    {
        Harness h(stub);
        h.window().onIdentifyMonitors();
        EXPECT_TRUE(h.informer().windows().isEmpty());
        EXPECT_TRUE(log.contains("ERROR", "Could not show monitor info windows because: request monitors info "
                                          "failed: monitors functionality is not available"));
    }

    // A failed request leaves the informer ready: the next one shows the overlays.
    monitors->add("xid66", 1, {0, 0, 1920, 1080});
    Harness h(monitors);
    monitors->failListTimes = 1;
    h.window().onIdentifyMonitors();
    EXPECT_TRUE(h.informer().windows().isEmpty());
    h.window().onIdentifyMonitors();
    EXPECT_EQ(h.informer().windows().size(), 1);
}
