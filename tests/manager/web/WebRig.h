// The process-wide scene of a web manager test, inside the test rig: an X
// server (Xvfb, or Xorg with the dummy driver for several monitors), the Qt
// application with Qt WebEngine (sandbox off: the tests run as root), private
// data and cache folders for the browser, the application log in a folder of
// its own, and settings.json. Each rig test case runs in a process of its own,
// so the first start() of the process sets the scene for the whole case.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QRect>
#include <QWidget>

#include "rig/TestSupport.h"
#include "rig/XServer.h"
#include "settings/SettingsPair.h"

class QApplication;

namespace webtest {

struct RigOptions {
    bool xorgDummy = false;
    // Xvfb's screen: room for a 1920x1080 and a 1366x768 monitor side by side.
    std::string xvfbSize = "3286x1080";
    // "NAME=value" set before anything of Qt or the desktop detection starts.
    std::vector<std::string> env;
};

class WebRig {
public:
    static WebRig &start(const RigOptions &options = {});
    // On an X server that runs already (":N", the benchmark's shared one),
    // with the browser's data and cache folders that the environment names.
    static WebRig &startOn(const std::string &display);
    static WebRig &get();

    // Not for a rig on a given display.
    testsupport::XServer &x() { return *m_x; }
    const testsupport::TempDir &dir() const { return m_dir; }

    // The application log: its size now, the text written since a mark, and a
    // wait for a text to appear after a mark.
    std::size_t logMark() const;
    std::string logSince(std::size_t mark) const;
    bool waitForLog(const std::string &text, std::size_t mark,
                    std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

    // Rewrites settings.json with the defaults changed by change.
    static void writeSettings(const std::function<void(settings::SettingsPair &)> &change);
    static settings::SettingsPair readSettings();

    // The window as the X server has it: absolute position, size, and whether
    // it is viewable.
    struct XWindow {
        QRect rect;
        bool viewable = false;
    };
    XWindow xWindow(const QWidget *window) const;

    void stop();

private:
    WebRig(const RigOptions &options, const std::string &display);

    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::XServer> m_x;
    std::unique_ptr<QApplication> m_app;
};

// Runs the Qt event loop until cond holds or the limit passes; returns cond.
// The default limit only ends a failing wait: it is far above what an event
// takes on a loaded machine (two cores, Qt WebEngine's processes, other builds).
bool waitFor(const std::function<bool()> &cond, std::chrono::milliseconds limit = std::chrono::seconds(120));

// Lines of a journal file written by a stand-in (empty when there is none).
std::vector<std::string> journalLines(const std::string &path);

} // namespace webtest
