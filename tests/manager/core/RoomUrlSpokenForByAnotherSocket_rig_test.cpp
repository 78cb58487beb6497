// Another account speaks as the room to the manager: a socket of its own at
// the room's port, on another loopback address or a non-loopback local
// address, sends the room's web address with 127.0.0.1 as its source
// (IP_PKTINFO), kept while the manager reads it or closed before the manager
// reads it; or, beside a room socket that allows sharing its address and is
// connected to the manager, it binds 127.0.0.1 at that port itself. None is
// taken; the room's own addresses between them all are.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/ManagerTestLog.h"
#include "manager/core/RoomUrlRecorder.h"
#include "rig/ConfirmedRequest.h"
#include "rig/EndReports.h"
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
};

std::string url(const std::string &which)
{
    const std::string address = "http://127.0.0.1/" + which;
    return frameDatagram("ROOM_URL_CHANGED", lengthField(address.size()) + address);
}

// The room (its directives give its socket's shape; 0: the kernel chooses its
// port), then each stranger in turn, each followed by the room's own address.
void forgedAddressesAreNeverTaken(const std::string &roomDirectives, std::uint16_t roomPort,
                                  const std::vector<Stranger> &strangers)
{
    ASSERT_TRUE(testsupport::insideRig());
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    managertest::ManagerTestLog log;
    std::filesystem::create_directories(GetRoomManagerLogDirectory());
    testsupport::StandInRoom room("mng", roomDirectives);
    writeSettings(room.daemon());
    auto settingsManager = std::make_shared<ZRQSettingsManager>();
    ZR_IpcCommunicator communicator(settingsManager);
    Urls urls(communicator);
    ListenerHold hold(communicator);
    ASSERT_FALSE(communicator.start());

    // The room's socket is there from its first address on.
    ASSERT_TRUE(room.send(url("room-first")));
    ASSERT_TRUE(urls.waitFor("http://127.0.0.1/room-first")) << log.text();
    const std::uint16_t port = testsupport::loopbackUdpPortOf(room.room());
    ASSERT_NE(port, 0);
    if (roomPort != 0) {
        ASSERT_EQ(port, roomPort);
    }
    const std::string refused =
        "Ignored a room url: not the room application's socket from 127.0.0.1:" + std::to_string(port);
    testsupport::RawUdpPeer own;
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        const Stranger &s = strangers[i];
        SCOPED_TRACE(std::string(s.address) + (s.keep ? ", kept" : ", closed at once"));
        testsupport::EndReports ends;
        ASSERT_TRUE(ends.ok());
        {
            // One closed at once is gone before the manager reads its
            // datagram: the listener waits meanwhile.
            if (!s.keep) {
                ASSERT_TRUE(hold.hold());
            }
            StrangerSocket stranger(managerPort, url("stranger"), {s.address, port, s.reuseAddress, "127.0.0.1"},
                                    s.keep);
            ASSERT_TRUE(stranger.sent());
            hold.release();
            ASSERT_TRUE(testsupport::waitUntil([&] { return log.withMessage(refused).size() >= i + 1; }, 60s))
                << log.text();
        }
        // A socket at the room's port that ended after the room spoke would
        // refuse the room's word (it may have sent it): the room speaks once
        // the manager has read the end of the stranger's socket (that of one
        // closed at once was read before its datagram was refused). The
        // manager reads the ends the kernel has sent whenever datagrams come:
        // this user's show request, once answered, came after it.
        ASSERT_TRUE(ends.waitForEndAt(port));
        ASSERT_TRUE(testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
        const std::string which = "room-" + std::to_string(i);
        ASSERT_TRUE(room.send(url(which)));
        ASSERT_TRUE(urls.waitFor("http://127.0.0.1/" + which)) << log.text();
    }
    const std::vector<std::string> taken = urls.all();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), "http://127.0.0.1/stranger"), 0);
    EXPECT_EQ(taken.size(), strangers.size() + 1);
    EXPECT_EQ(log.withMessage(refused).size(), strangers.size()) << log.text();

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
    forgedurl::forgedAddressesAreNeverTaken("send-from 12346\n", 12346, forgedurl::onOtherAddresses);
}

TEST(IpcCommunicatorForgedRoom, AnotherSocketAtThePortTheKernelChoseForTheRoomNeverGivesTheRoomUrl)
{
    forgedurl::forgedAddressesAreNeverTaken("", 0, forgedurl::onOtherAddresses);
}

TEST(IpcCommunicatorForgedRoom, AnotherSocketSharingTheRoomsConnectedSocketsAddressNeverGivesTheRoomUrl)
{
    forgedurl::forgedAddressesAreNeverTaken("send-from 12346\nsend-shared mng\n", 12346,
                                            {{"127.0.0.1", true, true}, {"127.0.0.1", true, false}});
}
