// high_level::v2::ZR_KestrovaRoomService: the supervisor at the heart of the
// room service. It starts the room application, the room manager (web manager
// role) and SleepMode as one group, restarts all of them when one ends by
// itself (at most three times in the life of the object), obeys stop and
// restart commands from the loopback channel (only once the socket that sent
// them has confirmed them, see IpcExchange.h; each answered with what became
// of it before it is carried out), tells the room manager to quit before it
// stops the programs (a request that the channel's socket confirms when the
// manager checks it), starts slave room instances announced by
// the room application (only from a socket the room holds, received after the
// room's start, at most one start per slaveStartInterval: the latest
// announcement inside it is carried out when it ends), tells the manager
// it starts which process the room is (RoomProcessVariable), runs the
// operator's start and stop scripts (when run by root, as the account that
// controls settings.json and every file the script line runs, see
// ZR_ScriptAccount.h) and shows the wait indicator while it restarts.
//
// Threads: the constructor, start (the run loop) and the destructor run on one
// thread (the daemon's main thread); the channel's listener thread confirms
// commands and starts slaves; the command thread carries out the confirmed
// stop and restart commands one after the other (not the listener: while a
// command closes the manager, the listener must pass the manager's check of
// the close request on); each stop of the slaves runs on a thread of its own,
// and so do the slave starts of deferred announcements. stop, restart and the
// crash handler close the manager on the thread they run on, never the
// listener's.
//
// The state machine. Each cell is the state entered, "-" nothing happens:
//
//   state \ event     | start()        | processes up | stop        | restart     | a program ended | loop wakes
//   -------------------+----------------+--------------+-------------+-------------+-----------------+---------------
//   Stopped (initial)  | Starting       | -            | kept (1)    | -           | -               | -
//   InProcessStarting  | - (warning)    | Started      | kept (1)    | -           | -               | -
//   Started            | - (warning)    | -            | Stopping    | Restarting  | Restarting (2)  | -
//   InProcessStopping  | - (warning)    | -            | kept (1)    | -           | -               | Stopped (3)
//   InProcessRestarting| - (warning)    | -            | kept (1)    | -           | -               | Starting (4)
//
//   (1) remembered and carried out as soon as Started is reached; a restart is
//       ignored while a stop is remembered.
//   (2) counted: the fourth throws BadKestrovaRoomService instead.
//   (3) the run loop returns.
//   (4) after the programs' arguments are made anew from the settings.
//
// None and Restarted are never entered. Every change goes through transition()
// under the state lock and is announced on the state signal right away; the
// built-in listener (connected first) acts on the new state: entering Started
// runs the start script and ends the wait indicator, entering
// InProcessRestarting ends the running scripts, runs the stop script and
// starts the wait indicator; it then logs "newState=" with the state's name.
// Stopping and restarting also tell the room manager to close and stop every
// program before the loop wakes: the programs get their stop signal once the
// manager has answered the close and the manager this service started has
// ended (or the waits for either are over: closeAnswerWait, managerQuitWait).
// Entering Starting from Stopped, Restarting or Stopping begins a transition
// whose steps all use one read of settings.json; announcing Started or
// Stopped ends it. A restart command reads the file once more after the stop,
// for the programs' arguments and the start script.
#pragma once

#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/process/LazyConstructedObject.h"
#include "foundation/process/Process.h"
#include "foundation/process/ProcessInfo.h"
#include "foundation/process/ProcessManager.h"
#include "foundation/process/SocketHolders.h"
#include "foundation/text/Span.h"
#include "settings/SettingsPair.h"
#include "service/BadKestrovaRoomService.h"

#include <array>
#include <atomic>
#include <boost/signals2/signal.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace high_level::v2 {

class ZR_KestrovaRoomService {
public:
    enum State : int {
        None = 0,
        InProcessStarting = 1,
        Started = 2,
        InProcessStopping = 3,
        Stopped = 4,
        InProcessRestarting = 5,
        Restarted = 6,
    };

    // Binds the command channel on kvrsPort (or the next free port above it,
    // passing over the other programs' ports: a WARNING names the port left
    // and the one bound), records the bound port in settings.json and starts
    // the listener thread.
    // Throws BadKestrovaRoomService when the channel cannot be bound.
    ZR_KestrovaRoomService(std::filesystem::path &&settingsPath, std::vector<utils::sys::Process> &&processes,
                           utils::sys::Process &&waitIndicator);
    // Ends the scripts that still run and stops the listener; the other
    // processes are left as they are.
    ~ZR_KestrovaRoomService();

    ZR_KestrovaRoomService(const ZR_KestrovaRoomService &) = delete;
    ZR_KestrovaRoomService &operator=(const ZR_KestrovaRoomService &) = delete;

    // The run loop: returns when the service has stopped (or at once when it
    // was started before). Throws BadKestrovaRoomService on the fourth crash
    // and on an unexpected state; lets utils::sys::BadProcessManager pass.
    void start();
    // Carried out only in Started. A stop that finds another state is kept and
    // carried out as soon as Started is reached; a restart is then ignored, as
    // is one that finds another state. `decided` (when set) learns what became
    // of the command before the programs are stopped.
    using CommandDecided = std::function<void(ipc_protocol::CommandOutcome)>;
    void stop(const CommandDecided &decided = {});
    void restart(const CommandDecided &decided = {});

    // Connects a listener to the state signal (called after the built-in one,
    // on the thread that changes the state, under the object's state lock).
    boost::signals2::connection connectStateListener(const std::function<void(State)> &listener)
    {
        return stateSignal.connect(listener);
    }

    // Test seam: called by the run loop after it has read the state Started
    // following the end of a process, right before the crash handler's
    // compare-and-exchange (so a test can make a command land in between).
    static void setBeforeCrashExchangeHook(std::function<void()> hook);

    // True once a stop has reached the object (kept or carried out) or the run
    // loop has ended.
    bool isStoppingOrStopped() const;
    State getState() const { return static_cast<State>(state.load()); }

    static const char *stateName(int state);

private:
    using Handle = utils::LazyConstructedObject<low_level::ProcessInfo>;

    void onStateChanged(State newState);
    // The one place where the state changes: under the state lock, when the
    // state is `from` (or whatever it is, for anyState), stores `to` and
    // announces it on the state signal. False, nothing changed, otherwise.
    static constexpr int anyState = -1;
    bool transition(int from, State to);

    // Run loop steps.
    std::optional<utils::sys::Process> waitForEndedProcess(std::vector<Handle> &handles);
    bool carryOutPendingStop();
    // False when the state had left Started meanwhile (a command landed): the
    // loop then acts on the state it finds.
    bool onCrashProcess(const utils::sys::Process &ended);
    void updateProcessesParams();
    void stopAllProcesses();
    // What the daemon keeps recorded in settings.json whenever it writes or
    // repairs it: its own id (when it recorded itself before the object was
    // made) and the port of its command channel.
    void keepServiceIdentity(settings::RoomManagerSettings &room) const;
    settings::SettingsPair reloadSettings() const;
    // A start, restart or stop reads settings.json once: at its first use
    // after beginTransition, then the same records until endTransition
    // (transition() calls both).
    settings::SettingsPair transitionSettings();
    void beginTransition();
    void endTransition();
    std::future<void> asyncStopSlaveProcess();
    void waitForSlaveProcessStop(std::future<void> &future);
    // Sends the close request from the channel's socket and waits for the
    // manager's answer, then, when the manager this service started answered,
    // for its end. Returns at once when nothing holds the manager port, soon
    // when no socket of the station does. Never on the listener thread: it
    // passes the manager's check on.
    void sendRoomManagerClose();
    void waitForManagerToQuit(std::uint64_t answeredBy);

    // Channel and commands.
    void setUpIpcChannel();
    void listenerThreadBody();
    bool bindIpcChannelAgain();
    void saveBoundPort(std::uint16_t port);
    // The listener's end in two halves: told (the channel's loop woken), then
    // waited for, with the outcome of the telling.
    IpcChannel::Result beginListenerStop();
    void finishListenerStop(const IpcChannel::Result &error);
    // Every thread of the service told to end (the listener, the channel's
    // own, the deferred announcements' and the command thread), once; the
    // destructor waits for them. The outcome of the listener's telling, the
    // same at every call.
    IpcChannel::Result beginThreadsEnd();
    void onReceivedIpcMessage(const IpcChannel::Sender &from, const std::string &name, zr::span<char> payload);
    // A confirmed stop or restart command, waiting for the command thread.
    struct QueuedCommand {
        signed char code = 0;
        IpcChannel::Sender from;
        ipc_exchange::Request request;
    };
    void queueCommand(QueuedCommand &&command);
    void answerCommand(const QueuedCommand &command, ipc_protocol::CommandOutcome outcome);
    void commandThreadBody();
    // Its end's first half: told, not waited for (the destructor joins it).
    void tellCommandThreadToEnd();
    void handleIpcCommand(signed char code, const CommandDecided &decided);
    // Whether a datagram is the room's: every socket at its source port, on
    // every local address, is held only by the room application this
    // service started (or processes it started), the datagram came after
    // that room's start, and no socket at that port ended since it came.
    // When it is not, `why` says what failed, and what the room must do
    // where that is in its hands.
    bool sentByRoom(const IpcChannel::Sender &from, std::string &why);
    // Starts the programs; the room started first is recorded, and the
    // manager started after it learns which process it is (in its
    // environment).
    utils::sys::ProcessManager::StartResult startPrograms();
    std::vector<std::string> environmentAtStart(const utils::sys::Process &next,
                                                zr::span<const utils::sys::Process> before);
    void startSlaveProcesses(const std::string &announced);
    // The thread of the announcements kept inside the interval: each is
    // carried out when the interval since the last slave start is over.
    void carryOutDeferredAnnouncements();
    // Its end's first half: told, not waited for (the destructor joins it);
    // an announcement still kept is dropped.
    void tellDeferredAnnouncementsToEnd();
    void forgetEndedSlaves();

    // Scripts and the wait indicator.
    void spawnScriptProcess(int which);
    void killScriptProcesses(Handle *holders, std::size_t count);
    void startWaitIndicator();

    boost::signals2::signal<void(State)> stateSignal;
    std::filesystem::path settingsPath;
    IpcChannel channel;
    // Confirms stop and restart commands on the listener thread; the command
    // thread gives the answers. Used under commandGateMutex.
    ipc_exchange::RequestGate commandGate;
    std::mutex commandGateMutex;
    // The confirmed commands not yet carried out (guarded by commandMutex, as
    // is commandShutdown); more than a few are answered "dropped" at once.
    static constexpr std::size_t queuedCommandsLimit = 16;
    std::mutex commandMutex;
    std::condition_variable commandWake;
    std::deque<QueuedCommand> queuedCommands;
    bool commandShutdown = false;
    std::thread commandThread;
    // The close request under way, one at a time (closeMutex); the listener
    // passes it the manager's check and answer.
    ipc_exchange::PendingRequest closeRequest;
    std::mutex closeMutex;
    static constexpr std::chrono::seconds managerQuitWait{5};
    std::thread listenerThread;
    utils::sys::ProcessManager mainProcessManager;
    utils::sys::ProcessManager slaveProcessManager;
    utils::sys::ProcessManager waitProcessManager;
    // The room's and the manager's program files, found once: the process
    // descriptions name them as they were when this object was made, and a
    // crash's restart has no time to spare for the look-up (it resolves the
    // link of this program's own file, component by component).
    const std::filesystem::path roomProgram;
    const std::filesystem::path managerProgram;
    // Index 0: the last stop-script run, index 1: the last start-script run.
    std::array<Handle, 2> scriptHandles;
    std::mutex scriptsMutex;
    std::atomic<std::uint32_t> restartCounter{0};
    std::uint32_t restartLimit = 3;
    std::atomic<int> state{Stopped};
    // Held while the state changes and its listeners run, so that the actions
    // of two transitions never interleave.
    std::recursive_mutex stateMutex;
    std::int64_t recordedPid = 0;            // KVRSpid to keep; 0: none
    std::atomic<std::uint16_t> recordedPort{0};

    // A stop that arrived outside Started, to be carried out at Started.
    std::atomic<bool> pendingStop{false};
    std::atomic<bool> stopReceived{false};
    std::atomic<bool> runEnded{false};

    std::mutex transitionMutex;
    bool inTransition = false;
    std::optional<settings::SettingsPair> transitionRecords;

    // The room application of the programs' last start (guarded by roomMutex).
    std::mutex roomMutex;
    std::optional<utils::sys::ProcessIdentity> room;

    // Orders slave starts against the stops of the slaves.
    std::mutex slaveMutex;
    // When a slave was last started (guarded by slaveMutex): an announcement
    // restarts the slave at most once per slaveStartInterval.
    std::optional<std::chrono::steady_clock::time_point> lastSlaveStart;
    static constexpr std::chrono::seconds slaveStartInterval{3};
    // The latest announcement read inside the interval, carried out when it
    // is over (guarded by slaveMutex, as are the two below); a stop of the
    // slaves or a later start drops it.
    std::optional<std::string> deferredAnnouncement;
    bool deferredShutdown = false;
    std::condition_variable deferredWake;
    std::thread deferredThread;

    // The listener binds the channel again when its receive loop fails; the
    // destructor tells it to give up.
    std::mutex listenerMutex;
    std::condition_variable listenerWake;
    bool listenerShutdown = false;           // guarded by listenerMutex
    std::uint16_t boundPort = 0;             // guarded by listenerMutex after construction
    std::atomic<bool> listenerDone{false};

    std::mutex threadsEndMutex;
    bool threadsEndBegun = false;            // guarded by threadsEndMutex
    IpcChannel::Result listenerStopOutcome;  // guarded by threadsEndMutex
};

} // namespace high_level::v2
