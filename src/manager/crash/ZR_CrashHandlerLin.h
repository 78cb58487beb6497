// Linux part of the room manager's crash handler: owns the exception handler
// that writes a minidump of the process into the dump folder when any thread
// crashes, and logs each dump attempt from the crashing thread.
#pragma once

#include "manager/crash/ExceptionHandler.h"
#include "manager/crash/ZR_CrashHandler.h"

#include <memory>

namespace kv::crash {
class CrashLogWriter;
}

class ZR_CrashHandlerLin final : public CrashHandler {
public:
    // Installs the signal handlers at once, also when the folder is missing
    // (the dump attempt then fails and is logged as such).
    explicit ZR_CrashHandlerLin(const std::filesystem::path &dumpFolder);
    // Takes the signal handlers back out.
    ~ZR_CrashHandlerLin();

    // Logs the attempt ("DumpCallback called, success ..." and "dump name: ...")
    // and returns succeeded: true lets the signal's default action end the
    // process, false hands the crash to the handlers installed before.
    // Runs inside the signal handler; never waits for the logger's lock.
    static bool DumpCallback(const kv::crash::MinidumpDescriptor &descriptor, void *context, bool succeeded);

private:
    std::unique_ptr<kv::crash::CrashLogWriter> log;
    std::unique_ptr<kv::crash::ExceptionHandler> handler;
};
