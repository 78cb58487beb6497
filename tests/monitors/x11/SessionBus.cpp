#include "SessionBus.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

namespace x11test {

namespace {

void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Not our child (started through a shell): gone when it no longer exists
    // or is a zombie waiting for the rig's reaper.
    testsupport::waitUntil([&] { return kill(pid, 0) != 0 || testsupport::processState(pid) == 'Z'; });
}

} // namespace

SessionBus::SessionBus()
{
    int code = 0;
    const std::string out =
        testsupport::runShell("dbus-daemon --session --fork --print-address=1 --print-pid=1 </dev/null", &code);
    std::istringstream in(out);
    long pid = 0;
    if (code != 0 || !(in >> m_address >> pid) || m_address.empty() || pid <= 0)
        throw std::runtime_error("cannot start dbus-daemon: " + out);
    m_pid = static_cast<pid_t>(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

SessionBus::~SessionBus()
{
    stop();
}

void SessionBus::stop()
{
    endProcess(m_pid);
    m_pid = -1;
}

FakeScreenSaver::FakeScreenSaver(const std::string &desktop, const std::string &journal, const std::string &options)
    : m_journal(journal)
{
    const std::string script = testsupport::sourceDir() + "/tests/fakes/screensaver/fake-screensaver.py";
    int code = 0;
    const std::string out = testsupport::runShell("/usr/bin/python3 " + script + " " + desktop + " " + journal + " " +
                                                      options + " </dev/null >/dev/null 2>&1 & echo $!",
                                                  &code);
    m_pid = static_cast<pid_t>(std::atol(out.c_str()));
    if (code != 0 || m_pid <= 0)
        throw std::runtime_error("cannot start the stand-in screen saver: " + out);
    if (!testsupport::waitUntil([&] {
            return testsupport::fileExists(m_journal) &&
                   testsupport::readFile(m_journal).find("ready\n") != std::string::npos;
        }, std::chrono::seconds(30)))
        throw std::runtime_error("the stand-in screen saver did not get its name");
}

FakeScreenSaver::~FakeScreenSaver()
{
    endProcess(m_pid);
}

std::vector<std::string> FakeScreenSaver::calls() const
{
    std::vector<std::string> out;
    for (const auto &line : testsupport::textLines(testsupport::readFile(m_journal)))
        if (line != "ready")
            out.push_back(line);
    return out;
}

} // namespace x11test
