// The Linux entry of the room service: the daemon start-up ("install") and the
// control client that stops or restarts a running service ("uninstall").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

class ZR_KVRS {
public:
    ZR_KVRS() = default;

    // Refuses a second service of this settings file (0 at once when the
    // station lock is held by a room service of the station's accounts, or
    // settings.json names one; 1 with the reason when anything else holds the
    // lock file's lock; a lock file that is not the station's, and a folder
    // lock held by anything but a station, are passed by, with one warning in
    // the log), detaches, opens the log, turns the stop signals into a stop,
    // describes the programs and runs the service to its end. 0 when a
    // service already ran or the service has ended, 1 when the daemon could
    // not be set up or the service's entry point threw. The
    // invoking process ends inside once the daemon has reported: exit status 0
    // when the channel is bound and the programs are started, 1 with the
    // reason on standard error when the start-up failed (ZR_StartupReport).
    int start();

    // Control client: sends "KVRS_STATE_CHANGED" with 2 (stop) or 3 (restart)
    // to the running service's kvrsPort and confirms it (IpcExchange.h). True
    // when the command could not be sent; no running service is not a
    // failure. Complaints go to standard error.
    bool stop();
    bool restart();
    bool sendControlCommand(signed char code);

    // "uninstall": "The KVRS is not available!!!" and 0 when no service runs.
    // The service is the holder of the station lock (ZR_StationLock), else
    // the one settings.json names; either way only a room service of the
    // station's accounts, never another account's process. When settings.json names it, the stop goes
    // to its kvrsPort as a command; otherwise (the file lost its id), and when
    // the command cannot be sent (the reason goes to standard error), it is
    // SIGTERM, its stop signal. Then waits for the daemon to end, repeating
    // SIGTERM every repeatInterval; the whole operation, the command's
    // exchange included, takes at most uninstallWaitLimit. 0 once the daemon
    // has ended; 1 when it could not be signalled or still runs at the limit
    // (a text that says so).
    int uninstall();
    static constexpr std::chrono::seconds uninstallWaitLimit{30};
    // Of that limit, how long the stop command's exchange may take; then the
    // stop signal takes over.
    static constexpr std::chrono::seconds uninstallCommandLimit{10};
    static constexpr std::chrono::milliseconds repeatInterval{1000};

    // Whether the process named by KVRSpid in settings.json is a room service
    // of the station's accounts (ZR_StationLock::isStationProcess).
    bool isRunning();

private:
    void initSettingsAndLogger();
    std::filesystem::path getRootDirectory();
    void openLogFile();
    void setUpSignalHandlers();
    static void writeEarlyLog(const std::string &message);
    // sendControlCommand, with no text on standard error when quiet.
    bool sendCommand(signed char code, bool quiet);
    // The command to a known port (settings.json already read).
    bool sendCommandTo(signed char code, std::uint16_t kvrsPort, bool quiet);
    struct CommandResult {
        bool sent = false;     // it left (answered, or the service never answered)
        std::string why;       // not sent: the control client's text ("Could not start: ipc channel
                               // error: ..." or "Could not stop: ..."); not answered: why
    };
    // The confirmed exchange of one command, repeated for at most `limit`.
    static CommandResult exchangeCommand(signed char code, std::uint16_t kvrsPort, std::chrono::milliseconds limit);

    std::filesystem::path rootDirectory;
    std::filesystem::path settingsFilePath;
    std::filesystem::path logDirectory;
    int pid = 0;
};

// What a stop signal of the daemon does, on the signal watcher's thread: logs
// "The KVRS received stop control" and stops the running service object.
void NativeTerminateSignalHandler(int signalNumber);

bool sendKVRSStopControl();
bool sendKVRSRestartControl();
