// test-labels: tsan
// The X11 monitors manager on real X servers: the dummy Xorg server with
// outputs that come and go, Xvfb with one output, Xvfb without RandR.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdlib>
#include <thread>

#include "../EventRecorder.h"
#include "LogRecords.h"
#include "X11Station.h"
#include "foundation/tasks/TaskManager.h"
#include "rig/TestSupport.h"

using testsupport::XServer;
using namespace x11test;

namespace {
std::string text(const kv::Geometry<long> &g)
{
    return EventRecorder::text(g);
}
} // namespace

namespace {

using G = kv::Geometry<long>;

struct Session {
    Session()
    {
        // The desktop kind is fixed once per process: a plain X11 session
        // without a screen-saver service.
        setenv("XDG_SESSION_TYPE", "x11", 1);
        setenv("XDG_CURRENT_DESKTOP", "openbox", 1);
        unsetenv("DESKTOP_SESSION");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

void useDisplay(const XServer &x)
{
    setenv("DISPLAY", x.display().c_str(), 1);
}

void run(const XServer &x, const std::string &cmd)
{
    int code = 0;
    const auto out = x.run(cmd + " 2>&1", &code);
    ASSERT_EQ(code, 0) << cmd << ": " << out;
}

std::vector<std::string> describe(kv::ZR_IMonitorsManager &manager)
{
    std::vector<std::string> out;
    for (const auto &weak : manager.getMonitors().value) {
        auto m = weak.lock();
        out.push_back(m->getId() + " " + m->getName() + " #" + std::to_string(m->getIndex()) + " " +
                      text(m->getGeometry()) + " / " + text(m->getWorkingAreaGeometry()) + " p" +
                      std::to_string(m->isPrimary()) + " s" + std::to_string(m->getScale()) + " o" +
                      std::to_string(m->getOrientation()) + " [" + m->getUserFriendlyName() + "]");
    }
    return out;
}


} // namespace

TEST(ZR_X11MonitorsManager, HotPlugASecondMonitorAndBack)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    run(x, "xrandr --output DUMMY0 --primary");
    const std::string id0 = outputMonitorId(x, "DUMMY0");
    const std::string id1 = outputMonitorId(x, "DUMMY1");
    ASSERT_FALSE(id0.empty());
    ASSERT_FALSE(id1.empty());

    auto manager = startManager();
    EXPECT_EQ(describe(*manager),
              (std::vector<std::string>{id0 + " DUMMY0 #1 0 0 1920 1080 / 0 0 1920 1080 p1 s1.000000 o0 "
                                              "[DUMMY0() - 0 0 1920 1080]"}));
    EXPECT_EQ(text(manager->getVirtualGeometry()), "0 0 1920 1080");
    EXPECT_EQ(manager->getMaxResolution().value.width, 1920);
    auto recorder = std::make_shared<EventRecorder>();
    manager->subscribe(recorder);

    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    EXPECT_EQ(recorder->waitForCount(3),
              (std::vector<std::string>{"connected " + id1, "virtual 0 0 3200 1080", "count 2"}));
    recorder->take();
    EXPECT_EQ(describe(*manager).at(1), id1 + " DUMMY1 #2 1920 0 1280 720 / 1920 0 1280 720 p0 s1.000000 o0 "
                                              "[DUMMY1() - 1920 0 1280 720]");
    EXPECT_EQ(text(manager->getVirtualGeometry()), "0 0 3200 1080");
    EXPECT_EQ(manager->getMonitorById(id1).value.lock()->getName(), "DUMMY1");
    EXPECT_EQ(manager->getMonitorByIndex(2).value.lock()->getName(), "DUMMY1");
    EXPECT_EQ(manager->getPrimaryMonitor().value.lock()->getName(), "DUMMY0");

    x.disableOutput("DUMMY1");
    EXPECT_EQ(recorder->waitForCount(3),
              (std::vector<std::string>{"disconnected " + id1, "virtual 0 0 1920 1080", "count 1"}));
    EXPECT_EQ(manager->getMonitors().value.size(), 1u);
    EXPECT_FALSE(manager->getMonitorById(id1).ok);
}

TEST(ZR_X11MonitorsManager, ModeChangeMovesGeometryCaptionAndWorkingArea)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    run(x, "xrandr --addmode DUMMY1 1920x1080");
    run(x, "xprop -root -f _GTK_WORKAREAS_D0 32c -set _GTK_WORKAREAS_D0 0,0,1920,1040,1920,0,1280,690");
    auto manager = startManager();
    auto dummy1 = monitorNamed(*manager, "DUMMY1");
    ASSERT_TRUE(dummy1);
    EXPECT_EQ(text(dummy1->getWorkingAreaGeometry()), "1920 0 1280 690");
    EXPECT_EQ(text(monitorNamed(*manager, "DUMMY0")->getWorkingAreaGeometry()), "0 0 1920 1040");
    auto monitorEvents = std::make_shared<EventRecorder>();
    dummy1->subscribe(monitorEvents);
    auto managerEvents = std::make_shared<EventRecorder>();
    manager->subscribe(managerEvents);

    run(x, "xprop -root -f _GTK_WORKAREAS_D0 32c -set _GTK_WORKAREAS_D0 0,0,1920,1040,1920,0,1920,1050");
    run(x, "xrandr --output DUMMY1 --mode 1920x1080");
    // A late screen-change event of the set-up may make the manager look once
    // between the two commands (the new rectangle then does not fit the old
    // mode, and the full geometry stands in): the working area's last value
    // is what counts.
    EXPECT_TRUE(monitorEvents->waitFor("workingArea 1920 0 1920 1050"));
    auto events = monitorEvents->events();
    EXPECT_EQ(events.back(), "workingArea 1920 0 1920 1050");
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string &e) { return e.rfind("workingArea", 0) == 0; }),
                 events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"geometry 1920 0 1920 1080", "caption DUMMY1() - 1920 0 1920 1080"}));
    EXPECT_EQ(managerEvents->waitForCount(1), (std::vector<std::string>{"virtual 0 0 3840 1080"}));
    EXPECT_EQ(manager->getMaxResolution().value.width, 1920);
}

TEST(ZR_X11MonitorsManager, ChangesThatLeaveTheMonitorsAloneAreNotReported)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    auto manager = startManager();
    auto recorder = std::make_shared<EventRecorder>();
    manager->subscribe(recorder);
    auto dummy0 = monitorNamed(*manager, "DUMMY0");
    auto monitorEvents = std::make_shared<EventRecorder>();
    dummy0->subscribe(monitorEvents);

    // A larger screen with the same monitors, and a monitor without an
    // output (skipped, taking no index): screen-change events, no report.
    run(x, "xrandr --fb 2400x1080");
    run(x, "xrandr --setmonitor VIRTUAL 960/254x1080/286+0+0 none");
    const std::string id1 = outputMonitorId(x, "DUMMY1");
    ASSERT_FALSE(id1.empty());
    // The next report is that of the next real change.
    x.enableOutput("DUMMY1", "1280x720", "--pos 1920x0");
    const auto events = recorder->waitForCount(3);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "connected " + id1);
    EXPECT_EQ(events.back(), "count 2");
    EXPECT_EQ(monitorEvents->events().size(), 0u);
    EXPECT_EQ(monitorNamed(*manager, "DUMMY0")->getIndex(), 1);
    EXPECT_EQ(monitorNamed(*manager, "DUMMY1")->getIndex(), 2);
    EXPECT_EQ(manager->getMonitors().value.size(), 2u);
}

TEST(ZR_X11MonitorsManager, XftDpiGivesTheScaleAndIsFoundWhenSetLater)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    // Records are caught from the start: the module mask is set before the
    // polls read it.
    LogRecords log;
    // No Xft.dpi at start: scale 1.0, and the poll keeps looking.
    auto manager = startManager();
    auto dummy0 = monitorNamed(*manager, "DUMMY0");
    EXPECT_FLOAT_EQ(dummy0->getScale(), 1.0f);
    auto monitorEvents = std::make_shared<EventRecorder>();
    dummy0->subscribe(monitorEvents);

    run(x, "echo 'Xft.dpi: 96' | xrdb -merge");
    run(x, "echo 'Xft.dpi: 144' | xrdb -merge");
    EXPECT_EQ(monitorEvents->waitForCount(2), (std::vector<std::string>{"dpi 144", "scale 1.5"}));
    EXPECT_FLOAT_EQ(dummy0->getDpi(), 144.0f);
    EXPECT_FLOAT_EQ(manager->getDpiScale(), 1.5f);

    // A monitor connected now gets the applied scale.
    auto recorder = std::make_shared<EventRecorder>();
    manager->subscribe(recorder);
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    recorder->waitForCount(3);
    EXPECT_FLOAT_EQ(monitorNamed(*manager, "DUMMY1")->getScale(), 1.5f);

    // Values that cannot be used leave the scale as it is: no number, and
    // numbers that are not a screen's resolution (infinite, not a number,
    // tiny ones that would blow logical coordinates up, huge ones).
    struct Bad {
        const char *value, *why;
    };
    const Bad bads[] = {
        {"abc", "stof"},
        {"0", "dpi is out of range"},
        {"-96", "dpi is out of range"},
        {"inf", "dpi is out of range"},
        {"nan", "dpi is out of range"},
        {"1e-37", "dpi is out of range"},
        {"23.9", "dpi is out of range"},
        {"960.5", "dpi is out of range"},
        {"1e30", "dpi is out of range"},
    };
    for (const auto &bad : bads) {
        SCOPED_TRACE(bad.value);
        run(x, std::string("echo 'Xft.dpi: ") + bad.value + "' | xrdb -merge");
        log.clear();
        EXPECT_FALSE(manager->needToUpdateMonitorsDpi());
        EXPECT_TRUE(log.has(std::string(" PRODUCT | ZR_X11MonitorsManager::needToUpdateMonitorsDpi: failed attempt to "
                                        "get dpi (source line: ") +
                            bad.value + ") with exception " + bad.why))
            << testing::PrintToString(log.lines());
        EXPECT_FLOAT_EQ(manager->getDpiScale(), 1.5f);
        EXPECT_FLOAT_EQ(dummy0->getScale(), 1.5f);
    }
    // An empty value is no value at all.
    run(x, "echo 'Xft.dpi:' | xrdb -merge");
    EXPECT_FALSE(manager->needToUpdateMonitorsDpi());
    EXPECT_EQ(monitorEvents->take(), (std::vector<std::string>{"dpi 144", "scale 1.5"}));
}

TEST(ZR_X11MonitorsManager, LogicalCoordinatesDivideWorkingAreasByTheScale)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    run(x, "echo 'Xft.dpi: 144' | xrdb -merge");
    run(x, "xprop -root -f _GTK_WORKAREAS_D0 32c -set _GTK_WORKAREAS_D0 0,0,1920,1050");
    task_manager::initThreadPools();
    auto manager = std::make_shared<ZR_X11MonitorsManager>();
    auto early = manager->setLogicalCoordinates(true);
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.errorCode, 1);
    EXPECT_EQ(early.errorText, "dpi update task is not created");
    manager->createTasks();
    auto dummy0 = monitorNamed(*manager, "DUMMY0");
    ASSERT_TRUE(testsupport::waitUntil([&] { return dummy0->getScale() == 1.5f; }, std::chrono::seconds(20)));

    EXPECT_TRUE(manager->setLogicalCoordinates(true).ok);
    EXPECT_TRUE(manager->setLogicalCoordinates(true).ok);
    EXPECT_FLOAT_EQ(dummy0->getScale(), 1.0f);
    EXPECT_EQ(text(dummy0->getWorkingAreaGeometry()), "0 0 1280 700");
    EXPECT_EQ(text(dummy0->getGeometry()), "0 0 1920 1080");

    // Back in device pixels the enumeration and the resumed Xft.dpi poll
    // bring the scale back (a poll that ran while the mode switched may have
    // applied 1.0 in between).
    EXPECT_TRUE(manager->setLogicalCoordinates(false).ok);
    EXPECT_TRUE(testsupport::waitUntil([&] { return dummy0->getScale() == 1.5f; }, std::chrono::seconds(20)));
    EXPECT_EQ(text(dummy0->getWorkingAreaGeometry()), "0 0 1920 1050");
}

TEST(ZR_X11MonitorsManager, WorkingAreasFromTheRootProperty)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    struct Row {
        const char *what, *property, *area0, *area1;
    };
    const Row rows[] = {
        {"one per monitor", "0,0,1920,1040,1920,0,1280,690", "0 0 1920 1040", "1920 0 1280 690"},
        {"in another order", "1920,30,1280,690,0,0,1920,1040", "0 0 1920 1040", "1920 30 1280 690"},
        {"too few rectangles", "0,0,1920,1040", "0 0 1920 1040", "1920 0 1280 720"},
        {"sticking out of every monitor", "0,0,1920,1040,1900,0,1280,690", "0 0 1920 1040", "1920 0 1280 720"},
        {"bad length", "0,0,1920,1040,1920,0,1280", "0 0 1920 1080", "1920 0 1280 720"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        run(x, std::string("xprop -root -f _GTK_WORKAREAS_D0 32c -set _GTK_WORKAREAS_D0 ") + row.property);
        auto manager = startManager();
        EXPECT_EQ(text(monitorNamed(*manager, "DUMMY0")->getWorkingAreaGeometry()), row.area0);
        EXPECT_EQ(text(monitorNamed(*manager, "DUMMY1")->getWorkingAreaGeometry()), row.area1);
    }
}

TEST(ZR_X11MonitorsManager, RotationToOrientation)
{
    EXPECT_EQ(ZR_X11MonitorsManager::toOrientation(RR_Rotate_0), kv::Monitor::Landscape);
    EXPECT_EQ(ZR_X11MonitorsManager::toOrientation(RR_Rotate_90), kv::Monitor::InvertedPortrait);
    EXPECT_EQ(ZR_X11MonitorsManager::toOrientation(RR_Rotate_180), kv::Monitor::InvertedLandscape);
    EXPECT_EQ(ZR_X11MonitorsManager::toOrientation(RR_Rotate_270), kv::Monitor::Portrait);
    LogRecords log;
    EXPECT_EQ(ZR_X11MonitorsManager::toOrientation(RR_Rotate_90 | RR_Reflect_X), kv::Monitor::Landscape);
    EXPECT_EQ(log.count("  QTCORE | MonitorManager::setOrientation: Unknown orientation type"), 1);

    // The dummy driver cannot rotate its outputs: the mapping is all there is
    // to see here.
}

TEST(ZR_X11MonitorsManager, XvfbHasOneMonitor)
{
    Session session;
    XServer x = XServer::xvfb("1280x1024");
    useDisplay(x);
    auto manager = startManager();
    const std::string id = outputMonitorId(x, "screen");
    EXPECT_EQ(describe(*manager), (std::vector<std::string>{id + " screen #1 0 0 1280 1024 / 0 0 1280 1024 p0 "
                                                                 "s1.000000 o0 [screen() - 0 0 1280 1024]"}));
    // Not flagged primary: the first monitor stands in.
    EXPECT_EQ(manager->getPrimaryMonitor().value.lock()->getName(), "screen");
    EXPECT_EQ(manager->getMaxResolution().value.height, 1024);
}

TEST(ZR_X11MonitorsManager, WithoutRandRTheListStaysEmpty)
{
    Session session;
    XServer x = XServer::xvfbWith("1920x1080", "-extension RANDR");
    useDisplay(x);
    LogRecords log;
    auto manager = startManager();
    for (const char *record : {"  QTCORE | ZR_MonitorsManager::getMonitors error XRRGetMonitors",
                               "  QTCORE | ZR_MonitorsManager::updateMonitorInfoListener error XRRQueryExtension",
                               " ZR_MonitorsManagerBase: wayland DPMS Info is not checkable!"})
        EXPECT_EQ(log.count(record), 1) << record;
    const auto list = manager->getMonitors();
    EXPECT_TRUE(list.ok);
    EXPECT_TRUE(list.value.empty());
    EXPECT_EQ(text(manager->getVirtualGeometry()), "0 0 0 0");
    // The first enumeration failed: the maximum resolution keeps its start.
    EXPECT_EQ(manager->getMaxResolution().value.width, 1920);
    EXPECT_EQ(manager->getMaxResolution().value.height, 1080);
    EXPECT_FALSE(manager->getPrimaryMonitor().ok);
}

TEST(ZR_X11MonitorsManager, ManyManagersComeAndGoWhileOutputsChange)
{
    // Managers destroyed while their polls run, and an output switched off
    // (connected, without a CRTC) under them: nothing ends the process.
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    for (int i = 0; i < 5; ++i) {
        auto manager = startManager();
        x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
        x.disableOutput("DUMMY1");
        EXPECT_GE(manager->getMonitors().value.size(), 1u);
    }
}

TEST(ZR_X11MonitorsManager, AServerThatGoesAwayDoesNotEndTheProcess)
{
    // Xlib exits the process when a connection breaks; the manager's own
    // connections only fail from then on. Xlib also keeps a broken connection
    // locked for the thread that met the break: here that is another thread
    // than the one that uses the connection next (as the change poll and a
    // caller would), and neither may wait for ever, nor may the destructor.
    Session session;
    XServer x = XServer::xvfb("1024x768");
    useDisplay(x);
    auto manager = startManager();
    ASSERT_EQ(manager->getMonitors().value.size(), 1u);
    x.stop();
    std::thread([&] { EXPECT_TRUE(manager->checkMonitorsChanges()); }).join();
    EXPECT_TRUE(manager->checkMonitorsChanges());
    EXPECT_FALSE(manager->needToUpdateMonitorsDpi());
    ZR_MonitorsManagerBase::MonitorObjects fresh;
    EXPECT_FALSE(manager->getMonitors(fresh));
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOff).errorCode == 1);
    // The held monitors stay as they were.
    EXPECT_EQ(manager->getMonitors().value.size(), 1u);
    std::thread([&] { EXPECT_TRUE(manager->checkMonitorsChanges()); }).join();
    manager.reset();
}

TEST(ZR_X11MonitorsManager, ConstructionRecords)
{
    // Written whatever the module mask, with the source file and line first.
    Session session;
    struct Row {
        const char *what;
        bool server, dpms;
        std::vector<std::string> records;
    };
    const Row rows[] = {
        {"no server", false, false,
         {"ZR_X11MonitorsManager: dpy == nullptr", " PRODUCT | ZR_X11MonitorsManager: needToUpdateMonitorsDpi: dpy is nullptr",
          "  QTCORE | ZR_MonitorsManager::getMonitors error XOpenDisplay"}},
        {"DPMS", true, true, {"ZR_X11MonitorsManager: DPMS current version is 1.1"}},
        {"no DPMS", true, false, {"ZR_X11MonitorsManager: dpms is not avaible!"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<XServer> x;
        if (row.server) {
            x = std::make_unique<XServer>(XServer::xvfb("1024x768"));
            useDisplay(*x);
        } else {
            setenv("DISPLAY", ":999", 1);
        }
        task_manager::initThreadPools();
        auto dpms = std::make_shared<FakeDpms>();
        dpms->available = row.dpms;
        LogRecords log;
        std::make_shared<ZR_X11MonitorsManager>(dpms);
        for (const auto &record : row.records)
            EXPECT_EQ(log.count(record), 1) << record << testing::PrintToString(log.lines());
        // The untagged records name the source file.
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.rfind("ZR_X11MonitorsManager.cpp:", 0) == 0 && line.find(row.records.front()) != std::string::npos;
        }));
    }
}

namespace {
// The manager with a count of its enumerations (each comparison makes one).
class CountingManager : public ZR_X11MonitorsManager {
public:
    std::atomic<int> enumerations{0};
    bool getMonitors(MonitorObjects &monitors) override
    {
        ++enumerations;
        return ZR_X11MonitorsManager::getMonitors(monitors);
    }
};
} // namespace

TEST(ZR_X11MonitorsManager, SeveralScreenChangesGiveOneComparison)
{
    Session session;
    XServer x = XServer::xorgDummy();
    useDisplay(x);
    task_manager::initThreadPools();
    // No tasks: the change poll runs here, once, when the test says.
    auto manager = std::make_shared<CountingManager>();
    ASSERT_TRUE(manager->updateMonitorInfoListener());
    auto recorder = std::make_shared<EventRecorder>();
    manager->subscribe(recorder);
    // Each command's screen-change event is written to the manager's
    // connection before the command gets its own answer and ends.
    run(x, "xrandr --fb 2400x1080");
    run(x, "xrandr --fb 2600x1200");
    x.enableOutput("DUMMY1", "1280x720", "--pos 1920x0");
    EXPECT_EQ(manager->enumerations.load(), 0);
    EXPECT_TRUE(manager->checkMonitorsChanges());
    EXPECT_EQ(manager->enumerations.load(), 1);
    EXPECT_EQ(recorder->waitForCount(3).back(), "count 2");
    // Nothing pending: no comparison.
    EXPECT_TRUE(manager->checkMonitorsChanges());
    EXPECT_EQ(manager->enumerations.load(), 1);
}
