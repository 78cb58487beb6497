// The factory without an X display, and the stub it then hands out. The
// factory and the session kind are fixed once per process, so every case
// runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "EventRecorder.h"
#include "foundation/log/ZRLog.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/ZR_MonitorsManagerStub.h"
#include "monitors/ZR_X11DisplayGuard.h"
#include "rig/ChildProcess.h"
#include "rig/ThreadProbe.h"

namespace {

std::mutex recordsMutex;
std::vector<std::string> records;

// Collects the ZRLog records of the PRODUCT module.
void captureProductRecords()
{
    getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::PRODUCT);
    ZRLog::init(false, nullptr, [](const char *line) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records.emplace_back(line);
    });
}

std::vector<std::string> recordsContaining(const std::string &text)
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    std::vector<std::string> out;
    for (const auto &r : records)
        if (r.find(text) != std::string::npos)
            out.push_back(r);
    return out;
}

void noDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
}

} // namespace

TEST(MonitorsFactory, NoDisplayGivesTheStubWhoseEveryAnswerFails)
{
    EXPECT_TRUE(testsupport::runInChild([] {
        noDisplay();
        const std::size_t threadsBefore = testsupport::threadNames().size();
        auto manager = getMonitorsManager();
        ASSERT_TRUE(manager);
        EXPECT_TRUE(std::dynamic_pointer_cast<ZR_MonitorsManagerStub>(manager));
        // No notifier thread, no tasks.
        EXPECT_EQ(testsupport::threadNames().size(), threadsBefore);

        const std::string text = "monitors functionality is not available";
        auto check = [&](bool ok, int32_t code, const std::string &errorText, const char *what) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(ok);
            EXPECT_EQ(code, 1);
            EXPECT_EQ(errorText, text);
        };
        auto listener = std::make_shared<EventRecorder>();
        auto r1 = manager->subscribe(listener);
        check(r1.ok, r1.errorCode, r1.errorText, "subscribe");
        auto r2 = manager->unsubscribe(listener);
        check(r2.ok, r2.errorCode, r2.errorText, "unsubscribe");
        auto r3 = manager->getMonitors();
        check(r3.ok, r3.errorCode, r3.errorText, "getMonitors");
        EXPECT_TRUE(r3.value.empty());
        EXPECT_EQ(manager->getVirtualGeometry(), kv::Geometry<long>(0, 0, 0, 0));
        for (const auto &r : {manager->getMonitorByIndex(1), manager->getMonitorById("xid1"),
                              manager->getPrimaryMonitor(), manager->getMonitorByVirtualPosition({0, 0}),
                              manager->getMonitorByVirtualGeometry(kv::Geometry<long>(0, 0, 10, 10))}) {
            check(r.ok, r.errorCode, r.errorText, "monitor look-up");
            EXPECT_TRUE(r.value.expired());
        }
        auto r4 = manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOn);
        check(r4.ok, r4.errorCode, r4.errorText, "setMonitorsState");
        auto r5 = manager->getMonitorsState();
        check(r5.ok, r5.errorCode, r5.errorText, "getMonitorsState");
        EXPECT_EQ(r5.value, kv::ZR_IMonitorsManager::TurnedOff);
        for (const auto &r :
             {manager->getReservedMap1(), manager->getReservedMap2(), manager->getReservedMap3()}) {
            check(r.ok, r.errorCode, r.errorText, "reserved map");
            EXPECT_TRUE(r.value.empty());
        }
        auto r6 = manager->getMaxResolution();
        check(r6.ok, r6.errorCode, r6.errorText, "getMaxResolution");
        EXPECT_EQ(r6.value.width, 0);
        EXPECT_EQ(r6.value.height, 0);
        auto r7 = manager->setLogicalCoordinates(true);
        check(r7.ok, r7.errorCode, r7.errorText, "setLogicalCoordinates");
        EXPECT_EQ(testsupport::threadNames().size(), threadsBefore);
    }));
}

TEST(MonitorsFactory, OneManagerWhileAnyoneHoldsIt)
{
    EXPECT_TRUE(testsupport::runInChild([] {
        noDisplay();
        auto first = getMonitorsManager();
        auto second = getMonitorsManager();
        EXPECT_EQ(first.get(), second.get());
        std::weak_ptr<kv::ZR_IMonitorsManager> watch = first;
        first.reset();
        second.reset();
        // Once every owner has let go, the next call builds a new one.
        EXPECT_TRUE(watch.expired());
        auto third = getMonitorsManager();
        ASSERT_TRUE(third);
        EXPECT_TRUE(watch.expired());
    }));
}

TEST(MonitorsFactory, WaylandSessionWithoutAnyXServerGetsTheStub)
{
    EXPECT_TRUE(testsupport::runInChild([] {
        noDisplay();
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        captureProductRecords();
        auto manager = getMonitorsManager();
        EXPECT_TRUE(std::dynamic_pointer_cast<ZR_MonitorsManagerStub>(manager));
        // The Wayland back end is not even tried.
        EXPECT_TRUE(recordsContaining("ZR_WaylandMonitorsManager initialization failed").empty());
        EXPECT_EQ(recordsContaining("ZR_X11DisplayGuard: couldn't open display: ").size(), 1u);
        ZRLog::init(false, nullptr, nullptr);
    }));
}

TEST(MonitorsFactory, DisplayGuardRecordOnlyWithTheProductModule)
{
    EXPECT_TRUE(testsupport::runInChild([] {
        noDisplay();
        ZRLog::init(false, nullptr, [](const char *line) {
            std::lock_guard<std::mutex> lock(recordsMutex);
            records.emplace_back(line);
        });
        {
            ZR_X11DisplayGuard guard;
            EXPECT_FALSE(guard.isValid());
            EXPECT_EQ(guard.getDisplay(), nullptr);
            guard.grabServer(); // nothing to do without a connection
            guard.ungrabServer();
        }
        EXPECT_TRUE(recordsContaining("couldn't open display").empty());
        getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::PRODUCT);
        {
            ZR_X11DisplayGuard guard;
        }
        const auto found = recordsContaining("ZR_X11DisplayGuard: couldn't open display: ");
        ASSERT_EQ(found.size(), 1u);
        // "%25.25s:%4s %8.8s | " in front of the message.
        EXPECT_EQ(found[0].substr(0, 26), "   ZR_X11DisplayGuard.cpp:");
        EXPECT_EQ(found[0].substr(30, 55), "  PRODUCT | ZR_X11DisplayGuard: couldn't open display: ");
        EXPECT_EQ(found[0].back(), '\n');
        ZRLog::init(false, nullptr, nullptr);
    }));
}
