// The journal the stand-in programs write (see tests/fakes/programs/FakeProgram.cpp):
// one line per event, fields separated by tabs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// One line of the stand-ins' journal.
struct JournalEntry {
    long long ns = 0;
    std::string event;   // start, signal, exit, child, sent
    std::string role;    // kestrova-room, SleepMode, ...
    pid_t pid = 0;
    std::vector<std::string> fields;   // what follows the pid
};

// The lines of the journal file at path that hold at least the time, event,
// role and pid (none when the file is missing).
std::vector<JournalEntry> readJournal(const std::string &path);
// Only the lines of that event and role.
std::vector<JournalEntry> readJournal(const std::string &path, const std::string &event,
                                      const std::string &role);

} // namespace testsupport
