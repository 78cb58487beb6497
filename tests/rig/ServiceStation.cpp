#include "rig/ServiceStation.h"

#include "rig/ConfirmedRequest.h"

#include "rig/ProcFiles.h"
#include "rig/RawUdpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace servicetest {

namespace {

const char *const kStandIns[] = {"kestrova-room", "SleepMode", "kestrova-room-manager", "kestrova-room-wait-indicator",
                                 "start-script", "stop-script", "stranger"};

std::string fakeProgram()
{
    return fs::canonical(testsupport::fakesDir() + "/kestrova-fake-program").string();
}

} // namespace

// ---------------------------------------------------------------------------

UdpRecorder::UdpRecorder(std::uint16_t port)
{
    sock = testsupport::bindLoopbackUdp(port);
    if (sock < 0)
        throw std::runtime_error("UdpRecorder: cannot bind port " + std::to_string(port));
    thread = std::thread([this] {
        char buf[2048];
        while (!done.load()) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n >= 0) {
                std::lock_guard<std::mutex> guard(mutex);
                received.emplace_back(buf, static_cast<std::size_t>(n));
            }
        }
    });
}

UdpRecorder::~UdpRecorder()
{
    done.store(true);
    thread.join();
    close(sock);
}

std::vector<std::string> UdpRecorder::datagrams() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

std::string u64le(std::uint64_t value) { return testsupport::lengthField(value); }

std::string lengthPrefixed(const std::string &text) { return u64le(text.size()) + text; }

std::string frame(const std::string &name, const std::string &payload)
{
    return testsupport::frameDatagram(name, payload);
}

void sendRaw(std::uint16_t port, const std::string &bytes)
{
    // One socket for the whole test program, bound and kept open: a receiver
    // only takes datagrams whose sending socket still exists.
    static const int s = testsupport::bindLoopbackUdp(0);
    sockaddr_in to = testsupport::loopbackAddress(port);
    ssize_t n = sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (n != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("sendRaw failed");
}

bool running(pid_t pid)
{
    return testsupport::processRunning(pid);
}

std::vector<pid_t> runningProcessesOf(const std::string &program)
{
    std::vector<pid_t> pids;
    for (pid_t pid : testsupport::procPids()) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe == program && running(pid))
            pids.push_back(pid);
    }
    return pids;
}

std::vector<pid_t> runningStandIns()
{
    return runningProcessesOf(fakeProgram());
}

// ---------------------------------------------------------------------------

ServiceStation::ServiceStation()
{
    fs::copy_file(testsupport::fakesDir() + "/kestrova-service-host", path("kestrova-service-host"));
    const std::string fake = fakeProgram();
    for (const char *name : kStandIns)
        fs::create_symlink(fake, path(name));
    // The defaults, unless a test writes its own.
    writeSettings("");
}

ServiceStation::~ServiceStation()
{
    if (host > 0 && !hostReaped) {
        // Let the service end its programs itself, then make sure.
        try {
            command(std::string(1, '\x02'));
        } catch (...) {
        }
        if (waitHostExit(std::chrono::seconds(15)) < 0)
            kill(host, SIGKILL);
    }
    for (pid_t pid : runningStandIns())
        kill(pid, SIGKILL);
}

void ServiceStation::writeSettings(const std::string &members)
{
    // Replaced as a whole, so that the service never reads half a file.
    const std::string temporary = std::string(kSettingsFile) + ".test-new";
    testsupport::writeFile(temporary, "{" + members + "}");
    fs::rename(temporary, kSettingsFile);
}

std::string ServiceStation::readSettings() { return testsupport::readFile(kSettingsFile); }

void ServiceStation::control(const std::string &role, const std::string &directives)
{
    testsupport::writeFile(path(role + ".ctl"), directives);
}

void ServiceStation::controlOnce(const std::string &role, const std::string &directives)
{
    testsupport::writeFile(path(role + ".once"), directives);
}

void ServiceStation::useProgram(const std::string &name, const std::string &program)
{
    fs::remove(path(name));
    fs::create_symlink(program, path(name));
}

void ServiceStation::startHost(const std::vector<std::string> &extraArgs)
{
    const std::string exe = path("kestrova-service-host");
    const std::string logs = path("logs");
    const std::string journalEnv = "KESTROVA_FAKE_JOURNAL=" + path("journal.txt");
    const std::string out = path("host-output.txt");
    // Everything the child needs is made before the fork: it only opens, dups and execs.
    std::vector<std::string> env;
    auto replaced = [this](const std::string &entry) {
        if (entry.rfind("KESTROVA_FAKE_JOURNAL=", 0) == 0)
            return true;
        for (const std::string &extra : extraEnv) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            if (entry.rfind(name, 0) == 0)
                return true;
        }
        return false;
    };
    for (char **e = environ; *e; ++e) {
        if (!replaced(*e))
            env.emplace_back(*e);
    }
    env.push_back(journalEnv);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<const char *> argv{exe.c_str(), "--log-dir", logs.c_str()};
    for (const std::string &arg : extraArgs)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(exe.c_str(), const_cast<char *const *>(argv.data()), envp.data());
        _exit(127);
    }
    host = pid;
    hostReaped = false;
}

int ServiceStation::waitHostExit(std::chrono::milliseconds limit)
{
    if (host <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(host, &status, WNOHANG);
        if (r == host) {
            hostReaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(host, SIGKILL);
            waitpid(host, &status, 0);
            hostReaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ServiceStation::hostOutput() const { return testsupport::readFile(path("host-output.txt")); }

std::vector<JournalEntry> ServiceStation::journal() const
{
    return testsupport::readJournal(path("journal.txt"));
}

std::vector<Start> ServiceStation::starts(const std::string &role) const
{
    std::vector<Start> list;
    for (const JournalEntry &e : journal()) {
        if (e.event != "start" || e.role != role || e.fields.empty())
            continue;
        Start s;
        s.ns = e.ns;
        s.pid = e.pid;
        s.ppid = static_cast<pid_t>(std::stol(e.fields[0]));
        s.args.assign(e.fields.begin() + 1, e.fields.end());
        list.push_back(std::move(s));
    }
    return list;
}

std::vector<int> ServiceStation::signalsOf(pid_t pid) const
{
    std::vector<int> list;
    for (const JournalEntry &e : journal()) {
        if (e.event == "signal" && e.pid == pid && !e.fields.empty())
            list.push_back(std::stoi(e.fields[0]));
    }
    return list;
}

bool ServiceStation::waitStarts(const std::string &role, std::size_t count, std::chrono::milliseconds limit) const
{
    return testsupport::waitUntil([&] { return starts(role).size() >= count; }, limit);
}

std::string ServiceStation::log() const
{
    std::string text;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(path("logs"), ec))
        text += testsupport::readFile(entry.path().string());
    return text;
}

std::size_t ServiceStation::countInLog(const std::string &text) const
{
    const std::string all = log();
    std::size_t n = 0;
    for (auto pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size()))
        ++n;
    return n;
}

bool ServiceStation::waitLog(const std::string &text, std::size_t count, std::chrono::milliseconds limit) const
{
    return testsupport::waitUntil([&] { return countInLog(text) >= count; }, limit);
}

std::vector<std::string> ServiceStation::states() const
{
    std::vector<std::string> list;
    std::istringstream in(log());
    std::string line;
    const std::string key = "the KVRS state changes: newState=";
    while (std::getline(in, line)) {
        auto pos = line.find(key);
        if (pos != std::string::npos)
            list.push_back(line.substr(pos + key.size()));
    }
    return list;
}

bool ServiceStation::waitStates(std::size_t count, std::chrono::milliseconds limit) const
{
    return testsupport::waitUntil([&] { return states().size() >= count; }, limit);
}

namespace {

// One socket for the whole test program, bound and kept open, as a program of
// the station sends: the service confirms a command with the socket that
// holds its source address.
testsupport::RawUdpPeer &commandSocket()
{
    static testsupport::RawUdpPeer peer;
    return peer;
}

} // namespace

std::optional<int> ServiceStation::command(const std::string &payload, std::uint16_t port) const
{
    return testsupport::serviceCommand(commandSocket(), port, payload, std::chrono::seconds(60));
}

void ServiceStation::commandUnanswered(const std::string &payload, std::uint16_t port) const
{
    testsupport::ConfirmedRequest request{"KVRS_STATE_CHANGED", payload, "KVRS_COMMAND_TAKEN"};
    request.appendId = !payload.empty();
    request.untilConfirmed = true;
    if (!testsupport::sendConfirmed(commandSocket(), port, request, std::chrono::seconds(60)))
        throw std::runtime_error("the service did not check the command");
}

} // namespace servicetest
