#include "service/ServiceStartEntryPoint.h"

#include "foundation/log/Logger.h"
#include "foundation/process/ProcessManager.h"
#include "foundation/process/SocketHolders.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "service/ZR_KestrovaRoomService.h"
#include "service/ZR_StartupReport.h"
#include "service/ZR_TerminateSignalWatcher.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace high_level {

namespace {

// The process that ran "install", noted before the daemon left it; nothing
// when this process was not daemonized.
std::optional<utils::sys::ProcessIdentity> invoking;

// The processes that started this run: the one that ran "install" (it waits
// for the daemon's report until the programs run, so it is still there) and
// its ancestors, or this process and its own ancestors when it was not
// daemonized or that process is gone.
std::set<pid_t> startersOfThisRun()
{
    pid_t from = ::getpid();
    if (invoking && utils::sys::stillThere(*invoking))
        from = invoking->pid;
    std::set<pid_t> starters;
    for (pid_t pid = from; pid > 0 && starters.insert(pid).second;)
        pid = utils::sys::parentOf(pid);
    return starters;
}

// Programs left over from an earlier run: every room manager (the service
// starts its own), and the room application, SleepMode and the wait indicator
// of this user started from this service's folder (a daemon that was killed
// could not stop them; a second room must never run beside the new one). The
// processes that started this run are spared: a room manager whose "--start"
// or "--restart" ran "install" waits for it and leaves by itself.
void stopLeftoverPrograms()
{
    const std::set<pid_t> starters = startersOfThisRun();
    const std::filesystem::path managerPath = GetRoomManagerExecutablePath();
    auto found = low_level::ZR_PosixAPI::SearchProcess(managerPath.string());
    if (!found)
        throw std::runtime_error(found.error());

    std::vector<utils::sys::Process> leftovers;
    auto add = [&leftovers, &starters](const std::filesystem::path &path, const low_level::ProcessInfo &info) {
        if (starters.count(static_cast<pid_t>(info.pid)) != 0) {
            LOG_DEBUG("Left " + path.filename().string() + " pid=" + std::to_string(info.pid) +
                      " running: it started this service");
            return;
        }
        utils::sys::Process leftover(path, {}, {});
        leftover.getProcessInfo() = info;
        leftover.stopSignal = 1;
        leftovers.push_back(std::move(leftover));
    };
    for (const low_level::ProcessInfo &info : found.value())
        add(managerPath, info);
    for (const std::filesystem::path &path :
         {GetRoomExecutablePath(), GetSleepModeExecutablePath(), GetWaitIndicatorExecutablePath()}) {
        auto same = low_level::ZR_PosixAPI::SearchProcess(path.string());
        if (!same)
            throw std::runtime_error(same.error());
        for (const low_level::ProcessInfo &info : same.value()) {
            if (utils::sys::runsProgram(static_cast<pid_t>(info.pid), path))
                add(path, info);
        }
    }
    if (leftovers.empty())
        return;
    LOG_WARNING("Stopping " + std::to_string(leftovers.size()) + " program(s) left over from an earlier run");
    utils::sys::ProcessManager processManager(std::move(leftovers));
    processManager.stopAll();
}

// The service object that a stop signal stops directly (see
// StopRunningService); set while ServiceStartEntryPoint runs one.
std::mutex runningServiceMutex;
v2::ZR_KestrovaRoomService *runningService = nullptr; // guarded by runningServiceMutex

// The signal watcher repeats a pending stop until the service is stopping;
// while the service object lives it asks the object itself. A stop signal
// that came before the object existed is carried out as soon as it does.
struct StopWatchBinding {
    explicit StopWatchBinding(v2::ZR_KestrovaRoomService &service)
    {
        {
            std::lock_guard<std::mutex> guard(runningServiceMutex);
            runningService = &service;
        }
        ZR_TerminateSignalWatcher::setStopUnderWay([&service] { return service.isStoppingOrStopped(); });
        if (ZR_TerminateSignalWatcher::stopRequested())
            StopRunningService();
    }
    ~StopWatchBinding()
    {
        {
            // Waits for a stop that runs on the watcher's thread.
            std::lock_guard<std::mutex> guard(runningServiceMutex);
            runningService = nullptr;
        }
        // The run is over: nothing is left to stop. The watcher ends while
        // the service's threads do (the daemon's end waits for the last).
        ZR_TerminateSignalWatcher::setStopUnderWay([] { return true; });
        ZR_TerminateSignalWatcher::beginShutdown();
    }
    StopWatchBinding(const StopWatchBinding &) = delete;
    StopWatchBinding &operator=(const StopWatchBinding &) = delete;
};

// Whatever way the run ends, no child of the daemon outlives it (but what the
// operator's scripts left running, which is theirs).
struct FinalSweep {
    ~FinalSweep() { utils::sys::ProcessManager::stopStrayChildren(true); }
};

} // namespace

void RememberInvokingProcess()
{
    invoking = utils::sys::identityOf(::getpid());
}

void StopRunningService()
{
    std::lock_guard<std::mutex> guard(runningServiceMutex);
    if (runningService)
        runningService->stop();
}

settings::SettingsPair LoadServiceSettings(const std::filesystem::path &settingsPath)
{
    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(settingsPath);
    if (loaded.error) {
        // In a lambda on purpose: the record carries the function name "operator()".
        [&] { LOG_WARNING("ServiceStartEntryPoint(): " + *loaded.error); }();
    }
    return loaded.settings;
}

void ServiceStartEntryPoint(std::filesystem::path &&settingsPath, std::vector<utils::sys::Process> &&processes,
                            utils::sys::Process &&waitIndicator)
{
    LOG_DEBUG("Start the ServiceStartEntryPoint fucntion");

    const int ownId = static_cast<int>(low_level::ZR_PosixAPI::getCurrentProcessId());
    if (std::optional<std::string> error =
            UpdateSettings(settingsPath, [ownId](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                room.KVRSpid = ownId;
            })) {
        // The fixed text does not say why; a link of another account on the
        // path is a refusal of ours, not a fault of the file, so it is named.
        std::string text = *error;
        if (const std::optional<std::string> reason = ForeignLinkOnSettingsPath(settingsPath))
            text += ": " + *reason;
        LOG_WARNING("ServiceStartEntryPoint: " + text);
        if (std::optional<std::string> advice = SettingsFileAdvice(settingsPath)) {
            LOG_WARNING(*advice);
            throw StartRefusal(text, std::move(*advice));
        }
        throw std::runtime_error(text);
    }

    LoadServiceSettings(settingsPath);

    // A stop signal that came while the service cannot take commands yet ends
    // the run here.
    auto stopArrived = [] {
        if (!ZR_TerminateSignalWatcher::stopRequested())
            return false;
        LOG_DEBUG("The KVRS received stop control before it started: the KVRS is not started");
        return true;
    };
    if (stopArrived())
        return;
    stopLeftoverPrograms();
    if (stopArrived())
        return;

    FinalSweep finalSweep;
    v2::ZR_KestrovaRoomService service(std::move(settingsPath), std::move(processes), std::move(waitIndicator));
    LOG_DEBUG("Constructed the KVRS");

    // The start-up is over once the programs run: the invoking process learns it.
    service.connectStateListener([](v2::ZR_KestrovaRoomService::State newState) {
        if (newState == v2::ZR_KestrovaRoomService::Started)
            ZR_StartupReport::ready();
    });
    StopWatchBinding stopWatch(service);
    try {
        service.start();
        LOG_DEBUG("Exit the KVRS process success");
    } catch (const v2::BadKestrovaRoomService &e) {
        LOG_ERROR(e.what());
        service.stop();
        // The text as it stands, misspelling included: the log is read by tools and tests.
        LOG_DEBUG("Exit the KVRS process unsuccess");
    } catch (...) {
        try {
            service.stop();
        } catch (const std::exception &e) {
            LOG_ERROR(std::string("Could not stop the KVRS: ") + e.what());
        } catch (...) {
            LOG_ERROR("Could not stop the KVRS");
        }
        throw;
    }
}

} // namespace high_level
