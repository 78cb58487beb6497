// The monitors information logger on a scripted manager: exact report text,
// the reasons of every event, suppression of identical reports, listening to
// the monitors present at start and to those connected later.
// test-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ScriptedMonitorsManager.h"
#include "foundation/tasks/TaskManager.h"
#include "foundation/log/ZRLog.h"
#include "monitors/ZR_MonitorsInformationLogger.h"
#include "monitors/ZR_MonitorsManagerStub.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

namespace {

using G = kv::Geometry<long>;
// Waits for the reports themselves; the limit only ends a hung test (the
// sanitizer builds on a loaded machine need far more than the default).
bool waitForReport(const std::function<bool()> &cond)
{
    // The predicate is polled until it holds or 120 seconds pass.
    return testsupport::waitUntil(cond, std::chrono::seconds(120));
}
using Logger = ZR_MonitorsInformationLogger;

// Fields not set here keep the defaults of ScriptedMonitor. The expected reports show these as an
// empty driver, a working area equal to the geometry, 96 DPI and Landscape.
ScriptedMonitor mon(const std::string &id, const std::string &name, G g, int index, bool primary = false)
{
    ScriptedMonitor m;
    m.id = id;
    m.name = name;
    m.geometry = g;
    m.index = static_cast<kv::Monitor::MonitorIndexType>(index);
    m.primary = primary;
    return m;
}

// A is primary at the origin and B sits to its right, so together they span 0 0 3200 1080: widths
// 1920 + 1280, height the larger 1080.
const ScriptedMonitor A = mon("xid1", "HDMI-1", G(0, 0, 1920, 1080), 1, true);
const ScriptedMonitor B = mon("xid2", "DP-2", G(1920, 0, 1280, 720), 2);

// Every report's first line is this header followed by "(reason)", or by nothing when the reason
// is empty.
const std::string kHeader = "ZR_MonitorsInformationLogger::writeInformationAboutTheMonitorsToLogs";

// This is the block that monitor A adds to a report: each field on its own indented line, with the
// DPI printed to six decimals.
const std::string kA = "\n    * Name: HDMI-1"
                       "\n        Driver name: "
                       "\n        Friendly name: HDMI-1() - 0 0 1920 1080"
                       "\n        Id: xid1"
                       "\n        Geometry: 0 0 1920 1080"
                       "\n        Working area geometry: 0 0 1920 1080"
                       "\n        Index: 1"
                       "\n        Dpi: 96.000000"
                       "\n        Primary: true"
                       "\n        Orientation: Landscape";

// Collects the reports handed to the writer.
struct Reports {
    // Guards the list, because the writer can be called on notifier threads while the test thread
    // reads the list.
    std::mutex mutex;
    std::vector<std::string> list;

    Logger::Writer writer()
    {
        // The writer captures this Reports by pointer, so the Reports has to outlive every logger
        // that uses it; as a fixture member it outlives the loggers declared inside test bodies.
        return [this](const std::string &r) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(r);
        };
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    // The list is copied under the lock and then counted, so the size is a snapshot taken at that
    // moment.
    std::size_t size() { return get().size(); }
    // The header lines (the reasons), in order.
    std::vector<std::string> reasons()
    {
        std::vector<std::string> out;
        for (const auto &r : get())
            out.push_back(r.substr(0, r.find('\n')));
        return out;
    }
    bool hasReason(const std::string &reason)
    {
        const auto r = reasons();
        // Matches the whole first line, header included, so a reason that is only a prefix of
        // another reason does not match.
        return std::find(r.begin(), r.end(), kHeader + "(" + reason + ")") != r.end();
    }
};

// Counts a monitor's geometry events: once it has seen one, every earlier
// event of that monitor has reached all of its listeners.
class MonitorSentinel : public kv::Monitor::EventListener {
public:
    int geometries() const { return m_geometries.load(); }
    void onGeometryChanged(const G &) override { ++m_geometries; }
    void onWorkingAreaGeometryChanged(const G &) override {}
    void onOrientationChanged(kv::Monitor::Orientation) override {}
    void onIndexChanged(kv::Monitor::MonitorIndexType) override {}
    void onNameChanged(const std::string &) override {}
    void onDriverChanged(const std::string &) override {}
    void onUserFriendlyNameChanged(const std::string &) override {}
    void onPrimarityChanged(bool) override {}
    void onDpiChanged(float) override {}
    void onScaleChanged(float) override {}

private:
    // Atomic because it is incremented on the monitor's notifier thread and read on the test
    // thread.
    std::atomic<int> m_geometries{0};
};

class InformationLogger : public ::testing::Test {
protected:
    // The thread pools are initialized before each test, since the scripted managers created in
    // these tests use the task pools (their state poll, for one).
    void SetUp() override { task_manager::initThreadPools(); }
    Reports reports;
};

} // namespace

TEST_F(InformationLogger, InitializationReportText)
{
    auto manager = ScriptedMonitorsManager::create({A, B});
    // With true as the last argument, the initialization report is written during construction on
    // this thread, so its size can be checked at once without waiting.
    auto logger = std::make_shared<Logger>(manager, reports.writer(), true);
    ASSERT_EQ(reports.size(), 1u);
    // The layout is the header with the reason, then the state, the virtual geometry, a primary
    // line with index and name, then one block per monitor in the manager's list order, with no
    // trailing newline.
    EXPECT_EQ(reports.get()[0],
              kHeader +
                  "(initialization)\n"
                  "Monitors state: TurnedOn\n"
                  "Virtual geometry: 0 0 3200 1080\n"
                  "Primary monitor info: index - 1, name - HDMI-1\n"
                  "Detailed monitors information:" +
                  kA +
                  "\n    * Name: DP-2"
                  "\n        Driver name: "
                  "\n        Friendly name: DP-2() - 1920 0 1280 720"
                  "\n        Id: xid2"
                  "\n        Geometry: 1920 0 1280 720"
                  "\n        Working area geometry: 1920 0 1280 720"
                  "\n        Index: 2"
                  "\n        Dpi: 96.000000"
                  "\n        Primary: false"
                  "\n        Orientation: Landscape");
}

TEST_F(InformationLogger, WithoutWriteNowNothingIsWritten)
{
    auto manager = ScriptedMonitorsManager::create({A});
    // With false, construction writes no report.
    auto logger = std::make_shared<Logger>(manager, reports.writer(), false);
    EXPECT_EQ(reports.size(), 0u);
}

TEST_F(InformationLogger, ManagerWithoutMonitorsAndEmptyReason)
{
    auto manager = ScriptedMonitorsManager::create({});
    auto logger = std::make_shared<Logger>(manager, reports.writer(), false);
    // An empty reason gives the bare header line with no parentheses. With no monitors, the
    // primary line becomes the absence text and the virtual geometry is all zeros.
    logger->writeInformationAboutTheMonitorsToLogs("", false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.get()[0],
              kHeader +
                  "\n"
                  "Monitors state: TurnedOn\n"
                  "Virtual geometry: 0 0 0 0\n"
                  "Primary monitor as absent, because there are no any monitor in system\n"
                  "Detailed monitors information:");
}

TEST_F(InformationLogger, StubManagerReport)
{
    // The stub manager reports the TurnedOff state and no monitors.
    auto logger = std::make_shared<Logger>(std::make_shared<ZR_MonitorsManagerStub>(), reports.writer(),
                                           true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.get()[0],
              kHeader +
                  "(initialization)\n"
                  "Monitors state: TurnedOff\n"
                  "Virtual geometry: 0 0 0 0\n"
                  "Primary monitor as absent, because there are no any monitor in system\n"
                  "Detailed monitors information:");
}

TEST_F(InformationLogger, IdenticalReportIsWrittenOnceUnlessForced)
{
    auto manager = ScriptedMonitorsManager::create({A});
    auto logger = std::make_shared<Logger>(manager, reports.writer(), true);
    // The first call writes a report. The second would write text identical to the first and is
    // suppressed, giving 2 reports in all with the initialization report.
    logger->onNumberOfPhysicalMonitorsChanged(1);
    logger->onNumberOfPhysicalMonitorsChanged(1);
    EXPECT_EQ(reports.size(), 2u);
    // With force set to true, the identical report is written anyway, giving 3.
    logger->writeInformationAboutTheMonitorsToLogs("onNumberOfPhysicalMonitorsChanged - 1", true);
    EXPECT_EQ(reports.size(), 3u);
    // Another reason is another report; the first reason again is new again.
    logger->onNumberOfPhysicalMonitorsChanged(2);
    logger->onNumberOfPhysicalMonitorsChanged(1);
    EXPECT_EQ(reports.reasons(),
              (std::vector<std::string>{kHeader + "(initialization)",
                                        kHeader + "(onNumberOfPhysicalMonitorsChanged - 1)",
                                        kHeader + "(onNumberOfPhysicalMonitorsChanged - 1)",
                                        kHeader + "(onNumberOfPhysicalMonitorsChanged - 2)",
                                        kHeader + "(onNumberOfPhysicalMonitorsChanged - 1)"}));
}

TEST_F(InformationLogger, ReasonOfEveryEvent)
{
    auto manager = ScriptedMonitorsManager::create({A});
    auto logger = std::make_shared<Logger>(manager, reports.writer(), false);
    // Look-ups return a weak pointer inside the result, and it is locked here for the duration of
    // the test.
    auto monitor = manager->getMonitorById("xid1").value.lock();
    // The shared pointer made here is a temporary that dies at the end of the statement, so gone
    // is already expired and exercises the text written when the lock fails.
    std::weak_ptr<kv::Monitor> gone = std::make_shared<ZR_Monitor>("x", "y", "", G(), G(), 1, false, 1.0f,
                                                                   kv::Monitor::Landscape);
    struct Row {
        std::function<void()> call;
        std::string reason;
    };
    // Each row differs from the row before it, so none of them is suppressed and each row writes
    // exactly one report. Unknown enum values fall back to a named value: state 7 reads as
    // TurnedOn and orientation 5 reads as Portrait. The largest 64-bit unsigned count is printed
    // in full, and floats are printed to six decimals.
    const Row rows[] = {
        {[&] { logger->onMonitorsStateChanged(kv::ZR_IMonitorsManager::LowPower); },
         "onMonitorsStateChanged - LowPower"},
        {[&] { logger->onMonitorsStateChanged(kv::ZR_IMonitorsManager::TurnedOff); },
         "onMonitorsStateChanged - TurnedOff"},
        {[&] { logger->onMonitorsStateChanged(static_cast<kv::ZR_IMonitorsManager::MonitorsState>(7)); },
         "onMonitorsStateChanged - TurnedOn"},
        {[&] { logger->onMonitorConnected(monitor); }, "onMonitorConnected - HDMI-1"},
        {[&] { logger->onMonitorConnected(gone); },
         "onMonitorConnected - <can't get monitor name> (w_ptr lock() failed)"},
        {[&] { logger->onMonitorDisconnected(monitor); }, "onMonitorDisconnected - HDMI-1"},
        {[&] { logger->onMonitorDisconnected(gone); },
         "onMonitorDisconnected - <can't get monitor name> (w_ptr lock() failed)"},
        {[&] { logger->onVirtualGeometryChanged(G(-1920, 0, 3840, 1080)); },
         "onVirtualGeometryChanged - -1920 0 3840 1080"},
        {[&] { logger->onNumberOfPhysicalMonitorsChanged(18446744073709551615ull); },
         "onNumberOfPhysicalMonitorsChanged - 18446744073709551615"},
        {[&] { logger->onGeometryChanged(G(0, 0, 1920, 1080)); }, "onGeometryChanged - 0 0 1920 1080"},
        {[&] { logger->onWorkingAreaGeometryChanged(G(0, 40, 1920, 1040)); },
         "onWorkingAreaGeometryChanged - 0 40 1920 1040"},
        {[&] { logger->onOrientationChanged(kv::Monitor::Landscape); }, "onOrientationChanged - Landscape"},
        {[&] { logger->onOrientationChanged(kv::Monitor::Portrait); }, "onOrientationChanged - Portrait"},
        {[&] { logger->onOrientationChanged(kv::Monitor::InvertedLandscape); },
         "onOrientationChanged - InvertedLandscape"},
        {[&] { logger->onOrientationChanged(kv::Monitor::InvertedPortrait); },
         "onOrientationChanged - InvertedPortrait"},
        {[&] { logger->onOrientationChanged(static_cast<kv::Monitor::Orientation>(5)); },
         "onOrientationChanged - Portrait"},
        {[&] { logger->onIndexChanged(65535); }, "onIndexChanged - 65535"},
        {[&] { logger->onNameChanged("DP-1"); }, "onNameChanged - DP-1"},
        {[&] { logger->onDriverChanged("drv"); }, "onDriverChanged - drv"},
        {[&] { logger->onUserFriendlyNameChanged("DP-1(drv) - 0 0 1 1"); },
         "onUserFriendlyNameChanged - DP-1(drv) - 0 0 1 1"},
        {[&] { logger->onPrimarityChanged(true); }, "onPrimarityChanged - true"},
        {[&] { logger->onPrimarityChanged(false); }, "onPrimarityChanged - false"},
        {[&] { logger->onDpiChanged(144.0f); }, "onDpiChanged - 144.000000"},
        {[&] { logger->onScaleChanged(1.25f); }, "onScaleChanged - 1.250000"},
    };
    for (const auto &row : rows) {
        row.call();
        const auto reasons = reports.reasons();
        ASSERT_FALSE(reasons.empty());
        // The last reason must be this row's reason, so the call wrote its report synchronously on
        // this thread.
        EXPECT_EQ(reasons.back(), kHeader + "(" + row.reason + ")");
    }
    // No initialization report was written, because the logger was built with false, so the total
    // equals the number of rows.
    EXPECT_EQ(reports.size(), std::size(rows));
}

TEST_F(InformationLogger, TextHelpers)
{
    // Unknown integers fall back to a value rather than failing: -1 reads as TurnedOn and -3 reads
    // as Portrait.
    EXPECT_EQ(Logger::monitorsStateToString(0), "TurnedOn");
    EXPECT_EQ(Logger::monitorsStateToString(1), "LowPower");
    EXPECT_EQ(Logger::monitorsStateToString(2), "TurnedOff");
    EXPECT_EQ(Logger::monitorsStateToString(-1), "TurnedOn");
    EXPECT_EQ(Logger::orientationToString(1), "Portrait");
    EXPECT_EQ(Logger::orientationToString(-3), "Portrait");
    EXPECT_EQ(Logger::geometryToString(G(-5, 6, 7, 8)), "-5 6 7 8");
    ZR_Monitor m("xid3", "N", "D", G(1, 2, 3, 4), G(1, 2, 3, 3), 9, false, 1.5f,
                 kv::Monitor::InvertedLandscape);
    // The second argument goes before the first field and the third goes between fields; the
    // reports use these to produce the indented block layout. The DPI is 1.5 x 96 = 144.
    EXPECT_EQ(Logger::monitorToString(m, "> ", " | "),
              "> Name: N | Driver name: D | Friendly name: N(D) - 1 2 3 4 | Id: xid3 | Geometry: 1 2 3 4 | "
              "Working area geometry: 1 2 3 3 | Index: 9 | Dpi: 144.000000 | Primary: false | "
              "Orientation: InvertedLandscape");
}

TEST_F(InformationLogger, FollowsPresentAndConnectedMonitors)
{
    auto manager = ScriptedMonitorsManager::create({A});
    auto logger = std::make_shared<Logger>(manager, reports.writer(), true);
    // Subscribing to the manager brings connect and count events. The reports below also show the
    // logger's reasons for monitor-level events, both for the monitor present at start and for the
    // one connected later.
    ASSERT_TRUE(manager->subscribe(logger).ok);

    // A monitor present at start.
    ScriptedMonitor a2 = A;
    // Raising A's height from 1080 to 1200 queues a geometry event on the monitor and a virtual
    // geometry event on the manager. Both arrive on notifier threads, which is why the test waits
    // for them.
    a2.geometry = G(0, 0, 1920, 1200);
    manager->setScript({a2});
    ASSERT_TRUE(manager->rescan());
    EXPECT_TRUE(waitForReport([&] { return reports.hasReason("onGeometryChanged - 0 0 1920 1200"); }));
    EXPECT_TRUE(waitForReport([&] { return reports.hasReason("onVirtualGeometryChanged - 0 0 1920 1200"); }));

    // A monitor connected later.
    manager->setScript({a2, B});
    ASSERT_TRUE(manager->rescan());
    EXPECT_TRUE(waitForReport([&] { return reports.hasReason("onMonitorConnected - DP-2"); }));
    EXPECT_TRUE(waitForReport([&] { return reports.hasReason("onNumberOfPhysicalMonitorsChanged - 2"); }));
    // A geometry change of B shows that the logger now also follows the monitor that was connected
    // after it started.
    ScriptedMonitor b2 = B;
    b2.geometry = G(1920, 0, 1920, 1080);
    manager->setScript({a2, b2});
    ASSERT_TRUE(manager->rescan());
    EXPECT_TRUE(waitForReport([&] { return reports.hasReason("onGeometryChanged - 1920 0 1920 1080"); }));
    EXPECT_TRUE(waitForReport(
        [&] { return reports.hasReason("onUserFriendlyNameChanged - DP-2() - 1920 0 1920 1080"); }));

    // The last report describes the final state.
    EXPECT_TRUE(waitForReport([&] {
        const auto r = reports.get();
        return r.back().find("Virtual geometry: 0 0 3840 1200\n") != std::string::npos &&
            r.back().find("Geometry: 1920 0 1920 1080") != std::string::npos;
    }));
    // Detaches the logger from the manager before the test's locals are destroyed.
    manager->unsubscribe(logger);
}

TEST_F(InformationLogger, DoesNotKeepTheManagerAlive)
{
    auto manager = ScriptedMonitorsManager::create({A});
    auto logger = std::make_shared<Logger>(manager, reports.writer(), true);
    manager->subscribe(logger);
    std::weak_ptr<ScriptedMonitorsManager> watch = manager;
    // The watch expiring on reset shows that neither the logger nor the manager's subscription
    // list holds a strong reference to the manager.
    manager.reset();
    EXPECT_TRUE(watch.expired());
    // With the manager gone there is nothing to describe.
    logger->onNumberOfPhysicalMonitorsChanged(3);
    // With the manager gone the event writes nothing, and only the initialization report remains.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(InformationLogger, DefaultWriterPutsEachReportIntoOneDeskcoreRecord)
{
    // These are static so that the capture-less callback passed to ZRLog::init can reach them.
    static std::mutex mutex;
    static std::vector<std::string> records;
    // Made before the records are caught: a manager's construction writes
    // records of its own (the desktop bus).
    auto manager = ScriptedMonitorsManager::create({});
    ZRLog::init(false, nullptr, [](const char *line) {
        std::lock_guard<std::mutex> lock(mutex);
        records.emplace_back(line);
    });
    {
        // The two-argument constructor uses the default writer. The DESKCORE module bit is off at
        // this point, so its initialization report produces no record.
        auto silent = std::make_shared<Logger>(manager, true); // module off: nothing
    }
    // The module bit is set only around this construction and cleared right after, so later tests
    // run with the mask as it was.
    getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::DESKCORE);
    auto logger = std::make_shared<Logger>(manager, true);
    getLogModulesMask() &= ~static_cast<uint64_t>(ZRLogModule::DESKCORE);
    // Removes the callback before the records are checked, so no further records are caught.
    ZRLog::init(false, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    // A single record holds the whole multi-line report, rather than one record per line.
    ASSERT_EQ(records.size(), 1u);
    const std::string &r = records[0];
    // The record is the file name cut to 25 characters, a colon, four characters compared against
    // the record itself, " DESKCORE | ", and the report with a newline appended.
    EXPECT_EQ(r.substr(25),
              ":" + r.substr(26, 4) + " DESKCORE | " + kHeader + "(initialization)\n" +
                  "Monitors state: TurnedOn\n"
                  "Virtual geometry: 0 0 0 0\n"
                  "Primary monitor as absent, because there are no any monitor in system\n"
                  "Detailed monitors information:\n");
    EXPECT_EQ(r.substr(0, 25), "ZR_MonitorsInformationLog"); // the file name cut to 25
}

TEST_F(InformationLogger, NoReportIsWrittenOnceTheLoggerIsDestroyed)
{
    // The writer is stopped inside a report written on a monitor's notifier
    // thread while the logger is destroyed on another thread: the destructor
    // waits for that report, and no report follows it. Both kinds of
    // monitors: one present at start, one connected later.
    for (const bool connectedLater : {false, true}) {
        SCOPED_TRACE(connectedLater ? "connected later" : "present at start");
        // Each pass uses a fresh manager and a fresh logger, so the first pass cannot affect the
        // second.
        auto manager = ScriptedMonitorsManager::create({A});
        std::mutex mutex;
        std::vector<std::string> written;
        std::atomic<bool> blockNext{false};
        std::atomic<bool> destroyed{false};
        std::atomic<int> afterDestruction{0};
        std::promise<void> opened;
        std::shared_future<void> gate = opened.get_future().share();
        std::atomic<pid_t> writerTid{0};
        auto logger = std::make_shared<Logger>(
            manager,
            [&](const std::string &report) {
                // Any writer call that starts, or resumes after the gate, once destroyed is set
                // counts as a report written after destruction.
                if (destroyed)
                    ++afterDestruction;
                // exchange clears the flag as it reads it, so only the first report after arming
                // blocks, and only that report's thread id is stored.
                if (blockNext.exchange(false)) {
                    writerTid = testsupport::currentTid();
                    gate.wait();
                }
                if (destroyed)
                    ++afterDestruction;
                std::lock_guard<std::mutex> lock(mutex);
                written.push_back(report.substr(0, report.find('\n')));
            },
            false);
        auto reasonWritten = [&](const std::string &reason) {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(written.begin(), written.end(), kHeader + "(" + reason + ")") != written.end();
        };
        ScriptedMonitor watched = A;
        std::vector<ScriptedMonitor> others;
        if (connectedLater) {
            // The logger is subscribed to the manager only to learn of B's connection, which is
            // how it starts following B.
            ASSERT_TRUE(manager->subscribe(logger).ok);
            manager->setScript({A, B});
            ASSERT_TRUE(manager->rescan());
            ASSERT_TRUE(waitForReport([&] { return reasonWritten("onMonitorConnected - DP-2"); }));
            // Off the manager (that waits for its delivery); only the monitor's events remain.
            ASSERT_TRUE(manager->unsubscribe(logger).ok);
            // B is watched in this pass, and A stays in every later script unchanged so that it
            // queues nothing.
            watched = B;
            others = {A};
        }
        const auto monitor = manager->getMonitorById(watched.id).value.lock();
        ASSERT_TRUE(monitor);
        auto sentinel = std::make_shared<MonitorSentinel>();
        // The sentinel is subscribed after the logger, so it receives each event of the monitor
        // only after the logger has.
        monitor->subscribe(sentinel);

        // A change of the watched monitor; its report stops in the writer.
        blockNext = true;
        // The height change makes the next rescan call the monitor's geometry setter. The logger's
        // report for it runs on the notifier thread and stops at the gate.
        watched.geometry.height += 10;
        auto script = others;
        script.push_back(watched);
        manager->setScript(script);
        ASSERT_TRUE(manager->rescan());
        // The writer thread blocked in a futex means the report is held inside gate.wait.
        ASSERT_TRUE(waitForReport([&] { return writerTid != 0 && testsupport::blockedInFutex(writerTid); }));

        std::atomic<pid_t> destroyer{0};
        std::atomic<bool> returned{false};
        testsupport::JoinedThread t([&] {
            destroyer = testsupport::currentTid();
            logger.reset();
            // returned is set only after the destructor has come back, and destroyed is set after
            // returned, so the report held at the gate does not count as written after
            // destruction.
            returned = true;
            destroyed = true;
        }, [&] { opened.set_value(); });
        // Waits until the destructor either returns, which is the failure case, or blocks in a
        // futex while the report is still held.
        ASSERT_TRUE(waitForReport([&] { return returned || (destroyer != 0 && testsupport::blockedInFutex(destroyer)); }));
        EXPECT_FALSE(returned.load()) << "the logger's destructor returned while its writer was running";
        // Opening the gate lets the held report finish, after which the destructor can return.
        opened.set_value();
        t.join();

        // Two more changes of the monitor: once the sentinel has seen the
        // last, every event of the one before has been delivered, and none
        // reached the writer.
        for (int i = 0; i < 2; ++i) {
            // Each width change queues one more geometry event. Together with the height change
            // that makes three, so the sentinel reaching 3 means every earlier event of this
            // monitor has been delivered.
            watched.geometry.width += 10;
            script = others;
            script.push_back(watched);
            manager->setScript(script);
            ASSERT_TRUE(manager->rescan());
        }
        ASSERT_TRUE(waitForReport([&] { return sentinel->geometries() >= 3; }));
        // None of the events after the destruction reached the writer.
        EXPECT_EQ(afterDestruction.load(), 0);
    }
}
