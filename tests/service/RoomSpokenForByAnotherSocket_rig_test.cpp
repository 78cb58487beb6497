// Another account speaks as the room: a socket of its own at the room's port,
// on another loopback address or a non-loopback local address, sends the
// master server announcement with 127.0.0.1 as its source (IP_PKTINFO), kept
// while the service reads it or closed before the service reads it; or,
// beside a room socket that allows sharing its address and is connected to
// the service, it binds 127.0.0.1 at that port itself; or it has the kernel
// pick the room's port for it on 127.0.0.2 (IP_LOCAL_PORT_RANGE), sends, and
// leaves the port without ending (connect(AF_UNSPEC)). None is taken; the
// room's own announcements between them all are, when it sends from a port
// the kernel never picks. A room that sends from a port the kernel may pick
// (one it picked, or a fixed one inside the ephemeral range) is refused, and
// told why and what to do.
#include "ForgedAnnouncements.h"

#include <gtest/gtest.h>

using forgedroom::forgedAnnouncementsAreNeverTaken;
using forgedroom::onOtherAddresses;
using forgedroom::RoomShape;

TEST(RoomService, AnotherSocketAtTheRoomsKnownPortNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"send-from 12346\n", 12346, true}, onOtherAddresses);
}

// The kernel may hand the port it chose for the room to another socket: the
// room is refused, and so is every stranger at that port.
TEST(RoomService, AnotherSocketAtThePortTheKernelChoseForTheRoomNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"", 0, false}, onOtherAddresses);
}

TEST(RoomService, AnotherSocketSharingTheRoomsConnectedSocketsAddressNeverSpeaksAsTheRoom)
{
    forgedAnnouncementsAreNeverTaken({"send-from 12346\nsend-shared kvrs\n", 12346, true},
                                     {{"127.0.0.1", true, true}, {"127.0.0.1", true, false}});
}

// A socket the kernel handed the room's port, which leaves it after sending:
// the room on a port the kernel chose, on a fixed port inside the ephemeral
// range, and on its own port outside it, where the kernel hands the stranger
// another port.
class RoomPortPicked : public ::testing::TestWithParam<RoomShape> {};

TEST_P(RoomPortPicked, ASocketThatLeavesAPortTheKernelHandedItNeverSpeaksAsTheRoom)
{
    if (!testsupport::kernelNarrowsPortPicks())
        GTEST_SKIP() << "this kernel cannot narrow its port pick to one port (IP_LOCAL_PORT_RANGE, Linux 6.3)";
    forgedAnnouncementsAreNeverTaken(GetParam(), forgedroom::pickingTheRoomsPort);
}

INSTANTIATE_TEST_SUITE_P(RoomService, RoomPortPicked,
                         ::testing::Values(RoomShape{"", 0, false}, RoomShape{"send-from 40000\n", 40000, false},
                                           RoomShape{"send-from 12346\n", 12346, true}),
                         [](const ::testing::TestParamInfo<RoomShape> &info) {
                             return forgedroom::shapeName(info.param);
                         });
