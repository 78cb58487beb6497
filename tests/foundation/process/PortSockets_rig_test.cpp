// The rule by which a datagram from 127.0.0.1:port counts as a process
// tree's own (utils::sys::portHeldOnlyByDescendantsOf): the kernel never
// picks the port for another socket, and every socket at the port, on every
// local address that can send IPv4, is the station's and held by the tree
// alone; inside the rig, with real sockets of this user's and of another
// account's (the cases: PortSocketsCases.h).
#include "PortSocketsCases.h"

#include <gtest/gtest.h>

TEST(PortSockets, EverySocketAtThePortOnEveryAddressMustBeTheTrees)
{
    portsockets::everySocketAtThePortOnEveryAddressMustBeTheTrees();
}

TEST(PortSockets, APortTheKernelMayPickIsNeverTheTrees)
{
    portsockets::aPortTheKernelMayPickIsNeverTheTrees();
}

TEST(PortSockets, APortNobodyHoldsIsNotTheTrees)
{
    portsockets::aPortNobodyHoldsIsNotTheTrees();
}
