// How long ProcessManager::stopAll takes for N children that end on SIGTERM.
// The stop passes are up to 500 ms apart; a group that obeys its stop signal
// should be down in a few milliseconds, not after a blind half-second sleep.
#include "foundation/process/ProcessManager.h"
#include "rig/ProcFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using utils::sys::Process;
using utils::sys::ProcessManager;

void BM_StopAllObedientChildren(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> args{"30"};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Process> list;
        for (int i = 0; i < count; ++i) {
            Process p("/bin/sleep", args, {});
            p.stopSignal = 1; // SIGTERM
            list.push_back(std::move(p));
        }
        ProcessManager manager(std::move(list));
        auto started = manager.startAll();
        if (!std::holds_alternative<ProcessManager::HandleList>(started)) {
            state.SkipWithError("could not start the children");
            return;
        }
        // Let every child reach its program, so that the signal meets sleep.
        for (const auto &handle : std::get<ProcessManager::HandleList>(started)) {
            while (!testsupport::execed(handle.get().pid, "/bin/sleep"))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.ResumeTiming();

        manager.stopAll();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_StopAllObedientChildren)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
