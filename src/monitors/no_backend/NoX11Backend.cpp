// Built into the monitors library while monitors/x11 is absent: no X11 back end.
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"

std::shared_ptr<ZR_MonitorsManagerBase> zr::monitors_backends::createX11MonitorsManager() { return nullptr; }
