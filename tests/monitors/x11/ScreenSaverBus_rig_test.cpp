// test-labels: tsan
// The screen-saver client against a private session bus and the stand-in
// screen saver, under both desktops' names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SessionBus.h"
#include "monitors/x11/ScreenSaverBus.h"
#include "rig/TestSupport.h"

using namespace zr_dbus;
using x11test::FakeScreenSaver;
using x11test::SessionBus;

namespace {

struct Desktop {
    const char *name;
    ScreenSaverService service;
};
const Desktop desktops[] = {{"gnome", ScreenSaverService::Gnome}, {"kde", ScreenSaverService::Kde}};

struct BusConnection {
    DBusConnection *connection = nullptr;
    std::string error;
    bool errorSet = false;
    BusConnection() { connection = connectSessionBus(error, errorSet); }
    ~BusConnection() { releaseConnection(connection); }
};

} // namespace

// libdbus keeps one shared session-bus connection per process, for the life
// of the process: every case uses one bus, and the rows of a case stand-ins
// that follow one another on it.

TEST(ScreenSaverBus, ReadsAndSwitchesTheScreenSaverOfEitherDesktop)
{
    SessionBus bus;
    BusConnection c;
    for (const auto &desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        testsupport::TempDir dir;
        FakeScreenSaver saver(desktop.name, dir.file("journal"));
        ASSERT_NE(c.connection, nullptr) << c.error;

        auto r = getScreenSaverState(c.connection, &desktop.service);
        EXPECT_TRUE(r.ok) << r.errorText;
        EXPECT_EQ(r.errorCode, 0);
        EXPECT_EQ(r.value, kTurnedOn);

        r = setScreenSaverActive(c.connection, &desktop.service, kTurnedOff);
        EXPECT_TRUE(r.ok) << r.errorText;
        EXPECT_EQ(r.value, kTurnedOff);
        EXPECT_EQ(getScreenSaverState(c.connection, &desktop.service).value, kTurnedOff);

        r = setScreenSaverActive(c.connection, &desktop.service, kTurnedOn);
        EXPECT_TRUE(r.ok) << r.errorText;

        // The screen saver cannot report low power: switched on, then refused.
        r = setScreenSaverActive(c.connection, &desktop.service, kLowPower);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, 7);
        EXPECT_EQ(r.errorText, "internal error");

        EXPECT_EQ(saver.calls(), (std::vector<std::string>{"GetActive", "SetActive true", "GetActive", "GetActive",
                                                           "SetActive false", "GetActive", "SetActive true",
                                                           "GetActive"}));
        // The other desktop's name is not on the bus.
        const ScreenSaverService other =
            desktop.service == ScreenSaverService::Gnome ? ScreenSaverService::Kde : ScreenSaverService::Gnome;
        r = getScreenSaverState(c.connection, &other);
        EXPECT_EQ(r.errorCode, 6);
        EXPECT_EQ(r.errorText.rfind("dbus send error: ", 0), 0u) << r.errorText;
        EXPECT_GT(r.errorText.size(), std::string("dbus send error: ").size());
    }
}

TEST(ScreenSaverBus, AnActiveScreenSaverMeansTurnedOff)
{
    testsupport::TempDir dir;
    SessionBus bus;
    FakeScreenSaver saver("gnome", dir.file("journal"), "--active");
    BusConnection c;
    const ScreenSaverService gnome = ScreenSaverService::Gnome;
    const auto r = getScreenSaverState(c.connection, &gnome);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, kTurnedOff);
}

TEST(ScreenSaverBus, BrokenRepliesGiveTheirCodes)
{
    struct Row {
        const char *mode;
        bool set; // SetActive(TurnedOff) rather than GetActive
        int code;
        const char *text;
    };
    const Row rows[] = {
        {"string", false, 4, "dbus returned type is not boolean"},
        {"empty", false, 5, "failed to iterate through the dbus message reply"},
        {"error", false, 6, "dbus send error: refused"},
        {"error", true, 5, "dbus send error: refused"},
        {"string", true, 6, "dbus returned type is not boolean"},
        {"deaf", true, 7, "internal error"},
    };
    SessionBus bus;
    BusConnection c;
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.set ? " set" : " get"));
        testsupport::TempDir dir;
        FakeScreenSaver saver("kde", dir.file("journal"), std::string("--mode ") + row.mode);
        const ScreenSaverService kde = ScreenSaverService::Kde;
        const auto r = row.set ? setScreenSaverActive(c.connection, &kde, kTurnedOff)
                               : getScreenSaverState(c.connection, &kde);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, row.code);
        EXPECT_EQ(r.errorText, row.text);
        EXPECT_EQ(r.value, kTurnedOn);
    }
}

TEST(ScreenSaverBus, NoConnectionOrNoDesktopService)
{
    const ScreenSaverService gnome = ScreenSaverService::Gnome;
    auto r = getScreenSaverState(nullptr, &gnome);
    EXPECT_EQ(r.errorCode, 1);
    EXPECT_EQ(r.errorText, "dbus connect is null");
    r = setScreenSaverActive(nullptr, &gnome, kTurnedOff);
    EXPECT_EQ(r.errorCode, 1);
    EXPECT_EQ(r.errorText, "dbus connect is null");

    SessionBus bus;
    BusConnection c;
    ASSERT_NE(c.connection, nullptr);
    for (bool set : {false, true}) {
        r = set ? setScreenSaverActive(c.connection, nullptr, kTurnedOff) : getScreenSaverState(c.connection, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, 2);
        EXPECT_EQ(r.errorText, "we can set/get monitor state on wayland only on gnome/kde!");
    }
}

TEST(ScreenSaverBus, AbsentBusGivesNoConnection)
{
    testsupport::TempDir dir;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
    BusConnection c;
    EXPECT_EQ(c.connection, nullptr);
    EXPECT_TRUE(c.errorSet);
    EXPECT_FALSE(c.error.empty());
}

TEST(ScreenSaverBus, ABusThatGoesAwayOnlyFailsTheCalls)
{
    testsupport::TempDir dir;
    SessionBus bus;
    FakeScreenSaver saver("gnome", dir.file("journal"));
    BusConnection c;
    const ScreenSaverService gnome = ScreenSaverService::Gnome;
    ASSERT_TRUE(getScreenSaverState(c.connection, &gnome).ok);
    bus.stop();
    // libdbus's shared connection would exit() here; the call fails instead.
    const auto r = getScreenSaverState(c.connection, &gnome);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, 6) << r.errorText;
    const auto s = setScreenSaverActive(c.connection, &gnome, kTurnedOff);
    EXPECT_FALSE(s.ok);
}
