// test-labels: tsan
// SIGINT/SIGTERM of the daemon: handled on the watcher thread, never inside the
// handler, without breaking the other threads' system calls.
#include "rig/TestSupport.h"
#include "service/ZR_TerminateSignalWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Recorder {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> signals{0};
    std::atomic<int> retries{0};
    std::atomic<int> lastSignal{0};
};

class DaemonSignalWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZR_TerminateSignalWatcher::install(
            [this](int signalNumber) {
                std::lock_guard<std::mutex> guard(rec.mutex);
                rec.threads.insert(std::this_thread::get_id());
                rec.lastSignal = signalNumber;
                ++rec.signals;
            },
            [this] { ++rec.retries; });
    }
    void TearDown() override
    {
        ZR_TerminateSignalWatcher::shutdown();
        ZR_TerminateSignalWatcher::setStopUnderWay(nullptr);
    }
    Recorder rec;
};

} // namespace

TEST_F(DaemonSignalWatcher, BurstIsHandledOnTheWatcherWithoutBreakingBlockedCalls)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread sender([&] {
        for (int i = 0; i < 2000; ++i)
            kill(getpid(), i % 2 ? SIGTERM : SIGINT);
        char byte = 'x';
        ASSERT_EQ(write(fds[1], &byte, 1), 1);
    });
    // The main thread sits in a read while the signals rain on the process: the
    // read is restarted, never failed with EINTR.
    char byte = 0;
    ssize_t n = read(fds[0], &byte, 1);
    int readErrno = errno;
    sender.join();
    EXPECT_EQ(n, 1) << strerror(readErrno);
    EXPECT_EQ(byte, 'x');
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.signals.load() > 0; }));
    EXPECT_TRUE(ZR_TerminateSignalWatcher::stopRequested());
    std::lock_guard<std::mutex> guard(rec.mutex);
    ASSERT_EQ(rec.threads.size(), 1u);
    EXPECT_NE(*rec.threads.begin(), std::this_thread::get_id());
    EXPECT_TRUE(rec.lastSignal == SIGTERM || rec.lastSignal == SIGINT);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(DaemonSignalWatcher, PendingStopIsRepeatedUntilTheServiceIsStopping)
{
    std::atomic<bool> stopping{false};
    std::atomic<int> sawStopping{0};
    ZR_TerminateSignalWatcher::setStopUnderWay([&] {
        const bool s = stopping.load();
        if (s)
            ++sawStopping;
        return s;
    });
    EXPECT_EQ(rec.retries.load(), 0);
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.retries.load() >= 2; }));
    stopping = true;
    // One more retry may already be under way; once the watcher has seen the
    // stop under way (it looks before each wait), no retry follows.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sawStopping.load() > 0; }));
    int settled = rec.retries.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ZR_TerminateSignalWatcher::retryIntervalMs));
    EXPECT_EQ(rec.retries.load(), settled);
    EXPECT_EQ(rec.signals.load(), 1);
}

TEST_F(DaemonSignalWatcher, NoRetriesWithoutASignal)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ZR_TerminateSignalWatcher::retryIntervalMs));
    EXPECT_EQ(rec.retries.load(), 0);
    EXPECT_EQ(rec.signals.load(), 0);
    EXPECT_FALSE(ZR_TerminateSignalWatcher::stopRequested());
}

TEST_F(DaemonSignalWatcher, ChildrenGetAnUnblockedMask)
{
    // A child forked by the daemon, from any thread, lets the stop signals
    // through; so does the program a child runs.
    std::thread spawner([] {
        pid_t pid = fork();
        if (pid == 0) {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            _exit(sigismember(&mask, SIGTERM) || sigismember(&mask, SIGINT) ? 3 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    spawner.join();
    int code = -1;
    std::string status = testsupport::runShell("grep -E '^Sig(Blk|Ign)' /proc/self/status", &code);
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    // Nor are the stop signals ignored there.
    const std::size_t at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))), 0u) << status;
}

TEST_F(DaemonSignalWatcher, SignalOfAForkedChildStaysTheChilds)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer defers and re-routes signals in forked children";
#endif
    // A SIGTERM that reaches a child before it runs its program ends the child
    // (by the signal) instead of stopping the daemon through the inherited
    // handler.
    pid_t pid = fork();
    if (pid == 0) {
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.signals.load(), 0);
    EXPECT_FALSE(ZR_TerminateSignalWatcher::stopRequested());
}

// The daemon tells the watcher to end while it ends its other threads: the
// watcher ends by itself, a stop signal from then on is swallowed, and
// shutdown() still returns (it joins what has ended).
TEST_F(DaemonSignalWatcher, ABegunShutdownEndsTheWatcherWithoutAJoin)
{
    auto threads = [] {
        std::size_t count = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec))
            ++count;
        return count;
    };
    const std::size_t before = threads();
    ZR_TerminateSignalWatcher::beginShutdown();
    ASSERT_TRUE(testsupport::waitUntil([&] { return threads() == before - 1; }))
        << threads() << " threads, " << before << " before";
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ZR_TerminateSignalWatcher::shutdown();
    EXPECT_EQ(rec.signals.load(), 0);
    EXPECT_FALSE(ZR_TerminateSignalWatcher::stopRequested());
}
