#include "settings/ProgramPaths.h"

#include "foundation/process/UserDatabase.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "settings/SettingsFile.h"

#include <exception>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path besideExecutable(const char *program)
{
    return low_level::ZR_PosixAPI::getCurrentExecutablePath().parent_path() / program;
}

fs::path underHome(const char *base, const char *program)
{
    return fs::path(GetHomeDirectory().string() + base + program);
}

// The kernel marks the link of a program file that was removed or replaced
// (an update) with this suffix.
std::string withoutDeletedMark(std::string target)
{
    static const std::string mark = " (deleted)";
    if (target.size() > mark.size() &&
        target.compare(target.size() - mark.size(), mark.size(), mark) == 0)
        target.erase(target.size() - mark.size());
    return target;
}

// The program file a process runs, as its /proc link names it (without the
// replaced-file mark); empty when the link cannot be read.
fs::path executableOf(std::int64_t pid)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? fs::path() : fs::path(withoutDeletedMark(target.string()));
}

} // namespace

std::string GetRoomServiceName() { return "KestrovaRoomService"; }

fs::path GetRoomExecutablePath() { return besideExecutable("kestrova-room"); }
fs::path GetRoomManagerExecutablePath() { return besideExecutable("kestrova-room-manager"); }
fs::path GetSleepModeExecutablePath() { return besideExecutable("SleepMode"); }
fs::path GetWaitIndicatorExecutablePath() { return besideExecutable("kestrova-room-wait-indicator"); }

fs::path GetHomeDirectory()
{
    const std::optional<low_level::UserEntry> entry = low_level::LookUpUser(getuid());
    return entry ? fs::path(entry->home) : fs::path();
}

fs::path GetRoomManagerLogDirectory() { return underHome(LogBaseFolder, "/roomManager/"); }
fs::path GetRoomManagerCrashLogDirectory() { return underHome(CrashLogBaseFolder, "/roomManager/"); }
fs::path GetSleepModeLogDirectory() { return underHome(LogBaseFolder, "/screenSaver/"); }
fs::path GetRoomServiceLogDirectory() { return underHome(LogBaseFolder, "/roomService/"); }

bool CreateDirectoryIfMissing(const fs::path &path)
{
    // Absence is no error here; any other failure of the query is thrown.
    if (fs::exists(fs::status(path)))
        return true;
    try {
        fs::create_directories(path);
        return fs::is_directory(path);
    } catch (const std::exception &) {
        return false;
    }
}

bool IsRoomServiceRunning()
{
    try {
        return IsRoomServiceProcess(LoadSettingsOrDefaults(GetSettingsFilePath()).settings.room.KVRSpid);
    } catch (const std::exception &) {
        return false;
    }
}

fs::path GetRoomExecutablePathBesideProcess(std::int64_t pid)
{
    const fs::path executable = executableOf(pid);
    return executable.empty() ? fs::path() : executable.parent_path() / "kestrova-room";
}

bool IsRoomServiceProcess(std::int64_t pid)
{
    try {
        const fs::path link = "/proc/" + std::to_string(pid) + "/exe";
        std::error_code ec;
        const fs::file_status status = fs::status(link, ec);
        if (ec || !fs::exists(status))
            return false;
        return executableOf(pid).filename() == fs::path(GetRoomServiceName());
    } catch (const std::exception &) {
        return false;
    }
}
