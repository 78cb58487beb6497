// test-labels: tsan
// The desktop's working areas read from the root-window property on real X
// servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "LogRecords.h"
#include "monitors/x11/WorkingAreas.h"
#include "rig/XServer.h"

using testsupport::XServer;
using zr_x11::readWorkingAreas;
using zr_x11::WorkArea;

namespace {

void setProperty(const XServer &x, const std::string &format, const std::string &value)
{
    int code = 0;
    const auto out = x.run("xprop -root -f _GTK_WORKAREAS_D0 " + format + " -set _GTK_WORKAREAS_D0 '" + value +
                               "' 2>&1",
                           &code);
    ASSERT_EQ(code, 0) << out;
}

std::vector<std::vector<long>> read(bool expectOk)
{
    std::vector<WorkArea> areas;
    EXPECT_EQ(readWorkingAreas(areas), expectOk);
    std::vector<std::vector<long>> out;
    for (const auto &a : areas)
        out.push_back({a.x, a.y, a.width, a.height});
    return out;
}

} // namespace

TEST(WorkingAreas, OneRectanglePerMonitorAsFarAsThePropertyHoldsThem)
{
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    ASSERT_NE(x.run("xrandr --listactivemonitors").find("Monitors: 2"), std::string::npos);

    setProperty(x, "32c", "0,0,1920,1040,1920,0,1280,690");
    EXPECT_EQ(read(true), (std::vector<std::vector<long>>{{0, 0, 1920, 1040}, {1920, 0, 1280, 690}}));
    // Fewer rectangles than monitors: only those the property holds.
    setProperty(x, "32c", "0,0,1920,1040");
    EXPECT_EQ(read(true), (std::vector<std::vector<long>>{{0, 0, 1920, 1040}}));
    // More rectangles than monitors: one per monitor.
    setProperty(x, "32c", "0,0,1920,1040,1920,0,1280,690,5,5,5,5");
    EXPECT_EQ(read(true).size(), 2u);
}

namespace {

// Sets the property to count rectangles (4 * count items) through Xlib:
// xprop sets at most 64 items.
void setRectangles(const XServer &x, int count)
{
    Display *display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    std::vector<long> items;
    for (int i = 0; i < count; ++i)
        items.insert(items.end(), {i, 0, 10, 10});
    XChangeProperty(display, XDefaultRootWindow(display), XInternAtom(display, "_GTK_WORKAREAS_D0", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char *>(items.data()),
                    static_cast<int>(items.size()));
    XSync(display, False);
    XCloseDisplay(display);
}

} // namespace

TEST(WorkingAreas, MissingOrMalformedPropertyIsAFailure)
{
    XServer x = XServer::xvfb();
    setenv("DISPLAY", x.display().c_str(), 1);
    x11test::LogRecords log;
    // The atom does not exist yet.
    EXPECT_TRUE(read(false).empty());
    EXPECT_EQ(log.count("  QTCORE | getPropertyValue(), atom '_GTK_WORKAREAS_D0' does not exist"), 1);

    struct Row {
        const char *what, *format, *value, *record;
    };
    const Row rows[] = {
        {"seven items", "32c", "0,0,1920,1040,1,2,3", "getMonitorsWorkingArea(),_GTK_WORKAREAS_D0 has bad length"},
        {"8-bit format", "8s", "abcd", "getPropertyValue(), atom '_GTK_WORKAREAS_D0' has bad format"},
        {"16-bit format", "16c", "0,0,1920,1040", "getPropertyValue(), atom '_GTK_WORKAREAS_D0' has bad format"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        setProperty(x, row.format, row.value);
        log.clear();
        EXPECT_TRUE(read(false).empty());
        EXPECT_EQ(log.count(std::string("  QTCORE | ") + row.record), 1);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // 132 items: more than the 128 that are read.
    setRectangles(x, 33);
    log.clear();
    EXPECT_TRUE(read(false).empty());
    EXPECT_EQ(log.count("  QTCORE | getPropertyValue(), atom '_GTK_WORKAREAS_D0' is too big for me"), 1);
    // 128 items exactly are read whole.
    setRectangles(x, 32);
    EXPECT_EQ(read(true), (std::vector<std::vector<long>>{{0, 0, 10, 10}}));
    // The atom exists but the root window has no such property.
    x.run("xprop -root -remove _GTK_WORKAREAS_D0");
    log.clear();
    EXPECT_TRUE(read(false).empty());
    EXPECT_TRUE(log.has("  QTCORE | getPropertyValue(), window is missing atom '_GTK_WORKAREAS_D0'"));

    setProperty(x, "32c", "0,0,1920,1040");
    EXPECT_EQ(read(true), (std::vector<std::vector<long>>{{0, 0, 1920, 1040}}));
}

TEST(WorkingAreas, NoDisplayOrNoRandR)
{
    setenv("DISPLAY", ":999", 1);
    {
        x11test::LogRecords log;
        EXPECT_TRUE(read(false).empty());
        EXPECT_TRUE(log.has("  QTCORE | getMonitorsWorkingArea(), open display == 0"));
    }

    XServer x = XServer::xvfbWith("1920x1080", "-extension RANDR");
    setenv("DISPLAY", x.display().c_str(), 1);
    setProperty(x, "32c", "0,0,1920,1040");
    EXPECT_TRUE(read(false).empty());
}
