// Runs kestrova-room-wait-indicator against a test X server and looks at what
// it shows: its windows (geometry and properties) and grabs of their content
// matched against the program's animation frames.
#pragma once

#include "rig/TestSupport.h"
#include "rig/XServer.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace waitind {

// One top-level window of the program as the X server sees it.
struct Window {
    std::string id;
    long x = 0, y = 0, width = 0, height = 0;
    bool overrideRedirect = false;
    bool viewable = false;
    std::string properties; // xprop's output
};

class Indicator {
public:
    // Starts the program on the server's display; extraEnv holds "NAME=value"
    // entries set on top of the test's environment.
    Indicator(const testsupport::XServer &server, const std::vector<std::string> &extraEnv = {});
    ~Indicator(); // SIGKILL when still running
    Indicator(const Indicator &) = delete;
    Indicator &operator=(const Indicator &) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits at most limit for the end; the wait status, or nothing on time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // What the program wrote to standard output and standard error.
    std::string output() const;

    // The program's visible windows (found by its process id), sorted by x, y.
    std::vector<Window> windows() const;
    // Waits until the program shows count windows; returns the windows seen last.
    std::vector<Window> waitForWindows(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Grabs the window's content and returns the number of the animation frame
    // it shows pixel for pixel, or -1 when it matches none.
    int shownFrame(const Window &window) const;

private:
    const testsupport::XServer &m_server;
    testsupport::TempDir m_dir;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

std::string programPath();

} // namespace waitind
