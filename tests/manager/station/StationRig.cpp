#include "StationRig.h"

#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace stationtest {

namespace {

std::string buildDir()
{
    const char *dir = std::getenv("KESTROVA_BUILD_DIR");
    return dir ? dir : "";
}

std::string home()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_dir : "";
}

std::string exeOf(pid_t pid)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::vector<pid_t> runningWithExe(const std::vector<std::string> &exes)
{
    std::vector<pid_t> result;
    for (pid_t pid : testsupport::procPids()) {
        if (!daemonstation::alive(pid))
            continue;
        const std::string exe = exeOf(pid);
        if (std::find(exes.begin(), exes.end(), exe) != exes.end())
            result.push_back(pid);
    }
    return result;
}

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> filesIn(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> result;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string p = entry.path().string();
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            result.push_back(p);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::size_t count(const std::string &text, const std::string &needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace

StationRig::StationRig()
{
    int code = -1;
    const std::string script = testsupport::sourceDir() + "/tests/rig/station-scene";
    const std::string log = m_dir.file("scene.log");
    testsupport::runShell(quoted(script) + " " + quoted(m_dir.path()) + " >" + quoted(log) + " 2>&1", &code);
    if (code != 0)
        throw std::runtime_error("station-scene failed: " + testsupport::readFile(log));
    for (const std::string &line :
         testsupport::nonEmptyLines(testsupport::readFile(m_dir.file("scene.env")))) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

const std::string &StationRig::value(const std::string &name) const
{
    static const std::string none;
    const auto it = m_values.find(name);
    return it == m_values.end() ? none : it->second;
}

std::vector<std::string> StationRig::environment() const
{
    std::vector<std::string> env;
    for (const auto &[name, value] : m_values)
        if (name.rfind("SCENE_", 0) != 0)
            env.push_back(name + "=" + value);
    return env;
}

void StationRig::writeSettings(const std::map<std::string, std::string> &overrides)
{
    std::map<std::string, std::string> all = {
        {"webMgrStartMode", "\"Auto start\""},
        {"webMgrPosition", "\"Full screen\""},
        {"isOpenAsAdmin", "true"},
        {"pin", std::string("\"") + kPin + "\""},
    };
    for (const auto &[key, value] : overrides)
        all[key] = value;
    daemonstation::writeSettings(all);
}

daemonstation::RunResult StationRig::service(const std::string &command) const
{
    return runProgram("KestrovaRoomService", {command});
}

daemonstation::RunResult StationRig::runProgram(const std::string &name, const std::vector<std::string> &args) const
{
    return daemonstation::run(station() + "/" + name, args, environment());
}

std::vector<pid_t> StationRig::managers() const
{
    // A child the manager forked that has not yet run its own program (Qt
    // WebEngine's helpers start that way) is not a manager.
    const std::string exe = buildDir() + "/bin/kestrova-room-manager";
    std::vector<pid_t> result;
    for (pid_t pid : runningWithExe({exe}))
        if (exeOf(static_cast<pid_t>(std::atoi(testsupport::statusField(pid, "PPid").c_str()))) != exe)
            result.push_back(pid);
    return result;
}

std::vector<pid_t> StationRig::waitIndicators() const
{
    return runningWithExe({buildDir() + "/bin/kestrova-room-wait-indicator"});
}

std::vector<testsupport::JournalEntry> StationRig::journal(const std::string &event, const std::string &role) const
{
    return testsupport::readJournal(station() + "/journal.txt", event, role);
}

std::vector<pid_t> StationRig::standIns(const std::string &role) const
{
    return daemonstation::runningStandIns(station() + "/journal.txt", role);
}

std::vector<pid_t> StationRig::stationProcesses() const
{
    std::vector<pid_t> result;
    const std::string folder = station() + "/";
    const std::vector<std::string> programs = {
        buildDir() + "/bin/kestrova-room-manager",
        buildDir() + "/bin/kestrova-room-wait-indicator",
        buildDir() + "/tests/fakes/kestrova-fake-program",
    };
    for (pid_t pid : testsupport::procPids()) {
        if (!daemonstation::alive(pid))
            continue;
        const std::string exe = exeOf(pid);
        if (exe.rfind(folder, 0) == 0 || std::find(programs.begin(), programs.end(), exe) != programs.end() ||
            exe.find("QtWebEngineProcess") != std::string::npos)
            result.push_back(pid);
    }
    return result;
}

std::string StationRig::managerLog()
{
    std::string text;
    for (const std::string &file : filesIn(home() + "/.config/kestrova/room/logs/roomManager", ".txt"))
        text += testsupport::readFile(file);
    return text;
}

std::size_t StationRig::countInManagerLog(const std::string &text)
{
    return count(managerLog(), text);
}

pid_t StationRig::waitForManager(const std::vector<pid_t> &before) const
{
    const std::string done = "Initialize the Room Manager was successful";
    pid_t found = 0;
    testsupport::waitUntil([&] {
        for (pid_t pid : managers())
            if (std::find(before.begin(), before.end(), pid) == before.end())
                found = pid;
        // Every earlier run wrote the record once.
        return found != 0 && countInManagerLog(done) > before.size();
    });
    return found != 0 && countInManagerLog(done) > before.size() ? found : 0;
}

void StationRig::holdRoomExit() const
{
    testsupport::writeFile(station() + "/kestrova-room.once", "term-hold " + m_dir.file("release-room") + "\n");
}

void StationRig::releaseRoomExit() const
{
    testsupport::writeFile(m_dir.file("release-room"), "");
}

void StationRig::roomSendsAddress() const
{
    for (pid_t room : standIns("kestrova-room"))
        kill(room, SIGUSR2);
}

int StationRig::pageReports() const
{
    int n = 0;
    const std::string prefix = std::string("/shown?pin=") + kPin + "&";
    for (const std::string &line :
         testsupport::nonEmptyLines(testsupport::readFile(value("SCENE_PAGE_JOURNAL"))))
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

std::string StationRig::x(const std::string &command, int *exitCode) const
{
    return testsupport::runShell("DISPLAY=" + value("DISPLAY") + " " + command, exitCode);
}

std::vector<XWindow> StationRig::windows(pid_t pid, const std::string &name) const
{
    // xdotool matches any of the criteria unless told --all.
    std::string search = "xdotool search --all --onlyvisible";
    if (pid > 0)
        search += " --pid " + std::to_string(pid);
    if (!name.empty() || pid <= 0)
        search += " --name " + quoted(name);
    std::vector<XWindow> result;
    for (const std::string &id : testsupport::nonEmptyLines(x(search + " 2>/dev/null"))) {
        XWindow w;
        w.id = id;
        bool complete = false;
        const std::string shell = x("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        for (const std::string &line : testsupport::nonEmptyLines(shell)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int v = std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                w.x = v;
            else if (key == "Y")
                w.y = v;
            else if (key == "WIDTH")
                w.width = v;
            else if (key == "HEIGHT") {
                w.height = v;
                complete = true;
            }
        }
        if (complete)
            result.push_back(w);
    }
    return result;
}

std::vector<XWindow> StationRig::settingsWindows(pid_t pid) const
{
    std::vector<XWindow> result;
    for (const XWindow &w : windows(pid, "^Kestrova Room Service$"))
        if (w.width < 1000)
            result.push_back(w);
    return result;
}

bool StationRig::waitForPage(pid_t manager, int reportsBefore, const XWindow &where) const
{
    return testsupport::waitUntil([&] {
        if (pageReports() <= reportsBefore)
            return false;
        for (const XWindow &w : windows(manager))
            if (w == where)
                return true;
        return false;
    });
}

std::string StationRig::trayIcon(pid_t manager) const
{
    for (const XWindow &w : windows(manager))
        if (w.width == 22 && w.height == 22 && w.y < 24)
            return w.id;
    return {};
}

void StationRig::screenshot(const std::string &name) const
{
    x("import -window root " + quoted(buildDir() + "/tests/manager/station/" + name + ".png") + " 2>/dev/null");
}

std::vector<std::string> StationRig::dumps()
{
    return filesIn(home() + "/.config/kestrova/room/crashlogs/roomManager", ".dmp");
}

std::string StationRig::stackwalk(const std::string &dump, int *exitCode)
{
    const std::string tool = buildDir() + "/tools/minidump/node_modules/minidump/bin/linux-x64/minidump_stackwalk";
    return testsupport::runShell(quoted(tool) + " -m " + quoted(dump) + " 2>/dev/null", exitCode);
}

} // namespace stationtest
