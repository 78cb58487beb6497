// A room that is held between its start and its first bind: the program at
// the room's place in a station folder becomes a script that, for a room the
// service starts as its room (not for a slave, whose first word is
// "--slave=..."), notes its pid and waits for a line at a pipe of the test's,
// and only then becomes the room's stand-in (tests/fakes, journaling beside
// it) in the same process: its start stays the room's start. A test does
// what it must in between, e.g. send from the port the room will bind.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace testsupport {

class HeldRoom {
public:
    // Puts the script in place of folder/kestrova-room.
    explicit HeldRoom(const std::string &folder);

    // The pid of the room that was started index-th (from 0) and waits or
    // waited, once it has noted it; 0 when it does not come.
    pid_t started(std::size_t index) const;
    // Lets the room that waits now go on; false when none comes to wait.
    bool release() const;

private:
    std::string folder;
};

// Writes a line to the pipe at path once something waits to read it; false
// when nothing comes to read it.
bool letThrough(const std::string &path);

} // namespace testsupport
