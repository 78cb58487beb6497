// Built into the monitors library while monitors/wayland is absent: the
// Wayland back end is never ready, and the factory falls back to X11.
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"

std::shared_ptr<ZR_MonitorsManagerBase> zr::monitors_backends::createWaylandMonitorsManager() { return nullptr; }
