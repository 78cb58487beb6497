#include "monitors/x11/OutputModes.h"

#include <cstring>
#include <memory>

#include "monitors/x11/XErrorTrap.h"

namespace zr_x11 {

namespace {

struct OutputInfoFree {
    void operator()(XRROutputInfo *info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo *info) const { XRRFreeCrtcInfo(info); }
};
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Output and CRTC information inside a trap: the server answers BadRROutput
// or BadRRCrtc when the object went away between the resources and the
// question, which would otherwise end the process.
OutputInfoPtr outputInfo(Display *display, XRRScreenResources *resources, RROutput output)
{
    XErrorTrap trap(display);
    OutputInfoPtr info(XRRGetOutputInfo(display, resources, output));
    if (trap.firstError() != Success)
        return nullptr;
    return info;
}

CrtcInfoPtr crtcInfo(Display *display, XRRScreenResources *resources, RRCrtc crtc)
{
    if (crtc == None)
        return nullptr;
    XErrorTrap trap(display);
    CrtcInfoPtr info(XRRGetCrtcInfo(display, resources, crtc));
    if (trap.firstError() != Success)
        return nullptr;
    return info;
}

} // namespace

bool ScreenResourcesGuard::open()
{
    close();
    m_display = zr_x11::openDisplay();
    if (!m_display)
        return false;
    if (!hasRandR(m_display)) {
        close();
        return false;
    }
    {
        // The trap ends before the connection may be closed below: its end
        // still talks to the server.
        XErrorTrap trap(m_display);
        m_resources = XRRGetScreenResources(m_display, XRootWindow(m_display, XDefaultScreen(m_display)));
        if (m_resources && trap.firstError() != Success) {
            XRRFreeScreenResources(m_resources);
            m_resources = nullptr;
        }
    }
    if (!m_resources) {
        zr_x11::closeDisplay(m_display);
        m_display = nullptr;
        return false;
    }
    return true;
}

void ScreenResourcesGuard::close()
{
    if (m_resources)
        XRRFreeScreenResources(m_resources);
    m_resources = nullptr;
    if (m_display)
        zr_x11::closeDisplay(m_display);
    m_display = nullptr;
}

uint64_t refreshRate(const XRRModeInfo &mode)
{
    const uint32_t total = static_cast<uint32_t>(mode.hTotal) * static_cast<uint32_t>(mode.vTotal);
    return total == 0 ? 0 : mode.dotClock / total;
}

bool isUsableMode(const XRRModeInfo &mode)
{
    if (static_cast<float>(refreshRate(mode)) < 60.0f)
        return false;
    const std::string name = mode.name ? std::string(mode.name, mode.nameLength) : std::string();
    return name.find('i') == std::string::npos;
}

std::unordered_map<RRMode, Resolution> collectUsableModes(const XRRScreenResources &resources)
{
    std::unordered_map<RRMode, Resolution> table;
    for (int i = 0; i < resources.nmode; ++i) {
        const XRRModeInfo &mode = resources.modes[i];
        if (!isUsableMode(mode))
            continue;
        table.emplace(mode.id, Resolution{static_cast<int32_t>(mode.width), static_cast<int32_t>(mode.height)});
    }
    return table;
}

std::vector<OutputModes> collectOutputModes(Display *display, XRRScreenResources *resources)
{
    const auto usable = collectUsableModes(*resources);
    std::vector<OutputModes> records;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output = outputInfo(display, resources, resources->outputs[i]);
        if (!output || output->connection == RR_Disconnected)
            continue;
        // An output that is connected but switched off has no CRTC, and one
        // whose CRTC shows a mode we never offer has no current mode to
        // report: neither is listed.
        CrtcInfoPtr crtc = crtcInfo(display, resources, output->crtc);
        if (!crtc)
            continue;
        auto current = usable.find(crtc->mode);
        if (current == usable.end())
            continue;
        OutputModes record;
        record.name.assign(output->name, output->nameLen);
        record.currentMode = ModeEntry{current->first, current->second};
        for (int m = 0; m < output->nmode; ++m) {
            auto found = usable.find(output->modes[m]);
            if (found != usable.end())
                record.modes.push_back(ModeEntry{found->first, found->second});
        }
        if (!record.modes.empty() && !record.name.empty())
            records.push_back(std::move(record));
    }
    return records;
}

bool applyOutputMode(Display *display, XRRScreenResources *resources, const std::string &outputName,
                     RRMode modeId)
{
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output = outputInfo(display, resources, resources->outputs[i]);
        if (!output || std::string(output->name, output->nameLen) != outputName)
            continue;
        CrtcInfoPtr crtc = crtcInfo(display, resources, output->crtc);
        if (!crtc)
            return false;
        // The CRTC keeps every output it drives (clone mode included), each
        // counted once: the list and its count come from the CRTC itself.
        XErrorTrap trap(display);
        const Status status = XRRSetCrtcConfig(display, resources, output->crtc, CurrentTime, crtc->x, crtc->y,
                                               modeId, crtc->rotation, crtc->outputs, crtc->noutput);
        const int error = trap.sync();
        return status == RRSetConfigSuccess && error == Success;
    }
    return false;
}

} // namespace zr_x11
