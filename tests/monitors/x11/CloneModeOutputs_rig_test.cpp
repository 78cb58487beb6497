// test-labels: tsan
// A new mode for an output whose CRTC drives several outputs at once (clone
// mode) keeps every one of them on the CRTC. No headless server has a CRTC
// with two outputs (the dummy driver gives each output a CRTC of its own):
// the test program puts its own XRRGetCrtcInfo in front of libXrandr's, which
// adds a second output to the CRTC's list while the test asks it to, and its
// own XRRSetCrtcConfig, which records what it is given in that case instead
// of sending it.
#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "X11Station.h"
#include "monitors/ZR_Monitor.h"
#include "rig/XServer.h"

namespace {
std::atomic<bool> pretendClone{false};
std::atomic<RROutput> clonedOutput{0};
std::mutex setMutex;
std::vector<RROutput> outputsSet;
int countSet = -1;
} // namespace

extern "C" XRRCrtcInfo *XRRGetCrtcInfo(Display *display, XRRScreenResources *resources, RRCrtc crtc)
{
    using Function = XRRCrtcInfo *(*)(Display *, XRRScreenResources *, RRCrtc);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XRRGetCrtcInfo"));
    XRRCrtcInfo *info = real(display, resources, crtc);
    if (!pretendClone.load() || !info || info->noutput != 1)
        return info;
    // One block, as libXrandr allocates it (XRRFreeCrtcInfo frees it whole).
    const int outputs = 2;
    auto *copy = static_cast<XRRCrtcInfo *>(
        std::malloc(sizeof(XRRCrtcInfo) + sizeof(RROutput) * (outputs + info->npossible)));
    *copy = *info;
    copy->outputs = reinterpret_cast<RROutput *>(copy + 1);
    copy->possible = copy->outputs + outputs;
    copy->noutput = outputs;
    copy->outputs[0] = info->outputs[0];
    copy->outputs[1] = clonedOutput.load();
    std::memcpy(copy->possible, info->possible, sizeof(RROutput) * info->npossible);
    XRRFreeCrtcInfo(info);
    return copy;
}

extern "C" Status XRRSetCrtcConfig(Display *display, XRRScreenResources *resources, RRCrtc crtc, Time timestamp,
                                   int x, int y, RRMode mode, Rotation rotation, RROutput *outputs, int noutputs)
{
    using Function = Status (*)(Display *, XRRScreenResources *, RRCrtc, Time, int, int, RRMode, Rotation,
                                RROutput *, int);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XRRSetCrtcConfig"));
    if (!pretendClone.load())
        return real(display, resources, crtc, timestamp, x, y, mode, rotation, outputs, noutputs);
    std::lock_guard<std::mutex> lock(setMutex);
    outputsSet.assign(outputs, outputs + noutputs);
    countSet = noutputs;
    return RRSetConfigSuccess;
}

TEST(CloneModeOutputs, EveryOutputOfTheCrtcStaysOnIt)
{
    setenv("XDG_SESSION_TYPE", "x11", 1);
    testsupport::XServer x = testsupport::XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    const std::string id0 = x11test::outputMonitorId(x, "DUMMY0");
    const std::string id5 = x11test::outputMonitorId(x, "DUMMY5");
    ASSERT_FALSE(id0.empty());
    ASSERT_FALSE(id5.empty());
    const RROutput output0 = std::stoul(id0.substr(3));
    const RROutput output5 = std::stoul(id5.substr(3));
    auto monitor = std::make_shared<ZR_Monitor>("xid5", "DUMMY0", "", kv::Geometry<long>(0, 0, 1920, 1080),
                                                kv::Geometry<long>(0, 0, 1920, 1080), 1, true, 1.0f,
                                                kv::Monitor::Landscape);
    // The dummy output's own sizes; the smallest one is a change.
    const auto modes = monitor->getDeviceResolutions();
    ASSERT_TRUE(modes.ok) << modes.errorText;
    const auto smallest = std::min_element(modes.value.begin(), modes.value.end(), [](const auto &a, const auto &b) {
        return a.width * a.height < b.width * b.height;
    });

    // An output that is not next to DUMMY0 in the screen's list: a list read
    // from the wrong place does not end with it by chance.
    clonedOutput = output5;
    pretendClone = true;
    const auto set = monitor->setDeviceResolution(*smallest);
    pretendClone = false;
    EXPECT_TRUE(set.ok) << set.errorText;
    std::lock_guard<std::mutex> lock(setMutex);
    EXPECT_EQ(countSet, 2);
    EXPECT_EQ(outputsSet, (std::vector<RROutput>{output0, output5}));
}
