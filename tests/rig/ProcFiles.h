// What /proc shows of the processes: their ids, state letters, status fields
// and command lines.
#pragma once

#include <cstdint>
#include <map>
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
// The ids of the threads of a process whose name (comm) is NAME.
std::vector<pid_t> threadsNamed(pid_t pid, const std::string &name);
// The UDP sockets of a process bound at 127.0.0.1: socket inode -> port.
std::map<unsigned long, std::uint16_t> loopbackUdpSockets(pid_t pid);

} // namespace testsupport
