#include "manager/crash/ExceptionHandler.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace kv::crash {

namespace {

std::atomic<ExceptionHandler *> installed{nullptr};
// Thread id of the thread writing the dump (0: none); later crashes of other
// threads wait on dumpDone until it has finished.
std::atomic<int> crashingThread{0};
enum : int { DumpPending, DumpHandled, DumpNotHandled };
std::atomic<int> dumpDone{DumpPending};

pid_t currentThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void raiseAgain(int signal)
{
    syscall(SYS_tgkill, syscall(SYS_getpid), currentThread(), signal);
}

// A signal that returning from the handler does not bring back by itself
// (sent by a process or by abort, or a trap that resumes after the trap
// instruction) is raised again for this thread; it stays blocked until the
// handler returns and then meets the restored disposition.
bool needsRaiseAgain(int signal, const siginfo_t *info)
{
    return info->si_code <= 0 || signal == SIGABRT || signal == SIGTRAP;
}

void setDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

ExceptionHandler::ExceptionHandler(const std::string &dumpFolder, MinidumpCallback minidumpCallback,
                                   void *context)
    : folder(dumpFolder), callback(minidumpCallback), callbackContext(context)
{
    ExceptionHandler *none = nullptr;
    if (!installed.compare_exchange_strong(none, this))
        throw std::logic_error("ExceptionHandler: another crash handler is installed");

    folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

    // Alternate stack for this thread, unless it has a big enough one.
    installingThread = currentThread();
    altStackBytes = 64 * 1024;
    if (sigaltstack(nullptr, &previousAltStack) == 0 &&
        ((previousAltStack.ss_flags & SS_DISABLE) || previousAltStack.ss_size < altStackBytes)) {
        void *memory = mmap(nullptr, altStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                            0);
        if (memory != MAP_FAILED) {
            stack_t stack{};
            stack.ss_sp = memory;
            stack.ss_size = altStackBytes;
            if (sigaltstack(&stack, nullptr) == 0)
                altStack = memory;
            else
                munmap(memory, altStackBytes);
        }
    }

    struct sigaction action {};
    action.sa_sigaction = &ExceptionHandler::onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : HandledSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < SignalCount; ++i)
        sigaction(HandledSignals[i], &action, &previous[i]);
}

ExceptionHandler::~ExceptionHandler()
{
    restorePrevious();
    if (altStack) {
        // The alternate stack belongs to the installing thread; from another
        // thread it cannot be taken back, so its memory is left in place.
        stack_t current{};
        if (currentThread() == installingThread && sigaltstack(nullptr, &current) == 0 &&
            current.ss_sp == altStack) {
            if (sigaltstack(&previousAltStack, nullptr) != 0) {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            }
            munmap(altStack, altStackBytes);
        }
    }
    if (folderFd >= 0)
        close(folderFd);
    installed.store(nullptr);
}

void ExceptionHandler::restorePrevious()
{
    for (int i = 0; i < SignalCount; ++i)
        sigaction(HandledSignals[i], &previous[i], nullptr);
}

void ExceptionHandler::onSignal(int signal, siginfo_t *info, void *ucontext)
{
    const pid_t self = currentThread();
    int expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A crash inside the crash handling: end the process plainly.
            setDefault(signal);
            if (needsRaiseAgain(signal, info))
                raiseAgain(signal);
            return;
        }
        // Another thread is writing the dump; once it is done this signal
        // meets the disposition that thread left behind.
        while (dumpDone.load() == DumpPending)
            syscall(SYS_futex, reinterpret_cast<int *>(&dumpDone), FUTEX_WAIT_PRIVATE, DumpPending, nullptr,
                    nullptr, 0);
        // After a handled crash this handler is still in place for the other
        // signals: this one must not come back here.
        if (dumpDone.load() == DumpHandled)
            setDefault(signal);
        if (needsRaiseAgain(signal, info))
            raiseAgain(signal);
        return;
    }

    ExceptionHandler *handler = installed.load();
    const bool handled = handler && handler->handleSignal(info, ucontext);
    if (handled)
        setDefault(signal);
    else if (handler)
        handler->restorePrevious();
    else
        setDefault(signal);
    if (needsRaiseAgain(signal, info))
        raiseAgain(signal);
    dumpDone.store(handled ? DumpHandled : DumpNotHandled);
    syscall(SYS_futex, reinterpret_cast<int *>(&dumpDone), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr,
            0);
}

void ExceptionHandler::makeDumpName(char *name)
{
    unsigned char bytes[16] = {};
    if (syscall(SYS_getrandom, bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<long>(sizeof bytes)) {
        // No entropy yet (very early boot): time and ids still make it unique.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix[2] = {static_cast<unsigned long long>(now.tv_sec) * 1000000007ull ^
                                         static_cast<unsigned long long>(now.tv_nsec),
                                     static_cast<unsigned long long>(crash.pid) << 32 ^
                                         static_cast<unsigned long long>(crash.tid)};
        for (int i = 0; i < 16; ++i)
            bytes[i] ^= static_cast<unsigned char>(mix[i / 8] >> (8 * (i % 8)));
    }
    // A random (version 4) GUID, written 8-4-4-8-8 in lower-case hex.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::size_t n = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 12)
            name[n++] = '-';
        name[n++] = hex[bytes[i] >> 4];
        name[n++] = hex[bytes[i] & 0xf];
    }
    const char extension[] = ".dmp";
    for (char c : extension)
        name[n++] = c;
}

bool ExceptionHandler::handleSignal(siginfo_t *info, void *ucontext)
{
    MinidumpWriter::capture(crash, info, ucontext);
    char name[64];
    makeDumpName(name);
    descriptor.setPath(folder.c_str(), name);

    int dir = folderFd;
    if (dir < 0) // the folder may have appeared since
        dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool written = false;
    if (dir >= 0) {
        // Dumps hold the process's memory: readable by the owner only.
        const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            written = writer.writeDump(fd, crash);
            if (close(fd) != 0)
                written = false;
        }
        if (dir != folderFd)
            close(dir);
    }
    return callback ? callback(descriptor, callbackContext, written) : written;
}

} // namespace kv::crash
