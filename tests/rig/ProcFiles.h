// What /proc shows of the processes: their ids, state letters, status fields
// and command lines.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The state letter ('R', 'S', 'Z' for a zombie, ...) in the text of a /proc
// stat file: the field after the name in parentheses. 0 when there is none.
char statState(const std::string &statText);
// The state letter of a process, 0 when it does not exist (any more).
char processState(pid_t pid);
// True while the process exists and has not ended (a zombie has ended).
bool processRunning(pid_t pid);
// The ids of every process /proc lists (running or not).
std::vector<pid_t> procPids();
// The value of a field of /proc/<pid>/status ("PPid", "SigBlk", ...) without
// the blanks in front of it; "" when the field or the process is missing.
std::string statusField(std::int64_t pid, const std::string &field);
// True once the process runs program: the first argument of its command line.
bool execed(std::int64_t pid, const std::string &program);

} // namespace testsupport
