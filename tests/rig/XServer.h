// X servers for tests that show real windows: Xvfb (one screen, one output) and
// Xorg with the dummy driver (RandR outputs DUMMY0 ... DUMMY15, so monitors can
// be added and removed). Both are started by the scripts tests/rig/xvfb and
// tests/rig/xorg-dummy on a free display and stopped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

class XServer {
public:
    // Xvfb with one screen of the given size ("1920x1080").
    static XServer xvfb(const std::string &size = "1920x1080");
    // Xvfb with further options of its own (e.g. "-extension RANDR": no RandR).
    static XServer xvfbWith(const std::string &size, const std::string &options);
    // Xorg with the dummy driver; DUMMY0 is on at 1920x1080. Needs root.
    static XServer xorgDummy();

    XServer(XServer &&other) noexcept;
    XServer &operator=(XServer &&) = delete;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer();

    // ":N"
    const std::string &display() const { return m_display; }
    pid_t pid() const { return m_pid; }
    // "DISPLAY=:N " to put in front of a simple shell command.
    std::string env() const { return "DISPLAY=" + m_display + " "; }
    // Runs a shell command (any shell syntax) with DISPLAY set to this server;
    // returns its output.
    std::string run(const std::string &cmd, int *exitCode = nullptr) const;

    // Turns the dummy output on with the mode (added to the output first) and
    // places it by an xrandr position option ("--right-of DUMMY0",
    // "--pos 1920x0"). Throws with xrandr's output when that fails.
    void enableOutput(const std::string &output, const std::string &mode,
                      const std::string &placement) const;
    void disableOutput(const std::string &output) const;

    // Stops the server (SIGTERM, then SIGKILL) and waits until it is gone.
    void stop();

private:
    XServer(std::string display, pid_t pid);
    static XServer start(const std::string &cmd);

    std::string m_display;
    pid_t m_pid = -1;
};

} // namespace testsupport
