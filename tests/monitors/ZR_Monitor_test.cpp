// The monitor object: getters, caption, setters and the events they queue.
// test-labels: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "EventRecorder.h"
#include "monitors/ZR_Monitor.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

namespace {

using G = kv::Geometry<long>;

// Builds the baseline monitor that the setter rows compare against: a primary 1920x1080 landscape
// monitor at index 1 with scale 1, an empty driver and a working area 40 pixels shorter than its
// geometry.
std::shared_ptr<ZR_Monitor> hdmi1()
{
    // The argument order, as the getters test reads it back, is id, name, driver, geometry,
    // working area, index, primary, scale and orientation.
    return std::make_shared<ZR_Monitor>("xid66", "HDMI-1", "", G(0, 0, 1920, 1080), G(0, 0, 1920, 1040), 1,
                                        true, 1.0f, kv::Monitor::Landscape);
}

// The events up to the index marker (a change the test makes last).
std::vector<std::string> eventsUpToMarker(ZR_Monitor &monitor, EventRecorder &recorder)
{
    // The marker is the current index plus 100, so it always differs from the stored index and the
    // setter is sure to queue an event; from hdmi1, index 1 gives the marker "index 101".
    const auto marker = static_cast<kv::Monitor::MonitorIndexType>(monitor.getIndex() + 100);
    monitor.setIndex(marker);
    // The returned list stops before the marker line, so callers compare only the events their own
    // changes queued.
    return recorder.takeUntil("index " + std::to_string(marker));
}

} // namespace

TEST(Monitor, GettersReturnWhatItWasBuiltWith)
{
    // Every argument differs from hdmi1: a negative x, a non-empty driver, index 3, not primary,
    // scale 1.5 and an inverted orientation. A getter that fell back to a default value would
    // therefore show up.
    auto m = std::make_shared<ZR_Monitor>("xid70", "DP-2", "drv", G(-1920, 10, 1920, 1200),
                                          G(-1920, 40, 1920, 1170), 3, false, 1.5f,
                                          kv::Monitor::InvertedPortrait);
    EXPECT_EQ(m->getId(), "xid70");
    EXPECT_EQ(m->getName(), "DP-2");
    EXPECT_EQ(m->getDriver(), "drv");
    EXPECT_EQ(m->getGeometry(), G(-1920, 10, 1920, 1200));
    EXPECT_EQ(m->getWorkingAreaGeometry(), G(-1920, 40, 1920, 1170));
    EXPECT_EQ(m->getIndex(), 3);
    EXPECT_FALSE(m->isPrimary());
    EXPECT_EQ(m->getOrientation(), kv::Monitor::InvertedPortrait);
    EXPECT_FLOAT_EQ(m->getScale(), 1.5f);
    // The DPI follows from the scale as 96 times the scale, so 1.5 gives 144; the other tests
    // expect 96 for scale 1 and 192 for scale 2.
    EXPECT_FLOAT_EQ(m->getDpi(), 144.0f);
    // The caption is name(driver) - x y width height, and the negative x keeps its sign, so the
    // separator and the coordinate read as "- -1920".
    EXPECT_EQ(m->getUserFriendlyName(), "DP-2(drv) - -1920 10 1920 1200");
}

TEST(Monitor, CaptionTable)
{
    struct Row {
        std::string name, driver;
        G geometry;
        std::string caption;
    };
    // The rows cover an empty driver, a negative origin, a driver with a space, and an empty name
    // with a default geometry, which prints as four zeros. The last row has a width above the
    // 32-bit range, so a long has to be printed in full.
    const Row rows[] = {
        {"HDMI-1", "", G(0, 0, 1920, 1080), "HDMI-1() - 0 0 1920 1080"},
        {"DP-2", "", G(-1920, 0, 1920, 1080), "DP-2() - -1920 0 1920 1080"},
        {"HDMI-1", "abc", G(0, 0, 1920, 1080), "HDMI-1(abc) - 0 0 1920 1080"},
        {"", "", G(), "() - 0 0 0 0"},
        {"eDP-1", "x y", G(10, -20, 3000000000L, 7), "eDP-1(x y) - 10 -20 3000000000 7"},
    };
    for (const auto &row : rows) {
        // The working area is set equal to the geometry here, since only the name, the driver and
        // the geometry appear in the caption.
        ZR_Monitor m("xid1", row.name, row.driver, row.geometry, row.geometry, 1, false, 1.0f,
                     kv::Monitor::Landscape);
        EXPECT_EQ(m.getUserFriendlyName(), row.caption);
    }
}

TEST(Monitor, SubscribeAndUnsubscribeAlwaysSucceed)
{
    auto m = hdmi1();
    auto recorder = std::make_shared<EventRecorder>();
    // The same recorder is subscribed twice and both calls report success with no error.
    for (int i = 0; i < 2; ++i) {
        const auto r = m->subscribe(recorder);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.errorCode, 0);
        EXPECT_EQ(r.errorText, "");
    }
    // Unsubscribing a listener that was never subscribed still reports success.
    auto stranger = std::make_shared<EventRecorder>();
    const auto r = m->unsubscribe(stranger);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorCode, 0);
    // Subscribed twice, called once.
    m->setName("HDMI-2");
    // Only one name event and one caption event arrive, so the second subscription of the same
    // recorder did not lead to a second delivery.
    EXPECT_EQ(eventsUpToMarker(*m, *recorder),
              (std::vector<std::string>{"name HDMI-2", "caption HDMI-2() - 0 0 1920 1080"}));
}

TEST(Monitor, EverySetterQueuesItsEventsOnlyOnARealChange)
{
    struct Row {
        const char *what;
        std::function<void(ZR_Monitor &)> same;
        std::function<void(ZR_Monitor &)> change;
        std::vector<std::string> events;
    };
    // In each row, "same" passes the value hdmi1 already holds and must queue nothing, while
    // "change" queues the listed events exactly once. Geometry, name and driver changes also queue
    // a caption event after their own event, and the working area does not because it is not part
    // of the caption. A scale change queues the DPI event before the scale event.
    const Row rows[] = {
        {"geometry",
         [](ZR_Monitor &m) { m.setGeometry(G(0, 0, 1920, 1080)); },
         [](ZR_Monitor &m) { m.setGeometry(G(0, 0, 1920, 1200)); },
         {"geometry 0 0 1920 1200", "caption HDMI-1() - 0 0 1920 1200"}},
        {"working area",
         [](ZR_Monitor &m) { m.setWorkingAreaGeometry(G(0, 0, 1920, 1040)); },
         [](ZR_Monitor &m) { m.setWorkingAreaGeometry(G(0, 40, 1920, 1040)); },
         {"workingArea 0 40 1920 1040"}},
        {"name",
         [](ZR_Monitor &m) { m.setName("HDMI-1"); },
         [](ZR_Monitor &m) { m.setName("DP-1"); },
         {"name DP-1", "caption DP-1() - 0 0 1920 1080"}},
        {"driver",
         [](ZR_Monitor &m) { m.setDriver(""); },
         [](ZR_Monitor &m) { m.setDriver("abc"); },
         {"driver abc", "caption HDMI-1(abc) - 0 0 1920 1080"}},
        {"scale",
         [](ZR_Monitor &m) { m.setScale(1.0f); },
         [](ZR_Monitor &m) { m.setScale(1.5f); },
         {"dpi 144", "scale 1.5"}},
        {"orientation",
         [](ZR_Monitor &m) { m.setOrientation(kv::Monitor::Landscape); },
         [](ZR_Monitor &m) { m.setOrientation(kv::Monitor::Portrait); },
         {"orientation 1"}},
        {"primary",
         [](ZR_Monitor &m) { m.setPrimary(true); },
         [](ZR_Monitor &m) { m.setPrimary(false); },
         {"primary false"}},
        {"index", [](ZR_Monitor &m) { m.setIndex(1); }, [](ZR_Monitor &m) { m.setIndex(2); }, {"index 2"}},
    };
    // Each row gets a fresh monitor and recorder, so events from one row cannot leak into the
    // next.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        auto m = hdmi1();
        auto recorder = std::make_shared<EventRecorder>();
        m->subscribe(recorder);
        row.same(*m);
        row.change(*m);
        // The repeated call shows that the setter compares with the value stored last, not with
        // the value given at construction.
        row.change(*m); // the same new value again: nothing more
        EXPECT_EQ(eventsUpToMarker(*m, *recorder), row.events);
    }
}

TEST(Monitor, ChangedValuesAreVisibleAndEventsRunOnTheMonitorsThread)
{
    auto m = hdmi1();
    auto recorder = std::make_shared<EventRecorder>();
    m->subscribe(recorder);
    // The getters already return the new values when the setters return, before any event has been
    // delivered; scale 2 gives 96 x 2 = 192 DPI.
    m->setGeometry(G(1920, 0, 1280, 720));
    m->setScale(2.0f);
    EXPECT_EQ(m->getGeometry(), G(1920, 0, 1280, 720));
    EXPECT_FLOAT_EQ(m->getDpi(), 192.0f);
    // Scale is the last event queued, so once it arrives every event of this test has been
    // recorded and the thread check below covers all of them.
    ASSERT_TRUE(recorder->waitFor("scale 2"));
    for (auto id : recorder->threads()) {
        // Every event runs on the monitor's single notifier thread, never on the thread that
        // called the setter.
        EXPECT_EQ(id, m->notifierThreadId());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// Four threads each set the same name 100 times and read the caption in between. Only one of the
// 400 calls may see a real change, so the comparison and the store must act as one step.
TEST(Monitor, ConcurrentSettersWithTheSameValueQueueOneChange)
{
    auto m = hdmi1();
    auto recorder = std::make_shared<EventRecorder>();
    m->subscribe(recorder);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                m->setName("X");
                (void)m->getUserFriendlyName();
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(eventsUpToMarker(*m, *recorder),
              (std::vector<std::string>{"name X", "caption X() - 0 0 1920 1080"}));
}

TEST(Monitor, DestroyedMonitorDeliversNothingThatWasStillQueued)
{
    auto recorder = std::make_shared<EventRecorder>();
    auto m = hdmi1();
    m->subscribe(recorder);
    // Block the monitor's thread inside the first event, queue more, destroy.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> inside{false};
    // The hook runs on the notifier thread, so waiting in it holds back every event queued after
    // this one.
    recorder->setHook([&](const std::string &line) {
        if (line == "index 7") {
            inside = true;
            open.wait();
        }
    });
    m->setIndex(7);
    // Once the notifier thread is inside the event, the later setIndex calls can only be queued,
    // not delivered.
    ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
    // This queues ten more events, indexes 20 to 29, behind the blocked one.
    for (int i = 0; i < 10; ++i)
        m->setIndex(static_cast<kv::Monitor::MonitorIndexType>(20 + i));
    std::atomic<pid_t> destroyerTid{0};
    testsupport::JoinedThread destroyer([&] {
        destroyerTid = testsupport::currentTid();
        // The test's reference is released on the destroyer thread, so the destructor runs there
        // while the notifier thread is still blocked.
        m.reset();
    }, [&] { gate.set_value(); });
    // The destructor waits in the join before the event may end.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return destroyerTid != 0 && testsupport::blockedInFutex(destroyerTid); }));
    gate.set_value();
    destroyer.join();
    // Only the event that was running is recorded, so the ten events still queued were dropped
    // during destruction rather than delivered.
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"index 7"}));
}
