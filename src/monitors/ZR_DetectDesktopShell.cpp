#include "monitors/ZR_DetectDesktopShell.h"

#include <chrono>
#include <cstdlib>

#include <unicode/unistr.h>

#include "foundation/SystemCalls.h"
#include "foundation/ZRLog.h"

namespace {

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Lower-cased and trimmed value of an environment variable; empty when unset.
std::string readVariable(const char *name)
{
    const char *value = std::getenv(name);
    if (!value)
        return {};
    return ZR_DetectDesktopShell::trim(ZR_DetectDesktopShell::toLowerUtf8(value));
}

} // namespace

const ZR_DetectDesktopShell &ZR_DetectDesktopShell::instance()
{
    static const ZR_DetectDesktopShell detector;
    return detector;
}

ZR_DetectDesktopShell::ZR_DetectDesktopShell()
    : m_desktopShell(readDesktopShell()),
      m_sessionType(readSessionType()),
      m_currentDesktop(readCurrentDesktop()),
      m_osName(readOsName())
{
    ZR_LOG(PRODUCT, "desktop shell: %s, session type: %s, current desktop: %s, name: %s", m_desktopShell.c_str(),
           m_sessionType.c_str(), m_currentDesktop.c_str(), m_osName.c_str());
}

std::string ZR_DetectDesktopShell::trim(const std::string &text)
{
    const auto first = text.find_first_not_of('\n');
    if (first == std::string::npos)
        return text;
    const auto last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1);
}

std::string ZR_DetectDesktopShell::toLowerUtf8(const std::string &text)
{
    icu::UnicodeString unicode(text.data(), static_cast<int32_t>(text.size()), "UTF-8");
    unicode.toLower();
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

std::string ZR_DetectDesktopShell::readDesktopShell()
{
    if (!std::getenv("DESKTOP_SESSION"))
        return {};
    std::string value = readVariable("DESKTOP_SESSION");
    if (contains(value, "default") && std::getenv("XDG_CURRENT_DESKTOP")) {
        std::string current = readVariable("XDG_CURRENT_DESKTOP");
        if (!current.empty())
            value = current;
    }
    return value;
}

std::string ZR_DetectDesktopShell::readSessionType()
{
    return readVariable("XDG_SESSION_TYPE");
}

std::string ZR_DetectDesktopShell::readCurrentDesktop()
{
    return readVariable("XDG_CURRENT_DESKTOP");
}

std::string ZR_DetectDesktopShell::readOsName()
{
    static const std::string label = "Operating System: ";
    const std::string output =
        // Its complaints (no systemd, no such command) are no business of the
        // caller's standard error: they only mean "no name".
        zr::system_calls::doSystemCall("hostnamectl 2>/dev/null", std::chrono::milliseconds(5000));
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = trim(output.substr(start, end - start));
        const auto at = line.find(label);
        if (at != std::string::npos)
            return line.substr(at + label.size());
        start = end + 1;
    }
    return {};
}

std::string ZR_DetectDesktopShell::getDesktopShell() const { return m_desktopShell; }
std::string ZR_DetectDesktopShell::getSessionType() const { return m_sessionType; }
std::string ZR_DetectDesktopShell::getCurrentDesktop() const { return m_currentDesktop; }
std::string ZR_DetectDesktopShell::getOsName() const { return m_osName; }

bool ZR_DetectDesktopShell::isWayland() const
{
    return contains(m_desktopShell, "wayland") || contains(m_sessionType, "wayland");
}

bool ZR_DetectDesktopShell::isFly() const { return contains(m_currentDesktop, "fly"); }
bool ZR_DetectDesktopShell::isGnome() const { return contains(m_currentDesktop, "gnome"); }

bool ZR_DetectDesktopShell::isKde() const
{
    return contains(m_currentDesktop, "plasma") || contains(m_currentDesktop, "kde");
}

bool ZR_DetectDesktopShell::isCinnamon() const { return contains(m_currentDesktop, "cinnamon"); }
bool ZR_DetectDesktopShell::isMate() const { return contains(m_currentDesktop, "mate"); }
bool ZR_DetectDesktopShell::isCentOS() const { return contains(m_osName, "CentOS"); }
bool ZR_DetectDesktopShell::hasDesktopShell() const { return !m_desktopShell.empty(); }
