// The rig network's local addresses and the ports its processes hold: an
// address added to the loopback interface (as a PC's LAN address would be
// local), and the port a process's UDP socket on 127.0.0.1 holds.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace testsupport {

// Adds the IPv4 address (a /32) to the loopback interface of this network
// namespace; true when it is there afterwards (also when it was before).
// Only inside the rig: the namespace, and with it the address, ends with the
// test case.
bool addLoopbackAddress(const std::string &ipv4);

// The port of a UDP socket bound to 127.0.0.1 that the process holds (the
// first one found); 0 when it holds none.
std::uint16_t loopbackUdpPortOf(pid_t pid);

} // namespace testsupport
