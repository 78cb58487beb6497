// Runs the room service object in the foreground, the way the daemon's start-up
// does, for the service's tests and benchmark: it reads settings.json, describes
// the room application, the room manager, SleepMode and the wait indicator
// beside its own executable, constructs the service, runs it to its end and
// handles the service's own failure by stopping it.
//
//   kestrova-service-host --log-dir DIR [--command-before-crash-exchange stop|restart]
//
// With --command-before-crash-exchange, the first time the run loop has seen a
// program end in Started, a stop or restart command is given on another thread
// and carried into the state before the loop's crash handler looks at it (the
// race of a command against a crash, made certain).
//
// Standard output gets "start returned <monotonic ns>" when the run loop ends.
// Exit status: 0 the service stopped; 2 the run loop gave up
// (BadKestrovaRoomService, the service was then stopped); 3 another failure.
#include "MonotonicNs.h"
#include "foundation/log/Logger.h"
#include "foundation/process/Process.h"
#include "service/ZR_KestrovaRoomService.h"
#include "settings/CommandLines.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <ios>
#include <string>
#include <vector>

namespace {

utils::sys::Process describe(const std::filesystem::path &path, const std::vector<std::string> &args, int stopSignal)
{
    utils::sys::Process process(path, zr::span<const std::string>(args.data(), args.size()),
                                zr::span<const std::string>());
    process.stopSignal = stopSignal;
    return process;
}

} // namespace

int main(int argc, char **argv)
{
    std::string logDir;
    std::string landingCommand;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--log-dir") == 0)
            logDir = argv[i + 1];
        if (std::strcmp(argv[i], "--command-before-crash-exchange") == 0)
            landingCommand = argv[i + 1];
    }
    if (logDir.empty()) {
        std::fprintf(stderr, "usage: %s --log-dir DIR\n", argc > 0 ? argv[0] : "kestrova-service-host");
        return 3;
    }
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    {
        std::lock_guard<std::mutex> guard(utils::Logger::instance().lock());
        utils::Logger::instance().open(logDir, std::ios_base::out);
    }

    int status = 0;
    try {
        std::filesystem::path settingsPath = GetSettingsFilePath();
        const settings::SettingsPair pair = LoadSettingsOrDefaults(settingsPath).settings;
        std::vector<utils::sys::Process> processes;
        processes.push_back(describe(GetRoomExecutablePath(), MakeRoomArguments(pair.room, pair.web), 1));
        processes.push_back(describe(GetRoomManagerExecutablePath(), MakeWebManagerArguments(pair.room, pair.web), 1));
        processes.push_back(describe(GetSleepModeExecutablePath(), MakeSleepModeArguments(pair.room, pair.web), 1));
        utils::sys::Process waitIndicator = describe(GetWaitIndicatorExecutablePath(), {}, 2);

        high_level::v2::ZR_KestrovaRoomService service(std::move(settingsPath), std::move(processes),
                                                       std::move(waitIndicator));
        using Service = high_level::v2::ZR_KestrovaRoomService;
        std::mutex landingMutex;
        std::condition_variable landed;
        bool commandInState = false;
        std::thread commandThread;
        if (!landingCommand.empty()) {
            service.connectStateListener([&](Service::State newState) {
                if (newState == Service::InProcessStopping || newState == Service::InProcessRestarting) {
                    std::lock_guard<std::mutex> guard(landingMutex);
                    commandInState = true;
                    landed.notify_all();
                }
            });
            Service::setBeforeCrashExchangeHook([&, fired = false]() mutable {
                if (fired)
                    return;
                fired = true;
                LOG_DEBUG("Test hook: a " + landingCommand + " command lands before the crash handler");
                commandThread = std::thread([&] {
                    if (landingCommand == "stop")
                        service.stop();
                    else
                        service.restart();
                });
                std::unique_lock<std::mutex> lock(landingMutex);
                landed.wait(lock, [&] { return commandInState; });
            });
        }
        struct JoinCommand {
            std::thread &thread;
            ~JoinCommand()
            {
                Service::setBeforeCrashExchangeHook(nullptr);
                if (thread.joinable())
                    thread.join();
            }
        } joinCommand{commandThread};
        try {
            service.start();
            std::printf("start returned %lld\n", monotonicNs());
            LOG_DEBUG("Exit the KVRS process success");
        } catch (const high_level::v2::BadKestrovaRoomService &e) {
            std::printf("start returned %lld\n", monotonicNs());
            LOG_ERROR(e.what());
            service.stop();
            LOG_DEBUG("Exit the KVRS process unsuccess");
            status = 2;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kestrova-service-host: %s\n", e.what());
            LOG_ERROR(std::string("kestrova-service-host: ") + e.what());
            service.stop();
            status = 3;
        }
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestrova-service-host: %s\n", e.what());
        LOG_ERROR(std::string("kestrova-service-host: ") + e.what());
        status = 3;
    }
    return status;
}
