// The X11 monitors manager on the dummy Xorg server:
//   HotPlugToConnectedEvent  from the start of "xrandr --output DUMMY1 --mode
//                            ... --right-of DUMMY0" to the manager's
//                            onMonitorConnected (the change poll runs every
//                            500 ms, so about half a period is expected;
//                            each round starts at a random point of it);
//                            median and maximum over the rounds
//   IdleCpu                  CPU time of the whole process (manager, its
//                            pools and notifier threads) per second of wall
//                            time while nothing changes
// Enters the test rig (needs root) when started outside it (its main() is
// rig_benchmark_main.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "foundation/tasks/TaskManager.h"
#include "monitors/x11/ZR_X11MonitorsManager.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectWatch : public kv::ZR_IMonitorsManager::EventListener {
public:
    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState) override {}
    void onMonitorConnected(std::weak_ptr<kv::Monitor>) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connectedAt = Clock::now();
        ++connected;
        cond.notify_all();
    }
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor>) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++disconnected;
        cond.notify_all();
    }
    void onVirtualGeometryChanged(kv::Geometry<long>) override {}
    void onNumberOfPhysicalMonitorsChanged(uint64_t) override {}

    std::mutex mutex;
    std::condition_variable cond;
    Clock::time_point connectedAt;
    int connected = 0;
    int disconnected = 0;
};

void HotPlugToConnectedEvent(benchmark::State &state)
{
    testsupport::XServer x = testsupport::XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    x.run("xrandr --addmode DUMMY1 1280x720");
    task_manager::initThreadPools();
    auto manager = std::make_shared<ZR_X11MonitorsManager>();
    manager->createTasks();
    auto watch = std::make_shared<ConnectWatch>();
    manager->subscribe(watch);
    std::vector<double> ms;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, 499);
    for (auto _ : state) {
        // A random wait, so the hot-plug falls anywhere in the poll period.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        state.ResumeTiming();
        const int before = watch->connected;
        const auto start = Clock::now();
        x.run("xrandr --output DUMMY1 --mode 1280x720 --right-of DUMMY0");
        std::unique_lock<std::mutex> lock(watch->mutex);
        watch->cond.wait(lock, [&] { return watch->connected > before; });
        const double seconds = std::chrono::duration<double>(watch->connectedAt - start).count();
        lock.unlock();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000.0);
        state.PauseTiming();
        const int gone = watch->disconnected;
        x.run("xrandr --output DUMMY1 --off");
        lock.lock();
        watch->cond.wait(lock, [&] { return watch->disconnected > gone; });
        lock.unlock();
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
}
BENCHMARK(HotPlugToConnectedEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(benchmark::State &state)
{
    testsupport::XServer x = testsupport::XServer::xorgDummy();
    setenv("DISPLAY", x.display().c_str(), 1);
    x.run("echo 'Xft.dpi: 96' | xrdb -merge");
    task_manager::initThreadPools();
    auto manager = std::make_shared<ZR_X11MonitorsManager>();
    manager->createTasks();
    double percent = 0.0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        sleep(10);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(IdleCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
