// A helper program of the manager tests, run in the background with its
// standard output and error collected in a file; ended (SIGKILL) with the
// object unless it has ended before.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace managertest {

class ManagerProcess {
public:
    // argv[0] is the program path; env entries "NAME=value" are set on top of
    // the test's environment, the names in unset are removed from it.
    ManagerProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                   const std::vector<std::string> &unset = {});
    ~ManagerProcess();
    ManagerProcess(const ManagerProcess &) = delete;
    ManagerProcess &operator=(const ManagerProcess &) = delete;

    pid_t pid() const { return child; }
    std::string output() const;
    // Waits until the output holds the line (exactly, as a whole line).
    bool waitForLine(const std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Number of whole lines equal to line.
    int countLines(const std::string &line) const;
    // Waits for the end; the wait status, or nothing on time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void kill(int signal);

private:
    pid_t child = -1;
    bool reaped = false;
    std::string outputPath;
    std::string dir;
};

// A program built beside the test programs of tests/manager.
std::string managerProgram(const std::string &name);

} // namespace managertest
