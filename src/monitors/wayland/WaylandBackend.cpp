// The factory's creation function for the Wayland back end.
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/wayland/ZR_WaylandMonitorsManager.h"

std::shared_ptr<ZR_MonitorsManagerBase> zr::monitors_backends::createWaylandMonitorsManager()
{
    auto manager = std::make_shared<zr::detail::SH<ZR_WaylandMonitorsManager>>();
    manager->createTasks();
    if (!manager->isReady())
        return nullptr;
    return manager;
}
