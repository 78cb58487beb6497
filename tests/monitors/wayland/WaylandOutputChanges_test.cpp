// The Wayland informer and manager against fake-wayland-compositor, which the
// tests drive: an output unplugged while the manager polls, an output's
// properties sent again, a compositor without xdg-output, the xdg-output
// manager announced after the outputs, and globals advertised at versions
// above the ones the client speaks.
// test-labels: tsan
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "FakeCompositor.h"
#include "foundation/tasks/TaskManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/wayland/ZR_WaylandMonitorInformer.h"
#include "monitors/wayland/ZR_WaylandMonitorsManager.h"

using waylandtest::FakeCompositor;

namespace {

std::string text(const kv::Geometry<long> &g)
{
    return std::to_string(g.x) + "," + std::to_string(g.y) + "," + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

// What the manager tells its listeners, one line per event, in order.
class Recorder : public kv::ZR_IMonitorsManager::EventListener {
public:
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState state) override
    {
        add("state " + std::to_string(state));
    }
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override { add("connected " + idOf(monitor)); }
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override { add("disconnected " + idOf(monitor)); }
    void onVirtualGeometryChanged(kv::Geometry<long> geometry) override { add("virtual " + text(geometry)); }
    void onNumberOfPhysicalMonitorsChanged(uint64_t count) override { add("count " + std::to_string(count)); }

    // Waits until `n` events have arrived, then returns all of them.
    std::vector<std::string> waitForEvents(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_events.size() >= n; });
        return m_events;
    }

private:
    static std::string idOf(const std::weak_ptr<kv::Monitor> &monitor)
    {
        auto m = monitor.lock();
        return m ? m->getId() : "(gone)";
    }
    void add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

// Only the compositor: no X server (no primary, no working areas) and no
// desktop bus, so the manager's answers come from Wayland alone.
void enter(const FakeCompositor &compositor)
{
    compositor.enter();
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::shared_ptr<ZR_WaylandMonitorsManager> makeManager()
{
    return std::make_shared<zr::detail::SH<ZR_WaylandMonitorsManager>>();
}

std::vector<std::shared_ptr<kv::Monitor>> monitorsOf(kv::ZR_IMonitorsManager &manager)
{
    std::vector<std::shared_ptr<kv::Monitor>> out;
    for (const auto &weak : manager.getMonitors().value)
        if (auto m = weak.lock())
            out.push_back(m);
    return out;
}

std::vector<std::string> idsOf(kv::ZR_IMonitorsManager &manager)
{
    std::vector<std::string> ids;
    for (const auto &m : monitorsOf(manager))
        ids.push_back(m->getId());
    return ids;
}

const ZR_WaylandMonitorInformer::OutputInfo *recordNamed(const ZR_WaylandMonitorInformer::OutputList &list,
                                                        uint32_t registryName)
{
    for (const auto &r : list)
        if (r.registryName == registryName)
            return &r;
    return nullptr;
}

} // namespace

TEST(WaylandOutputChanges, OutputUnpluggedWhileTheManagerPolls)
{
    FakeCompositor compositor;
    ASSERT_EQ(compositor.command("xdg-manager"), "ok");
    ASSERT_NE(compositor.addOutput("DP-1", "Wide", 0, 0, 1920, 1080, 1, 0), 0u);
    const uint32_t second = compositor.addOutput("HDMI-A-2", "Small", 1920, 0, 1280, 720, 1, 0);
    ASSERT_NE(second, 0u);
    enter(compositor);
    task_manager::initThreadPools();
    auto manager = makeManager();
    ASSERT_TRUE(manager->isReady());
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager->subscribe(recorder).ok);
    manager->createTasks();
    ASSERT_EQ(idsOf(*manager), (std::vector<std::string>{"dp-1", "hdmi-a-2"}));
    EXPECT_EQ(text(manager->getVirtualGeometry()), "0,0,3200x1080");

    ASSERT_EQ(compositor.command("remove HDMI-A-2"), "ok");
    const std::vector<std::string> removal = {"disconnected hdmi-a-2", "virtual 0,0,1920x1080", "count 1"};
    EXPECT_EQ(recorder->waitForEvents(3), removal);
    EXPECT_EQ(idsOf(*manager), std::vector<std::string>{"dp-1"});
    EXPECT_FALSE(manager->getMonitorById("hdmi-a-2").ok);
    EXPECT_EQ(manager->getMonitorByIndex(1).value.lock()->getId(), "dp-1");

    // The compositor still talks to the withdrawn output until the client
    // lets it go; nothing of that may bring it back.
    ASSERT_EQ(compositor.command("round HDMI-A-2#removed 1920 0 2560 1440 1 0"), "ok");
    // Plugged in again: a new global, the same name, one monitor again.
    const uint32_t again = compositor.addOutput("HDMI-A-2", "Small", 1920, 0, 1280, 720, 1, 0);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, second);
    auto events = recorder->waitForEvents(6);
    const std::vector<std::string> all = {"disconnected hdmi-a-2", "virtual 0,0,1920x1080", "count 1",
                                          "connected hdmi-a-2",    "virtual 0,0,3200x1080", "count 2"};
    EXPECT_EQ(events, all);
    EXPECT_EQ(idsOf(*manager), (std::vector<std::string>{"dp-1", "hdmi-a-2"}));
    EXPECT_EQ(text(monitorsOf(*manager)[1]->getGeometry()), "1920,0,1280x720");

    // Released with its poll running: the client goes away cleanly.
    manager.reset();
    EXPECT_TRUE(compositor.waitForReport("client-gone"));
}

// The only output unplugged and plugged in again: no monitor in between.
TEST(WaylandOutputChanges, LastOutputUnpluggedAndBack)
{
    FakeCompositor compositor;
    ASSERT_EQ(compositor.command("xdg-manager"), "ok");
    ASSERT_NE(compositor.addOutput("DP-3", "Wide", 0, 0, 1920, 1080, 1, 0), 0u);
    enter(compositor);
    auto manager = makeManager();
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager->subscribe(recorder).ok);
    ASSERT_EQ(idsOf(*manager), std::vector<std::string>{"dp-3"});

    ASSERT_EQ(compositor.command("remove DP-3"), "ok");
    ASSERT_TRUE(manager->checkMonitorsChanges());
    EXPECT_TRUE(idsOf(*manager).empty());
    EXPECT_FALSE(manager->getMonitorByIndex(1).ok);
    EXPECT_EQ(text(manager->getVirtualGeometry()), "0,0,0x0");
    EXPECT_EQ(manager->getMaxResolution().value.width, 0);
    EXPECT_EQ(manager->getMaxResolution().value.height, 0);

    ASSERT_NE(compositor.addOutput("DP-3", "Wide", 0, 0, 1280, 720, 1, 0), 0u);
    ASSERT_TRUE(manager->checkMonitorsChanges());
    EXPECT_EQ(idsOf(*manager), std::vector<std::string>{"dp-3"});
    EXPECT_EQ(manager->getMonitorByIndex(1).value.lock()->getId(), "dp-3");
    const std::vector<std::string> events = {"disconnected dp-3", "virtual 0,0,0x0", "count 0",
                                             "connected dp-3", "virtual 0,0,1280x720", "count 1"};
    EXPECT_EQ(recorder->waitForEvents(events.size()), events);
    EXPECT_EQ(manager->getMaxResolution().value.width, 1280);
}

TEST(WaylandOutputChanges, InformerDropsTheRecordOfAnUnpluggedOutput)
{
    FakeCompositor compositor;
    ASSERT_EQ(compositor.command("xdg-manager"), "ok");
    const uint32_t first = compositor.addOutput("DP-1", "Wide", 0, 0, 1920, 1080, 1, 0);
    const uint32_t second = compositor.addOutput("DP-2", "Wide", 1920, 0, 1920, 1080, 1, 0);
    enter(compositor);
    ZR_WaylandMonitorInformer informer;
    ASSERT_TRUE(informer.isConnected());
    auto before = informer.getOutputs();
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(before.value.size(), 2u);

    ASSERT_EQ(compositor.command("remove DP-1"), "ok");
    auto after = informer.getOutputs();
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.value.size(), 1u);
    EXPECT_EQ(after.value[0].registryName, second);
    EXPECT_EQ(after.value[0].name, "DP-2");

    // Events still sent to the withdrawn output find no record.
    ASSERT_EQ(compositor.command("round DP-1#removed 0 0 640 480 1 0"), "ok");
    ASSERT_EQ(compositor.command("round DP-2 1920 0 2560 1440 2 0"), "ok");
    auto later = informer.getOutputs();
    ASSERT_TRUE(later.ok);
    ASSERT_EQ(later.value.size(), 1u);
    EXPECT_EQ(text(later.value[0].geometry), "1920,0,2560x1440");
    EXPECT_EQ(recordNamed(later.value, first), nullptr);
    // The withdrawn output's xdg output is given back (its wl_output, bound
    // below version 3, has no request to do so); the other keeps one.
    EXPECT_EQ(compositor.command("objects DP-1#removed"), "ok outputs 1 xdg-outputs 0");
    EXPECT_EQ(compositor.command("objects DP-2"), "ok outputs 1 xdg-outputs 1");

    // Plugged in again: a new record under a new registry name, last in line.
    const uint32_t back = compositor.addOutput("DP-1", "Wide", 0, 0, 1920, 1080, 1, 0);
    auto replugged = informer.getOutputs();
    ASSERT_TRUE(replugged.ok);
    ASSERT_EQ(replugged.value.size(), 2u);
    EXPECT_EQ(replugged.value[1].registryName, back);
    EXPECT_NE(back, first);
    EXPECT_EQ(replugged.value[1].name, "DP-1");
    informer.close();
    EXPECT_TRUE(compositor.waitForReport("client-gone"));
}

// Each round (geometry, mode, scale, xdg-output properties, done; or a mode
// change alone) is seen whole by the next enumeration: one update of the one
// monitor, never a second monitor, and no event when nothing changed.
TEST(WaylandOutputChanges, RepeatedRoundsUpdateTheOneMonitor)
{
    FakeCompositor compositor;
    ASSERT_EQ(compositor.command("xdg-manager"), "ok");
    ASSERT_NE(compositor.addOutput("eDP-1", "Panel", 0, 0, 1920, 1080, 1, 0), 0u);
    enter(compositor);
    auto manager = makeManager();
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager->subscribe(recorder).ok);
    auto original = monitorsOf(*manager);
    ASSERT_EQ(original.size(), 1u);
    const std::shared_ptr<kv::Monitor> monitor = original[0];
    EXPECT_EQ(monitor->getId(), "edp-1");

    struct Round {
        const char *command;
        const char *geometry;
        kv::Monitor::Orientation orientation;
        const char *event; // nullptr: nothing changes
    } rounds[] = {
        {"round eDP-1 0 0 2560 1440 2 0", "0,0,1280x720", kv::Monitor::Landscape, "virtual 0,0,1280x720"},
        {"round eDP-1 0 0 2560 1440 2 1", "0,0,720x1280", kv::Monitor::InvertedPortrait, "virtual 0,0,720x1280"},
        {"round eDP-1 0 0 2560 1440 2 1", "0,0,720x1280", kv::Monitor::InvertedPortrait, nullptr},
        {"round eDP-1 100 50 1920 1080 1 0", "100,50,1920x1080", kv::Monitor::Landscape,
         "virtual 0,0,2020x1130"},
        // A mode change alone: the current xdg output brings the logical size.
        {"mode eDP-1 1280 1024", "100,50,1280x1024", kv::Monitor::Landscape, "virtual 0,0,1380x1074"},
    };
    std::vector<std::string> expected;
    for (const auto &round : rounds) {
        SCOPED_TRACE(round.command);
        ASSERT_EQ(compositor.command(round.command), "ok");
        ASSERT_TRUE(manager->checkMonitorsChanges());
        if (round.event)
            expected.push_back(round.event);
        auto now = monitorsOf(*manager);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0], monitor);
        EXPECT_EQ(monitor->getId(), "edp-1");
        EXPECT_EQ(monitor->getIndex(), 1);
        EXPECT_EQ(text(monitor->getGeometry()), round.geometry);
        EXPECT_EQ(monitor->getOrientation(), round.orientation);
        EXPECT_EQ(monitor->getScale(), 1.0f);
    }
    // The last event follows every earlier one: an extra event (a second
    // update within a round, or one for the unchanged round) would show here.
    EXPECT_EQ(recorder->waitForEvents(expected.size()), expected);
    EXPECT_EQ(manager->getMaxResolution().value.width, 1280);

    // The informer keeps one record, refreshed by each round.
    ZR_WaylandMonitorInformer informer;
    ASSERT_EQ(compositor.command("round eDP-1 0 0 3840 2160 2 0"), "ok");
    auto outputs = informer.getOutputs();
    ASSERT_TRUE(outputs.ok);
    ASSERT_EQ(outputs.value.size(), 1u);
    const auto &record = outputs.value[0];
    EXPECT_EQ(record.name, "eDP-1");
    EXPECT_EQ(record.model, "Panel");
    EXPECT_EQ(text(record.geometry), "0,0,3840x2160");
    ASSERT_TRUE(record.logicalGeometry.has_value());
    EXPECT_EQ(text(*record.logicalGeometry), "0,0,1920x1080");
    EXPECT_EQ(record.scale, 2);
    EXPECT_EQ(record.transform, 0);
    // Each client holds one xdg output of it, however many rounds went by:
    // replaced ones are given back.
    EXPECT_EQ(compositor.command("objects eDP-1"), "ok outputs 2 xdg-outputs 2");
}

// Without zxdg_output_manager_v1 the ids are the registry names, the
// geometry is the output's own (position of the geometry event, size of the
// mode) and the scale is the output's.
TEST(WaylandOutputChanges, CompositorWithoutXdgOutput)
{
    FakeCompositor compositor;
    const uint32_t first = compositor.addOutput("DP-1", "Wide", 0, 0, 2560, 1440, 2, 0);
    const uint32_t second = compositor.addOutput("DP-2", "Small", 2560, 0, 1280, 720, 1, 3);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    enter(compositor);

    ZR_WaylandMonitorInformer informer;
    auto outputs = informer.getOutputs();
    ASSERT_TRUE(outputs.ok);
    ASSERT_EQ(outputs.value.size(), 2u);
    for (const auto &record : outputs.value) {
        EXPECT_EQ(record.name, "");
        EXPECT_FALSE(record.logicalGeometry.has_value());
    }
    informer.close();
    ASSERT_TRUE(compositor.waitForReport("client-gone"));

    auto manager = makeManager();
    ASSERT_TRUE(manager->isReady());
    auto monitors = monitorsOf(*manager);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0]->getId(), std::to_string(first));
    EXPECT_EQ(monitors[1]->getId(), std::to_string(second));
    EXPECT_EQ(monitors[0]->getName(), "Wide");
    EXPECT_EQ(text(monitors[0]->getGeometry()), "0,0,2560x1440");
    EXPECT_EQ(text(monitors[1]->getGeometry()), "2560,0,1280x720");
    EXPECT_EQ(monitors[0]->getScale(), 2.0f);
    EXPECT_EQ(monitors[1]->getScale(), 1.0f);
    EXPECT_EQ(monitors[1]->getOrientation(), kv::Monitor::Portrait);
    EXPECT_EQ(compositor.command("objects DP-1"), "ok outputs 1 xdg-outputs 0");
    EXPECT_EQ(compositor.reported("get_xdg_output DP-1"), 0);
    // In logical coordinates every scale is 1.
    ASSERT_TRUE(manager->setLogicalCoordinates(true).ok);
    EXPECT_EQ(monitors[0]->getScale(), 1.0f);
    EXPECT_EQ(text(monitors[0]->getGeometry()), "0,0,2560x1440");
}

// The xdg-output manager announced after the outputs, in the first burst of
// globals or while the manager already polls: the outputs get their xdg
// outputs, so their ids become the output names.
TEST(WaylandOutputChanges, XdgOutputManagerAnnouncedAfterTheOutputs)
{
    for (const bool whilePolling : {false, true}) {
        SCOPED_TRACE(whilePolling ? "while polling" : "at start");
        FakeCompositor compositor;
        const uint32_t first = compositor.addOutput("DP-1", "Wide", 0, 0, 2560, 1440, 2, 0);
        const uint32_t second = compositor.addOutput("DP-2", "Small", 1280, 0, 1280, 720, 1, 0);
        if (!whilePolling) {
            ASSERT_EQ(compositor.command("xdg-manager"), "ok");
        }
        enter(compositor);
        auto manager = makeManager();
        auto recorder = std::make_shared<Recorder>();
        ASSERT_TRUE(manager->subscribe(recorder).ok);
        if (whilePolling) {
            EXPECT_EQ(idsOf(*manager), (std::vector<std::string>{std::to_string(first), std::to_string(second)}));
            ASSERT_EQ(compositor.command("xdg-manager"), "ok");
            ASSERT_TRUE(manager->checkMonitorsChanges());
            // The old ids go, the named monitors come; the virtual desktop
            // shrinks to the logical size of the scaled output.
            const std::vector<std::string> events = {"connected dp-1",
                                                     "connected dp-2",
                                                     "disconnected " + std::to_string(first),
                                                     "disconnected " + std::to_string(second),
                                                     "virtual 0,0,2560x720"};
            EXPECT_EQ(recorder->waitForEvents(events.size()), events);
        }
        EXPECT_EQ(idsOf(*manager), (std::vector<std::string>{"dp-1", "dp-2"}));
        auto monitors = monitorsOf(*manager);
        ASSERT_EQ(monitors.size(), 2u);
        EXPECT_EQ(text(monitors[0]->getGeometry()), "0,0,1280x720");
        EXPECT_EQ(monitors[0]->getScale(), 1.0f);
        EXPECT_EQ(text(monitors[1]->getGeometry()), "1280,0,1280x720");
        EXPECT_TRUE(compositor.waitForReport("get_xdg_output DP-1"));
        EXPECT_TRUE(compositor.waitForReport("get_xdg_output DP-2"));
        // One xdg output each is left, whichever came first.
        EXPECT_EQ(compositor.command("objects DP-1"), "ok outputs 1 xdg-outputs 1");
        EXPECT_EQ(compositor.command("objects DP-2"), "ok outputs 1 xdg-outputs 1");
    }
}

// Globals advertised above the versions the client speaks are bound at the
// client's versions (wl_output 2, zxdg_output_manager_v1 3), so no event the
// client has no handler for ever arrives; lower versions are bound as they are.
TEST(WaylandOutputChanges, AdvertisedVersionsAboveTheClientsAreBoundAtItsOwn)
{
    struct Case {
        int outputAdvertised;
        int xdgAdvertised;
        int outputBound;
        int xdgBound;
        const char *name;  // the xdg output's name (from version 2 on)
        int32_t scale;     // the scale event (from wl_output version 2 on)
    } cases[] = {
        {9, 7, 2, 3, "DP-1", 2},
        {4, 4, 2, 3, "DP-1", 2},
        {3, 2, 2, 2, "DP-1", 2},
        {1, 1, 1, 1, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("wl_output " + std::to_string(c.outputAdvertised) + ", xdg " + std::to_string(c.xdgAdvertised));
        FakeCompositor compositor({c.outputAdvertised, c.xdgAdvertised});
        ASSERT_EQ(compositor.command("xdg-manager"), "ok");
        ASSERT_NE(compositor.addOutput("DP-1", "Wide", 0, 0, 2560, 1440, 2, 0), 0u);
        enter(compositor);
        ZR_WaylandMonitorInformer informer;
        ASSERT_TRUE(informer.isConnected());
        EXPECT_EQ(informer.getErrorText(), "");
        EXPECT_TRUE(compositor.waitForReport("bind wl_output " + std::to_string(c.outputBound)));
        EXPECT_TRUE(compositor.waitForReport("bind zxdg_output_manager_v1 " + std::to_string(c.xdgBound)));
        auto first = informer.getOutputs();
        ASSERT_TRUE(first.ok) << first.errorText;
        ASSERT_EQ(first.value.size(), 1u);
        EXPECT_EQ(first.value[0].name, c.name);
        EXPECT_EQ(first.value[0].scale, c.scale);
        ASSERT_TRUE(first.value[0].logicalGeometry.has_value());
        EXPECT_EQ(text(*first.value[0].logicalGeometry), "0,0,1280x720");
        // A second round on the same objects; the connection stays sound.
        ASSERT_EQ(compositor.command("round DP-1 0 0 1920 1080 1 0"), "ok");
        auto outputs = informer.getOutputs();
        ASSERT_TRUE(outputs.ok) << outputs.errorText;
        ASSERT_EQ(outputs.value.size(), 1u);
        EXPECT_EQ(outputs.value[0].name, c.name);
        EXPECT_EQ(text(outputs.value[0].geometry), "0,0,1920x1080");
        ASSERT_TRUE(outputs.value[0].logicalGeometry.has_value());
        EXPECT_EQ(text(*outputs.value[0].logicalGeometry), "0,0,1920x1080");
        informer.close();
        EXPECT_TRUE(compositor.waitForReport("client-gone"));
        // Only the versions above were ever bound.
        EXPECT_EQ(compositor.reported("bind wl_output " + std::to_string(c.outputAdvertised)),
                  c.outputAdvertised == c.outputBound ? 1 : 0);
    }
}
