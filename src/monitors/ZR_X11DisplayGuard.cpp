#include "monitors/ZR_X11DisplayGuard.h"

#include <cerrno>
#include <cstring>

#include <X11/Xlib.h>

#include "foundation/log/ZRLog.h"

ZR_X11DisplayGuard::ZR_X11DisplayGuard() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display) {
        const int error = errno;
        ZR_LOG(PRODUCT, "%s: couldn't open display: %s", "ZR_X11DisplayGuard", std::strerror(error));
    }
}

ZR_X11DisplayGuard::~ZR_X11DisplayGuard()
{
    close();
}

void ZR_X11DisplayGuard::grabServer()
{
    if (m_display)
        XGrabServer(m_display);
}

void ZR_X11DisplayGuard::ungrabServer()
{
    if (!m_display)
        return;
    XUngrabServer(m_display);
    XFlush(m_display);
}

void ZR_X11DisplayGuard::close()
{
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}
