// A helper program that runs beside a web manager test (web server, D-Bus
// daemon, keyboard stand-in): started with an exact argument list, its first
// line of standard output read as its "ready" answer, ended (SIGTERM, then
// SIGKILL) when the object goes. It also ends when the test process dies.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace webtest {

class BackgroundProgram {
public:
    // Starts the program (searched on PATH when it has no slash) with the
    // extra "NAME=value" entries on top of this process's environment, and
    // waits for its first output line. Throws std::runtime_error when the
    // program ends before it has written one.
    BackgroundProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &extraEnv = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    const std::string &firstLine() const { return m_firstLine; }
    pid_t pid() const { return m_pid; }
    void stop();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_firstLine;
};

} // namespace webtest
