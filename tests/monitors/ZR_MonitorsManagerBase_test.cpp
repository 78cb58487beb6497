// The common base of the monitors managers, driven by a scripted back end:
// change comparison and its events, virtual geometry, look-ups, polling,
// logical coordinates and the manager's lifetime.
// test-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "EventRecorder.h"
#include "ScriptedMonitorsManager.h"
#include "foundation/tasks/TaskManager.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

namespace {

using G = kv::Geometry<long>;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

// When no name is given, the name becomes "OUT-" followed by the id.
ScriptedMonitor mon(const std::string &id, G g, int index, bool primary = false, const std::string &name = "")
{
    ScriptedMonitor m;
    m.id = id;
    m.name = name.empty() ? "OUT-" + id : name;
    m.geometry = g;
    m.index = static_cast<kv::Monitor::MonitorIndexType>(index);
    m.primary = primary;
    return m;
}

// monA is primary at the origin and monB sits to its right and is shorter; together they span 0 0
// 3200 1080.
const ScriptedMonitor monA = mon("xid1", G(0, 0, 1920, 1080), 1, true);
const ScriptedMonitor monB = mon("xid2", G(1920, 0, 1280, 720), 2);

class ManagerBase : public ::testing::Test {
protected:
    void SetUp() override { task_manager::initThreadPools(); }

    void start(std::vector<ScriptedMonitor> script, bool failFirst = false)
    {
        // The manager enumerates the script while it is being created. The recorder is subscribed
        // only afterwards, so it sees only the events of later rescans.
        manager = ScriptedMonitorsManager::create(std::move(script), failFirst);
        recorder = std::make_shared<EventRecorder>();
        ASSERT_TRUE(manager->subscribe(recorder).ok);
    }

    // The manager events queued so far (up to a marker queued now).
    Strings managerEvents()
    {
        // The marker is queued behind the pending events, and the take waits for it, so every
        // event queued before this call is returned.
        manager->queueMarker();
        return recorder->takeUntil(EventRecorder::kMarker);
    }

    Strings ids()
    {
        Strings out;
        // Monitors whose weak pointer has expired are skipped.
        for (const auto &w : manager->getMonitors().value)
            if (auto m = w.lock())
                out.push_back(m->getId());
        return out;
    }

    std::shared_ptr<kv::Monitor> byId(const std::string &id)
    {
        return manager->getMonitorById(id).value.lock();
    }

    std::shared_ptr<ScriptedMonitorsManager> manager;
    std::shared_ptr<EventRecorder> recorder;
};

} // namespace

TEST_F(ManagerBase, FirstEnumerationFillsTheListWithoutEvents)
{
    start({monA, monB});
    EXPECT_EQ(ids(), (Strings{"xid1", "xid2"}));
    EXPECT_EQ(manager->getVirtualGeometry(), G(0, 0, 3200, 1080));
    // The maximum resolution is the size of the largest monitor, here A's 1920x1080.
    const auto max = manager->getMaxResolution();
    EXPECT_TRUE(max.ok);
    EXPECT_EQ(max.value.width, 1920);
    EXPECT_EQ(max.value.height, 1080);
    EXPECT_EQ(managerEvents(), Strings{});
}

TEST_F(ManagerBase, ConnectAndDisconnectEventsInOrder)
{
    start({monA});
    manager->setScript({monA, monB});
    ASSERT_TRUE(manager->rescan());
    // Within one rescan, connections come first, then the virtual geometry, then the count.
    EXPECT_EQ(managerEvents(), (Strings{"connected xid2", "virtual 0 0 3200 1080", "count 2"}));

    // The box still holds the origin.
    manager->setScript({monB});
    ASSERT_TRUE(manager->rescan());
    // monB alone spans x from 1920 to 3200, and the box is stretched to the origin, giving 0 0
    // 3200 720.
    EXPECT_EQ(managerEvents(), (Strings{"disconnected xid1", "virtual 0 0 3200 720", "count 1"}));
    EXPECT_EQ(ids(), Strings{"xid2"});

    // Two monitors swapped for two others: same count, no count event; the
    // disconnections follow the held list's order (monB, then monA appended).
    const ScriptedMonitor C = mon("xid3", G(-800, 0, 800, 600), 1);
    const ScriptedMonitor D = mon("xid4", G(0, 0, 1920, 1080), 2);
    // monA comes back after the held monB, so the held list becomes monB, monA.
    manager->setScript({monA, monB});
    ASSERT_TRUE(manager->rescan());
    manager->setScript({C, D});
    ASSERT_TRUE(manager->rescan());
    // The new monitors are connected in script order before the old ones are disconnected. C spans
    // x from -800 to 0 and D spans 0 to 1920, so the box is -800 0 2720 1080.
    EXPECT_EQ(
        managerEvents(),
        (Strings{"connected xid1", "virtual 0 0 3200 1080", "count 2", "connected xid3", "connected xid4",
                 "disconnected xid2", "disconnected xid1", "virtual -800 0 2720 1080"}));
}

TEST_F(ManagerBase, DisconnectedMonitorStaysLockableUntilItsEventIsDelivered)
{
    start({monA, monB});
    // A weak pointer, so the test itself does not keep B's monitor alive.
    std::weak_ptr<kv::Monitor> b = byId("xid2");
    manager->setScript({monA});
    ASSERT_TRUE(manager->rescan());
    // The recorder locks it inside the event and reads its id.
    EXPECT_EQ(managerEvents(), (Strings{"disconnected xid2", "virtual 0 0 1920 1080", "count 1"}));
    // Right after the rescan, before the events are taken, the id look-up already fails with code
    // 1.
    EXPECT_EQ(manager->getMonitorById("xid2").errorCode, 1);
    // Once later events have been taken, nothing holds it any more.
    EXPECT_TRUE(b.expired());
}

TEST_F(ManagerBase, KeptMonitorIsUpdatedThroughItsSettersInOrder)
{
    start({monA, monB});
    auto monitorEvents = std::make_shared<EventRecorder>();
    // Subscribing before the rescan shows that the kept monitor object is updated in place rather
    // than replaced.
    byId("xid1")->subscribe(monitorEvents);

    ScriptedMonitor changed = monA;
    changed.driver = "drv";
    changed.geometry = G(0, 0, 2560, 1440);
    changed.index = 3;
    changed.name = "DP-9";
    changed.orientation = kv::Monitor::Portrait;
    changed.primary = false;
    changed.workingArea = G(0, 40, 2560, 1400);
    changed.scale = 2.0f;
    manager->setScript({changed, monB});
    ASSERT_TRUE(manager->rescan());
    // No connect or disconnect; the box grew.
    EXPECT_EQ(managerEvents(), (Strings{"virtual 0 0 3200 1440"}));
    auto m = byId("xid1");
    ASSERT_TRUE(m);
    // This is the same kept monitor, and a second subscription of the same listener does not
    // double its events.
    m->subscribe(monitorEvents);
    std::static_pointer_cast<ZR_Monitor>(m)->setIndex(99);
    // The setters run in the order driver, geometry, index, name, orientation, primary, working
    // area, scale. Each caption uses the values set so far, so the caption after the driver change
    // still shows the old geometry. Scale 2 gives 192 DPI.
    EXPECT_EQ(monitorEvents->takeUntil("index 99"),
              (Strings{"driver drv", "caption OUT-xid1(drv) - 0 0 1920 1080", "geometry 0 0 2560 1440",
                       "caption OUT-xid1(drv) - 0 0 2560 1440", "index 3", "name DP-9",
                       "caption DP-9(drv) - 0 0 2560 1440", "orientation 1", "primary false",
                       "workingArea 0 40 2560 1400", "dpi 192", "scale 2"}));

    // The same enumeration again changes nothing at all.
    std::static_pointer_cast<ZR_Monitor>(m)->setIndex(3);
    ASSERT_EQ(monitorEvents->takeUntil("index 3"), Strings{});
    ASSERT_TRUE(manager->rescan());
    EXPECT_EQ(managerEvents(), Strings{});
    std::static_pointer_cast<ZR_Monitor>(m)->setIndex(98);
    // The marker at 98 returns nothing before it, so the rescan queued no monitor event either.
    EXPECT_EQ(monitorEvents->takeUntil("index 98"), Strings{});
}

TEST_F(ManagerBase, FailedEnumerationChangesNothing)
{
    start({monA, monB});
    // A failing enumeration leaves the held list, the box and the event queue as they were.
    manager->setFailing(true);
    manager->setScript({});
    EXPECT_FALSE(manager->rescan());
    EXPECT_EQ(ids(), (Strings{"xid1", "xid2"}));
    EXPECT_EQ(manager->getVirtualGeometry(), G(0, 0, 3200, 1080));
    EXPECT_EQ(managerEvents(), Strings{});
}

TEST_F(ManagerBase, EmptyEnumerationRemovesEveryMonitor)
{
    start({monA, monB});
    manager->setScript({});
    ASSERT_TRUE(manager->rescan());
    // Disconnections follow the held list order, the box collapses to zeros, and the count event
    // reports 0.
    EXPECT_EQ(managerEvents(),
              (Strings{"disconnected xid1", "disconnected xid2", "virtual 0 0 0 0", "count 0"}));
    EXPECT_EQ(ids(), Strings{});
    EXPECT_EQ(manager->getMaxResolution().value.width, 0);
    EXPECT_EQ(manager->getMaxResolution().value.height, 0);
}

TEST_F(ManagerBase, NewMonitorsFollowTheKeptOnesWhateverTheirIndex)
{
    start({monB});
    ScriptedMonitor first = mon("xid0", G(-1920, 0, 1920, 1080), 1);
    ScriptedMonitor b = monB;
    b.index = 2;
    manager->setScript({first, b});
    ASSERT_TRUE(manager->rescan());
    // The kept xid2 stays first and xid0 is appended after it, even though xid0 carries the lower
    // index.
    EXPECT_EQ(ids(), (Strings{"xid2", "xid0"}));
    EXPECT_EQ(manager->getMonitorByIndex(1).value.lock()->getId(), "xid0");
    // xid0 spans x from -1920 to 0 and xid2 reaches 3200, so the box is 5120 wide.
    EXPECT_EQ(managerEvents(), (Strings{"connected xid0", "virtual -1920 0 5120 1080", "count 2"}));
}

TEST_F(ManagerBase, VirtualGeometryAlwaysHoldsTheOrigin)
{
    start({mon("xid5", G(100, 200, 800, 600), 1)});
    // The box is extended to the origin: 100 + 800 = 900 wide and 200 + 600 = 800 high.
    EXPECT_EQ(manager->getVirtualGeometry(), G(0, 0, 900, 800));
    manager->setScript({mon("xid5", G(-100, -200, 50, 60), 1)});
    ASSERT_TRUE(manager->rescan());
    // The monitor ends at -50, -140, and reaching 0 from -100, -200 gives 100 by 200.
    EXPECT_EQ(manager->getVirtualGeometry(), G(-100, -200, 100, 200));
}

TEST_F(ManagerBase, LookUpsAndTheirFailures)
{
    // With A first in index order but second in list order, list order decides the ties below.
    start({monB, monA}); // list order differs from index order
    struct Row {
        const char *what;
        kv::ZR_Result<kv::ZR_IMonitorsManager::MonitorPtr> result;
        std::string id; // empty: failure
        int code;
        std::string text;
    };
    // The look-ups run in row order while the array is being built.
    const Row rows[] = {
        {"index 1", manager->getMonitorByIndex(1), "xid1", 0, ""},
        {"index 2", manager->getMonitorByIndex(2), "xid2", 0, ""},
        {"index 3", manager->getMonitorByIndex(3), "", 1, "monitor with such index is not found"},
        {"id", manager->getMonitorById("xid2"), "xid2", 0, ""},
        {"id prefix", manager->getMonitorById("xid"), "", 1, "monitor with such id is not found"},
        {"id case", manager->getMonitorById("XID1"), "", 1, "monitor with such id is not found"},
        {"primary", manager->getPrimaryMonitor(), "xid1", 0, ""},
        {"position inside", manager->getMonitorByVirtualPosition({100, 100}), "xid1", 0, ""},
        {"position far corner", manager->getMonitorByVirtualPosition({1920, 1080}), "xid1", 0, ""},
        // The shared edge belongs to the first monitor in list order.
        {"position shared edge", manager->getMonitorByVirtualPosition({1920, 0}), "xid2", 0, ""},
        {"position below B", manager->getMonitorByVirtualPosition({2000, 721}), "", 1,
         "didn't find monitor with input virtual position"},
        {"position negative", manager->getMonitorByVirtualPosition({-1, 0}), "", 1,
         "didn't find monitor with input virtual position"},
        {"geometry mostly on B", manager->getMonitorByVirtualGeometry(G(1800, 0, 1000, 500)), "xid2", 0, ""},
        {"geometry mostly on A", manager->getMonitorByVirtualGeometry(G(1000, 0, 1000, 500)), "xid1", 0, ""},
        // 100 pixels on each: the first in list order wins.
        {"geometry equal overlaps", manager->getMonitorByVirtualGeometry(G(1820, 0, 200, 10)), "xid2", 0, ""},
        {"geometry touching only", manager->getMonitorByVirtualGeometry(G(1920, 720, 100, 100)), "", 2,
         "didn't find monitor with input virtual Geometry"},
        {"geometry outside", manager->getMonitorByVirtualGeometry(G(5000, 5000, 10, 10)), "", 1,
         "didn't find monitor with input virtual Geometry"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.result.errorCode, row.code);
        EXPECT_EQ(row.result.errorText, row.text);
        // ok holds exactly for the rows that expect an id.
        EXPECT_EQ(row.result.ok, row.id != "");
        auto m = row.result.value.lock();
        EXPECT_EQ(m ? m->getId() : std::string(), row.id);
    }
}

TEST_F(ManagerBase, PrimaryFallsBackToTheFirstHeldMonitor)
{
    ScriptedMonitor a = monA;
    a.primary = false;
    start({monB, a});
    // With no monitor flagged as primary, the first monitor in the held list is returned, here
    // monB.
    EXPECT_EQ(manager->getPrimaryMonitor().value.lock()->getId(), "xid2");
    manager->setScript({});
    ASSERT_TRUE(manager->rescan());
    const auto none = manager->getPrimaryMonitor();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.errorCode, 1);
    // With no monitors held, the result fails with code 1 and carries an expired pointer.
    EXPECT_EQ(none.errorText, "there are no primary monitor");
    EXPECT_TRUE(none.value.expired());
}

TEST_F(ManagerBase, MaximumResolutionTable)
{
    struct Row {
        const char *what;
        std::vector<ScriptedMonitor> script;
        bool failFirst;
        int width, height;
    };
    // With equal areas, 1080x1920 against 1920x1080, the first in the script wins. With no
    // monitors the size is 0 by 0, and the call still reports success.
    const Row rows[] = {
        {"failed first enumeration", {monA}, true, 1920, 1080},
        {"largest area", {monB, mon("xid9", G(0, 0, 2560, 1440), 2), monA}, false, 2560, 1440},
        {"equal areas: the first", {mon("xid8", G(0, 0, 1080, 1920), 1), monA}, false, 1080, 1920},
        {"no monitors", {}, false, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // start replaces both the manager and the recorder, so each row begins fresh.
        start(row.script, row.failFirst);
        const auto r = manager->getMaxResolution();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value.width, row.width);
        EXPECT_EQ(r.value.height, row.height);
    }
}

TEST_F(ManagerBase, EverythingElseAlwaysSucceeds)
{
    start({monA});
    auto stranger = std::make_shared<EventRecorder>();
    // The calls run in list order: unsubscribing a stranger, subscribing it twice, then
    // unsubscribing it; every one of them succeeds.
    for (const auto &r : {manager->unsubscribe(stranger), manager->subscribe(stranger),
                          manager->subscribe(stranger), manager->unsubscribe(stranger)}) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.errorCode, 0);
    }
    for (const auto &r :
         {manager->getReservedMap1(), manager->getReservedMap2(), manager->getReservedMap3()}) {
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.value.empty());
    }
    const auto list = manager->getMonitors();
    EXPECT_TRUE(list.ok);
    EXPECT_EQ(list.value.size(), 1u);
}

TEST_F(ManagerBase, StatePollRunsOnTheLightPoolAndEmitsNothing)
{
    start({monA});
    // The first state poll runs on its own, without any call from the test.
    EXPECT_TRUE(waitUntil([&] { return manager->pollCount() >= 1; }));
    EXPECT_EQ(manager->getMonitorsState().value, kv::ZR_IMonitorsManager::TurnedOn);
    // The scripted state is picked up by the next poll, so the test waits for it to appear.
    manager->setPolledState(kv::ZR_IMonitorsManager::LowPower);
    EXPECT_TRUE(
        waitUntil([&] { return manager->getMonitorsState().value == kv::ZR_IMonitorsManager::LowPower; }));
    const auto r = manager->getMonitorsState();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorCode, 0);
    // A second poll has run: still no manager event for the state.
    const int polls = manager->pollCount();
    // After a further poll has run, the state change has still queued no manager event.
    EXPECT_TRUE(waitUntil([&] { return manager->pollCount() > polls; }));
    EXPECT_EQ(managerEvents(), Strings{});
}

TEST_F(ManagerBase, LogicalCoordinatesResetScalesAndPhysicalOnesBringThemBack)
{
    ScriptedMonitor scaled = monA;
    scaled.scale = 2.0f;
    scaled.workingArea = G(0, 40, 1920, 1040);
    start({scaled});
    auto m = byId("xid1");
    auto monitorEvents = std::make_shared<EventRecorder>();
    m->subscribe(monitorEvents);

    // A switch to the mode already in use changes nothing, so only two changes are recorded below.
    EXPECT_TRUE(manager->setLogicalCoordinates(false).ok); // already physical: nothing
    EXPECT_TRUE(manager->setLogicalCoordinates(true).ok);
    EXPECT_FLOAT_EQ(m->getScale(), 1.0f);
    EXPECT_EQ(m->getGeometry(), G(0, 0, 1920, 1080)); // the full geometry is never converted
    EXPECT_TRUE(manager->setLogicalCoordinates(true).ok); // already logical: nothing
    EXPECT_TRUE(manager->setLogicalCoordinates(false).ok);
    EXPECT_FLOAT_EQ(m->getScale(), 2.0f);
    std::static_pointer_cast<ZR_Monitor>(m)->setIndex(50);
    // The switch to logical coordinates sets scale 1 (96 DPI) and the switch back restores scale 2
    // (192 DPI). No geometry or working area event is queued, and the manager queues nothing.
    EXPECT_EQ(monitorEvents->takeUntil("index 50"), (Strings{"dpi 96", "scale 1", "dpi 192", "scale 2"}));
    EXPECT_EQ(managerEvents(), Strings{});
}

TEST_F(ManagerBase, WorkingAreaOfAMonitorIsTheFirstRectangleInsideIt)
{
    start({monA});
    const ZR_MonitorsManagerBase::WorkingAreas areas{G(1920, 0, 1280, 690), G(0, 0, 1920, 1100),
                                                     G(0, 0, 1920, 1040), G(0, 30, 1920, 1000)};
    // The areas are tried in list order. The first lies outside A, and the second extends past A's
    // bottom at 1080, so the third, 0 0 1920 1040, is chosen even though the fourth also fits
    // inside A.
    EXPECT_EQ(manager->getWorkingGeometryFromGeometry(G(0, 0, 1920, 1080), areas), G(0, 0, 1920, 1040));
    // For B, the first area already lies inside it.
    EXPECT_EQ(manager->getWorkingGeometryFromGeometry(G(1920, 0, 1280, 720), areas), G(1920, 0, 1280, 690));
    // Nothing lies inside: the full geometry.
    EXPECT_EQ(manager->getWorkingGeometryFromGeometry(G(0, 1080, 800, 600), areas), G(0, 1080, 800, 600));
    EXPECT_EQ(manager->getWorkingGeometryFromGeometry(G(0, 0, 1920, 1080), {}), G(0, 0, 1920, 1080));
}

TEST_F(ManagerBase, ListenerMayCallBackIntoTheManagerFromAnEvent)
{
    start({monA});
    std::atomic<std::size_t> seen{0};
    recorder->setHook([&](const std::string &line) {
        if (line == "connected xid2")
            seen = manager->getMonitors().value.size();
    });
    manager->setScript({monA, monB});
    ASSERT_TRUE(manager->rescan());
    EXPECT_EQ(managerEvents(), (Strings{"connected xid2", "virtual 0 0 3200 1080", "count 2"}));
    EXPECT_EQ(seen.load(), 2u);
    for (auto id : recorder->threads())
        EXPECT_EQ(id, manager->notifierThreadId());
}

TEST_F(ManagerBase, RacingComparisonsNeverReportTheSameCountTwice)
{
    start({monA});
    std::atomic<bool> done{false};
    // Flips between logical and physical coordinates as fast as it can while the rescans run.
    std::thread toggler([&] {
        bool logical = true;
        while (!done) {
            manager->setLogicalCoordinates(logical);
            logical = !logical;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The scripts alternate between one and two monitors, so each rescan changes the count.
        manager->setScript(i % 2 ? std::vector<ScriptedMonitor>{monA} : std::vector<ScriptedMonitor>{monA, monB});
        manager->rescan();
    }
    done = true;
    toggler.join();
    // Back to physical coordinates, after the toggler has stopped for good.
    manager->setLogicalCoordinates(false);
    const auto events = managerEvents();
    std::string lastCount;
    for (const auto &e : events) {
        // rfind with position 0 tests only whether the event starts with "count ".
        if (e.rfind("count ", 0) != 0)
            continue;
        EXPECT_NE(e, lastCount);
        lastCount = e;
    }
    // The last count event matches the number of monitors held at the end.
    EXPECT_EQ(lastCount, "count " + std::to_string(ids().size()));
}

TEST_F(ManagerBase, EventsStillQueuedWhenTheManagerGoesAreNeverDelivered)
{
    start({monA});
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> inside{false};
    recorder->setHook([&](const std::string &line) {
        if (line == EventRecorder::kMarker) {
            inside = true;
            open.wait();
        }
    });
    manager->queueMarker();
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    manager->setScript({monA, monB});
    // The connect, virtual and count events are queued behind the blocked marker.
    ASSERT_TRUE(manager->rescan());
    std::atomic<pid_t> tid{0};
    testsupport::JoinedThread destroyer([&] {
        tid = testsupport::currentTid();
        manager.reset();
    }, [&] { gate.set_value(); });
    // The destructor is waiting while the notifier thread is still held in the marker event.
    ASSERT_TRUE(waitUntil([&] { return tid != 0 && testsupport::blockedInFutex(tid); }));
    gate.set_value();
    destroyer.join();
    // Only the marker reached the recorder; the events queued during the rescan were dropped.
    EXPECT_EQ(recorder->events(), Strings{EventRecorder::kMarker});
}

TEST_F(ManagerBase, ManagerReleasedDuringItsOwnStatePollWaitsForTheRun)
{
    start({monA, monB});
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> inside{false};
    std::atomic<bool> runEnded{false};
    manager->setPollHook([&, open] {
        // exchange lets only the first poll run block; later runs pass straight through.
        if (!inside.exchange(true)) {
            open.wait();
            runEnded = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    // The run holds no share: the owner's release is the last one and
    // destroys the manager on the owner's thread, once the run has ended.
    std::weak_ptr<ScriptedMonitorsManager> watch = manager;
    std::thread owner([&] { manager.reset(); });
    // The weak pointer expires as soon as the last share is released, while the destructor is
    // still waiting for the blocked poll run.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    gate.set_value();
    owner.join();
    // The run has finished by the time the owner thread, which ran the destructor, has been
    // joined.
    EXPECT_TRUE(runEnded.load());
}

TEST_F(ManagerBase, ManagerReleasedInsideItsOwnNotifierEvent)
{
    start({monA});
    std::weak_ptr<ScriptedMonitorsManager> watch = manager;
    // The listener holds the last reference and lets go of it inside an event.
    auto holder = std::make_shared<std::shared_ptr<ScriptedMonitorsManager>>(manager);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    recorder->setHook([holder, open](const std::string &line) {
        if (line == "connected xid2") {
            open.wait();
            // Once the test's reference is released, this is the last one, so the manager is
            // destroyed here on its own notifier thread.
            holder->reset();
        }
    });
    manager->setScript({monA, monB});
    ASSERT_TRUE(manager->rescan());
    manager.reset();
    gate.set_value();
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    // The connect event was the first one queued, so nothing is recorded before it.
    EXPECT_EQ(recorder->takeUntil("connected xid2"), Strings{});
    // Every notifier thread (manager and monitors) has ended.
    EXPECT_TRUE(waitUntil([&] {
        const auto names = testsupport::threadNames();
        // Counts the running threads that carry the notifier's name; none may remain.
        return std::count(names.begin(), names.end(), zr::detail::kNotifierThreadName) == 0;
    }));
}

TEST(MonitorsManagerBase, PowerSavingModeTexts)
{
    // The list holds exactly these two texts, in this order.
    EXPECT_EQ(kPowerSavingModes, (std::vector<std::string>{"Balanced", "Maximum saving"}));
}
