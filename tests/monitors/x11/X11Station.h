// What the X11 monitors manager's tests share: output ids of a server, a
// manager started as the factory starts it, and a DPMS stand-in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitors/x11/DpmsApi.h"
#include "monitors/x11/ZR_X11MonitorsManager.h"
#include "rig/XServer.h"

namespace x11test {

// "xid" and the RandR output number of the named output (empty if none).
std::string outputMonitorId(const testsupport::XServer &x, const std::string &output);

// A manager on DISPLAY with its tasks running (thread pools started first).
std::shared_ptr<ZR_X11MonitorsManager> startManager(std::shared_ptr<zr_x11::DpmsApi> dpms = nullptr);

// Adds a mode by its modeline ("NAME CLOCK H... V... FLAGS") to the output.
void addMode(const testsupport::XServer &x, const std::string &output, const std::string &modeline);

// The locked monitor of the manager with that output name (null if none).
std::shared_ptr<kv::Monitor> monitorNamed(kv::ZR_IMonitorsManager &manager, const std::string &name);

// DPMS of a pretend server: records every call, keeps a level and an enabled
// flag, and can lose forced levels (a server that ignores the request).
class FakeDpms : public zr_x11::DpmsApi {
public:
    // Set by the test while the manager's poll reads them.
    std::atomic<bool> available{true};
    std::atomic<bool> ignoreForce{false};
    std::atomic<CARD16> level{0};
    std::atomic<bool> enabled{true};

    bool query(Display *, int *major, int *minor) override;
    bool info(Display *, CARD16 *level, BOOL *enabled) override;
    Status forceLevel(Display *, CARD16 level) override;
    Status enable(Display *) override;
    Status disable(Display *) override;

    std::vector<std::string> calls();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace x11test
