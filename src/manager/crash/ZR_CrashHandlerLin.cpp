#include "manager/crash/ZR_CrashHandlerLin.h"

#include "manager/crash/CrashLogWriter.h"

#include <atomic>

namespace {

// The log of the installed handler, for the callback (which gets no context).
std::atomic<kv::crash::CrashLogWriter *> crashLog{nullptr};

} // namespace

ZR_CrashHandlerLin::ZR_CrashHandlerLin(const std::filesystem::path &dumpFolder)
    : CrashHandler(dumpFolder), log(std::make_unique<kv::crash::CrashLogWriter>())
{
    kv::crash::CrashLogWriter *previous = crashLog.exchange(log.get());
    try {
        handler = std::make_unique<kv::crash::ExceptionHandler>(dumpFolder.string(), &DumpCallback, nullptr);
    } catch (...) {
        // Refused (another handler is installed): that one keeps its log.
        crashLog.store(previous);
        throw;
    }
}

ZR_CrashHandlerLin::~ZR_CrashHandlerLin()
{
    handler.reset();
    crashLog.store(nullptr);
}

bool ZR_CrashHandlerLin::DumpCallback(const kv::crash::MinidumpDescriptor &descriptor, void *, bool succeeded)
{
    if (kv::crash::CrashLogWriter *writer = crashLog.load()) {
        writer->write(4, __LINE__, "ZR_CrashHandlerLin.cpp", "ZR_CrashHandlerLin", "DumpCallback",
                      "DumpCallback called, success ", succeeded ? "true" : "false");
        writer->write(4, __LINE__, "ZR_CrashHandlerLin.cpp", "ZR_CrashHandlerLin", "DumpCallback",
                      "dump name: ", descriptor.path());
    }
    return succeeded;
}
