// test-labels: tsan
// A monitor's display modes through RandR (ZR_Monitor's getDeviceResolutions,
// getCurrentDeviceResolution, setDeviceResolution) on the dummy Xorg server,
// with the exact failure codes and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "X11Station.h"
#include "monitors/ZR_Monitor.h"
#include "rig/XServer.h"

using testsupport::XServer;
using Res = kv::Monitor::DeviceResolution;

namespace {

std::shared_ptr<ZR_Monitor> monitorOf(const std::string &name)
{
    return std::make_shared<ZR_Monitor>("xid1", name, "", kv::Geometry<long>(0, 0, 1920, 1080),
                                        kv::Geometry<long>(0, 0, 1920, 1080), 1, true, 1.0f, kv::Monitor::Landscape);
}

std::vector<std::string> sizes(const std::vector<Res> &list)
{
    std::vector<std::string> out;
    for (const auto &r : list)
        out.push_back(std::to_string(r.width) + "x" + std::to_string(r.height));
    return out;
}

void session()
{
    setenv("XDG_SESSION_TYPE", "x11", 1);
}

} // namespace

TEST(DeviceResolutions, ListsSetsAndRefusesModes)
{
    session();
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    // Not offered: an interlaced mode, a 59.94 Hz one and a 50 Hz one.
    // Offered, but taller than the screen: 1920x1200.
    x11test::addMode(x, "DUMMY0", "1920x1080i 74.25 1920 2008 2052 2200 1080 1084 1094 1125 interlace +hsync +vsync");
    x11test::addMode(x, "DUMMY0", "1920x1080_59 148.35 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync");
    x11test::addMode(x, "DUMMY0", "1280x720_50 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync");
    x11test::addMode(x, "DUMMY0", "1600x900_50 97.00 1600 1680 1848 2096 900 903 908 926 -hsync +vsync");
    x11test::addMode(x, "DUMMY0", "1920x1200 154.20 1920 1968 2000 2080 1200 1203 1209 1235 +hsync -vsync");
    auto monitor = monitorOf("DUMMY0");

    // The dummy output's own modes come first, in its order, duplicates of a
    // size kept; then the added 1920x1200. Not offered: the interlaced, the
    // 59.94 Hz and the 50 Hz modes.
    const auto modes = monitor->getDeviceResolutions();
    ASSERT_TRUE(modes.ok) << modes.errorText;
    EXPECT_EQ(modes.errorCode, 0);
    EXPECT_EQ(modes.errorText, "");
    const auto list = sizes(modes.value);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list.front(), "1920x1080");
    EXPECT_EQ(list.back(), "1920x1200");
    EXPECT_EQ(std::count(list.begin(), list.end(), "1920x1080"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), "1280x720"), 1);
    EXPECT_GT(std::count(list.begin(), list.end(), "1024x768"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), "1600x900"), 0);
    auto current = monitor->getCurrentDeviceResolution();
    ASSERT_TRUE(current.ok);
    EXPECT_EQ(current.value, (Res{1920, 1080}));

    const auto set = monitor->setDeviceResolution(Res{1280, 720});
    EXPECT_TRUE(set.ok) << set.errorText;
    current = monitor->getCurrentDeviceResolution();
    EXPECT_EQ(current.value, (Res{1280, 720}));

    // A size the output has only below 60 Hz, and one it does not have.
    const auto missing = monitor->setDeviceResolution(Res{1600, 900});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errorCode, -4);
    EXPECT_EQ(missing.errorText,
              "ZR_Monitor::setDeviceResolution: Could not find need mode info instance with resolution=1600x900");
    EXPECT_EQ(monitor->setDeviceResolution(Res{1024, 700}).errorCode, -4);

    const auto refused = monitor->setDeviceResolution(Res{1920, 1200});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.errorCode, -5);
    EXPECT_EQ(refused.errorText, "ZR_Monitor::setDeviceResolution: Could not change old monitor mode to a new mode "
                                 "with resolution=1920x1200 for monitor with name=DUMMY0");
    // The process lives on and the output keeps its mode.
    EXPECT_EQ(monitor->getCurrentDeviceResolution().value, (Res{1280, 720}));
}

TEST(DeviceResolutions, OutputsThatCannotBeFound)
{
    session();
    XServer x = XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    // DUMMY1 enabled and switched off again: connected, without a CRTC.
    x.enableOutput("DUMMY1", "1280x720", "--right-of DUMMY0");
    x.disableOutput("DUMMY1");
    for (const char *name : {"DUMMY1", "DUMMY7", "HDMI-1"}) {
        SCOPED_TRACE(name);
        auto monitor = monitorOf(name);
        const auto list = monitor->getDeviceResolutions();
        EXPECT_FALSE(list.ok);
        EXPECT_EQ(list.errorCode, -3);
        EXPECT_EQ(list.errorText,
                  std::string("ZR_Monitor::getDeviceResolutions: Could not find need monitor info instance by name=") +
                      name);
        EXPECT_TRUE(list.value.empty());
        const auto current = monitor->getCurrentDeviceResolution();
        EXPECT_EQ(current.errorCode, -3);
        EXPECT_EQ(current.errorText, std::string("ZR_Monitor::getCurrentDeviceResolution: Could not find need "
                                                 "monitor info instance by name=") +
                                         name);
        EXPECT_EQ(current.value, (Res{0, 0}));
        const auto set = monitor->setDeviceResolution(Res{1280, 720});
        EXPECT_EQ(set.errorCode, -3);
        EXPECT_EQ(set.errorText,
                  std::string("ZR_Monitor::setDeviceResolution: Could not find need monitor info instance by name=") +
                      name);
    }
}

TEST(DeviceResolutions, XvfbOutputHasNoUsableModeAndNoServerMeansNoConnection)
{
    session();
    {
        XServer x = XServer::xvfb();
        setenv("DISPLAY", x.display().c_str(), 1);
        EXPECT_EQ(monitorOf("screen")->getDeviceResolutions().errorCode, -3);
    }
    setenv("DISPLAY", ":999", 1);
    auto monitor = monitorOf("DUMMY0");
    const auto list = monitor->getDeviceResolutions();
    EXPECT_EQ(list.errorCode, -2);
    EXPECT_EQ(list.errorText, "ZR_Monitor::getDeviceResolutions: Could not connect to x11 compositor");
    const auto current = monitor->getCurrentDeviceResolution();
    EXPECT_EQ(current.errorCode, -2);
    EXPECT_EQ(current.errorText, "ZR_Monitor::getCurrentDeviceResolution: Could not connect to x11 compositor");
    const auto set = monitor->setDeviceResolution(Res{1, 1});
    EXPECT_EQ(set.errorCode, -2);
    EXPECT_EQ(set.errorText, "ZR_Monitor::setDeviceResolution: Could not connect to x11 compositor");
}

TEST(DeviceResolutions, NotAvailableInAWaylandSession)
{
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("DISPLAY", ":999", 1);
    auto monitor = monitorOf("DUMMY0");
    const auto list = monitor->getDeviceResolutions();
    EXPECT_EQ(list.errorCode, -1);
    EXPECT_EQ(list.errorText, "ZR_Monitor::getDeviceResolutions is not implemented");
    EXPECT_EQ(monitor->getCurrentDeviceResolution().errorText,
              "ZR_Monitor::getCurrentDeviceResolution is not implemented");
    EXPECT_EQ(monitor->setDeviceResolution(Res{1, 1}).errorText, "ZR_Monitor::setDeviceResolution is not implemented");
}
