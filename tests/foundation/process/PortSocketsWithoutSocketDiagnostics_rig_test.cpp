// test-program: alone
// The rule by which a datagram from 127.0.0.1:port counts as a process
// tree's own, on a kernel that cannot list a port's UDP sockets through its
// socket diagnostics: the rule then reads the kernel's UDP socket tables under
// /proc, both of them (a socket on an IPv4-mapped address is listed only in
// the IPv6 one). This program is such a system for itself: before main, a
// seccomp filter makes every socket(AF_NETLINK, ..., NETLINK_SOCK_DIAG) fail
// as it does where the kernel lacks the diagnostics. The cases are those of
// the rule with the diagnostics (PortSocketsCases.h).
#include "PortSocketsCases.h"
#include "foundation/net/UdpSocketTable.h"
#include "rig/SyscallFilter.h"

#include <gtest/gtest.h>

namespace {

// Before main: nothing in this program has asked the kernel anything yet.
const std::string filterFailure = testsupport::refuseSocketDiagnostics();

void withoutSocketDiagnostics()
{
    ASSERT_EQ(filterFailure, "");
    ASSERT_FALSE(utils::net::UdpSocketLookup::supported());
}

} // namespace

TEST(PortSocketsWithoutSocketDiagnostics, EverySocketAtThePortOnEveryAddressMustBeTheTrees)
{
    ASSERT_NO_FATAL_FAILURE(withoutSocketDiagnostics());
    portsockets::everySocketAtThePortOnEveryAddressMustBeTheTrees();
}

TEST(PortSocketsWithoutSocketDiagnostics, APortTheKernelMayPickIsNeverTheTrees)
{
    ASSERT_NO_FATAL_FAILURE(withoutSocketDiagnostics());
    portsockets::aPortTheKernelMayPickIsNeverTheTrees();
}

TEST(PortSocketsWithoutSocketDiagnostics, APortNobodyHoldsIsNotTheTrees)
{
    ASSERT_NO_FATAL_FAILURE(withoutSocketDiagnostics());
    portsockets::aPortNobodyHoldsIsNotTheTrees();
}
