// A private D-Bus session bus for a test (dbus-daemon --session, inside the
// rig) and the stand-in screen saver on it (tests/fakes/screensaver).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace x11test {

class SessionBus {
public:
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS of this process
    // at it.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    const std::string &address() const { return m_address; }
    // Ends the daemon and waits until it is gone (the bus "goes away").
    void stop();

private:
    std::string m_address;
    pid_t m_pid = -1;
};

// The stand-in screen saver ("gnome" or "kde"), journaling into a file of its
// own; options as the script takes them ("--mode error", "--active").
class FakeScreenSaver {
public:
    FakeScreenSaver(const std::string &desktop, const std::string &journal, const std::string &options = "");
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver &) = delete;
    FakeScreenSaver &operator=(const FakeScreenSaver &) = delete;

    // The recorded calls ("GetActive", "SetActive true", ...), without "ready".
    std::vector<std::string> calls() const;

private:
    std::string m_journal;
    pid_t m_pid = -1;
};

} // namespace x11test
