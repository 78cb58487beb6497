// Starting a program with an exact environment and collecting its standard
// output, for tests that need one process per case (process-wide state such as
// the desktop session kind) or several processes at once.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct SpawnResult {
    std::string out;     // standard output
    int exitCode = -1;   // when it exited
    int termSignal = 0;  // when a signal ended it
};

// A started program whose standard output goes into a pipe.
class SpawnedProgram {
public:
    SpawnedProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &environment);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram &) = delete;
    SpawnedProgram &operator=(const SpawnedProgram &) = delete;

    pid_t pid() const { return child; }
    // Reads its output to the end and waits for it.
    SpawnResult finish();

private:
    pid_t child = -1;
    int outFd = -1;
};

// Starts the program and waits for it.
SpawnResult spawnCapture(const std::string &program, const std::vector<std::string> &args,
                         const std::vector<std::string> &environment);

// This process's environment ("NAME=value" entries) without the named
// variables, followed by the given additions.
std::vector<std::string> environmentWith(const std::vector<std::string> &remove,
                                         const std::vector<std::string> &add = {});

// A program built next to the running test program (a path relative to the
// test program's folder).
std::string besideTestProgram(const std::string &relative);

} // namespace testsupport
