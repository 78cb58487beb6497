// desktop-probe detect [log] prints the detected fields and predicates (with
//                            "log", the PRODUCT log module is switched on first)
// desktop-probe ids ID...    prints 1 or 0 per id (isValidMonitorId)
#include <cstring>
#include <iostream>

#include "foundation/log/ZRLog.h"
#include "monitors/MonitorId.h"
#include "monitors/ZR_DetectDesktopShell.h"

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "detect") == 0) {
        if (argc >= 3 && std::strcmp(argv[2], "log") == 0)
            getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::PRODUCT);
        // Asked before the detector object exists: it must stand on its own.
        const bool waylandSession = ZR_DetectDesktopShell::isWaylandSession();
        const ZR_DetectDesktopShell &d = ZR_DetectDesktopShell::instance();
        std::cout << "shell=" << d.getDesktopShell() << "|\n"
                  << "session=" << d.getSessionType() << "|\n"
                  << "desktop=" << d.getCurrentDesktop() << "|\n"
                  << "os=" << d.getOsName() << "|\n"
                  << "wayland=" << d.isWayland() << "\n"
                  << "waylandSession=" << waylandSession << "\n"
                  << "fly=" << d.isFly() << "\n"
                  << "gnome=" << d.isGnome() << "\n"
                  << "kde=" << d.isKde() << "\n"
                  << "cinnamon=" << d.isCinnamon() << "\n"
                  << "mate=" << d.isMate() << "\n"
                  << "centos=" << d.isCentOS() << "\n"
                  << "hasShell=" << d.hasDesktopShell() << "\n"
                  << "same=" << (&ZR_DetectDesktopShell::instance() == &d) << "\n";
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "ids") == 0) {
        for (int i = 2; i < argc; ++i)
            std::cout << isValidMonitorId(argv[i]);
        std::cout << "\n";
        return 0;
    }
    std::cerr << "usage: desktop-probe detect | ids ID...\n";
    return 2;
}
