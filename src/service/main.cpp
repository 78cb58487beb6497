// KestrovaRoomService: "install" starts the room service daemon, "uninstall"
// tells the running one to stop. Every text goes to standard error.
#include "monitors/ZR_DetectDesktopShell.h"
#include "service/ZR_KVRS.h"
#include "settings/WebEngineArgs.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Reading settings.json asks the desktop detection about the session, and its
// first use runs outside commands (hostnamectl) that may complain on standard
// error. This program's standard error carries only its own texts, so that
// first use happens here, with standard error on /dev/null.
void detectDesktopQuietly()
{
    std::cerr.flush();
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && devNull >= 0)
        ::dup2(devNull, STDERR_FILENO);
    ZR_DetectDesktopShell::instance();
    if (saved >= 0) {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    if (devNull >= 0)
        ::close(devNull);
}

int install()
{
    ZR_KVRS kvrs;
    return kvrs.start();
}

int uninstall()
{
    ZR_KVRS kvrs;
    return kvrs.stop() ? 1 : 0;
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

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc < 2) {
            std::cerr << "Pass wrong args: <cmd> - {install, uninstall}" << std::endl;
            return 1;
        }
        const std::string command = argv[1];
        if (command == "install") {
            detectDesktopQuietly();
            return installSequence(argc, argv);
        }
        if (command == "uninstall") {
            detectDesktopQuietly();
            return uninstall();
        }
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
