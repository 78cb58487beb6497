// A program that installs the manager's crash handler and then crashes in a
// chosen way, three calls deep (crashLevelOne -> crashLevelTwo -> crashLevelThree).
//   crash_victim MODE DUMP_FOLDER LOG_FOLDER [READY_FILE]
// Modes: main, thread (a second thread crashes), kill (waits for a signal from
// outside), abort, overflow (endless recursion), locked (another thread holds
// the logger's lock), chain (a SIGSEGV handler installed before the crash
// handler ends the process with exit code 42), uninstalled (the handler is
// destroyed before the crash), both (two threads crash at the same moment).
// A helper thread idles in idleWorker the whole time (with the environment
// variable CRASH_VICTIM_IDLE_THREADS=N, N of them, for measurements). The ready file is
// created when the crash is about to happen (or, for kill, can be sent).
#include "foundation/log/Logger.h"
#include "manager/crash/ZR_CrashHandlerLin.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

std::string mode;
std::string readyFile;
volatile std::uintptr_t faultAddress = 0x40; // aligned: only the fault, no misaligned store
volatile int sink = 0;
std::mutex idleMutex;
std::condition_variable idleWake;
std::atomic<bool> idleStarted{false};
std::atomic<int> atBarrier{0};

void markReady()
{
    if (readyFile.empty())
        return;
    // Monotonic time just before the crash, for measurements.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%lld\n",
                          static_cast<long long>(now.tv_sec) * 1000000000ll + now.tv_nsec);
    const std::string temporary = readyFile + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (write(fd, text, static_cast<std::size_t>(n)) < 0)
            std::perror("ready file");
        close(fd);
        rename(temporary.c_str(), readyFile.c_str());
    }
}

__attribute__((noinline)) void idleWorker()
{
    std::unique_lock<std::mutex> lock(idleMutex);
    idleStarted = true;
    idleWake.wait(lock, [] { return false; });
    sink = 1;
}

__attribute__((noinline)) int overflow(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (sink == -1) // never: keeps the recursion from looking endless
        return 0;
    return overflow(depth + 1) + frame[0];
}

__attribute__((noinline)) void crashLevelThree()
{
    if (mode == "abort") {
        markReady();
        std::abort();
    }
    if (mode == "kill") {
        markReady();
        for (;;)
            pause();
    }
    if (mode == "overflow") {
        markReady();
        sink = overflow(0);
        return;
    }
    if (mode == "both") {
        // Both threads fault as close together as they can.
        ++atBarrier;
        while (atBarrier.load() < 2) {}
    } else {
        markReady();
    }
    *reinterpret_cast<volatile int *>(faultAddress) = 1;
    sink = 2;
}

__attribute__((noinline)) void crashLevelTwo()
{
    crashLevelThree();
    sink = 3;
}

__attribute__((noinline)) void crashLevelOne()
{
    crashLevelTwo();
    sink = 4;
}

void chainedHandler(int)
{
    const char text[] = "chained\n";
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0)
        _exit(43);
    _exit(42);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: crash_victim MODE DUMP_FOLDER LOG_FOLDER [READY_FILE]\n");
        return 2;
    }
    mode = argv[1];
    // The tests count dumps, not core files.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc > 4)
        readyFile = argv[4];
    {
        utils::Logger &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> guard(logger.lock());
        logger.open(argv[3], std::ios::out);
    }
    if (mode == "chain")
        std::signal(SIGSEGV, chainedHandler);

    const char *idleCount = std::getenv("CRASH_VICTIM_IDLE_THREADS");
    const int idleThreads = idleCount ? std::atoi(idleCount) : 1;
    for (int i = 0; i < idleThreads; ++i) {
        idleStarted = false;
        std::thread idle(idleWorker);
        idle.detach();
        while (!idleStarted)
            std::this_thread::yield();
    }

    auto handler = std::make_unique<ZR_CrashHandlerLin>(argv[2]);
    if (mode == "uninstalled")
        handler.reset();

    if (mode == "locked") {
        std::atomic<bool> held{false};
        std::thread holder([&held] {
            utils::Logger::instance().lock().lock();
            held = true;
            for (;;)
                pause();
        });
        holder.detach();
        while (!held)
            std::this_thread::yield();
    }
    if (mode == "thread" || mode == "both") {
        std::thread crasher(crashLevelOne);
        if (mode == "both")
            crashLevelOne();
        crasher.join();
    } else {
        crashLevelOne();
    }
    return 0;
}
