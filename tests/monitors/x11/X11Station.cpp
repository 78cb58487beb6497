#include "X11Station.h"

#include <stdexcept>

#include <X11/extensions/Xrandr.h>

#include "foundation/tasks/TaskManager.h"

namespace x11test {

std::string outputMonitorId(const testsupport::XServer &x, const std::string &output)
{
    Display *display = XOpenDisplay(x.display().c_str());
    if (!display)
        return {};
    std::string id;
    XRRScreenResources *resources = XRRGetScreenResources(display, XDefaultRootWindow(display));
    for (int i = 0; resources && i < resources->noutput; ++i) {
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info && std::string(info->name, info->nameLen) == output)
            id = "xid" + std::to_string(resources->outputs[i]);
        if (info)
            XRRFreeOutputInfo(info);
    }
    if (resources)
        XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    return id;
}

std::shared_ptr<ZR_X11MonitorsManager> startManager(std::shared_ptr<zr_x11::DpmsApi> dpms)
{
    task_manager::initThreadPools();
    auto manager = dpms ? std::make_shared<ZR_X11MonitorsManager>(std::move(dpms))
                        : std::make_shared<ZR_X11MonitorsManager>();
    manager->createTasks();
    return manager;
}

void addMode(const testsupport::XServer &x, const std::string &output, const std::string &modeline)
{
    const std::string name = modeline.substr(0, modeline.find(' '));
    int code = 0;
    const auto out =
        x.run("xrandr --newmode " + modeline + " 2>&1 && xrandr --addmode " + output + " " + name + " 2>&1", &code);
    if (code != 0)
        throw std::runtime_error("cannot add mode " + name + ": " + out);
}

std::shared_ptr<kv::Monitor> monitorNamed(kv::ZR_IMonitorsManager &manager, const std::string &name)
{
    const auto list = manager.getMonitors();
    for (const auto &weak : list.value)
        if (auto m = weak.lock())
            if (m->getName() == name)
                return m;
    return nullptr;
}

bool FakeDpms::query(Display *, int *major, int *minor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("query");
    *major = 1;
    *minor = 1;
    return available;
}

bool FakeDpms::info(Display *, CARD16 *outLevel, BOOL *outEnabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("info");
    *outLevel = level;
    *outEnabled = enabled ? True : False;
    return true;
}

Status FakeDpms::forceLevel(Display *, CARD16 newLevel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("force " + std::to_string(newLevel));
    if (!ignoreForce)
        level = newLevel;
    return 1;
}

Status FakeDpms::enable(Display *)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("enable");
    enabled = true;
    return 1;
}

Status FakeDpms::disable(Display *)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("disable");
    enabled = false;
    return 1;
}

std::vector<std::string> FakeDpms::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_calls);
    return out;
}

} // namespace x11test
