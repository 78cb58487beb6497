// The station's loopback ruleset (src/service/kestrova-room-loopback.nft, the
// file that ships) loaded into the rig's network namespace, the accounts it
// is loaded for, and a network interface with an on-link subnet whose
// addresses nobody answers (a PC's LAN, for a socket that keeps itself alive
// after its close: StrangerSocket::Binding::stallAt). Only inside the rig:
// the namespace, and with it the table and the interface, end with the test
// case. Header-only.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "rig/TestSupport.h"

namespace testsupport {

// The station's user the ruleset is loaded for, the rig's (DaemonStation's
// StationUser), and another account it is not: the stranger of these cases.
constexpr uid_t rulesetStationUser = 65534;
constexpr uid_t rulesetStranger = 65533;

inline std::string stationRulesetFile()
{
    return sourceDir() + "/src/service/kestrova-room-loopback.nft";
}

// Loads the ruleset as the README says, for the station's user given; nft's
// output, with its status in *exitCode.
inline std::string loadStationRuleset(int *exitCode, uid_t stationUser = rulesetStationUser)
{
    return runShell("nft -D station_user=" + std::to_string(stationUser) + " -f '" + stationRulesetFile() + "' 2>&1",
                    exitCode);
}

// A veth pair whose one end holds 198.51.100.1/24: every other address of
// that subnet is on-link, and nothing answers it. A datagram sent there waits
// in the neighbour queue until the kernel gives up resolving it (about 3 s).
inline const std::string onLinkAddress = "198.51.100.1";
inline std::string unansweredOnLink(int n)
{
    return "198.51.100." + std::to_string(10 + n % 200);
}
inline bool addOnLinkSubnet()
{
    int code = -1;
    (void)runShell("ip link add kvlan0 type veth peer name kvlan1 && ip address add " + onLinkAddress +
                       "/24 dev kvlan0 && ip link set kvlan1 up && ip link set kvlan0 up 2>&1",
                   &code);
    return code == 0;
}

// The rounds of the stranger's socket at the room's port: on another
// loopback address or on the LAN, closed at once or kept.
struct StrangerShape {
    const char *address;
    bool keep; // else closed at once, kept alive by a datagram on the LAN
};
inline std::vector<StrangerShape> strangerRounds()
{
    return {
        {"127.0.0.2", false}, {onLinkAddress.c_str(), false}, {"127.0.0.2", false},
        {onLinkAddress.c_str(), false}, {"127.0.0.2", true},  {onLinkAddress.c_str(), true},
    };
}

// For a case's set-up, inside the rig: the ruleset loaded, the on-link
// subnet there. Call it with ASSERT_NO_FATAL_FAILURE.
inline void stationRulesetOnLan()
{
    ASSERT_TRUE(insideRig());
    ASSERT_TRUE(addOnLinkSubnet());
    int code = -1;
    const std::string out = loadStationRuleset(&code);
    ASSERT_EQ(code, 0) << out;
}

} // namespace testsupport
