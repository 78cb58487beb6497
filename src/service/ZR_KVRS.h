// The Linux entry of the room service: the daemon start-up ("install") and the
// control client that stops or restarts a running service ("uninstall").
#pragma once

#include <filesystem>
#include <string>

class ZR_KVRS {
public:
    ZR_KVRS() = default;

    // Refuses a second service (0 at once), detaches, opens the log, turns
    // SIGINT/SIGTERM into a stop, describes the programs and runs the service
    // to its end. 0 when a service already ran or the service has ended, 1
    // when the daemon could not be set up or the service's entry point threw.
    // The invoking process ends inside (exit status 0) once the daemon exists.
    int start();

    // Control client: sends "KVRS_STATE_CHANGED" with 2 (stop) or 3 (restart)
    // to the running service's kvrsPort. True when the command could not be
    // sent; no running service is not a failure. Complaints go to standard
    // error.
    bool stop();
    bool restart();
    bool sendControlCommand(signed char code);

    // Whether the process named by KVRSpid in settings.json is a room service.
    bool isRunning();

private:
    void initSettingsAndLogger();
    std::filesystem::path getRootDirectory();
    void openLogFile();
    void setUpSignalHandlers();
    static void writeEarlyLog(const std::string &message);

    std::filesystem::path rootDirectory;
    std::filesystem::path settingsFilePath;
    std::filesystem::path logDirectory;
    int pid = 0;
};

// What a SIGINT or SIGTERM of the daemon does, on the signal watcher's thread:
// logs "The KVRS received stop control" and sends the stop command to itself.
void NativeTerminateSignalHandler(int signalNumber);

bool sendKVRSStopControl();
bool sendKVRSRestartControl();
