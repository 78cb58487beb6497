// ZR_X11DisplayGuard: owns one Xlib connection to the default display (the
// one DISPLAY names) for its lifetime. A failed open leaves it invalid and
// writes a PRODUCT record to ZRLog.
#pragma once

typedef struct _XDisplay Display;

class ZR_X11DisplayGuard {
public:
    ZR_X11DisplayGuard();
    ~ZR_X11DisplayGuard();
    ZR_X11DisplayGuard(const ZR_X11DisplayGuard &) = delete;
    ZR_X11DisplayGuard &operator=(const ZR_X11DisplayGuard &) = delete;

    bool isValid() const { return m_display != nullptr; }
    Display *getDisplay() const { return m_display; }
    void grabServer();
    // Ungrabs and flushes.
    void ungrabServer();
    // Closes the connection now (the guard is invalid afterwards).
    void close();

private:
    Display *m_display = nullptr;
};
