// KestrovaRoomService: "install" starts the room service daemon, "uninstall"
// tells the running one to stop. Every text goes to standard error.
#include "service/ZR_KVRS.h"
#include "settings/SettingsFile.h"
#include "settings/WebEngineArgs.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

int install()
{
    ZR_KVRS kvrs;
    return kvrs.start();
}

int uninstall()
{
    ZR_KVRS kvrs;
    return kvrs.uninstall();
}

// Browser arguments of the room manager: stored for the life of the service,
// cleared when it ends. The invoking process ends inside start() once the
// daemon exists, so the clearing runs in the daemon, after the service.
int installSequence(int argc, char **argv)
{
    commons::ApplyWebEngineArgs(commons::ExtractWebEngineArgs(argc, argv));
    int result = 0;
    try {
        result = install();
    } catch (...) {
        commons::ApplyWebEngineArgs("");
        throw;
    }
    commons::ApplyWebEngineArgs("");
    return result;
}

// The ends of the daemon, of "uninstall" (which ends once the daemon has) and
// of an "install" that found the station running skip the static destructors and the libraries' exit handlers (the crypto
// library's frees all it ever made): nothing of theirs outlives the process,
// whose files and sockets close with it, and on a busy machine they are a
// good part of the stop of the whole station. The log is written through;
// what the streams hold is written first.
[[noreturn]] void endNow(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    // A broken settings.json that this command repairs is told to whoever ran
    // it, with where its old content went (the daemon's log has it too).
    SetSettingsRepairEcho(&std::cerr);
    try {
        if (argc < 2) {
            std::cerr << "Pass wrong args: <cmd> - {install, uninstall}" << std::endl;
            return 1;
        }
        const std::string command = argv[1];
        if (command == "install")
            endNow(installSequence(argc, argv));
        if (command == "uninstall")
            endNow(uninstall());
        std::cerr << "Undefined cmd=" << command << std::endl;
        return -1;
    } catch (const std::exception &e) {
        // A failed start or stop must be visible to the caller (the manager).
        std::cerr << "Exception error: " << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "Exception error(undefined exception)" << std::endl;
        return 1;
    }
}
