#include "service/ZR_KVRS.h"

#include "foundation/net/ByteStream.h"
#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/log/Logger.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/process/SyscallNumbers.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "service/ServiceStartEntryPoint.h"
#include "service/ZR_EarlyLog.h"
#include "service/ZR_StartupReport.h"
#include "service/ZR_StationLock.h"
#include "service/ZR_TerminateSignalWatcher.h"
#include "settings/CommandLines.h"
#include "foundation/process/Process.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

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

namespace {

// The settings folder's lock held by what (another program: what keeps a
// start-up from starting; another process: a folder lock passed by).
std::string lockedText(const std::filesystem::path &folder, const char *what, const ZR_StationLock::Holder &holder)
{
    return "the settings folder " + folder.string() + " is locked by another " + what + " (" +
           (holder.pid > 0 ? "pid=" + std::to_string(holder.pid) : std::string("its taker has ended or is out of sight")) +
           ")";
}

// Why the daemon runs without the station lock ("" when it holds it).
std::string withoutLockText(const std::filesystem::path &folder, const ZR_StationLock &lock,
                            const ZR_StationLock::Holder &holder)
{
    std::string text = lock.refusal();
    if (lock.heldByAnother())
        text += (text.empty() ? "" : "; ") + lockedText(folder, "process", holder);
    return text;
}

// Looks at the holder of a lock that is held elsewhere until the lock is
// taken here or a holder is made out. A lock that stays held while the lock
// table names no process for it (its taker has ended or is out of sight)
// comes back as held by nobody.
ZR_StationLock::Holder settle(ZR_StationLock &lock)
{
    ZR_StationLock::Holder holder;
    for (int look = 0; lock.heldByAnother() && look < 3; ++look) {
        holder = lock.whoHolds();
        if (holder.kind != ZR_StationLock::Holder::nobody)
            break;
        lock.takeIfFree();
    }
    return holder;
}

int waitForDaemonReport(void *report)
{
    return static_cast<ZR_StartupReport *>(report)->waitInInvokingProcess();
}

} // namespace

int ZR_KVRS::start()
{
    // One daemon per settings file, whichever of the station's accounts runs
    // "install": a running one holds the lock whatever settings.json says of
    // it. Only those accounts can open the lock file, so any holder of its
    // lock is theirs: a room service is the station; anything else (also a
    // holder that has ended or cannot be seen) is in the way, and "install"
    // says so rather than taking it for a station. The folder's lock, which
    // every account can take, stands in where there is no lock file; a holder
    // of it other than a station is passed by, and settings.json alone then
    // keeps the station single.
    const std::filesystem::path settingsFile = GetSettingsFilePath();
    ZR_StationLock lock(settingsFile, true);
    ZR_StationLock::Holder holder = settle(lock);
    if (holder.kind == ZR_StationLock::Holder::station || lock.stationOnFolder() > 0)
        return 0;
    if (lock.heldByAnother() && lock.onLockFile()) {
        std::cerr << "Could not start the KVRS: " << lockedText(settingsFile.parent_path(), "program", holder) << std::endl;
        return 1;
    }
    if (isRunning())
        return 0;
    std::string withoutLock = withoutLockText(settingsFile.parent_path(), lock, holder);

    // The invoking process ends only once the daemon has reported its start
    // (or its failure), so that "install" tells the truth.
    ZR_StartupReport report;
    const bool reporting = report.open();
    std::vector<int> keep = lock.descriptors(); // kept also unlocked: the object closes them at its end
    if (reporting)
        keep.push_back(report.writeEnd());
    high_level::RememberInvokingProcess();
    pid = low_level::ZR_PosixAPI::DaemonizeThisProcess(zr::span<const int>(keep.data(), keep.size()),
                                                       reporting ? waitForDaemonReport : nullptr, &report);
    if (pid < 0) {
        writeEarlyLog(std::string(classPrefix) + "the call `DaemonizeThisProcess` failed");
        if (reporting) {
            ::close(report.readEnd());
            ::close(report.writeEnd());
        }
        return 1;
    }
    if (reporting)
        report.adoptInDaemon();
    if (lock.taken() && !lock.takeOverInThisProcess()) {
        holder = settle(lock);
        if (holder.kind == ZR_StationLock::Holder::station) {
            // Another "install" took the lock in between: its daemon is the station.
            ZR_StartupReport::ready();
            return 0;
        }
        if (lock.heldByAnother() && lock.onLockFile()) {
            ZR_StartupReport::failed(lockedText(settingsFile.parent_path(), "program", holder));
            return 1;
        }
        withoutLock = withoutLockText(settingsFile.parent_path(), lock, holder);
    }
    // Whichever way the daemon ends, the invoking process learns of it.
    struct UnreportedEnd {
        ~UnreportedEnd() { ZR_StartupReport::failed("The KVRS ended before its programs were started"); }
    } unreportedEnd;

    SignalWatcherGuard watcherGuard;
    try {
        initSettingsAndLogger();
        openLogFile();
        setUpSignalHandlers();
    } catch (const std::exception &e) {
        writeEarlyLog(std::string(classPrefix) + e.what());
        // No settings path: its folder is missing and could not be made.
        const std::optional<std::string> advice =
            settingsFilePath.empty() ? SettingsFileAdvice(settingsFilePath) : std::nullopt;
        if (advice)
            writeEarlyLog(*advice);
        ZR_StartupReport::failed(std::string(classPrefix) + e.what(), advice.value_or(""));
        return 1;
    }
    LOG_DEBUG("The KVRS finished initialization of settings and logger");
    if (!withoutLock.empty()) // once per start-up
        LOG_WARNING("ZR_KVRS::start: " + withoutLock + ": the KVRS runs without the station lock");

    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    if (loaded.error) {
        // In a lambda on purpose: the record carries the function name "operator()".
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
        const auto *refusal = dynamic_cast<const high_level::StartRefusal *>(&e);
        ZR_StartupReport::failed(e.what(), refusal ? refusal->advice() : std::string());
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
                                           high_level::StopRunningService();
                                       });
}

void ZR_KVRS::writeEarlyLog(const std::string &message)
{
    ZR_EarlyLog::write(message);
}

bool ZR_KVRS::isRunning()
{
    // A room service of the station's accounts only: after the pid counter
    // has wrapped, any account's program may run under the recorded id.
    try {
        const std::filesystem::path settingsFile = GetSettingsFilePath();
        const std::int64_t recorded = LoadSettingsOrDefaults(settingsFile).settings.room.KVRSpid;
        const ZR_StationLock lock(settingsFile, false);
        return recorded > 0 && recorded <= INT32_MAX && lock.isStationProcess(static_cast<pid_t>(recorded));
    } catch (const std::exception &) {
        return false;
    }
}

bool ZR_KVRS::stop()
{
    return sendControlCommand(ipc_protocol::stopCommand);
}

bool ZR_KVRS::restart()
{
    return sendControlCommand(ipc_protocol::restartCommand);
}

bool ZR_KVRS::sendControlCommand(signed char code)
{
    return sendCommand(code, false);
}

bool ZR_KVRS::sendCommand(signed char code, bool quiet)
{
    // One read of settings.json gives both the daemon and its port.
    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(GetSettingsFilePath());
    if (!IsRoomServiceProcess(loaded.settings.room.KVRSpid)) {
        if (!quiet)
            std::cerr << "The KVRS is not available!!!" << std::endl;
        return false;
    }
    if (loaded.error) {
        [&] { LOG_ERROR(*loaded.error); }();
    }
    return sendCommandTo(code, loaded.settings.room.kvrsPort, quiet);
}

bool ZR_KVRS::sendCommandTo(signed char code, std::uint16_t kvrsPort, bool quiet)
{
    const CommandResult result = exchangeCommand(code, kvrsPort, ipc_protocol::commandAnswerWait);
    if (!result.sent) {
        if (!quiet)
            std::cerr << result.why << std::endl;
        return true;
    }
    return false;
}

ZR_KVRS::CommandResult ZR_KVRS::exchangeCommand(signed char code, std::uint16_t kvrsPort,
                                                std::chrono::milliseconds limit)
{
    CommandResult result;
    utils::io::ByteStream payload(0);
    try {
        utils::io::__details::StreamConverter<signed char>::Serialize(payload, code);
    } catch (const std::exception &e) {
        result.why = std::string("Could not stop: io serialization error: ") + e.what();
        return result;
    }
    // The service carries a command out only once this socket has confirmed
    // it (IpcExchange.h).
    const ipc_exchange::OwnSocketOutcome sent =
        ipc_exchange::sendFromOwnSocket(controlClientPort, kvrsPort, ipc_protocol::kvrsStateChanged,
                                        payload.written(), ipc_protocol::kvrsCommandTaken, limit);
    if (const IpcChannel::Result &error = sent.bindError) {
        result.why = "Could not start: ipc channel error: " +
                     (error->empty() ? "no port from " + std::to_string(controlClientPort) + " to 65534 could be bound"
                                     : *error);
        return result;
    }
    using Status = ipc_exchange::PendingRequest::Outcome::Status;
    result.sent = sent.outcome.status != Status::notSent;
    result.why = result.sent ? sent.outcome.why : "Could not stop: ipc channel error: " + sent.outcome.why;
    return result;
}

int ZR_KVRS::uninstall()
{
    // One limit for the whole stop: the command's exchange counts in it.
    const auto deadline = std::chrono::steady_clock::now() + uninstallWaitLimit;
    // settings.json is read once: the stop goes out before anything slow.
    const std::filesystem::path settingsFile = GetSettingsFilePath();
    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(settingsFile);
    const std::int64_t recordedPid = loaded.settings.room.KVRSpid;
    const std::uint16_t kvrsPort = loaded.settings.room.kvrsPort;

    // The daemon is the holder of the station lock; settings.json may have
    // lost its id (deleted, repaired, restored, replaced). Without a station
    // holding it (none, or anything else), the recorded id.
    // The recorded id is looked at first: the daemon's own descriptors then
    // say it holds the lock.
    const ZR_StationLock lock(settingsFile, false);
    const pid_t candidate = recordedPid > 0 && recordedPid <= INT32_MAX ? static_cast<pid_t>(recordedPid) : 0;
    const ZR_StationLock::Holder holder = lock.whoHolds(candidate);
    std::int64_t daemonPid = recordedPid;
    if (holder.kind == ZR_StationLock::Holder::station && IsRoomServiceProcess(holder.pid))
        daemonPid = holder.pid;
    else if (const pid_t older = lock.stationOnFolder(candidate); older > 0 && IsRoomServiceProcess(older))
        daemonPid = older;
    // Its port is known only when settings.json names it.
    const bool recorded = daemonPid == recordedPid;
    if (!IsRoomServiceProcess(daemonPid)) {
        std::cerr << "The KVRS is not available!!!" << std::endl;
        return 0;
    }
    // The daemon, pinned by a process descriptor before it is looked at again,
    // so that its end can be waited for and its pid is never mistaken.
    int pidfd = -1;
    if (daemonPid > 0 && daemonPid <= INT32_MAX)
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(daemonPid), 0u));
    const bool pinned = pidfd >= 0;
    // Only a room service of the station's accounts is stopped: a process of
    // another account is never signalled, whatever it runs or the file says.
    if (!lock.isStationProcess(static_cast<pid_t>(daemonPid))) {
        if (pinned)
            ::close(pidfd);
        std::cerr << "The KVRS is not available!!!" << std::endl;
        return 0;
    }
    if (loaded.error) {
        [&] { LOG_ERROR(*loaded.error); }();
    }

    // The command when settings.json names the daemon's port; its stop signal
    // otherwise, and also when the command cannot be sent (no port of ours to
    // send from, say), which stops the station just as cleanly.
    bool commanded = false;
    if (recorded) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const CommandResult result =
            exchangeCommand(ipc_protocol::stopCommand, kvrsPort,
                            std::min<std::chrono::milliseconds>(uninstallCommandLimit, left));
        commanded = result.sent;
        if (!result.sent)
            std::cerr << result.why << "\nStopping the KVRS (pid=" << daemonPid << ") with its stop signal instead"
                      << std::endl;
    }
    if (!commanded && (!pinned || ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0u) != 0)) {
        // Not ours to stop (another account's daemon), or gone meanwhile.
        const int error = errno;
        if (pinned)
            ::close(pidfd);
        if (pinned && error == ESRCH)
            return 0;
        std::cerr << "Could not stop: the KVRS (pid=" << daemonPid << "): " << std::strerror(error) << std::endl;
        return 1;
    }
    if (!pinned)
        return 0; // ended meanwhile, or no descriptor to wait on

    // While the daemon lives, say it again as a stop signal, which always
    // arrives (the command itself was repeated until answered).
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{pidfd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), repeatInterval.count())));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            ::close(pidfd);
            return 0;
        }
        if (r < 0)
            break;
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0u);
    }
    ::close(pidfd);
    std::cerr << "The KVRS did not stop: the daemon (pid=" << daemonPid << ") still runs after "
              << uninstallWaitLimit.count() << " seconds" << std::endl;
    return 1;
}

void NativeTerminateSignalHandler(int)
{
    LOG_DEBUG("The KVRS received stop control");
    // The service object itself, not a command through settings.json and the
    // channel: a stop signal must work whatever the file or the port hold.
    high_level::StopRunningService();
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
