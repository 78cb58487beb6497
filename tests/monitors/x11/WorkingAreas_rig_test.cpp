// The desktop's working areas read from the root-window property on real X
// servers.
#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(WorkingAreas, MissingOrMalformedPropertyIsAFailure)
{
    XServer x = XServer::xvfb();
    setenv("DISPLAY", x.display().c_str(), 1);
    // The atom does not exist yet.
    EXPECT_TRUE(read(false).empty());

    struct Row {
        const char *what, *format, *value;
    };
    const Row rows[] = {
        {"seven items", "32c", "0,0,1920,1040,1,2,3"},
        {"8-bit format", "8s", "abcd"},
        {"16-bit format", "16c", "0,0,1920,1040"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        setProperty(x, row.format, row.value);
        EXPECT_TRUE(read(false).empty());
    }
    // The atom exists but the root window has no such property.
    x.run("xprop -root -remove _GTK_WORKAREAS_D0");
    EXPECT_TRUE(read(false).empty());

    setProperty(x, "32c", "0,0,1920,1040");
    EXPECT_EQ(read(true), (std::vector<std::vector<long>>{{0, 0, 1920, 1040}}));
}

TEST(WorkingAreas, NoDisplayOrNoRandR)
{
    setenv("DISPLAY", ":999", 1);
    EXPECT_TRUE(read(false).empty());

    XServer x = XServer::xvfbWith("1920x1080", "-extension RANDR");
    setenv("DISPLAY", x.display().c_str(), 1);
    setProperty(x, "32c", "0,0,1920,1040");
    EXPECT_TRUE(read(false).empty());
}
