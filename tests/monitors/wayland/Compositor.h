// A headless Wayland compositor for the tests: weston (as root) on a socket
// in a private runtime folder, stopped with the object.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "rig/TestSupport.h"

namespace waylandtest {

class Weston {
public:
    // weston's headless back end with the given extra options
    // ("--scale=2", "--transform=rotate-90", "--xwayland").
    explicit Weston(const std::vector<std::string> &options);
    ~Weston();
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    const std::string &runtimeDir() const { return m_dir.path(); }
    const std::string &socket() const { return m_socket; }
    // Ends the compositor and waits for it.
    void stop();
    // Points this process at the compositor (XDG_RUNTIME_DIR, WAYLAND_DISPLAY).
    void enter() const;

private:
    testsupport::TempDir m_dir;
    std::string m_socket = "wayland-test";
    pid_t m_pid = -1;
};

} // namespace waylandtest
