// test-labels: tsan
// The X11 manager's power state: the desktop's screen saver over a private
// session bus (GNOME and KDE names) and the DPMS fall-back, on the dummy Xorg
// server. No headless server has DPMS: its success paths run against a DPMS
// stand-in, its absence against the real servers. The desktop kind is fixed
// once per process, and every case here runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "SessionBus.h"
#include "LogRecords.h"
#include "X11Station.h"
#include "rig/TestSupport.h"

using testsupport::XServer;
using namespace x11test;
using State = kv::ZR_IMonitorsManager::MonitorsState;

namespace {

void desktop(const char *name)
{
    setenv("XDG_SESSION_TYPE", "x11", 1);
    setenv("XDG_CURRENT_DESKTOP", name, 1);
    unsetenv("DESKTOP_SESSION");
}

State polledState(kv::ZR_IMonitorsManager &manager)
{
    return manager.getMonitorsState().value;
}

bool waitForState(kv::ZR_IMonitorsManager &manager, State state)
{
    return testsupport::waitUntil([&] { return polledState(manager) == state; }, std::chrono::seconds(20));
}

// The DPMS calls other than the state poll's reads.
std::vector<std::string> switches(FakeDpms &dpms)
{
    auto calls = dpms.calls();
    calls.erase(std::remove(calls.begin(), calls.end(), "info"), calls.end());
    calls.erase(std::remove(calls.begin(), calls.end(), "query"), calls.end());
    return calls;
}

void screenSaverDecides(const char *desktopName, const char *fakeName)
{
    desktop(desktopName);
    testsupport::TempDir dir;
    SessionBus bus;
    FakeScreenSaver saver(fakeName, dir.file("journal"));
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    auto dpms = std::make_shared<FakeDpms>();
    auto manager = startManager(dpms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !saver.calls().empty(); }));
    EXPECT_EQ(polledState(*manager), kv::ZR_IMonitorsManager::TurnedOn);

    auto r = manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(polledState(*manager), kv::ZR_IMonitorsManager::TurnedOff);
    const auto calls = saver.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetActive true"), calls.end());

    // Switched off from outside: the poll follows the screen saver.
    const std::string service = std::string(fakeName) == "gnome" ? "org.gnome.ScreenSaver" : "org.freedesktop.ScreenSaver";
    const std::string path = std::string(fakeName) == "gnome" ? "/org/gnome/ScreenSaver" : "/org/freedesktop/ScreenSaver";
    int code = 0;
    testsupport::runShell("dbus-send --session --print-reply --dest=" + service + " " + path + " " + service +
                              ".SetActive boolean:false >/dev/null 2>&1",
                          &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(waitForState(*manager, kv::ZR_IMonitorsManager::TurnedOn));
    // On GNOME and KDE the screen saver decides alone: DPMS is not switched.
    EXPECT_TRUE(switches(*dpms).empty());
}

} // namespace

TEST(PowerState, GnomeScreenSaverDecides)
{
    screenSaverDecides("GNOME", "gnome");
}

TEST(PowerState, KdeScreenSaverDecides)
{
    screenSaverDecides("KDE", "kde");
}

TEST(PowerState, LowPowerOnGnomeFallsBackToDpmsStandby)
{
    desktop("GNOME");
    testsupport::TempDir dir;
    SessionBus bus;
    FakeScreenSaver saver("gnome", dir.file("journal"));
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    auto dpms = std::make_shared<FakeDpms>();
    auto manager = startManager(dpms);
    // The screen saver is switched on and then cannot report low power.
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::LowPower).ok);
    const auto calls = saver.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetActive true"), calls.end());
    EXPECT_EQ(switches(*dpms), (std::vector<std::string>{"force 1"}));
}

TEST(PowerState, WithoutABusDpmsSwitchesAndIsPolled)
{
    desktop("GNOME");
    testsupport::TempDir dir;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    auto dpms = std::make_shared<FakeDpms>();
    LogRecords log;
    auto manager = startManager(dpms);
    EXPECT_TRUE(manager->isDpmsAvailable());
    // The bus address leads nowhere: libdbus sets its error.
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find(" ZR_MonitorsManagerBase: dbus connection Error 1 (") != std::string::npos;
    })) << testing::PrintToString(lines);

    // The same state as stored: nothing is switched.
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOn).ok);
    EXPECT_TRUE(switches(*dpms).empty());

    log.clear();
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOff).ok);
    EXPECT_EQ(switches(*dpms), (std::vector<std::string>{"force 3"}));
    for (const char *record : {"MonitorManager::setMonitorsState: dbus error dbus connect is null",
                               "MonitorManager::setMonitorsState: dpms entry 2",
                               "MonitorManager::setMonitorsState: dpms before: 0",
                               "MonitorManager::setMonitorsState: dpms status 1",
                               "MonitorManager::setMonitorsState: dpms result: 3"})
        EXPECT_EQ(log.count(std::string("  QTCORE | ") + record), 1) << record;
    EXPECT_EQ(manager->getDpmsState().value, kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_TRUE(waitForState(*manager, kv::ZR_IMonitorsManager::TurnedOff));

    // Standby and suspend read back as low power; DPMS switched off on the
    // server is enabled for the switch and disabled again.
    dpms->enabled = false;
    log.clear();
    EXPECT_TRUE(manager->setMonitorsState(kv::ZR_IMonitorsManager::LowPower).ok);
    EXPECT_EQ(switches(*dpms), (std::vector<std::string>{"enable", "force 1", "disable"}));
    EXPECT_EQ(log.count("  QTCORE | MonitorManager::setMonitorsState: dpms enable"), 1);
    EXPECT_EQ(log.count("  QTCORE | MonitorManager::setMonitorsState: dpms disable"), 1);
    EXPECT_FALSE(dpms->enabled);
    dpms->level = 2;
    EXPECT_TRUE(waitForState(*manager, kv::ZR_IMonitorsManager::LowPower));
    dpms->level = 7;
    EXPECT_TRUE(waitForState(*manager, kv::ZR_IMonitorsManager::TurnedOn));
    // The poll records a change it sees (from low power to on here).
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return log.has("  QTCORE | MonitorManager::setMonitorsState: monitor state updated: 0"); },
        std::chrono::seconds(20)));

    // A server that does not take the level: "internal error", nothing stored.
    dpms->level = 0;
    dpms->ignoreForce = true;
    const auto level = manager->setDpmsLevel(kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_FALSE(level.ok);
    EXPECT_EQ(level.errorCode, 4);
    EXPECT_EQ(level.errorText, "internal error");
    log.clear();
    const auto r = manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, 1);
    EXPECT_EQ(r.errorText, "can't change monitors state");
    EXPECT_EQ(log.count("  QTCORE | MonitorManager::setMonitorsState: dpms error internal error"), 1);

    const auto unknown = manager->setDpmsLevel(static_cast<State>(5));
    EXPECT_EQ(unknown.errorCode, 3);
    EXPECT_EQ(unknown.errorText, "Unknown Monitors State type");
}

TEST(PowerState, WithoutDpmsAndScreenSaverNothingIsStored)
{
    desktop("openbox");
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    auto manager = startManager(); // the server's real DPMS: absent
    EXPECT_FALSE(manager->isDpmsAvailable());
    const auto get = manager->getDpmsState();
    EXPECT_FALSE(get.ok);
    EXPECT_EQ(get.errorCode, 1);
    EXPECT_EQ(get.errorText, "DPMS is not available");
    const auto set = manager->setDpmsLevel(kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.errorCode, 1);
    EXPECT_EQ(set.errorText, "DPMS is not avaible");

    const auto r = manager->setMonitorsState(kv::ZR_IMonitorsManager::TurnedOff);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, 1);
    EXPECT_EQ(r.errorText, "can't change monitors state");
    EXPECT_EQ(polledState(*manager), kv::ZR_IMonitorsManager::TurnedOn);
}
