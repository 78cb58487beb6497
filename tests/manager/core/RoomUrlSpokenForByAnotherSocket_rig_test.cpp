// Another account speaks as the room to the manager: a socket of its own at
// the room's port, on another loopback address or a non-loopback local
// address, sends the room's web address with 127.0.0.1 as its source
// (IP_PKTINFO), kept while the manager reads it or closed before the manager
// reads it; or, beside a room socket that allows sharing its address and is
// connected to the manager, it binds 127.0.0.1 at that port itself; or it has
// the kernel pick the room's port for it on 127.0.0.2 (IP_LOCAL_PORT_RANGE),
// sends, and leaves the port without ending (connect(AF_UNSPEC)). None is
// taken; the room's own addresses between them all are, when it sends from a
// port the kernel never picks. A room that sends from a port the kernel may
// pick (one it picked, or a fixed one inside the ephemeral range) is refused,
// and told why and what to do.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "manager/ManagerTestLog.h"
#include "manager/core/RoomUrlRecorder.h"
#include "rig/ConfirmedRequest.h"
#include "rig/EndReports.h"
#include "rig/EndReportsTaken.h"
#include "rig/LocalAddresses.h"
#include "rig/RawUdpPeer.h"
#include "rig/StandInRoom.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/ZRQSettingsManager.h"

using room_manager::ZR_IpcCommunicator;
using testsupport::frameDatagram;
using testsupport::lengthField;
using testsupport::StrangerSocket;
using namespace std::chrono_literals;

namespace forgedurl {

using roomurltest::managerPort;
using roomurltest::writeSettings;
using Urls = roomurltest::UrlRecorder;

// Holds the communicator's listener inside a show signal (this user's own
// show request, sent from a thread of its own) while the test wants, so that
// what is sent meanwhile waits in its queue; at any other time a show passes.
class ListenerHold {
public:
    explicit ListenerHold(ZR_IpcCommunicator &communicator)
    {
        communicator.showSignal.connect([this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!holding)
                return;
            inside = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !holding; });
        });
    }
    ~ListenerHold() { release(); }
    ListenerHold(const ListenerHold &) = delete;
    ListenerHold &operator=(const ListenerHold &) = delete;

    bool hold()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = true;
            inside = false;
        }
        shower = std::thread([this] {
            (void)testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"});
        });
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [this] { return inside; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = false;
            changed.notify_all();
        }
        if (shower.joinable())
            shower.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, inside = false;
    testsupport::RawUdpPeer own;
    std::thread shower;
};

struct Stranger {
    const char *address;
    bool reuseAddress;
    bool keep; // until the manager has refused it, else closed at once
    // Bound to port 0 with the kernel's pick narrowed to the room's port; it
    // leaves the port after sending.
    bool pick = false;
};

struct RoomShape {
    const char *directives; // the room's socket's shape
    std::uint16_t port; // 0: one the kernel chose
    bool heard; // its port lies outside the kernel's ephemeral range
};

// How a case of the room's shape is named.
std::string shapeName(const RoomShape &room)
{
    return room.port == 0 ? std::string("KernelChosenPort") : "Port" + std::to_string(room.port);
}
void PrintTo(const RoomShape &room, std::ostream *out)
{
    *out << shapeName(room);
}

const std::string refusal = "Ignored a room url: not the room application's socket from 127.0.0.1:";

std::string url(const std::string &which)
{
    const std::string address = "http://127.0.0.1/" + which;
    return frameDatagram("ROOM_URL_CHANGED", lengthField(address.size()) + address);
}

// The room, then each stranger in turn, each followed by the room's own
// address when the room is heard.
void forgedAddressesAreNeverTaken(const RoomShape &shape, const std::vector<Stranger> &strangers)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    managertest::ManagerTestLog log;
    std::filesystem::create_directories(GetRoomManagerLogDirectory());
    testsupport::StandInRoom room("mng", shape.directives);
    writeSettings(room.daemon());
    auto settingsManager = std::make_shared<ZRQSettingsManager>();
    ZR_IpcCommunicator communicator(settingsManager);
    Urls urls(communicator);
    ListenerHold hold(communicator);
    ASSERT_FALSE(communicator.start());
    // Every refusal, of the room's addresses and the strangers'.
    const auto refused = [&] {
        std::size_t n = 0;
        for (const managertest::Record &record : log.records())
            n += record.message.rfind(refusal, 0) == 0;
        return n;
    };
    std::size_t refusals = 0;

    // The room's socket is there from its first address on.
    ASSERT_TRUE(room.send(url("room-first")));
    const std::uint16_t port = testsupport::loopbackUdpPortOf(room.room());
    ASSERT_NE(port, 0);
    if (shape.port != 0) {
        ASSERT_EQ(port, shape.port);
    }
    if (shape.heard) {
        ASSERT_TRUE(urls.waitFor("http://127.0.0.1/room-first")) << log.text();
    } else {
        ++refusals;
        EXPECT_TRUE(testsupport::waitUntil([&] { return refused() >= refusals; }, 60s)) << log.text();
        // One warning, with the reason and what the room must do.
        const std::string record = refusal + std::to_string(port) + ": port " + std::to_string(port) +
                                   " lies in the kernel's ephemeral port range 32768-60999 "
                                   "(net.ipv4.ip_local_port_range) and is not reserved, so the kernel may hand it to "
                                   "another socket: the room must bind its port (roomPort) or any fixed port outside "
                                   "that range";
        const std::vector<managertest::Record> records = log.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const managertest::Record &r) {
                                    return r.message == record && r.level == "WARNING";
                                }),
                  1)
            << log.text();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const managertest::Record &r) {
                                    return r.message.find("the room must bind its port") != std::string::npos;
                                }),
                  1)
            << log.text();
    }
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        const Stranger &s = strangers[i];
        SCOPED_TRACE(std::string(s.address) + (s.pick ? ", the kernel's pick" : "") +
                     (s.keep ? ", kept" : ", closed at once"));
        std::optional<testsupport::EndReports> ends(std::in_place);
        ASSERT_TRUE(ends->ok());
        {
            // One closed at once is gone before the manager reads its
            // datagram: the listener waits meanwhile.
            if (!s.keep) {
                ASSERT_TRUE(hold.hold());
            }
            StrangerSocket::Binding binding{s.address, s.pick ? std::uint16_t{0} : port, s.reuseAddress,
                                            "127.0.0.1"};
            binding.pick = s.pick ? port : 0;
            binding.leave = s.pick;
            StrangerSocket stranger(managerPort, url("stranger"), binding, s.keep);
            ASSERT_TRUE(stranger.sent());
            // The kernel hands out the room's port only from its ephemeral
            // range: to a room outside it, the stranger comes from another.
            if (s.pick && shape.heard) {
                EXPECT_NE(stranger.boundPort(), port);
            } else {
                EXPECT_EQ(stranger.boundPort(), port);
            }
            hold.release();
            ++refusals;
            // Refused, or (wrongly) taken.
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    const std::vector<std::string> taken = urls.all();
                    return refused() >= refusals ||
                           std::count(taken.begin(), taken.end(), "http://127.0.0.1/stranger") > 0;
                },
                60s))
                << log.text();
        }
        if (!shape.heard)
            continue;
        if (!s.pick) {
            // A socket at the room's port that ended after the room spoke
            // would refuse the room's word (it may have sent it), and the
            // manager stamps an end with the time it reads the report, on a
            // thread of its own that the datagrams do not wait for: the room
            // speaks once the stranger's socket has ended and the manager
            // has read and stamped that end (this test's own reader of ends
            // is gone first, or its queue would count).
            ASSERT_TRUE(ends->waitForEndAt(port));
            ends.reset();
            ASSERT_TRUE(testsupport::waitUntil(testsupport::endReportsTakenHere));
        }
        const std::string which = "room-" + std::to_string(i);
        ASSERT_TRUE(room.send(url(which)));
        ASSERT_TRUE(urls.waitFor("http://127.0.0.1/" + which)) << log.text();
    }
    const std::vector<std::string> taken = urls.all();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), "http://127.0.0.1/stranger"), 0);
    EXPECT_EQ(taken.size(), shape.heard ? strangers.size() + 1 : 0u);
    EXPECT_EQ(refused(), refusals) << log.text();
}

const std::vector<Stranger> onOtherAddresses = {
    {"127.0.0.2", false, true},
    {"127.0.0.2", false, false},
    {"192.0.2.10", false, true},
    {"192.0.2.10", false, false},
};

} // namespace forgedurl

TEST(IpcCommunicatorForgedRoom, AnotherSocketAtTheRoomsKnownPortNeverGivesTheRoomUrl)
{
    forgedurl::forgedAddressesAreNeverTaken({"send-from 12346\n", 12346, true}, forgedurl::onOtherAddresses);
}

// The kernel may hand the port it chose for the room to another socket: the
// room is refused, and so is every stranger at that port.
TEST(IpcCommunicatorForgedRoom, AnotherSocketAtThePortTheKernelChoseForTheRoomNeverGivesTheRoomUrl)
{
    forgedurl::forgedAddressesAreNeverTaken({"send-from 0\n", 0, false}, forgedurl::onOtherAddresses);
}

TEST(IpcCommunicatorForgedRoom, AnotherSocketSharingTheRoomsConnectedSocketsAddressNeverGivesTheRoomUrl)
{
    forgedurl::forgedAddressesAreNeverTaken({"send-from 12346\nsend-shared mng\n", 12346, true},
                                            {{"127.0.0.1", true, true}, {"127.0.0.1", true, false}});
}

// A socket the kernel handed the room's port, which leaves it after sending:
// the room on a port the kernel chose, on a fixed port inside the ephemeral
// range, and on its own port outside it, where the kernel hands the stranger
// another port.
class RoomUrlPortPicked : public ::testing::TestWithParam<forgedurl::RoomShape> {};

TEST_P(RoomUrlPortPicked, ASocketThatLeavesAPortTheKernelHandedItNeverGivesTheRoomUrl)
{
    if (!testsupport::kernelNarrowsPortPicks())
        GTEST_SKIP() << "this kernel cannot narrow its port pick to one port (IP_LOCAL_PORT_RANGE, Linux 6.3)";
    forgedurl::forgedAddressesAreNeverTaken(GetParam(),
                                            {{"127.0.0.2", false, true, true}, {"127.0.0.2", false, false, true}});
}

INSTANTIATE_TEST_SUITE_P(IpcCommunicatorForgedRoom, RoomUrlPortPicked,
                         ::testing::Values(forgedurl::RoomShape{"send-from 0\n", 0, false},
                                           forgedurl::RoomShape{"send-from 40000\n", 40000, false},
                                           forgedurl::RoomShape{"send-from 12346\n", 12346, true}),
                         [](const ::testing::TestParamInfo<forgedurl::RoomShape> &info) {
                             return forgedurl::shapeName(info.param);
                         });
