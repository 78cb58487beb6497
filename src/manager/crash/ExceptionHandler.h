// The process-wide handler of fatal signals (SIGSEGV, SIGABRT, SIGFPE, SIGILL,
// SIGBUS, SIGTRAP) of every thread: on the first one it writes a minidump
// named "<GUID>.dmp" into the dump folder, calls the minidump callback and
// lets the signal end the process: by its default action when the callback
// returns true, through the handlers installed before otherwise. Installed by
// the constructor (with an alternate signal stack for the constructing thread,
// so a stack overflow there is caught too), removed by the destructor.
//
// Errors: the constructor throws std::logic_error when another handler object
// exists and std::system_error when memory or descriptors cannot be reserved.
#pragma once

#include "manager/crash/MinidumpDescriptor.h"
#include "manager/crash/MinidumpWriter.h"

#include <csignal>
#include <string>

namespace kv::crash {

class ExceptionHandler {
public:
    // Runs on the crashing thread inside the signal handler, after the dump
    // was attempted; must be async-signal-safe. true: the crash is handled.
    using MinidumpCallback = bool (*)(const MinidumpDescriptor &descriptor, void *context, bool succeeded);

    static constexpr int HandledSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
    static constexpr int SignalCount = sizeof HandledSignals / sizeof HandledSignals[0];

    ExceptionHandler(const std::string &dumpFolder, MinidumpCallback callback, void *callbackContext);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler &) = delete;
    ExceptionHandler &operator=(const ExceptionHandler &) = delete;

private:
    static void onSignal(int signal, siginfo_t *info, void *ucontext);
    bool handleSignal(siginfo_t *info, void *ucontext);
    void restorePrevious();
    void makeDumpName(char *name);

    std::string folder;
    int folderFd = -1;
    MinidumpCallback callback;
    void *callbackContext;
    MinidumpWriter writer;
    CrashContext crash;
    MinidumpDescriptor descriptor;
    struct sigaction previous[SignalCount] = {};
    void *altStack = nullptr;
    std::size_t altStackBytes = 0;
    stack_t previousAltStack{};
    pid_t installingThread = 0;
};

} // namespace kv::crash
