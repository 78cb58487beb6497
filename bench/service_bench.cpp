// The room service object with real processes (the service host and the
// stand-ins of tests/fakes, which obey SIGTERM), inside the test rig:
//   CrashToNewRoom      a room stand-in is killed -> the new room stand-in starts
//   StopToEndOfStart    "KVRS_STATE_CHANGED" stop is sent -> the run loop returns
//   IdleWakeups         context switches per second of the whole service process
//                       while it is idle in Started (goal: none)
// Times are taken on the monotonic clock that the stand-ins and the host
// stamp their events with. Run as root: it enters the rig's namespaces itself
// (its main() is rig_benchmark_main.cpp).
#include "fakes/programs/MonotonicNs.h"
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

} // namespace
