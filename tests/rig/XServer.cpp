#include "rig/XServer.h"

#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace testsupport {

namespace {

bool processGone(pid_t pid)
{
    // The server is the child of a script that has ended, so it is not ours
    // to wait for: it is gone once it no longer exists or is a zombie that the
    // reaper has not collected yet.
    if (kill(pid, 0) != 0)
        return true;
    return processState(pid) == 'Z';
}

} // namespace

XServer::XServer(std::string display, pid_t pid) : m_display(std::move(display)), m_pid(pid) {}

XServer::XServer(XServer &&other) noexcept : m_display(std::move(other.m_display)), m_pid(other.m_pid)
{
    other.m_pid = -1;
}

XServer::~XServer()
{
    stop();
}

XServer XServer::start(const std::string &cmd)
{
    int code = 0;
    const std::string out = runShell(cmd + " 2>&1", &code);
    std::istringstream in(out);
    std::string display;
    long pid = 0;
    if (code != 0 || !(in >> display >> pid) || display.empty() || display[0] != ':' || pid <= 0)
        throw std::runtime_error("cannot start an X server (" + cmd + "): " + out);
    return XServer(display, static_cast<pid_t>(pid));
}

XServer XServer::xvfb(const std::string &size)
{
    return start(sourceDir() + "/tests/rig/xvfb " + size);
}

XServer XServer::xvfbWith(const std::string &size, const std::string &options)
{
    return start(sourceDir() + "/tests/rig/xvfb " + size + " '' -- " + options);
}

XServer XServer::xorgDummy()
{
    return start(sourceDir() + "/tests/rig/xorg-dummy");
}

std::string XServer::run(const std::string &cmd, int *exitCode) const
{
    return runShell("export DISPLAY=" + m_display + "; " + cmd, exitCode);
}

void XServer::enableOutput(const std::string &output, const std::string &mode,
                           const std::string &placement) const
{
    int code = 0;
    const std::string out = run("{ xrandr --addmode " + output + " " + mode + " && xrandr --output " +
                                    output + " --mode " + mode + " " + placement + "; } 2>&1",
                                &code);
    if (code != 0)
        throw std::runtime_error("xrandr could not enable " + output + ": " + out);
}

void XServer::disableOutput(const std::string &output) const
{
    int code = 0;
    const std::string out = run("xrandr --output " + output + " --off 2>&1", &code);
    if (code != 0)
        throw std::runtime_error("xrandr could not disable " + output + ": " + out);
}

void XServer::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    if (!waitUntil([&] { return processGone(m_pid); }, std::chrono::seconds(10))) {
        kill(m_pid, SIGKILL);
        waitUntil([&] { return processGone(m_pid); }, std::chrono::seconds(5));
    }
    m_pid = -1;
}

} // namespace testsupport
