// The wait indicator's windows on real X servers: placement on every screen,
// window kind, the animation and the stop by signal.
#include "WaitIndicatorRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>

using testsupport::XServer;
using waitind::Indicator;
using waitind::Window;

namespace {

struct Spot {
    long x, y;
};

void expectSplashWindow(const Window &w)
{
    EXPECT_EQ(w.width, 480);
    EXPECT_EQ(w.height, 320);
    EXPECT_TRUE(w.viewable);
    // No window manager frames or moves it: it bypasses the window manager.
    EXPECT_TRUE(w.overrideRedirect) << w.properties;
    EXPECT_NE(w.properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << w.properties;
    EXPECT_NE(w.properties.find("_NET_WM_WINDOW_TYPE_SPLASH"), std::string::npos) << w.properties;
}

void expectWindowsAt(const std::vector<Window> &windows, const std::vector<Spot> &spots,
                     const std::string &what)
{
    ASSERT_EQ(windows.size(), spots.size()) << what;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        SCOPED_TRACE(what + ", window " + std::to_string(i));
        expectSplashWindow(windows[i]);
        EXPECT_EQ(windows[i].x, spots[i].x);
        EXPECT_EQ(windows[i].y, spots[i].y);
    }
}

} // namespace

TEST(WaitIndicator, OneCentredSplashWindowOnASingleScreen)
{
    struct Row {
        const char *size;
        Spot spot;
    };
    const Row rows[] = {
        {"1920x1080", {720, 380}},
        {"1366x768", {443, 224}},
        {"800x600", {160, 140}},
    };
    for (const auto &row : rows) {
        XServer x = XServer::xvfb(row.size);
        Indicator indicator(x);
        const auto windows = indicator.waitForWindows(1);
        expectWindowsAt(windows, {row.spot}, std::string("screen ") + row.size);
        EXPECT_TRUE(indicator.running()) << indicator.output();
    }
}

TEST(WaitIndicator, OneCentredWindowOnEveryMonitor)
{
    struct Output {
        const char *name, *mode, *placement;
    };
    struct Row {
        const char *what;
        std::vector<Output> outputs;
        std::vector<Spot> spots;
    };
    const std::vector<Row> rows = {
        {"1920x1080 and 1280x720 right of it",
         {{"DUMMY1", "1280x720", "--right-of DUMMY0"}},
         {{720, 380}, {1920 + 400, 200}}},
        {"two 1920x1080 side by side",
         {{"DUMMY1", "1920x1080", "--right-of DUMMY0"}},
         {{720, 380}, {2640, 380}}},
        {"three monitors",
         {{"DUMMY1", "1280x720", "--right-of DUMMY0"}, {"DUMMY2", "1280x720", "--right-of DUMMY1"}},
         {{720, 380}, {2320, 200}, {3600, 200}}},
    };
    for (const auto &row : rows) {
        XServer x = XServer::xorgDummy();
        for (const auto &o : row.outputs)
            x.enableOutput(o.name, o.mode, o.placement);
        ASSERT_NE(x.run("xrandr --listmonitors").find("Monitors: " + std::to_string(row.spots.size())),
                  std::string::npos)
            << x.run("xrandr --listmonitors");
        Indicator indicator(x);
        expectWindowsAt(indicator.waitForWindows(row.spots.size()), row.spots, row.what);
    }
}

TEST(WaitIndicator, MonitorAddedLaterGetsNoWindow)
{
    XServer x = XServer::xorgDummy();
    Indicator indicator(x);
    expectWindowsAt(indicator.waitForWindows(1), {{720, 380}}, "one monitor at start");
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    // Nothing to wait for but the absence of a second window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    expectWindowsAt(indicator.windows(), {{720, 380}}, "after a monitor was added");
    EXPECT_TRUE(indicator.running()) << indicator.output();
}

TEST(WaitIndicator, ShowsTheAnimationFramesOneAfterAnother)
{
    XServer x = XServer::xvfb();
    Indicator indicator(x);
    const auto windows = indicator.waitForWindows(1);
    ASSERT_EQ(windows.size(), 1u);
    std::vector<int> shown;
    std::set<int> distinct;
    testsupport::waitUntil(
        [&] {
            const int frame = indicator.shownFrame(windows[0]);
            shown.push_back(frame);
            if (frame >= 0)
                distinct.insert(frame);
            return distinct.size() >= 4;
        },
        std::chrono::seconds(20));
    std::string list;
    for (int f : shown)
        list += std::to_string(f) + " ";
    // The grabs are the frames, pixel for pixel, and they change. A grab can
    // catch a repaint half done on a loaded machine; such grabs stay rare.
    // Grabs before the first frame are not counted: the window is mapped a
    // moment before its first paint, a moment a loaded machine stretches.
    const auto drawn = std::find_if(shown.begin(), shown.end(), [](int frame) { return frame >= 0; });
    const auto unknown = std::count(drawn, shown.end(), -1);
    EXPECT_LE(unknown * 4, static_cast<long>(shown.end() - drawn)) << list;
    EXPECT_GE(distinct.size(), 4u) << list;
}

TEST(WaitIndicator, EndsOnTheStopSignal)
{
    XServer x = XServer::xvfb();
    Indicator indicator(x);
    ASSERT_EQ(indicator.waitForWindows(1).size(), 1u);
    ASSERT_EQ(kill(indicator.pid(), SIGTERM), 0);
    const auto status = indicator.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    // The raw wait status says how it ended when it did not end by the signal
    // (an exit code in the high byte, or another signal such as SIGABRT).
    EXPECT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGTERM) << "wait status " << *status;
}
