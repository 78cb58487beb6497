// The factory's X11 creation function (see ZR_LinuxMonitorsManagerFactory.h).
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/x11/ZR_X11MonitorsManager.h"

namespace zr::monitors_backends {

std::shared_ptr<ZR_MonitorsManagerBase> createX11MonitorsManager()
{
    auto manager = std::make_shared<zr::detail::SH<ZR_X11MonitorsManager>>();
    manager->createTasks();
    return manager;
}

} // namespace zr::monitors_backends
