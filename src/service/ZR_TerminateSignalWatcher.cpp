#include "service/ZR_TerminateSignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr char signalByte = 'S';
constexpr char quitByte = 'Q';

// Read by the handler: plain values written before the handlers exist.
int wakeRead = -1;
int wakeWrite = -1;
pid_t ownerPid = 0;

std::mutex mutex;
std::thread watcher;
bool installed = false;
ZR_TerminateSignalWatcher::SignalAction signalAction;
ZR_TerminateSignalWatcher::RetryAction retryAction;
ZR_TerminateSignalWatcher::StopUnderWay stopUnderWay;
std::atomic<bool> requested{false};
std::atomic<bool> quit{false};
std::atomic<int> lastSignal{0};

// Every signal whose default action would end the daemon on the spot (and leave
// its programs behind) and that does not report a fault of the daemon itself:
// each one stops the station cleanly instead.
// The realtime signals (SIGRTMIN to SIGRTMAX; those below SIGRTMIN are the C
// library's own) end a process by default as well.
const int stopSignals[] = {SIGINT,   SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};

template <typename Each>
void forEachStopSignal(Each each)
{
    for (int signalNumber : stopSignals)
        each(signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        each(signalNumber);
}

void addStopSignals(sigset_t *set)
{
    forEachStopSignal([set](int signalNumber) { sigaddset(set, signalNumber); });
}

extern "C" void onNativeSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (::getpid() != ownerPid) {
        // A child forked by the daemon that has not yet executed its program:
        // it must not stop the daemon, it ends as the signal's default says.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        errno = savedErrno;
        return;
    }
    lastSignal.store(signalNumber, std::memory_order_relaxed);
    // A full pipe already holds a wake-up; the byte is not needed then.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &signalByte, 1);
    errno = savedErrno;
}

// Called under the mutex, so that setStopUnderWay returns only once no call of
// the previous check is running (the check may look at an object that its
// owner destroys right after replacing it).
bool isStopUnderWay()
{
    std::lock_guard<std::mutex> guard(mutex);
    return stopUnderWay && stopUnderWay();
}

void watch()
{
    for (;;) {
        const bool pending = requested.load() && !isStopUnderWay();
        pollfd pfd{wakeRead, POLLIN, 0};
        int ready = ::poll(&pfd, 1, pending ? ZR_TerminateSignalWatcher::retryIntervalMs : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (quit.load())
            return;
        bool signalled = false;
        if (ready > 0) {
            char buf[256];
            ssize_t n;
            while ((n = ::read(wakeRead, buf, sizeof buf)) > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    signalled = signalled || buf[i] == signalByte;
            }
        }
        if (quit.load())
            return;
        if (signalled) {
            requested.store(true);
            if (signalAction)
                signalAction(lastSignal.load(std::memory_order_relaxed));
        } else if (ready == 0 && pending && retryAction) {
            retryAction();
        }
    }
}

} // namespace

void ZR_TerminateSignalWatcher::install(SignalAction onSignal, RetryAction onRetry)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (installed)
        return;
    if (wakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("Could not set native signal handler for signal mask=" +
                                     std::to_string(SIGINT));
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    ownerPid = ::getpid();
    signalAction = std::move(onSignal);
    retryAction = std::move(onRetry);
    quit.store(false);
    requested.store(false);

    // The watcher thread starts with both signals blocked, so they are always
    // handled on some other thread and never break its poll.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    addStopSignals(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        watcher = std::thread(watch);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    installed = true;

    struct sigaction action {};
    action.sa_handler = onNativeSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    addStopSignals(&action.sa_mask);
    forEachStopSignal([&action](int signalNumber) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            throw std::runtime_error("Could not set native signal handler for signal mask=" +
                                     std::to_string(signalNumber));
    });
    // A peer that closes its end must not end the daemon in the middle of a
    // write (the start-up report to the invoking process is such a write).
    // Children get the default disposition back before they run their program.
    ::signal(SIGPIPE, SIG_IGN);
}

bool ZR_TerminateSignalWatcher::stopRequested()
{
    return requested.load();
}

void ZR_TerminateSignalWatcher::setStopUnderWay(StopUnderWay check)
{
    std::lock_guard<std::mutex> guard(mutex);
    stopUnderWay = std::move(check);
}

void ZR_TerminateSignalWatcher::beginShutdown()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!installed)
        return;
    quit.store(true);
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &quitByte, 1);
}

void ZR_TerminateSignalWatcher::shutdown()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!installed)
            return;
        installed = false;
        quit.store(true);
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &quitByte, 1);
        finished = std::move(watcher);
    }
    if (finished.joinable())
        finished.join();
    std::lock_guard<std::mutex> guard(mutex);
    signalAction = nullptr;
    retryAction = nullptr;
    stopUnderWay = nullptr;
}
