// The web manager's store of the room's address, as the station runs it: the
// real service started with "install" runs the real manager, and the room
// stand-in it started tells the manager the room's address. The manager stores
// the first address in settings.json while the service may write its own keys
// there: its read, change and write are one, under the file's lock.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StationRig.h"
#include "rig/DaemonStation.h"
#include "rig/OpenGate.h"
#include "rig/TestSupport.h"

using stationtest::StationRig;
using testsupport::waitUntil;

namespace {

const std::string settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService";

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

bool writeAll(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class RoomAddressStore : public daemonstation::DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ASSERT_NO_THROW(rig = std::make_unique<StationRig>());
    }

    std::unique_ptr<StationRig> rig;
};

} // namespace

// Another program (here the test) writes KVRSpid, under the file's lock, each
// time the manager opens settings.json while it does not hold that lock yet,
// until the room's address is in the file: each time a new value. A store that
// read the file under one lock and wrote it under another would so write back
// a value older than the last one; the store as it is keeps the last one, with
// the address beside it.
TEST_F(RoomAddressStore, AKeyWrittenWhileTheManagerStoresTheFirstAddressStays)
{
    // The stored address is still the default: the room's first one is stored.
    StationRig::writeSettings({{"isWebMgrMonitorDefault", "false"},
                               {"webMonitorId", "\"" + rig->secondMonitor() + "\""}});
    const auto installed = rig->service("install");
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    ASSERT_GT(daemonstation::waitForDaemon(), 0);
    const pid_t manager = rig->waitForManager();
    ASSERT_GT(manager, 0) << StationRig::managerLog();
    ASSERT_EQ(daemonstation::settingsString("webMgrUrl"), "http://127.0.0.1");

    const std::string address = "\"webMgrUrl\": \"" + rig->pageUrl() + "\"";
    const std::regex serviceId("\"KVRSpid\": -?[0-9]+");
    std::mutex mutex;
    bool stored = false;
    long written = 0;
    int writes = 0;
    int whileHeld = 0;
    testsupport::OpenGate gate(settingsFolder, [&](pid_t opener, const std::string &name, int file) {
        if (opener != manager || name != "settings.json")
            return;
        std::lock_guard<std::mutex> guard(mutex);
        if (stored)
            return;
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            ++whileHeld; // the manager's own open within its locked change
            return;
        }
        struct stat opened {};
        if (::fstat(file, &opened) != 0 || opened.st_nlink == 0) {
            // Another thread's open of the file that a write has replaced
            // meanwhile: what it holds no longer counts.
            ::flock(file, LOCK_UN);
            return;
        }
        const std::string text = readAll(file);
        if (text.find(address) != std::string::npos) {
            stored = true;
        } else {
            const long next = 900001 + writes;
            if (writeAll(file, std::regex_replace(text, serviceId, "\"KVRSpid\": " + std::to_string(next)))) {
                written = next;
                ++writes;
            }
        }
        ::flock(file, LOCK_UN);
    });
    ASSERT_EQ(gate.failure(), "");

    rig->roomSendsAddress();
    ASSERT_TRUE(waitUntil([&] { return daemonstation::settingsString("webMgrUrl") == rig->pageUrl(); }))
        << daemonstation::settingsString("webMgrUrl") << StationRig::managerLog();
    // Read before the hook's lock is taken here: the reads open the file, and
    // the gate lets them pass only after any open of the manager's that it
    // holds.
    const long serviceIdInFile = daemonstation::settingsInt("KVRSpid");
    const std::string addressInFile = daemonstation::settingsString("webMgrUrl");
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_GE(writes, 1);
    EXPECT_EQ(serviceIdInFile, written) << writes << " writes, " << whileHeld << " opens within the manager's lock";
    EXPECT_EQ(addressInFile, rig->pageUrl());
}
