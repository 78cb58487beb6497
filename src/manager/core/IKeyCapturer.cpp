#include "manager/core/IKeyCapturer.h"

#include "manager/core/X11KeyCapturer.h"
#include "monitors/ZR_DetectDesktopShell.h"

std::unique_ptr<IKeyCapturer> createKeyCapturer()
{
    if (ZR_DetectDesktopShell::instance().isWayland())
        return std::make_unique<WaylandKeyCapturer>();
    return std::make_unique<X11KeyCapturer>();
}
