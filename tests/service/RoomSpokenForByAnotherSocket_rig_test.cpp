// Another account speaks as the room: a socket of its own at the room's port,
// on another loopback address or a non-loopback local address, sends the
// master server announcement with 127.0.0.1 as its source (IP_PKTINFO), kept
// while the service reads it or closed before the service reads it; or,
// beside a room socket that allows sharing its address and is connected to
// the service, it binds 127.0.0.1 at that port itself. None is taken; the
// room's own announcements between them all are.
#include "foundation/process/SocketHolders.h"
#include "rig/EndReports.h"
#include "rig/FrozenThread.h"
#include "rig/LocalAddresses.h"
#include "rig/ServiceStation.h"
#include "rig/StrangerSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/syscall.h>

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::StrangerSocket;
using testsupport::waitUntil;

namespace {

struct RoomShape {
    const char *directives; // the room's own, besides what it says
    std::uint16_t port; // 0: one the kernel chose
};

struct Stranger {
    const char *address;
    bool reuseAddress;
    bool keep; // until the service has refused it, else closed at once
};

// The room's shape, then each stranger in turn, then the room again.
void forgedAnnouncementsAreNeverTaken(const RoomShape &room, const std::vector<Stranger> &strangers)
{
    if (!testsupport::insideRig())
        GTEST_SKIP() << "needs the test rig";
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    ServiceStation station;
    ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
    const std::string said = station.path("announcement");
    station.controlOnce("kestrova-room", std::string(room.directives) + "send-file-on-usr2 kvrs " + said + "\n");
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ASSERT_TRUE(station.waitStarts("kestrova-room", 1));
    const pid_t roomPid = station.starts("kestrova-room").at(0).pid;
    // What the room says within the clock tick of its start counts as said
    // before it.
    const std::optional<utils::sys::ProcessIdentity> roomStart = utils::sys::identityOf(roomPid);
    ASSERT_TRUE(roomStart);
    ASSERT_TRUE(waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *roomStart); }));

    std::size_t spoken = 0;
    const auto roomSays = [&](const std::string &server) {
        testsupport::writeFile(said, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed(server)));
        ASSERT_EQ(kill(roomPid, SIGUSR2), 0);
        ++spoken;
        ASSERT_TRUE(waitUntil([&] {
            std::size_t sent = 0;
            for (const JournalEntry &entry : station.journal())
                sent += entry.event == "sent" && entry.pid == roomPid;
            return sent >= spoken;
        }));
    };
    const auto slaveOf = [&](const std::string &server) {
        return waitUntil(
            [&] {
                const auto starts = station.starts("kestrova-room");
                return std::any_of(starts.begin(), starts.end(), [&](const Start &s) {
                    return !s.args.empty() && s.args[0] == "--slave=" + server;
                });
            },
            30s);
    };
    // The room's socket is there from its first announcement on.
    ASSERT_NO_FATAL_FAILURE(roomSays("srv-room-first"));
    ASSERT_TRUE(slaveOf("srv-room-first")) << station.log();
    const std::uint16_t port = testsupport::loopbackUdpPortOf(roomPid);
    ASSERT_NE(port, 0);
    if (room.port != 0) {
        ASSERT_EQ(port, room.port);
    }
    const std::string refused =
        "Ignored the master server announcement from 127.0.0.1:" + std::to_string(port) +
        ": not the room application's socket";

    std::size_t commands = 0;
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        const Stranger &s = strangers[i];
        SCOPED_TRACE(std::string(s.address) + (s.keep ? ", kept" : ", closed at once"));
        const std::string forged = frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-stranger"));
        testsupport::EndReports ends;
        ASSERT_TRUE(ends.ok());
        {
            // One closed at once is gone before the service reads its datagram:
            // the listener waits meanwhile.
            std::unique_ptr<testsupport::FrozenThread> listener;
            if (!s.keep) {
                listener = std::make_unique<testsupport::FrozenThread>(
                    station.hostPid(), std::initializer_list<long>{SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
                ASSERT_TRUE(listener->stopped);
            }
            StrangerSocket stranger(12345, forged, {s.address, port, s.reuseAddress, "127.0.0.1"}, s.keep);
            ASSERT_TRUE(stranger.sent());
            listener.reset();
            ASSERT_TRUE(station.waitLog(refused, i + 1, 60s)) << station.log();
        }
        // A socket at the room's port that ended after the room spoke would
        // refuse the room's word (it may have sent it): the room speaks once
        // the service has read the end of the stranger's socket (that of one
        // closed at once was read before its datagram was refused). The
        // service reads the ends the kernel has sent whenever datagrams come:
        // this user's undefined command, once it is recorded, came after it.
        ASSERT_TRUE(ends.waitForEndAt(port));
        if (s.keep) {
            ++commands;
            station.commandUnanswered("\x04");
            ASSERT_TRUE(station.waitLog("Undefined room service control", commands)) << station.log();
        }
        // Each word of the room's is carried out (once the service's interval
        // between slaves allows) before the next stranger comes: a stranger's
        // socket at the port that ends before the room's word is judged
        // refuses it (the safe side).
        ASSERT_NO_FATAL_FAILURE(roomSays("srv-room-" + std::to_string(i)));
        ASSERT_TRUE(slaveOf("srv-room-" + std::to_string(i))) << station.log();
    }
    // Nothing of the strangers' was ever carried out, and nothing of the
    // room's was refused.
    for (const Start &start : station.starts("kestrova-room"))
        EXPECT_NE(start.args.empty() ? "" : start.args[0], "--slave=srv-stranger") << station.log();
    EXPECT_EQ(station.countInLog(refused), strangers.size()) << station.log();

    station.command(std::string(1, '\x02'));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
}

const std::vector<Stranger> onOtherAddresses = {
    {"127.0.0.2", false, true},
    {"127.0.0.2", false, false},
    {"192.0.2.10", false, true},
    {"192.0.2.10", false, false},
};

} // namespace

TEST(RoomService, AnotherSocketAtTheRoomsKnownPortNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"send-from 12346\n", 12346}, onOtherAddresses);
}

TEST(RoomService, AnotherSocketAtThePortTheKernelChoseForTheRoomNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"", 0}, onOtherAddresses);
}

TEST(RoomService, AnotherSocketSharingTheRoomsConnectedSocketsAddressNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"send-from 12346\nsend-shared kvrs\n", 12346},
                                     {{"127.0.0.1", true, true}, {"127.0.0.1", true, false}});
}
