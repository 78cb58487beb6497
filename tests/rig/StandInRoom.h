// A room application as the room service starts it, for tests of what only
// the room may say: a stand-in daemon (a copy of the stand-in program named
// KestrovaRoomService, so that it passes for the room service; the test
// records its pid as KVRSpid) that starts the stand-in "kestrova-room" beside
// it as its child. The room sends each datagram from the one socket bound to
// 127.0.0.1 that it keeps, at the room's own port 12346 (outside the kernel's
// ephemeral range), as a room that is heard does; "send-from <port>" among
// the directives binds another (0: one the kernel picks).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "rig/TestSupport.h"

namespace testsupport {

class StandInRoom {
public:
    // Starts the daemon and waits until its room has started (throws
    // std::runtime_error when they do not come up) and a clock tick has
    // passed since (what it sends before counts as sent before its start).
    // The room sends to `port`: a number, or "mng"/"kvrs" for the port
    // settings.json names at each send; more directives of the stand-in
    // program (tests/fakes) for the room may follow.
    // Both run as `account` (its user and group, no other groups).
    explicit StandInRoom(const std::string &port = "mng", const std::string &roomDirectives = "",
                         uid_t account = ::getuid());
    // Kills and reaps both.
    ~StandInRoom();
    StandInRoom(const StandInRoom &) = delete;
    StandInRoom &operator=(const StandInRoom &) = delete;

    pid_t daemon() const { return daemonPid; }
    pid_t room() const { return roomPid; }

    // The room sends these bytes (a whole datagram); true once it has
    // journaled the send.
    bool send(const std::string &datagram);

private:
    TempDir folder;
    pid_t daemonPid = -1;
    pid_t roomPid = -1;
    std::size_t sent = 0;
};

} // namespace testsupport
