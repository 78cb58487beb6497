// test-labels: tsan
// RandR outputs and their usable modes on the dummy Xorg server: which modes
// are offered, which outputs are listed, and mode changes the server accepts
// or refuses (never ending the process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "monitors/x11/OutputModes.h"
#include "rig/XServer.h"

using testsupport::XServer;
using namespace zr_x11;

namespace {

void addModes(const XServer &x, const std::string &output)
{
    // An interlaced 60 Hz mode, a 59.94 Hz and a 50 Hz one: none is offered.
    const char *modes[] = {
        "1920x1080i 74.25 1920 2008 2052 2200 1080 1084 1094 1125 interlace +hsync +vsync",
        "1920x1080_59 148.35 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync",
        "1280x720_50 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync",
        // Taller than the screen (1080): offered, but the server refuses it.
        "1920x1200 154.20 1920 1968 2000 2080 1200 1203 1209 1235 +hsync -vsync",
    };
    for (const char *m : modes) {
        const std::string line(m);
        const std::string name = line.substr(0, line.find(' '));
        int code = 0;
        auto out = x.run("xrandr --newmode " + line + " 2>&1 && xrandr --addmode " + output + " " + name + " 2>&1",
                         &code);
        ASSERT_EQ(code, 0) << out;
    }
}

std::vector<std::string> names(const std::vector<OutputModes> &records)
{
    std::vector<std::string> out;
    for (const auto &r : records)
        out.push_back(r.name);
    return out;
}

std::vector<std::pair<int, int>> sizes(const OutputModes &record)
{
    std::vector<std::pair<int, int>> out;
    for (const auto &m : record.modes)
        out.emplace_back(m.resolution.width, m.resolution.height);
    return out;
}

} // namespace

TEST(OutputModes, RefreshRateAndUsableModes)
{
    XRRModeInfo mode{};
    char name[] = "1920x1080";
    mode.name = name;
    mode.nameLength = 9;
    mode.dotClock = 148500000;
    mode.hTotal = 2200;
    mode.vTotal = 1125;
    EXPECT_EQ(refreshRate(mode), 60u);
    EXPECT_TRUE(isUsableMode(mode));
    mode.dotClock = 148350000; // 59.94 Hz counts as 59
    EXPECT_EQ(refreshRate(mode), 59u);
    EXPECT_FALSE(isUsableMode(mode));
    mode.hTotal = 0;
    EXPECT_EQ(refreshRate(mode), 0u);
    mode.hTotal = 2200;
    mode.dotClock = 148500000;
    char interlaced[] = "1920x1080i";
    mode.name = interlaced;
    mode.nameLength = 10;
    EXPECT_FALSE(isUsableMode(mode));
}

TEST(OutputModes, ListsConnectedOutputsWithUsableModesOnly)
{
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    addModes(x, "DUMMY0");
    // DUMMY1 on and off again: connected, but without a CRTC.
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    x.disableOutput("DUMMY1");
    x.enableOutput("DUMMY2", "1280x720", "--right-of DUMMY0");

    ScreenResourcesGuard guard;
    ASSERT_TRUE(guard.open());
    const auto records = collectOutputModes(guard.display(), guard.resources());
    ASSERT_EQ(names(records), (std::vector<std::string>{"DUMMY0", "DUMMY2"}));
    EXPECT_EQ(records[0].currentMode.resolution, (Resolution{1920, 1080}));
    // The output's own order: its preferred mode first, the added one last;
    // the interlaced, 59 Hz and 50 Hz modes left out.
    const auto list = sizes(records[0]);
    EXPECT_EQ(list.front(), (std::pair<int, int>{1920, 1080}));
    EXPECT_EQ(list.back(), (std::pair<int, int>{1920, 1200}));
    EXPECT_EQ(std::count(list.begin(), list.end(), std::pair<int, int>{1920, 1080}), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), std::pair<int, int>{1280, 720}), 1);
    EXPECT_EQ(records[1].currentMode.resolution, (Resolution{1280, 720}));
}

TEST(OutputModes, AppliesAModeAndSurvivesARefusedOne)
{
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    addModes(x, "DUMMY0");
    auto modeOf = [](const OutputModes &r, int w, int h) {
        for (const auto &m : r.modes)
            if (m.resolution == Resolution{w, h})
                return static_cast<RRMode>(m.modeId);
        return static_cast<RRMode>(None);
    };
    {
        ScreenResourcesGuard guard;
        ASSERT_TRUE(guard.open());
        const auto records = collectOutputModes(guard.display(), guard.resources());
        ASSERT_FALSE(records.empty());
        EXPECT_TRUE(applyOutputMode(guard.display(), guard.resources(), "DUMMY0", modeOf(records[0], 1280, 720)));
        EXPECT_FALSE(applyOutputMode(guard.display(), guard.resources(), "DUMMY0", modeOf(records[0], 1920, 1200)));
        EXPECT_FALSE(applyOutputMode(guard.display(), guard.resources(), "DUMMY9", modeOf(records[0], 1280, 720)));
    }
    ScreenResourcesGuard guard;
    ASSERT_TRUE(guard.open());
    const auto records = collectOutputModes(guard.display(), guard.resources());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].currentMode.resolution, (Resolution{1280, 720}));
}

TEST(OutputModes, XvfbOffersNoUsableMode)
{
    // Xvfb's one mode has a dot clock of 0.
    XServer x = XServer::xvfb();
    setenv("DISPLAY", x.display().c_str(), 1);
    ScreenResourcesGuard guard;
    ASSERT_TRUE(guard.open());
    EXPECT_TRUE(collectOutputModes(guard.display(), guard.resources()).empty());
}

TEST(OutputModes, NoDisplayOrNoRandR)
{
    setenv("DISPLAY", ":999", 1);
    ScreenResourcesGuard guard;
    EXPECT_FALSE(guard.open());
    XServer x = XServer::xvfbWith("1920x1080", "-extension RANDR");
    setenv("DISPLAY", x.display().c_str(), 1);
    EXPECT_FALSE(guard.open());
    EXPECT_EQ(guard.display(), nullptr);
}
