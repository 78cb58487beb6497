// Test helper for the process layer. Modes:
//   process_probe daemonize OUT      detach with DaemonizeThisProcess, then write
//                                    what the daemon looks like into OUT
//   process_probe exe-path OUT [GO]  wait until file GO exists (if given), then
//                                    write the own executable path into OUT
//   process_probe paths OUT          write the paths of the programs the room
//                                    service starts, one a line
// OUT is written to OUT.part first and renamed, so a reader never sees half.
#include "foundation/process/ZR_PosixAPI.h"
#include "settings/ProgramPaths.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void publish(const std::string &out, const std::string &text)
{
    {
        std::ofstream file(out + ".part", std::ios::trunc);
        file << text;
    }
    std::rename((out + ".part").c_str(), out.c_str());
}

std::string linkTarget(const std::string &link)
{
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec).string();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string out = argv[2];

    if (mode == "daemonize") {
        const int pid = low_level::ZR_PosixAPI::DaemonizeThisProcess();
        std::ostringstream text;
        const mode_t mask = umask(0);
        char cwd[4096] = {0};
        if (getcwd(cwd, sizeof cwd) == nullptr)
            cwd[0] = '\0';
        text << "pid=" << pid << "\n";
        text << "getpid=" << getpid() << "\n";
        text << "sid=" << getsid(0) << "\n";
        text << "cwd=" << cwd << "\n";
        text << "umask=" << std::oct << mask << std::dec << "\n";
        // Descriptors are listed before the output file is opened.
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const std::string name = entry.path().filename().string();
            const std::string target = linkTarget(entry.path().string());
            if (target.find("/proc/") != std::string::npos && target.find("/fd") != std::string::npos)
                continue; // the directory listing itself
            text << "fd" << name << "=" << target << "\n";
        }
        publish(out, text.str());
        return 0;
    }

    if (mode == "exe-path") {
        if (argc > 3) {
            const std::string go = argv[3];
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        publish(out, low_level::ZR_PosixAPI::getCurrentExecutablePath().string() + "\n");
        return 0;
    }
    if (mode == "paths") {
        publish(out, GetRoomExecutablePath().string() + "\n" + GetRoomManagerExecutablePath().string() +
                         "\n" + GetSleepModeExecutablePath().string() + "\n" +
                         GetWaitIndicatorExecutablePath().string() + "\n");
        return 0;
    }
    return 2;
}
