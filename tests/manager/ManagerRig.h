// The room manager program in the rig: an X server, settings.json, a stand-in
// for the "kestrova-room-service" command on the search path, the manager's
// log and crash folders, and the running manager processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "manager/ManagerProcess.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

namespace managertest {

// The service's and the room manager's ports of a fresh settings file
// (kvrsPort, roomMngPort).
constexpr std::uint16_t kvrsPort = 12345;
constexpr std::uint16_t roomMngPort = 12348;

// "[time] LEVEL file:line: stem::function: message" split up.
struct LogRecord {
    std::string level;
    std::string function;
    std::string message;
};

// The manager's log and crash folders under the home that the password
// database gives the account (by default the running one).
std::string managerLogDir(uid_t account = ::getuid());
std::string managerCrashDir();
// The text of every log file of the manager.
std::vector<std::string> managerLogs(uid_t account = ::getuid());
// The log of the run whose records hold this text ("" when none does).
std::string managerLogWith(const std::string &text);
std::vector<LogRecord> parseRecords(const std::string &log);
// Records with exactly this message.
std::vector<LogRecord> recordsWith(const std::string &log, const std::string &message);
// How many records with exactly this message all the manager's logs hold.
std::size_t recordsInManagerLogs(const std::string &message);
// A child's wait status as one number: its exit code, 128 + the signal that
// ended it, or -1000 when it did not end in time.
int exitCodeOf(const std::optional<int> &status);

// The message of a record, in order, or -1.
int recordIndex(const std::vector<LogRecord> &records, const std::string &message);

class ManagerRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // settings.json's members replaced before the test (raw JSON values).
    virtual std::map<std::string, std::string> settingsOverrides() const { return {}; }

    std::string program() const;
    // The manager's environment: the X server, no session bus, the stand-in
    // service command first on the search path.
    std::vector<std::string> environment() const;
    std::unique_ptr<ManagerProcess> startManager(const std::vector<std::string> &args,
                                                 const std::vector<std::string> &extraEnv = {}) const;
    // Waits until a log of the manager holds the text, and returns that log.
    std::string waitForLog(const std::string &text) const;
    // The runs of "kestrova-room-service" so far, one line of arguments each.
    std::vector<std::string> serviceCommandRuns() const;
    // Visible top-level windows of the manager whose name matches (xdotool).
    std::vector<std::string> visibleWindows(const std::string &namePattern = "") const;
    // The colour of a screen pixel as ImageMagick names it ("srgb(34,170,102)").
    std::string pixel(int x, int y) const;
    // ImageMagick grab of the whole screen into the build folder, for a look.
    void screenshot(const std::string &name) const;

    std::unique_ptr<testsupport::XServer> server;
    std::unique_ptr<testsupport::TempDir> standIns;
};

} // namespace managertest
