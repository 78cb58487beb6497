#include "service/ZR_KVRS.h"

#include "foundation/ByteStream.h"
#include "foundation/IpcChannel.h"
#include "foundation/Logger.h"
#include "foundation/StreamConverter.h"
#include "foundation/ZR_PosixAPI.h"
#include "service/ServiceStartEntryPoint.h"
#include "service/ZR_EarlyLog.h"
#include "service/ZR_TerminateSignalWatcher.h"
#include "settings/CommandLines.h"
#include "foundation/Process.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr signed char stopCode = 2;
constexpr signed char restartCode = 3;
constexpr std::uint16_t controlClientPort = 5678;

const char *const classPrefix = "ZR_KVRS::start: ";

// Ends the signal watcher's thread whichever way start() is left.
struct SignalWatcherGuard {
    ~SignalWatcherGuard() { ZR_TerminateSignalWatcher::shutdown(); }
};

utils::sys::Process describe(std::filesystem::path executable, const std::vector<std::string> &args,
                             int stopSignal)
{
    const std::vector<std::string> envs;
    utils::sys::Process process(std::move(executable), zr::span<const std::string>(args.data(), args.size()),
                                zr::span<const std::string>(envs.data(), envs.size()));
    process.stopSignal = stopSignal;
    return process;
}

// The start-up dump of the settings; the PIN never goes into the log.
std::string printSettings(const settings::SettingsPair &pair)
{
    settings::RoomManagerSettings room = pair.room;
    if (!room.pin.empty())
        room.pin = "********";
    std::ostringstream text;
    text << room << "\n" << pair.web << "\n";
    return text.str();
}

} // namespace

int ZR_KVRS::start()
{
    if (isRunning())
        return 0;

    pid = low_level::ZR_PosixAPI::DaemonizeThisProcess();
    if (pid < 0) {
        writeEarlyLog(std::string(classPrefix) + "the call `DaemonizeThisProcess` failed");
        return 1;
    }

    SignalWatcherGuard watcherGuard;
    try {
        initSettingsAndLogger();
        openLogFile();
        setUpSignalHandlers();
    } catch (const std::exception &e) {
        writeEarlyLog(std::string(classPrefix) + e.what());
        return 1;
    }
    LOG_DEBUG("The KVRS finished initialization of settings and logger");

    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    if (loaded.error) {
        [&] { LOG_WARNING("ZR_KVRS::operator(): " + *loaded.error); }();
    }
    const settings::SettingsPair &pair = loaded.settings;
    LOG_DEBUG("settings file: " + printSettings(pair));
    LOG_DEBUG("Preparing the KVRS tasks to run");

    std::vector<utils::sys::Process> processes;
    processes.push_back(describe(GetRoomExecutablePath(), MakeRoomArguments(pair.room, pair.web), 1));
    processes.push_back(
        describe(GetRoomManagerExecutablePath(), MakeWebManagerArguments(pair.room, pair.web), 1));
    processes.push_back(describe(GetSleepModeExecutablePath(), MakeSleepModeArguments(pair.room, pair.web), 1));
    utils::sys::Process waitIndicator = describe(GetWaitIndicatorExecutablePath(), {}, 2);

    try {
        high_level::ServiceStartEntryPoint(std::filesystem::path(settingsFilePath), std::move(processes),
                                           std::move(waitIndicator));
    } catch (const std::exception &e) {
        LOG_CRITICAL(std::string("ServiceStartEntryPoint throw exception: ") + e.what());
        return 1;
    }
    return 0;
}

void ZR_KVRS::initSettingsAndLogger()
{
    rootDirectory = getRootDirectory();
    if (rootDirectory.empty())
        throw std::runtime_error("Could not get the KVRS root directory");
    settingsFilePath = GetSettingsFilePath();
    if (settingsFilePath.empty())
        throw std::runtime_error("Could not get setting file path");
    logDirectory = GetRoomServiceLogDirectory();
    if (logDirectory.empty())
        throw std::runtime_error("Could not get log file path");
    if (!CreateDirectoryIfMissing(logDirectory))
        throw std::runtime_error("Could not create log file path");
    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    if (loaded.error)
        writeEarlyLog(*loaded.error);
}

std::filesystem::path ZR_KVRS::getRootDirectory()
{
    const std::filesystem::path link = "/proc/" + std::to_string(low_level::ZR_PosixAPI::getCurrentProcessId()) + "/exe";
    std::error_code ec;
    if (!std::filesystem::exists(link, ec))
        return {};
    std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec)
        target.clear();
    return std::filesystem::canonical(target).parent_path();
}

void ZR_KVRS::openLogFile()
{
    utils::Logger &logger = utils::Logger::instance();
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(logger.lock());
        logger.open(logDirectory.string(), std::ios::out);
        open = logger.isOpen();
    }
    if (!open)
        throw std::runtime_error("Could not opend log file by path=" + logDirectory.string());
}

void ZR_KVRS::setUpSignalHandlers()
{
    ZR_TerminateSignalWatcher::install([](int signalNumber) { NativeTerminateSignalHandler(signalNumber); },
                                       [] {
                                           // The stop is still pending: ask again.
                                           ZR_KVRS kvrs;
                                           kvrs.stop();
                                       });
}

void ZR_KVRS::writeEarlyLog(const std::string &message)
{
    ZR_EarlyLog::write(message);
}

bool ZR_KVRS::isRunning()
{
    return IsRoomServiceRunning();
}

bool ZR_KVRS::stop()
{
    return sendControlCommand(stopCode);
}

bool ZR_KVRS::restart()
{
    return sendControlCommand(restartCode);
}

bool ZR_KVRS::sendControlCommand(signed char code)
{
    if (!isRunning()) {
        std::cerr << "The KVRS is not available!!!" << std::endl;
        return false;
    }

    IpcChannel channel(1024);
    std::uint16_t port = controlClientPort;
    if (std::optional<std::string> error = channel.bind(port)) {
        std::cerr << "Could not start: ipc channel error: " << *error << std::endl;
        return true;
    }

    utils::io::ByteStream payload(0);
    try {
        utils::io::__details::StreamConverter<signed char>::Serialize(payload, code);
    } catch (const std::exception &e) {
        std::cerr << "Could not stop: io serialization error: " << e.what() << std::endl;
        return true;
    }

    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    if (loaded.error) {
        [&] { LOG_ERROR(*loaded.error); }();
    }

    if (std::optional<std::string> error =
            channel.send(loaded.settings.room.kvrsPort, "KVRS_STATE_CHANGED", payload.written())) {
        std::cerr << "Could not stop: ipc channel error: " << *error << std::endl;
        return true;
    }
    return false;
}

void NativeTerminateSignalHandler(int)
{
    LOG_DEBUG("The KVRS received stop control");
    ZR_KVRS kvrs;
    kvrs.stop();
}

bool sendKVRSStopControl()
{
    ZR_KVRS kvrs;
    return kvrs.stop();
}

bool sendKVRSRestartControl()
{
    ZR_KVRS kvrs;
    return kvrs.restart();
}
