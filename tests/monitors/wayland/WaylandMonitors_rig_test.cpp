// The Wayland back end against a real compositor (weston headless, as root,
// inside the rig): the informer's records, the manager's monitors, ids,
// orientation and scale, the primary monitor and working areas through
// XWayland, the stub-library failures, and a manager released by its own
// poll task.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Compositor.h"
#include "foundation/tasks/TaskManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/wayland/ZR_WaylandMonitorInformer.h"
#include "monitors/wayland/ZR_WaylandMonitorsManager.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"

using testsupport::waitUntil;
using waylandtest::Weston;

namespace {

std::shared_ptr<ZR_WaylandMonitorsManager> makeManager()
{
    return std::make_shared<zr::detail::SH<ZR_WaylandMonitorsManager>>();
}

std::shared_ptr<kv::Monitor> firstMonitor(kv::ZR_IMonitorsManager &manager)
{
    auto list = manager.getMonitors();
    if (!list.ok || list.value.empty())
        return nullptr;
    return list.value.front().lock();
}

std::string probe(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    auto r = testsupport::spawnCapture(testsupport::besideTestProgram("probe/wayland-probe"), args, env);
    return r.out;
}

} // namespace

TEST(WaylandInformer, RecordsOfAScaledRotatedOutput)
{
    Weston weston({"--scale=2", "--transform=rotate-90"});
    weston.enter();
    ZR_WaylandMonitorInformer informer;
    ASSERT_TRUE(informer.isLoaded());
    ASSERT_TRUE(informer.isConnected());
    EXPECT_EQ(informer.getErrorText(), "");
    auto outputs = informer.getOutputs();
    ASSERT_TRUE(outputs.ok);
    ASSERT_EQ(outputs.value.size(), 1u);
    const auto &o = outputs.value.front();
    EXPECT_EQ(o.name, "headless");
    EXPECT_EQ(o.scale, 2);
    EXPECT_EQ(o.transform, 1);
    EXPECT_GT(o.geometry.width, 0);
    ASSERT_TRUE(o.logicalGeometry.has_value());
    // weston's size options are logical: the mode is twice as large.
    EXPECT_EQ(o.geometry, kv::Geometry<long>(0, 0, 2560, 1440));
    // Rotated by 90 degrees and scaled by 2: the logical size is the mode's,
    // turned and halved.
    EXPECT_EQ(o.logicalGeometry->width, o.geometry.height / 2);
    EXPECT_EQ(o.logicalGeometry->height, o.geometry.width / 2);
    EXPECT_NE(o.registryName, 0u);
    informer.close();
}

TEST(WaylandManager, MonitorOfAScaledRotatedOutput)
{
    Weston weston({"--scale=2", "--transform=rotate-90"});
    weston.enter();
    unsetenv("DISPLAY");
    auto manager = makeManager();
    ASSERT_TRUE(manager->isReady());
    auto monitor = firstMonitor(*manager);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->getId(), "headless");
    EXPECT_EQ(monitor->getIndex(), 1);
    EXPECT_EQ(monitor->getOrientation(), kv::Monitor::InvertedPortrait);
    const auto g = monitor->getGeometry();
    // The logical geometry is used, so the scale is already applied.
    EXPECT_EQ(g, kv::Geometry<long>(0, 0, 720, 1280));
    EXPECT_EQ(monitor->getScale(), 1.0f);
    // No X server: the primary look-up fails and no monitor is primary.
    EXPECT_FALSE(monitor->isPrimary());
    auto primary = manager->getX11PrimaryMonitor();
    EXPECT_FALSE(primary.ok);
    EXPECT_EQ(primary.errorCode, 1);
    EXPECT_EQ(primary.errorText, "error XOpenDisplay");
    auto max = manager->getMaxResolution();
    ASSERT_TRUE(max.ok);
    EXPECT_EQ(max.value.width, 720);
    EXPECT_EQ(max.value.height, 1280);
    // Logical coordinates change nothing but the scale.
    ASSERT_TRUE(manager->setLogicalCoordinates(true).ok);
    EXPECT_EQ(monitor->getGeometry(), g);
    EXPECT_EQ(monitor->getScale(), 1.0f);
}

TEST(WaylandManager, TransformTable)
{
    struct Case {
        int32_t transform;
        kv::Monitor::Orientation orientation;
    } cases[] = {{0, kv::Monitor::Landscape},         {1, kv::Monitor::InvertedPortrait},
                 {2, kv::Monitor::InvertedLandscape}, {3, kv::Monitor::Portrait},
                 {4, kv::Monitor::Landscape},         {7, kv::Monitor::Landscape}};
    for (const auto &c : cases)
        EXPECT_EQ(ZR_WaylandMonitorsManager::toOrientation(c.transform), c.orientation) << c.transform;
}

TEST(WaylandManager, FlippedOutputIsLandscape)
{
    Weston weston({"--transform=flipped"});
    weston.enter();
    unsetenv("DISPLAY");
    auto manager = makeManager();
    auto monitor = firstMonitor(*manager);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->getOrientation(), kv::Monitor::Landscape);
}

TEST(WaylandManager, NoCompositorMeansNotReady)
{
    testsupport::TempDir empty;
    setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "nothing-here", 1);
    auto manager = makeManager();
    EXPECT_FALSE(manager->isReady());
    manager->createTasks();
    auto result = manager->setLogicalCoordinates(true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorCode, 1);
    EXPECT_EQ(result.errorText, "wayland monitor manager is not ready to work");
    EXPECT_TRUE(manager->getMonitors().value.empty());
}

TEST(WaylandManager, PowerStateRequestsRefusedWithoutDBus)
{
    Weston weston({});
    weston.enter();
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto manager = makeManager();
    auto unknown = manager->setMonitorsState(static_cast<kv::ZR_IMonitorsManager::MonitorsState>(3));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.errorCode, 1);
    EXPECT_EQ(unknown.errorText, "Unknown Monitors State type");
    auto low = manager->setMonitorsState(kv::ZR_IMonitorsManager::LowPower);
    EXPECT_FALSE(low.ok);
    EXPECT_EQ(low.errorCode, 2);
    EXPECT_EQ(low.errorText, "LowPower state is not supported on wayland");
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOn).ok);
}

TEST(WaylandManager, PrimaryAndWorkingAreaThroughXWayland)
{
    // weston's XWayland listens in the X socket folder (the rig's /tmp is empty).
    testsupport::runShell("mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix");
    Weston weston({"--xwayland"});
    weston.enter();
    ASSERT_TRUE(waitUntil([] { return testsupport::fileExists("/tmp/.X11-unix/X0"); }, std::chrono::seconds(60)));
    setenv("DISPLAY", ":0", 1);
    const std::string x = "DISPLAY=:0 ";
    int code = -1;
    const std::string outputs = testsupport::runShell(x + "xrandr --listmonitors 2>&1", &code);
    ASSERT_EQ(code, 0) << outputs;
    testsupport::runShell(x + "xrandr --output XWAYLAND0 --primary");
    testsupport::runShell(x + "xprop -root -f _GTK_WORKAREAS_D0 32c -set _GTK_WORKAREAS_D0 \"0,30,1280,690\"");
    auto manager = makeManager();
    auto monitor = firstMonitor(*manager);
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->isPrimary()) << outputs;
    EXPECT_EQ(monitor->getWorkingAreaGeometry(), kv::Geometry<long>(0, 30, 1280, 690));
    auto primary = manager->getX11PrimaryMonitor();
    ASSERT_TRUE(primary.ok);
    EXPECT_EQ(primary.value, kv::Geometry<long>(0, 0, 1280, 720));
}

// The manager's last owner lets go while the manager's own poll runs: the
// manager ends on the pool thread, and the process lives on.
class HeldPollManager : public ZR_WaylandMonitorsManager {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
        bool destroyed = false;
        std::thread::id destroyedOn;
    };
    explicit HeldPollManager(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~HeldPollManager() override
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->destroyed = true;
        m_gate->destroyedOn = std::this_thread::get_id();
        m_gate->cv.notify_all();
    }
    bool checkMonitorsChanges() override
    {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        if (!m_gate->entered) {
            m_gate->entered = true;
            m_gate->cv.notify_all();
            m_gate->cv.wait(lock, [&] { return m_gate->released; });
        }
        lock.unlock();
        return ZR_WaylandMonitorsManager::checkMonitorsChanges();
    }

private:
    std::shared_ptr<Gate> m_gate;
};

TEST(WaylandManager, ReleasedInsideItsOwnPollTask)
{
    Weston weston({});
    weston.enter();
    unsetenv("DISPLAY");
    task_manager::initThreadPools();
    auto gate = std::make_shared<HeldPollManager::Gate>();
    auto manager = std::make_shared<zr::detail::SH<HeldPollManager>>(gate);
    ASSERT_TRUE(manager->isReady());
    manager->createTasks();
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->entered; }));
    }
    manager.reset();
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        EXPECT_FALSE(gate->destroyed);
        gate->released = true;
        gate->cv.notify_all();
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->destroyed; }));
        EXPECT_NE(gate->destroyedOn, std::this_thread::get_id());
    }
}

TEST(WaylandInformer, StubLibraryFailureTexts)
{
    const auto stubDir = testsupport::besideTestProgram("probe/stub");
    auto out = probe({}, testsupport::environmentWith({"LD_LIBRARY_PATH"}, {"LD_LIBRARY_PATH=" + stubDir}));
    EXPECT_NE(out.find("loaded=0 connected=0 error=some functions can't be loaded from wayland library\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("exit"), std::string::npos);

    // The real library hidden (an empty file in its place, in a mount
    // namespace of the probe's own).
    int code = -1;
    const std::string hidden = testsupport::runShell(
        "lib=$(ldconfig -p | awk '/libwayland-client.so.0 .*x86-64/ {print $NF; exit}'); "
        "unshare --mount sh -c \"mount --bind /dev/null $lib && exec " +
            testsupport::besideTestProgram("probe/wayland-probe") + " --manager\"",
        &code);
    EXPECT_EQ(code, 0) << hidden;
    EXPECT_NE(hidden.find("loaded=0 connected=0 error=libwayland-client.so.0 is not found\n"), std::string::npos)
        << hidden;
    EXPECT_NE(hidden.find("ready=0\n"), std::string::npos) << hidden;
}

TEST(WaylandInformer, ProgramDoesNotLinkTheClientLibrary)
{
    int code = -1;
    const std::string needed =
        testsupport::runShell("readelf -d " + testsupport::besideTestProgram("probe/wayland-probe"), &code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(needed.find("NEEDED"), std::string::npos);
    EXPECT_EQ(needed.find("libwayland"), std::string::npos) << needed;
}

TEST(WaylandManager, CompositorThatGoesAwayFailsTheEnumeration)
{
    Weston weston({});
    weston.enter();
    unsetenv("DISPLAY");
    auto manager = makeManager();
    ASSERT_EQ(manager->getMonitors().value.size(), 1u);
    ZR_WaylandMonitorInformer informer;
    ASSERT_TRUE(informer.getOutputs().ok);
    weston.stop();
    auto outputs = informer.getOutputs();
    EXPECT_FALSE(outputs.ok);
    EXPECT_EQ(outputs.errorCode, 1);
    EXPECT_EQ(outputs.errorText, "wl_display_roundtrip was failed");
    EXPECT_TRUE(outputs.value.empty());
    // The failed enumeration changes nothing: the monitor is not reported gone.
    EXPECT_TRUE(manager->checkMonitorsChanges());
    EXPECT_EQ(manager->getMonitors().value.size(), 1u);
}
