// test-program: alone
// Another account speaks as the room to a service on a kernel that gives no
// socket diagnostics: the service then lists the sockets at the room's port
// from the kernel's tables under /proc and hears of no ended socket. This
// program is such a system for itself and for the service it starts: before
// main, a seccomp filter (inherited by every child) makes every
// socket(AF_NETLINK, ..., NETLINK_SOCK_DIAG) fail as it does where the kernel
// lacks the diagnostics. The strangers at the room's own port keep their
// sockets while the service reads: one that sends from there and closes
// before the service reads is not seen (what the README's security notes
// say). The cases are those of the service with the diagnostics
// (ForgedAnnouncements.h).
#include "ForgedAnnouncements.h"
#include "rig/SyscallFilter.h"

#include <gtest/gtest.h>

using forgedroom::forgedAnnouncementsAreNeverTaken;
using forgedroom::RoomShape;
using forgedroom::Stranger;

namespace {

// Before main: nothing in this program has asked the kernel anything yet.
const std::string filterFailure = testsupport::refuseSocketDiagnostics();

// At the room's own port on other addresses, kept while the service reads;
// and handed the room's port by the kernel where it may (then leaving it),
// kept and closed at once: the port alone refuses those.
const std::vector<Stranger> strangers = {
    {"127.0.0.2", false, true},
    {"192.0.2.10", false, true},
    {"127.0.0.2", false, true, true},
    {"127.0.0.2", false, false, true},
};

} // namespace

class RoomWithoutSocketDiagnostics : public ::testing::TestWithParam<RoomShape> {};

TEST_P(RoomWithoutSocketDiagnostics, AnotherSocketNeverSpeaksAsTheRoom)
{
    ASSERT_EQ(filterFailure, "");
    if (!testsupport::kernelNarrowsPortPicks())
        GTEST_SKIP() << "this kernel cannot narrow its port pick to one port (IP_LOCAL_PORT_RANGE, Linux 6.3)";
    forgedAnnouncementsAreNeverTaken(GetParam(), strangers, false);
}

INSTANTIATE_TEST_SUITE_P(RoomService, RoomWithoutSocketDiagnostics,
                         ::testing::Values(RoomShape{"send-from 12346\n", 12346, true}, RoomShape{"", 0, false},
                                           RoomShape{"send-from 40000\n", 40000, false}),
                         [](const ::testing::TestParamInfo<RoomShape> &info) {
                             return forgedroom::shapeName(info.param);
                         });
