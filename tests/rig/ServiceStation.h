// A station folder for the room service's tests: a copy of the service host
// (tests/fakes/programs/ServiceHost.cpp) with the stand-ins of the programs it
// starts beside it, the stand-ins' journal and control files, the service's
// log, the settings file of the rig, and helpers to talk to the service over
// the loopback channel.
#pragma once

#include "rig/StandInJournal.h"
#include "rig/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace servicetest {

constexpr const char *kSettingsFile = "/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json";

using testsupport::JournalEntry;

// The start of one stand-in instance: its pid, parent and arguments.
struct Start {
    long long ns = 0;
    pid_t pid = 0;
    pid_t ppid = 0;
    std::vector<std::string> args;
};

// Receives every datagram sent to 127.0.0.1:port, as raw bytes.
class UdpRecorder {
public:
    explicit UdpRecorder(std::uint16_t port);
    ~UdpRecorder();
    std::vector<std::string> datagrams() const;

private:
    int sock = -1;
    std::atomic<bool> done{false};
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::thread thread;
};

// The framing of the loopback channel, built here byte by byte.
std::string frame(const std::string &name, const std::string &payload);
std::string lengthPrefixed(const std::string &text);
std::string u64le(std::uint64_t value);
// Sends raw bytes to 127.0.0.1:port from an ephemeral port.
void sendRaw(std::uint16_t port, const std::string &bytes);

// True while the process exists and has not ended (a zombie has ended).
bool running(pid_t pid);
// Pids of every running process in this pid namespace whose executable is program.
std::vector<pid_t> runningProcessesOf(const std::string &program);
// Pids of every process in this pid namespace whose executable is the stand-in program.
std::vector<pid_t> runningStandIns();

class ServiceStation {
public:
    ServiceStation();
    ~ServiceStation();

    const std::string &dir() const { return temp.path(); }
    std::string path(const std::string &name) const { return temp.file(name); }

    // Writes settings.json as one JSON object with these members (text between
    // the braces, e.g. "\"pin\": \"1\", \"kvrsPort\": 12345").
    static void writeSettings(const std::string &members);
    static std::string readSettings();

    // Control files of the stand-ins.
    void control(const std::string &role, const std::string &directives);
    void controlOnce(const std::string &role, const std::string &directives);

    // Puts another program in place of a stand-in (e.g. the real wait indicator).
    void useProgram(const std::string &name, const std::string &program);
    // Adds "NAME=value" to the environment of the host (and so of its children).
    void addEnvironment(const std::string &entry) { extraEnv.push_back(entry); }

    // Starts the service host (with these extra arguments); its exit status is
    // collected by waitHostExit.
    void startHost(const std::vector<std::string> &extraArgs = {});
    pid_t hostPid() const { return host; }
    // The host's exit code, or -1 when it did not end in time (it is then killed).
    int waitHostExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::string hostOutput() const;

    std::vector<JournalEntry> journal() const;
    std::vector<Start> starts(const std::string &role) const;
    std::vector<int> signalsOf(pid_t pid) const;
    bool waitStarts(const std::string &role, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

    std::string log() const;
    std::size_t countInLog(const std::string &text) const;
    bool waitLog(const std::string &text, std::size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // The states in the order the log announces them.
    std::vector<std::string> states() const;
    bool waitStates(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

    // Sends "KVRS_STATE_CHANGED" with these payload bytes (and a request id)
    // to the service's port as the station's programs do, confirms it and
    // waits for the answer: its outcome byte, nothing when none came.
    std::optional<int> command(const std::string &payload, std::uint16_t port = 12345) const;
    // The same without waiting for an answer, for a command the service
    // cannot carry out (an undefined code, answered as dropped; an empty
    // payload, sent without a request id, never answered): back once the
    // service's check has been echoed.
    void commandUnanswered(const std::string &payload, std::uint16_t port = 12345) const;

private:
    testsupport::TempDir temp;
    std::vector<std::string> extraEnv;
    pid_t host = -1;
    bool hostReaped = false;
};

} // namespace servicetest
