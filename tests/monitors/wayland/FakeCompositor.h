// The test side of fake-wayland-compositor (tests/fakes/wayland): starts it on
// a socket in a private runtime folder, sends it commands and reads what it
// reports. Every wait is for a line the compositor writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rig/TestSupport.h"

namespace waylandtest {

class FakeCompositor {
public:
    struct Versions {
        int output = 4;
        int xdgOutputManager = 3;
    };
    explicit FakeCompositor(Versions versions);
    FakeCompositor() : FakeCompositor(Versions{}) {}
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor &) = delete;
    FakeCompositor &operator=(const FakeCompositor &) = delete;

    // Sends one command line and returns the compositor's answer ("ok ..."
    // or "error ..."); throws when the compositor ends first.
    std::string command(const std::string &line);
    // "output NAME MODEL X Y WIDTH HEIGHT SCALE TRANSFORM"; returns the
    // output's registry name, or 0 when the compositor refused.
    uint32_t addOutput(const std::string &name, const std::string &model, int x, int y, int width, int height,
                       int scale, int transform);
    // Waits until the compositor has reported that line (at least `times`
    // times in all); false when it ended first.
    bool waitForReport(const std::string &line, int times = 1);
    // How often the compositor has reported that line so far.
    int reported(const std::string &line) const;

    // Points this process at the compositor (XDG_RUNTIME_DIR, WAYLAND_DISPLAY).
    void enter() const;

private:
    // Reads the next line the compositor writes (false when it ended, or
    // wrote nothing for two minutes).
    bool readLine(std::string &line);

    testsupport::TempDir m_dir;
    std::string m_socket = "wayland-fake";
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffer;
    std::vector<std::string> m_reports;
};

} // namespace waylandtest
