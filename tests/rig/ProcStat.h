// The state letters the kernel shows in /proc/<pid>/stat.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

// The state letter ('R', 'S', 'Z' for a zombie, ...) in the text of a /proc
// stat file: the field after the name in parentheses. 0 when there is none.
char statState(const std::string &statText);
// The state letter of a process, 0 when it does not exist (any more).
char processState(pid_t pid);

} // namespace testsupport
