// monitors-probe [--reports N] [--follow] [--log]
// Creates the process's monitors manager (getMonitorsManager) and a monitors
// information logger subscribed to it, and prints every report the logger
// writes, each followed by the line "--- end of report ---".
//   --reports N  exit after N reports (default 1: the "initialization" one)
//   --follow     run until SIGTERM or SIGINT instead
//   --log        switch on the PRODUCT, QTCORE and DESKCORE ZRLog modules
//                (their records go to standard output too)
// The last lines are "manager=stub" or "manager=backend" and "exit".
#include <chrono>
#include <condition_variable>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>

#include "foundation/tasks/TaskManager.h"
#include "foundation/log/ZRLog.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/ZR_MonitorsInformationLogger.h"
#include "monitors/ZR_MonitorsManagerStub.h"

namespace {

std::mutex mutex;
std::condition_variable changed;
int reportsWritten = 0;

// Waits for SIGTERM or SIGINT on a thread of its own and wakes main.
bool stopRequested = false;

void *signalWaiter(void *set)
{
    int signal = 0;
    sigwait(static_cast<sigset_t *>(set), &signal);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    changed.notify_all();
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    int wanted = 1;
    bool follow = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reports") == 0 && i + 1 < argc) {
            wanted = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--follow") == 0) {
            follow = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::PRODUCT) |
                static_cast<uint64_t>(ZRLogModule::QTCORE) | static_cast<uint64_t>(ZRLogModule::DESKCORE);
        } else {
            std::fprintf(stderr, "usage: monitors-probe [--reports N] [--follow] [--log]\n");
            return 2;
        }
    }

    // Every thread started from here on leaves the stop signals to the waiter.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    pthread_t waiter;
    pthread_create(&waiter, nullptr, signalWaiter, &stopSignals);
    pthread_detach(waiter);

    task_manager::initThreadPools();
    std::shared_ptr<kv::ZR_IMonitorsManager> manager = getMonitorsManager();
    const bool stub = std::dynamic_pointer_cast<ZR_MonitorsManagerStub>(manager) != nullptr;

    auto logger = std::make_shared<ZR_MonitorsInformationLogger>(
        manager,
        [](const std::string &report) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // One stream for the reports and the ZRLog records.
                ZRLog::lock();
                std::printf("%s\n--- end of report ---\n", report.c_str());
                std::fflush(stdout);
                ZRLog::unlock();
                ++reportsWritten;
            }
            changed.notify_all();
        },
        true);
    manager->subscribe(logger);

    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopRequested || (!follow && reportsWritten >= wanted); });
    }
    manager->unsubscribe(logger);
    // The delivery of the last report may still hold the logger, and through
    // it the manager: once it has returned, the manager ends here, its polls
    // stopped (a run in progress waited for), before the last line.
    while (logger.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::weak_ptr<kv::ZR_IMonitorsManager> ended = manager;
    logger.reset();
    manager.reset();
    while (!ended.expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZRLog::lock();
    std::printf("manager=%s\nexit\n", stub ? "stub" : "backend");
    std::fflush(stdout);
    ZRLog::unlock();
    return 0;
}
