#include "monitors/ZR_LinuxMonitorsManagerFactory.h"

#include "foundation/log/ZRLog.h"
#include "monitors/ZR_DetectDesktopShell.h"
#include "monitors/ZR_MonitorsManagerBase.h"
#include "monitors/ZR_MonitorsManagerStub.h"
#include "monitors/ZR_X11DisplayGuard.h"

std::shared_ptr<kv::ZR_IMonitorsManager> ZR_LinuxMonitorsManagerFactory::createMonitorsManager()
{
    if (auto cached = m_cache.lock())
        return cached;

    std::shared_ptr<kv::ZR_IMonitorsManager> manager;
    {
        ZR_X11DisplayGuard guard;
        if (!guard.isValid()) {
            manager = std::make_shared<ZR_MonitorsManagerStub>();
            m_cache = manager;
            return manager;
        }
    }
    if (ZR_DetectDesktopShell::instance().isWayland()) {
        manager = zr::monitors_backends::createWaylandMonitorsManager();
        if (!manager)
            ZR_LOG(PRODUCT,
                   "ZR_MonitorsManagerFactoryLinux::createMonitorsManager: ZR_WaylandMonitorsManager "
                   "initialization failed! ZR_X11MonitorsManager will be used.");
    }
    if (!manager)
        manager = zr::monitors_backends::createX11MonitorsManager();
    if (!manager) {
        // Only a build without the X11 back end gets here.
        ZR_LOG(PRODUCT,
               "ZR_MonitorsManagerFactoryLinux::createMonitorsManager: no X11 monitors manager is built in");
        manager = std::make_shared<ZR_MonitorsManagerStub>();
    }
    m_cache = manager;
    return manager;
}

std::shared_ptr<kv::ZR_IMonitorsManager> getMonitorsManager()
{
    static ZR_LinuxMonitorsManagerFactory factory;
    return factory.createMonitorsManager();
}
