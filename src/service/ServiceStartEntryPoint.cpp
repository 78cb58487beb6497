#include "service/ServiceStartEntryPoint.h"

#include "foundation/Logger.h"
#include "foundation/ProcessManager.h"
#include "foundation/ZR_PosixAPI.h"
#include "service/ZR_KestrovaRoomService.h"
#include "service/ZR_TerminateSignalWatcher.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace high_level {

namespace {

// Room managers left over from an earlier run: the service starts its own.
void stopRunningRoomManagers()
{
    const std::filesystem::path managerPath = GetRoomManagerExecutablePath();
    auto found = low_level::ZR_PosixAPI::SearchProcess(managerPath.string());
    if (!found)
        throw std::runtime_error(found.error());

    std::vector<utils::sys::Process> managers;
    for (const low_level::ProcessInfo &info : found.value()) {
        utils::sys::Process manager(managerPath, {}, {});
        manager.getProcessInfo() = info;
        manager.stopSignal = 1;
        managers.push_back(std::move(manager));
    }
    if (managers.empty())
        return;
    utils::sys::ProcessManager processManager(std::move(managers));
    processManager.stopAll();
}

// The signal watcher repeats a pending stop until the service is stopping;
// while the service object lives it asks the object itself.
struct StopWatchBinding {
    explicit StopWatchBinding(const v2::ZR_KestrovaRoomService &service)
    {
        ZR_TerminateSignalWatcher::setStopUnderWay([&service] { return service.isStoppingOrStopped(); });
    }
    ~StopWatchBinding()
    {
        // The run is over: nothing is left to stop.
        ZR_TerminateSignalWatcher::setStopUnderWay([] { return true; });
    }
};

} // namespace

settings::SettingsPair LoadServiceSettings(const std::filesystem::path &settingsPath)
{
    settings::SettingsLoadResult loaded = LoadSettingsOrDefaults(settingsPath);
    if (loaded.error) {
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
        LOG_WARNING("ServiceStartEntryPoint: " + *error);
        throw std::runtime_error(*error);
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
    stopRunningRoomManagers();
    if (stopArrived())
        return;

    v2::ZR_KestrovaRoomService service(std::move(settingsPath), std::move(processes), std::move(waitIndicator));
    LOG_DEBUG("Constructed the KVRS");

    StopWatchBinding stopWatch(service);
    try {
        service.start();
        LOG_DEBUG("Exit the KVRS process success");
    } catch (const v2::BadKestrovaRoomService &e) {
        LOG_ERROR(e.what());
        service.stop();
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
