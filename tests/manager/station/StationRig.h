// The whole station for a test, inside the test rig: the scene of
// tests/rig/station-scene (Xorg dummy with two monitors, trayer, a private
// session bus with the screen-saver and keyboard stand-ins, the room control
// page on a local web server, the station folder with the real service,
// manager and wait indicator and the stand-ins for kestrova-room and
// SleepMode), settings.json, and what a test looks at: processes, the
// manager's and the service's logs, windows on the X server, the web server's
// requests, the stand-ins' journal and the crash dumps.
#pragma once

#include "rig/DaemonStation.h"
#include "rig/StandInJournal.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stationtest {

// The PIN of the station's settings (it reaches the page in the address).
constexpr const char *kPin = "4711";

// A top-level window as the X server has it.
struct XWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const XWindow &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

class StationRig {
public:
    // Sets up the scene (throws std::runtime_error when a part of it fails).
    StationRig();

    const std::string &value(const std::string &name) const;
    std::string station() const { return value("SCENE_STATION"); }
    std::string pageUrl() const { return value("SCENE_PAGE_URL"); }
    std::string secondMonitor() const { return value("SCENE_SECOND_MONITOR"); }
    // The environment the station runs with ("NAME=value").
    std::vector<std::string> environment() const;

    // settings.json: the defaults, with the web manager in "Auto start", full
    // screen on the second monitor, opened as administrator with kPin, and
    // these members changed (raw JSON values).
    static void writeSettings(const std::map<std::string, std::string> &overrides = {});

    daemonstation::RunResult service(const std::string &command) const;
    // Runs a program of the station folder with the station's environment.
    daemonstation::RunResult runProgram(const std::string &name, const std::vector<std::string> &args) const;

    // Processes of the station by their executable.
    std::vector<pid_t> managers() const;
    std::vector<pid_t> waitIndicators() const;
    // Running stand-ins of a role ("kestrova-room", "SleepMode").
    std::vector<pid_t> standIns(const std::string &role) const;
    std::vector<testsupport::JournalEntry> journal(const std::string &event, const std::string &role) const;
    // Every process whose executable lies in the station folder or is one of
    // the programs it links to, or Qt WebEngine's helper.
    std::vector<pid_t> stationProcesses() const;

    // The manager's log records of all its runs, in the order of the runs.
    static std::string managerLog();
    static std::size_t countInManagerLog(const std::string &text);

    // Waits until the manager of a run after the ones in `before` has
    // initialised (its log says so, and its process runs); its pid, or 0.
    pid_t waitForManager(const std::vector<pid_t> &before = {}) const;
    // The first room stand-in started after this call ends on SIGTERM only once
    // releaseRoomExit() was called (so that a restart lasts until then).
    void holdRoomExit() const;
    void releaseRoomExit() const;
    // Makes the running room stand-in send "ROOM_URL_CHANGED" with the page's
    // address to the manager.
    void roomSendsAddress() const;
    // Requests of the control page's "shown" report with kPin.
    int pageReports() const;
    // Visible top-level windows of a process (pid 0: of anybody) whose name
    // matches the regular expression (xdotool's syntax; empty: any).
    std::vector<XWindow> windows(pid_t pid, const std::string &name = {}) const;
    // The settings window of a process (the web window has the same name; the
    // settings window is the narrow one).
    std::vector<XWindow> settingsWindows(pid_t pid) const;
    // Waits until the page has reported more than `reportsBefore` times and
    // the manager's web window is viewable with exactly this rectangle.
    bool waitForPage(pid_t manager, int reportsBefore, const XWindow &where) const;
    // The tray icon of the manager embedded in trayer ("" when none).
    std::string trayIcon(pid_t manager) const;
    // Runs an X client command with the scene's display.
    std::string x(const std::string &command, int *exitCode = nullptr) const;
    // Saves a picture of the whole screen under the build folder.
    void screenshot(const std::string &name) const;

    // Crash dumps of the manager.
    static std::vector<std::string> dumps();
    // Breakpad's stackwalk tool (built-in machine-readable output).
    static std::string stackwalk(const std::string &dump, int *exitCode = nullptr);

private:
    testsupport::TempDir m_dir;
    std::map<std::string, std::string> m_values;
};

// The rectangle of the second monitor (where the page shows).
inline XWindow secondMonitorRect() { return {"", 1920, 0, 1280, 720}; }

} // namespace stationtest
