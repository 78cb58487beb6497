#include "manager/ManagerRig.h"

#include <filesystem>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"

namespace managertest {

namespace {

std::string home(uid_t account = getuid())
{
    const passwd *pw = getpwuid(account);
    return pw ? pw->pw_dir : "";
}

} // namespace

std::string managerLogDir(uid_t account)
{
    return home(account) + "/.config/kestrova/room/logs/roomManager/";
}

std::string managerCrashDir()
{
    return home() + "/.config/kestrova/room/crashlogs/roomManager/";
}

std::vector<std::string> managerLogs(uid_t account)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(managerLogDir(account), ec))
        out.push_back(testsupport::readFile(entry.path().string()));
    return out;
}

std::string managerLogWith(const std::string &text)
{
    for (const std::string &log : managerLogs())
        if (log.find(text) != std::string::npos)
            return log;
    return "";
}

std::size_t recordsInManagerLogs(const std::string &message)
{
    std::size_t n = 0;
    for (const std::string &log : managerLogs())
        n += recordsWith(log, message).size();
    return n;
}

std::vector<LogRecord> parseRecords(const std::string &log)
{
    static const std::regex head(R"(\[[^\]]{19}\] ([A-Z]+) +[^:]+:\d+: [^:]*::([^:]+(?:\(\))?): (.*))");
    std::vector<LogRecord> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head))
            out.push_back({m[1].str(), m[2].str(), m[3].str()});
        else if (!out.empty())
            out.back().message += "\n" + line;
    }
    return out;
}

std::vector<LogRecord> recordsWith(const std::string &log, const std::string &message)
{
    std::vector<LogRecord> out;
    for (const LogRecord &r : parseRecords(log))
        if (r.message == message)
            out.push_back(r);
    return out;
}

int recordIndex(const std::vector<LogRecord> &records, const std::string &message)
{
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].message == message)
            return static_cast<int>(i);
    return -1;
}

void ManagerRig::SetUp()
{
    ASSERT_TRUE(testsupport::insideRig());
    daemonstation::becomeSubreaper();
    daemonstation::writeSettings(settingsOverrides());
    server = std::make_unique<testsupport::XServer>(testsupport::XServer::xvfb("1280x720"));
    standIns = std::make_unique<testsupport::TempDir>();
    // The service command as the manager runs it: records its arguments.
    const std::string command = standIns->file("kestrova-room-service");
    testsupport::writeFile(command, "#!/bin/sh\necho \"$*\" >>'" + standIns->file("runs.txt") + "'\n"
                                    "[ -f '" + standIns->file("status") + "' ] && exit \"$(cat '" +
                                        standIns->file("status") + "')\"\nexit 0\n");
    std::filesystem::permissions(command, std::filesystem::perms::owner_all);
}

void ManagerRig::TearDown()
{
    daemonstation::killEverythingElse();
}

std::string ManagerRig::program() const
{
    return testsupport::binDir() + "/kestrova-room-manager";
}

std::vector<std::string> ManagerRig::environment() const
{
    return {"DISPLAY=" + server->display(), "QT_QPA_PLATFORM=xcb", "QTWEBENGINE_DISABLE_SANDBOX=1",
            "PATH=" + standIns->path() + ":/usr/bin:/bin"};
}

std::unique_ptr<ManagerProcess> ManagerRig::startManager(const std::vector<std::string> &args,
                                                         const std::vector<std::string> &extraEnv) const
{
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return std::make_unique<ManagerProcess>(argv, env, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"});
}

std::string ManagerRig::waitForLog(const std::string &text) const
{
    std::string log;
    testsupport::waitUntil([&] {
        log = managerLogWith(text);
        return !log.empty();
    });
    return log;
}

std::vector<std::string> ManagerRig::serviceCommandRuns() const
{
    return testsupport::nonEmptyLines(testsupport::readFile(standIns->file("runs.txt")));
}

std::vector<std::string> ManagerRig::visibleWindows(const std::string &namePattern) const
{
    std::string cmd = "xdotool search --onlyvisible --classname '^kestrova-room-manager$'";
    if (!namePattern.empty())
        cmd = "xdotool search --onlyvisible --name '" + namePattern + "'";
    return testsupport::nonEmptyLines(server->run(cmd + " 2>/dev/null"));
}

std::string ManagerRig::pixel(int x, int y) const
{
    std::string out = server->run("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                  " -format '%[pixel:p{0,0}]' info: 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void ManagerRig::screenshot(const std::string &name) const
{
    std::filesystem::create_directories(testsupport::binDir() + "/../tests/manager/screenshots");
    server->run("import -window root '" + testsupport::binDir() + "/../tests/manager/screenshots/" + name +
                ".png' 2>/dev/null");
}

int exitCodeOf(const std::optional<int> &status)
{
    if (!status)
        return -1000;
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status);
    return 128 + WTERMSIG(*status);
}

} // namespace managertest
