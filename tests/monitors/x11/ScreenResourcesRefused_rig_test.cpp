// test-labels: tsan
// A monitor's display-mode operations when the X server is there but its
// screen resources cannot be read: the failure of a missing server (-2),
// nothing worse. The test program puts its own XRRGetScreenResources in front
// of libXrandr's: it answers nothing while the test asks it to, and passes
// the call on otherwise.
#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "monitors/ZR_Monitor.h"
#include "rig/XServer.h"

namespace {
std::atomic<bool> refuseResources{false};
} // namespace

extern "C" XRRScreenResources *XRRGetScreenResources(Display *display, Window window)
{
    using Function = XRRScreenResources *(*)(Display *, Window);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XRRGetScreenResources"));
    if (refuseResources.load())
        return nullptr;
    return real(display, window);
}

TEST(ScreenResourcesRefused, EveryOperationFailsAsWithoutAServer)
{
    setenv("XDG_SESSION_TYPE", "x11", 1);
    testsupport::XServer x = testsupport::XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    auto monitor = std::make_shared<ZR_Monitor>("xid1", "DUMMY0", "", kv::Geometry<long>(0, 0, 1920, 1080),
                                                kv::Geometry<long>(0, 0, 1920, 1080), 1, true, 1.0f,
                                                kv::Monitor::Landscape);
    // The server itself answers.
    ASSERT_TRUE(monitor->getCurrentDeviceResolution().ok);

    refuseResources = true;
    for (int i = 0; i < 2; ++i) {
        const auto list = monitor->getDeviceResolutions();
        EXPECT_FALSE(list.ok);
        EXPECT_EQ(list.errorCode, -2);
        EXPECT_EQ(list.errorText, "ZR_Monitor::getDeviceResolutions: Could not connect to x11 compositor");
        EXPECT_TRUE(list.value.empty());
        const auto current = monitor->getCurrentDeviceResolution();
        EXPECT_EQ(current.errorCode, -2);
        EXPECT_EQ(current.errorText, "ZR_Monitor::getCurrentDeviceResolution: Could not connect to x11 compositor");
        EXPECT_EQ(current.value.width, 0);
        const auto set = monitor->setDeviceResolution({1920, 1080});
        EXPECT_EQ(set.errorCode, -2);
        EXPECT_EQ(set.errorText, "ZR_Monitor::setDeviceResolution: Could not connect to x11 compositor");
    }
    refuseResources = false;
    EXPECT_TRUE(monitor->getCurrentDeviceResolution().ok);
}
