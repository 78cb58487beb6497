// The room service object with real processes (the service host and the
// stand-ins of tests/fakes, which obey SIGTERM), inside the test rig:
//   CrashToNewRoom      a room stand-in is killed -> the new room stand-in starts
//   StopToEndOfStart    "KVRS_STATE_CHANGED" stop is sent -> the run loop returns
//   IdleWakeups         context switches per second of the whole service process
//                       while it is idle in Started (goal: none)
//   CommandUnderForgedFlood/<sender>/<flooders>
//                       a restart command's first send -> its answer "carried
//                       out", from root's own socket as the control client
//                       sends it (sender 0) or from the manager's port as the
//                       manager sends it (sender 1), while <flooders> processes
//                       of another account forge stops named as the manager's
//                       socket (127.0.0.2:12348, 127.0.0.1 through IP_PKTINFO,
//                       a request id of their own each) at full speed
// Times are taken on the monotonic clock that the stand-ins and the host
// stamp their events with. Run as root: it enters the rig's namespaces itself
// (its main() is rig_benchmark_main.cpp).
#include "fakes/programs/MonotonicNs.h"
#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "rig/SendAndCloseFlood.h"
#include "rig/ServiceStation.h"
#include "rig/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace servicetest;
using namespace std::chrono_literals;

namespace {

double medianMs(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

std::unique_ptr<ServiceStation> startedStation()
{
    auto station = std::make_unique<ServiceStation>();
    station->startHost();
    // The room's start too: a crash round kills the last room the journal holds.
    if (!station->waitStarts("SleepMode", 1) || !station->waitStarts("kestrova-room", 1) ||
        !station->waitLog("newState=Started"))
        throw std::runtime_error("the service did not start");
    return station;
}

// Voluntary and involuntary context switches of every thread of a process.
long long contextSwitches(pid_t pid)
{
    long long total = 0;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(taskDir.c_str());
    if (!dir)
        return -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream status(taskDir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    closedir(dir);
    return total;
}

void CrashToNewRoom(benchmark::State &state)
{
    std::unique_ptr<ServiceStation> station;
    std::vector<double> samples;
    int crashes = 3;
    for (auto _ : state) {
        if (crashes == 3) {
            // Three crash restarts per service life: then a fresh service.
            station.reset();
            station = startedStation();
            crashes = 0;
        }
        const std::vector<Start> before = station->starts("kestrova-room");
        const std::size_t states = station->states().size();
        const long long t0 = monotonicNs();
        kill(before.back().pid, SIGKILL);
        if (!station->waitStarts("kestrova-room", before.size() + 1)) {
            state.SkipWithError("no new room");
            break;
        }
        const long long t1 = station->starts("kestrova-room").back().ns;
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        samples.push_back(static_cast<double>(t1 - t0) / 1e6);
        ++crashes;
        // Let the restart finish (Restarting, Started) before the next crash.
        station->waitStates(states + 2);
    }
    state.counters["median_ms"] = medianMs(samples);
}
BENCHMARK(CrashToNewRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

void StopToEndOfStart(benchmark::State &state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        std::unique_ptr<ServiceStation> station = startedStation();
        const long long t0 = monotonicNs();
        station->command(std::string(1, '\x02'));
        if (station->waitHostExit(30s) != 0) {
            state.SkipWithError("the service did not stop");
            break;
        }
        const std::string out = station->hostOutput();
        const auto pos = out.find("start returned ");
        if (pos == std::string::npos) {
            state.SkipWithError("no end of start");
            break;
        }
        const long long t1 = std::stoll(out.substr(pos + 15));
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        samples.push_back(static_cast<double>(t1 - t0) / 1e6);
    }
    state.counters["median_ms"] = medianMs(samples);
}
BENCHMARK(StopToEndOfStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void IdleWakeups(benchmark::State &state)
{
    std::unique_ptr<ServiceStation> station = startedStation();
    std::this_thread::sleep_for(300ms);
    double perSecond = 0;
    for (auto _ : state) {
        const long long before = contextSwitches(station->hostPid());
        const long long t0 = monotonicNs();
        std::this_thread::sleep_for(2s);
        const long long after = contextSwitches(station->hostPid());
        const double seconds = static_cast<double>(monotonicNs() - t0) / 1e9;
        perSecond = static_cast<double>(after - before) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(IdleWakeups)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void CommandUnderForgedFlood(benchmark::State &state)
{
    const bool fromManager = state.range(0) == 1;
    const int flooders = static_cast<int>(state.range(1));
    constexpr std::uint16_t servicePort = 12345;
    constexpr std::uint16_t managerPort = 12348;
    auto station = std::make_unique<ServiceStation>();
    // No manager of the service's at 12348 (the stand-in binds none): this
    // program holds that port as the manager's socket. The service's close
    // goes to a port nobody holds, which it then does not wait for.
    ServiceStation::writeSettings("\"roomMngPort\": 12360");
    station->startHost();
    if (!station->waitLog("newState=Started")) {
        state.SkipWithError("the service did not start");
        return;
    }
    IpcChannel manager(1 << 20);
    std::uint16_t bound = managerPort;
    if (manager.bind(bound) || bound != managerPort) {
        state.SkipWithError("the manager's port could not be bound");
        return;
    }
    ipc_exchange::PendingRequest pending;
    std::thread listener([&] {
        (void)manager.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name,
                                           zr::span<char> payload) { pending.onDatagram(manager, from, name, payload); });
    });
    const std::string stop =
        frame("KVRS_STATE_CHANGED", std::string(1, '\x02') + std::string(ipc_exchange::requestIdSize, 'f'));
    std::optional<testsupport::SendAndCloseFlood> flood;
    if (flooders > 0) {
        flood.emplace(servicePort, std::vector<std::string>(static_cast<std::size_t>(flooders), stop),
                      testsupport::SendAndCloseFlood::Disguise{"127.0.0.2", managerPort, "127.0.0.1"});
        if (!testsupport::waitUntil([&] { return flood->flooding(); }))
            state.SkipWithError("the flood did not start");
    }
    const char restart = ipc_protocol::restartCommand;
    std::vector<double> samples;
    double longest = 0;
    int unanswered = 0;
    for (auto _ : state) {
        const std::size_t states = station->states().size();
        const auto t0 = std::chrono::steady_clock::now();
        const ipc_exchange::PendingRequest::Outcome outcome =
            fromManager ? pending.run(manager, servicePort, ipc_protocol::kvrsStateChanged,
                                      zr::span<const char>(&restart, 1), ipc_protocol::kvrsCommandTaken,
                                      ipc_protocol::commandAnswerWait)
                        : ipc_exchange::sendFromOwnSocket(5678, servicePort, ipc_protocol::kvrsStateChanged,
                                                          zr::span<const char>(&restart, 1),
                                                          ipc_protocol::kvrsCommandTaken,
                                                          ipc_protocol::commandAnswerWait)
                              .outcome;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ms / 1e3);
        longest = std::max(longest, ms);
        const bool carriedOut = outcome.status == ipc_exchange::PendingRequest::Outcome::Status::answered &&
                                outcome.answer == std::vector<char>{0};
        if (!carriedOut) {
            ++unanswered;
            continue;
        }
        samples.push_back(ms);
        // The restart's own end before the next command.
        if (!station->waitStates(states + 3, std::chrono::seconds(120))) {
            state.SkipWithError("the restart did not end");
            break;
        }
    }
    if (flood)
        flood->stop();
    state.counters["median_ms"] = medianMs(samples);
    state.counters["max_ms"] = longest;
    state.counters["not_carried_out"] = unanswered;
    state.counters["forged_carried_out"] = static_cast<double>(station->countInLog("Received ipc command: cmd=stop"));
    (void)manager.stop();
    listener.join();
}
BENCHMARK(CommandUnderForgedFlood)
    ->ArgsProduct({{0, 1}, {0, 3}})
    ->ArgNames({"manager", "flooders"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

} // namespace
