// What /proc shows of a process: its state letter and its command line.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace testsupport {

// The state letter ('R', 'S', 'Z' for a zombie, ...) in the text of a /proc
// stat file: the field after the name in parentheses. 0 when there is none.
char statState(const std::string &statText);
// The state letter of a process, 0 when it does not exist (any more).
char processState(pid_t pid);
// True once the process runs program: the first argument of its command line.
bool execed(std::int64_t pid, const std::string &program);

} // namespace testsupport
