// kestrova-room-manager's start-up as a real process on Xvfb: the records of a
// start and their order, the exit codes (-1 without a log, 1 for runs that do
// not stay, the event loop's result otherwise), and the crash handler.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "manager/ManagerRig.h"
#include "rig/ConfirmedRequest.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"

using namespace managertest;
namespace fs = std::filesystem;

namespace {

using StartUp = ManagerRig;

} // namespace

TEST_F(StartUp, AStandAloneStartRecordsItsStepsAndStaysUntilTheServiceClosesIt)
{
    auto manager = startManager({});
    const std::string log = waitForLog("Initialize the Room Manager was successful");
    const auto records = parseRecords(log);
    const int graphics = recordIndex(records, "set recommended graphics platform to OpenGL");
    const int arguments = recordIndex(records, "arguments line: " + program() + "  \narguments number: 1");
    const int ipc = recordIndex(records, "Started the Rooom Manager");
    const int role = recordIndex(records, "Non service mode");
    const int done = recordIndex(records, "Initialize the Room Manager was successful");
    ASSERT_GE(graphics, 0) << log;
    EXPECT_EQ(records[graphics].function, "main");
    EXPECT_EQ(records[graphics].level, "DEBUG");
    EXPECT_LT(graphics, arguments) << log;
    EXPECT_EQ(records[arguments].function, "processCommandLine");
    EXPECT_LT(arguments, ipc) << log;
    EXPECT_EQ(records[ipc].function, "operator()");
    EXPECT_LT(ipc, role) << log;
    EXPECT_EQ(records[role].function, "createApplication");
    EXPECT_LT(role, done) << log;
    EXPECT_EQ(recordIndex(records, "Service mode"), -1);
    // Stand-alone: the settings window waits hidden for the tray.
    EXPECT_TRUE(visibleWindows().empty());

    // A close from the service's socket that it does not confirm is checked
    // and left at that: the manager still answers a show request sent after it.
    testsupport::RawUdpPeer service(kvrsPort);
    testsupport::ConfirmedRequest unconfirmed{"ROOM_MANAGER_CLOSE", "", "ROOM_MANAGER_CLOSING"};
    unconfirmed.confirm = false;
    unconfirmed.untilConfirmed = true;
    ASSERT_TRUE(testsupport::sendConfirmed(service, roomMngPort, unconfirmed));
    testsupport::RawUdpPeer secondInstance;
    ASSERT_TRUE(testsupport::sendConfirmed(secondInstance, roomMngPort,
                                           {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    // The service's close request, confirmed, ends the event loop: exit code
    // 0, and no command goes back to the service.
    ASSERT_TRUE(testsupport::sendConfirmed(service, roomMngPort, {"ROOM_MANAGER_CLOSE", "", "ROOM_MANAGER_CLOSING"}));
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 0) << manager->output();
    while (const auto left = service.receive(std::chrono::milliseconds(0))) {
        const auto frame = testsupport::unframeDatagram(*left);
        ASSERT_TRUE(frame);
        EXPECT_NE(frame->name, "KVRS_STATE_CHANGED");
    }
    const std::string after = managerLogWith("Initialize the Room Manager was successful");
    EXPECT_EQ(recordsWith(after, "trying release some resources").size(), 1u) << after;
    EXPECT_TRUE(recordsWith(after, "Exited the room manager application on exit event").empty()) << after;
}

TEST_F(StartUp, ALogFolderThatCannotBeMadeEndsWithMinusOneAndNothingElse)
{
    const fs::path logs = fs::path(managerLogDir()).parent_path().parent_path();
    ASSERT_EQ(logs.filename(), "logs");
    fs::create_directories(logs.parent_path());
    struct Case {
        const char *what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        // The folder helper answers false.
        {"a file where the folder goes", [&] { testsupport::writeFile(logs.string(), "x"); }},
        // The folder helper throws (the path cannot even be looked at).
        {"a link to itself", [&] { fs::create_symlink(logs.filename(), logs); }},
    };
    for (const Case &c : cases) {
        fs::remove_all(logs);
        c.make();
        auto manager = startManager({"--settings"});
        EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 255) << c.what;
        EXPECT_EQ(manager->output(), "") << c.what;
        EXPECT_FALSE(fs::exists(managerCrashDir())) << c.what;
        // No socket was opened: the manager port is free.
        testsupport::RawUdpPeer probe(roomMngPort);
        EXPECT_EQ(probe.port(), roomMngPort) << c.what;
    }
}

TEST_F(StartUp, UpdateMonitorIndexesLeavesBeforeAnythingIsBuiltAndStopsNothing)
{
    testsupport::RawUdpPeer service(kvrsPort);
    auto manager = startManager({"--update-monitor-indexes"});
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 1) << manager->output();
    const std::string log = managerLogWith("--update-monitor-indexes");
    const auto reload =
        recordsWith(log, "Reload app. We are going to start the room manager with updated monitor indexes");
    ASSERT_EQ(reload.size(), 1u) << log;
    EXPECT_EQ(reload[0].function, "createApplication");
    EXPECT_EQ(recordIndex(parseRecords(log), "Started the Rooom Manager"), -1) << log;
    EXPECT_EQ(recordsWith(log, "Exited the room manager application on exit event").size(), 1u) << log;
    EXPECT_FALSE(service.receive(std::chrono::milliseconds(0)));
}

TEST_F(StartUp, OptionsOfTheToolkitAreTakenOutFirst)
{
    // "-platform xcb" is QApplication's: what is left is a run without options.
    auto manager = startManager({"-platform", "xcb"});
    const std::string log = waitForLog("Initialize the Room Manager was successful");
    EXPECT_GE(recordIndex(parseRecords(log), "arguments line: " + program() + "  \narguments number: 1"), 0)
        << log;
    EXPECT_TRUE(recordsWith(log, "The room manager detected wrong input args").empty()) << log;
}

TEST_F(StartUp, ACrashLeavesAReadableDumpAndItsRecords)
{
    auto manager = startManager({});
    waitForLog("Initialize the Room Manager was successful");
    manager->kill(SIGSEGV);
    EXPECT_EQ(exitCodeOf(manager->waitForExit(std::chrono::seconds(120))), 128 + SIGSEGV);
    std::vector<fs::path> dumps;
    for (const auto &entry : fs::directory_iterator(managerCrashDir()))
        dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].extension(), ".dmp");
    const std::string dump = testsupport::readFile(dumps[0].string());
    ASSERT_GT(dump.size(), 4u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    const std::string log = managerLogWith("Initialize the Room Manager was successful");
    EXPECT_NE(log.find("DumpCallback called, success true"), std::string::npos) << log;
    EXPECT_NE(log.find("dump name: " + dumps[0].string()), std::string::npos) << log;
}
