// ZR_DetectDesktopShell::isWaylandSession, kept apart from the rest of the
// class: the command-line tools validate monitor ids through it, and this
// object file links no Unicode library, so they start without loading ICU.
#include "monitors/ZR_DetectDesktopShell.h"

#include <cstdlib>
#include <string>

namespace {

// ASCII lower-casing gives the same answer as the detector's full Unicode
// lower-casing for the words looked for here ("wayland", "default"): no
// character outside ASCII lower-cases to one of their letters (only the Kelvin
// sign and the dotted capital I lower-case to ASCII, "k" and "i"), and an ASCII
// byte is never part of a multi-byte UTF-8 sequence.
std::string lowerAscii(const char *value)
{
    std::string text = value ? value : "";
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// What the detector holds as its desktop shell, as far as these words go:
// DESKTOP_SESSION, or XDG_CURRENT_DESKTOP in place of a "default" session when
// that is set and not empty. (The detector's trimming of line feeds changes
// nothing about what the text contains.)
std::string desktopShell()
{
    const char *session = std::getenv("DESKTOP_SESSION");
    if (!session)
        return {};
    std::string value = lowerAscii(session);
    if (contains(value, "default")) {
        const char *current = std::getenv("XDG_CURRENT_DESKTOP");
        if (current && !lowerAscii(current).empty())
            value = lowerAscii(current);
    }
    return value;
}

} // namespace

bool ZR_DetectDesktopShell::isWaylandSession()
{
    static const bool wayland =
        contains(desktopShell(), "wayland") || contains(lowerAscii(std::getenv("XDG_SESSION_TYPE")), "wayland");
    return wayland;
}
