// What kind of graphical session the program runs in: desktop shell, session
// type, current desktop and the operating system's name, read once per process.
#pragma once

#include <string>

class ZR_DetectDesktopShell {
public:
    // The one object, built on the first call (which may run "hostnamectl" for
    // up to about 5 seconds).
    static const ZR_DetectDesktopShell &instance();

    std::string getDesktopShell() const;
    std::string getSessionType() const;
    std::string getCurrentDesktop() const;
    std::string getOsName() const;

    bool isWayland() const;
    // The same answer as instance().isWayland(), from the environment alone:
    // it never builds the object, so no outside command runs, and it needs no
    // Unicode library (ZR_DetectDesktopShellSession.cpp, an object file of its
    // own, so that a program that asks only this does not load ICU).
    static bool isWaylandSession();
    bool isFly() const;
    bool isGnome() const;
    bool isKde() const;
    bool isCinnamon() const;
    bool isMate() const;
    bool isCentOS() const;
    bool hasDesktopShell() const;

    // Removes leading and trailing line feeds only; a text made only of line
    // feeds (or empty) comes back unchanged.
    static std::string trim(const std::string &text);
    // Full Unicode lower-casing of UTF-8 text (ICU, default locale).
    static std::string toLowerUtf8(const std::string &text);

    ZR_DetectDesktopShell(const ZR_DetectDesktopShell &) = delete;
    ZR_DetectDesktopShell &operator=(const ZR_DetectDesktopShell &) = delete;

private:
    ZR_DetectDesktopShell();

    static std::string readDesktopShell();
    static std::string readSessionType();
    static std::string readCurrentDesktop();
    static std::string readOsName();

    std::string m_desktopShell;
    std::string m_sessionType;
    std::string m_currentDesktop;
    std::string m_osName;
};
