/*
 * Base system-information answers: a fixed performance rating of 70, empty adapter data and zero
 * uptime, which subclasses may override; it also holds the OpenGL record and builds its
 * description text on the first request.
 */
#include "foundation/process/ZRSystemInfoBase.h"

#include "foundation/log/ZRLog.h"

int ZRSystemInfoBase::getPerformanceRating() const
{
    return 70;
}

void ZRSystemInfoBase::getNetworkAdapterInfo(std::string &name, std::uint16_t &speed, std::string &address,
                                             std::string &gateway) const
{
    name.clear();
    speed = 0;
    address.clear();
    gateway.clear();
}

std::int64_t ZRSystemInfoBase::getUptimeSeconds() const
{
    return 0;
}

void ZRSystemInfoBase::setOpenGLInfo(const OpenGLInfo &info)
{
    m_openGLInfo = info;
}

const char *ZRSystemInfoBase::getOpenGLDescription()
{
    // Built only once: a later setOpenGLInfo call does not clear m_openGL, so the earlier
    // description is still returned.
    if (m_openGL.empty()) {
        m_openGL = "Version - " + m_openGLInfo.version + "\nVendor - " + m_openGLInfo.vendor + "\nRenderer - "
            + m_openGLInfo.renderer;
    }
    ZR_LOG(DESKCORE, "m_openGL %s", m_openGL.c_str());
    return m_openGL.c_str();
}

bool ZRSystemInfoBase::isOpenGLAvailable() const
{
    return !m_openGLInfo.version.empty() && m_openGLAllowed && m_openGLInfo.supported;
}

double getDefaultDpi()
{
    return 96.0;
}

bool needsSwapIntervalWorkaround()
{
    return false;
}
