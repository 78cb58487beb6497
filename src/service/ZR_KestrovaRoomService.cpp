#include "service/ZR_KestrovaRoomService.h"

#include "foundation/net/IpcProtocol.h"
#include "foundation/log/Logger.h"
#include "foundation/log/RecordLimiter.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/process/SocketHolders.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "service/ZR_ScriptAccount.h"
#include "service/ZR_StationLock.h"
#include "settings/CommandLines.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace high_level::v2 {

namespace {

using low_level::ZR_PosixAPI;
using utils::sys::Process;

constexpr std::size_t receiveBufferSize = 1024;
// What the log shows in place of a PIN.
constexpr const char *pinMask = "***";
// How much of a slave's description a record about a received announcement shows.
constexpr std::size_t slaveRecordShown = 512;

std::function<void()> &beforeCrashExchangeHook()
{
    static std::function<void()> hook;
    return hook;
}

// Records of the listener's stop, written under the destructor's name: the
// destructor is where the listener ends.
#define LOG_AS_DESTRUCTOR(level, message) \
    ::utils::logging_detail::log((level), (message), __FILE__, __LINE__, "~ZR_KestrovaRoomService")

std::vector<Process> singleList(Process &&process)
{
    std::vector<Process> list;
    list.push_back(std::move(process));
    return list;
}

// "127.0.0.1:40000": where a datagram came from.
std::string senderText(const IpcChannel::Sender &from)
{
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.address.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(from.port());
}

std::string printed(const Process &process)
{
    std::ostringstream out;
    out << process;
    return out.str();
}

// A slave's arguments with the value of its "--pin=" argument masked.
Process withSlavePinMasked(const Process &slave)
{
    std::vector<std::string> args(slave.getArgs().begin(), slave.getArgs().end());
    for (std::string &arg : args) {
        if (arg.rfind("--pin=", 0) == 0)
            arg = std::string("--pin=") + pinMask;
    }
    Process masked = slave;
    masked.setArgs(zr::span<const std::string>(args.data(), args.size()));
    return masked;
}

const Process *failedProcessOf(const utils::sys::ProcessManager::StartResult &result)
{
    return std::get_if<Process>(&result);
}

// A port of another program of the station, as the settings give it.
struct OtherProgramPort {
    const char *whose;
    std::uint16_t port;
};

// The ports the service's search passes over, free or not: a service there
// keeps that program from its port at every start, as the port is recorded.
// Port 0 names none (its program takes one the kernel picks).
std::vector<OtherProgramPort> otherProgramPorts(const settings::RoomManagerSettings &room)
{
    std::vector<OtherProgramPort> ports;
    for (const OtherProgramPort &other :
         {OtherProgramPort{"the room's", room.roomPort}, OtherProgramPort{"SleepMode's", room.scrSaverPort},
          OtherProgramPort{"the room manager's", room.roomMngPort}})
        if (other.port != 0)
            ports.push_back(other);
    return ports;
}

std::vector<std::uint16_t> portsOf(const std::vector<OtherProgramPort> &others)
{
    std::vector<std::uint16_t> ports;
    for (const OtherProgramPort &other : others)
        ports.push_back(other.port);
    return ports;
}

// The record of a search that did not bind the port it began at.
std::string movedUpText(std::uint16_t from, std::uint16_t bound, const std::vector<OtherProgramPort> &others)
{
    std::string text = "The room service port " + std::to_string(from);
    const auto at = std::find_if(others.begin(), others.end(),
                                 [from](const OtherProgramPort &other) { return other.port == from; });
    text += at == others.end() ? std::string(" was held by another socket")
                               : " is " + std::string(at->whose) + " port";
    text += "; the room service listens on " + std::to_string(bound) + " and records it as kvrsPort";
    std::string passed;
    for (const OtherProgramPort &other : others)
        if (other.port > from && other.port < bound)
            passed += (passed.empty() ? "" : ", ") + std::to_string(other.port) + " (" + other.whose + ")";
    if (!passed.empty())
        text += ", passing over " + passed;
    return text;
}

} // namespace

void ZR_KestrovaRoomService::setBeforeCrashExchangeHook(std::function<void()> hook)
{
    beforeCrashExchangeHook() = std::move(hook);
}

// The settings reload: defaults where nothing could be read; a failure is
// logged (the loader has already written the defaults back where it could,
// with this service's id and port kept).
settings::SettingsPair ZR_KestrovaRoomService::reloadSettings() const
{
    settings::SettingsLoadResult loaded =
        LoadSettingsOrDefaults(settingsPath, [this](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
            keepServiceIdentity(room);
        });
    if (loaded.error) {
        // In a lambda on purpose: the record carries the function name "operator()".
        [&] { LOG_ERROR(*loaded.error); }();
    }
    return loaded.settings;
}

settings::SettingsPair ZR_KestrovaRoomService::transitionSettings()
{
    std::lock_guard<std::mutex> guard(transitionMutex);
    if (!inTransition)
        return reloadSettings();
    if (!transitionRecords)
        transitionRecords = reloadSettings();
    return *transitionRecords;
}

void ZR_KestrovaRoomService::beginTransition()
{
    std::lock_guard<std::mutex> guard(transitionMutex);
    inTransition = true;
    transitionRecords.reset();
}

void ZR_KestrovaRoomService::endTransition()
{
    std::lock_guard<std::mutex> guard(transitionMutex);
    inTransition = false;
    transitionRecords.reset();
}

void ZR_KestrovaRoomService::keepServiceIdentity(settings::RoomManagerSettings &room) const
{
    if (recordedPid > 0)
        room.KVRSpid = static_cast<int>(recordedPid);
    if (const std::uint16_t port = recordedPort.load())
        room.kvrsPort = port;
}

const char *ZR_KestrovaRoomService::stateName(int value)
{
    switch (value) {
    case InProcessStarting: return "InProcessStarting";
    case Started: return "Started";
    case InProcessStopping: return "InProcessStopping";
    case Stopped: return "Stopped";
    case InProcessRestarting: return "InProcessRestarting";
    case Restarted: return "Restarted";
    default: return "None";
    }
}

// ---------------------------------------------------------------------------
// Construction, destruction, state listener

ZR_KestrovaRoomService::ZR_KestrovaRoomService(std::filesystem::path &&settingsPathArg,
                                               std::vector<Process> &&processes, Process &&waitIndicator)
    : settingsPath(std::move(settingsPathArg)),
      channel(receiveBufferSize),
      mainProcessManager(std::move(processes)),
      slaveProcessManager(std::vector<Process>{}),
      waitProcessManager(singleList(std::move(waitIndicator))),
      roomProgram(GetRoomExecutablePath()),
      managerProgram(GetRoomManagerExecutablePath())
{
    // Every descendant of the programs stays ours: a program's orphaned
    // children come back to this process and are stopped with the rest.
    if (std::optional<std::string> error = ZR_PosixAPI::BecomeChildSubreaper())
        LOG_WARNING("Could not become the reaper of the programs' descendants: " + *error);
    // The daemon's id, kept through every write: the station's daemon (it
    // holds the station lock) recorded itself before the object was made;
    // another host of the object counts when settings.json names it. The file
    // is only read here, never repaired: a broken file is the settings
    // reload's to report and repair, with the id kept.
    {
        const auto own = ZR_PosixAPI::getCurrentProcessId();
        if (ZR_StationLock::heldByThisProcess()) {
            recordedPid = own;
        } else {
            try {
                settings::RoomManagerSettings room;
                settings::WebManagerSettings web;
                DeserializeSettings(settingsPath, room, web);
                if (room.KVRSpid == own)
                    recordedPid = own;
            } catch (const std::exception &) {
                // Unreadable: nothing recorded that could be kept.
            }
        }
    }
    // The built-in state listener, connected for the whole life of the object
    // and so called first on every transition. Its record is written from the
    // lambda on purpose: the log shows it under the function name "operator()".
    stateSignal.connect([this](State newState) {
        onStateChanged(newState);
        LOG_DEBUG(std::string("lambda:: the KVRS state changes: newState=") + stateName(newState));
    });
    setUpIpcChannel();
    // Made now, not at the first command: a stop's path then makes no thread
    // (its stack, its allocator arena), which on a busy machine is time the
    // user waits for.
    commandThread = std::thread([this] { commandThreadBody(); });
}

ZR_KestrovaRoomService::~ZR_KestrovaRoomService()
{
    {
        std::lock_guard<std::mutex> guard(scriptsMutex);
        killScriptProcesses(scriptHandles.data(), scriptHandles.size());
    }
    // A stop has told them already, as a rule: then they have ended while
    // the run loop saw the programs' ends.
    finishListenerStop(beginThreadsEnd());
    // After the listener: only its announcements start the deferred thread.
    if (deferredThread.joinable())
        deferredThread.join();
    if (commandThread.joinable())
        commandThread.join();
}

void ZR_KestrovaRoomService::onStateChanged(State newState)
{
    switch (newState) {
    case Started:
        spawnScriptProcess(1);
        waitProcessManager.stopAll();
        break;
    case InProcessRestarting:
        {
            std::lock_guard<std::mutex> guard(scriptsMutex);
            killScriptProcesses(scriptHandles.data(), scriptHandles.size());
        }
        spawnScriptProcess(0);
        startWaitIndicator();
        break;
    default:
        break;
    }
}

bool ZR_KestrovaRoomService::transition(int from, State to)
{
    std::lock_guard<std::recursive_mutex> guard(stateMutex);
    const int current = state.load();
    if (from != anyState && current != from)
        return false;
    // A start, restart or stop reads settings.json once: its records are
    // forgotten before the new state is announced (the listener may already
    // read them) and dropped once Started or Stopped has been announced. A
    // restart's own start (from InProcessRestarting) keeps the restart's.
    const bool begins = to == InProcessRestarting || to == InProcessStopping ||
                        (to == InProcessStarting && current != InProcessRestarting);
    if (begins)
        beginTransition();
    state.store(to);
    stateSignal(to);
    if (to == Started || to == Stopped)
        endTransition();
    return true;
}

bool ZR_KestrovaRoomService::isStoppingOrStopped() const
{
    return stopReceived.load() || state.load() == InProcessStopping || runEnded.load();
}

// ---------------------------------------------------------------------------
// Run loop

void ZR_KestrovaRoomService::start()
{
    {
        std::lock_guard<std::recursive_mutex> guard(stateMutex);
        if (!transition(Stopped, InProcessStarting)) {
            LOG_WARNING("Attempt to start the KVRS from incorrect state");
            return;
        }
    }
    spawnScriptProcess(0);

    do {
        utils::sys::ProcessManager::StartResult started = startPrograms();
        {
            // A command sees Started only once its actions are done.
            std::lock_guard<std::recursive_mutex> guard(stateMutex);
            transition(anyState, Started);
        }

        std::optional<Process> ended;
        // A stop that came while the processes were (re)started is carried out
        // now; the processes are then down and there is nothing to wait for.
        if (!carryOutPendingStop()) {
            if (const Process *failed = failedProcessOf(started))
                ended = *failed;
            else
                ended = waitForEndedProcess(std::get<std::vector<Handle>>(started));
        }

        // Acts on the state as it is found; a command that lands while the
        // crash handler looks is acted on here in the next round.
        for (bool settled = false; !settled;) {
            settled = true;
            switch (state.load()) {
            case InProcessStopping: {
                std::lock_guard<std::recursive_mutex> guard(stateMutex);
                transition(anyState, Stopped);
                break;
            }
            case InProcessRestarting: {
                std::lock_guard<std::recursive_mutex> guard(stateMutex);
                updateProcessesParams();
                transition(anyState, InProcessStarting);
                break;
            }
            case Started:
                if (!ended)
                    throw BadKestrovaRoomService("Could not continue work: unexpected state of the KVRS");
                if (auto &hook = beforeCrashExchangeHook())
                    hook();
                settled = onCrashProcess(*ended);
                break;
            default:
                throw BadKestrovaRoomService("Could not continue work: unknown state of the KVRS");
            }
        }
    } while (state.load() != Stopped);
    runEnded.store(true);
}

std::optional<Process> ZR_KestrovaRoomService::waitForEndedProcess(std::vector<Handle> &handles)
{
    try {
        return mainProcessManager.waitAnyProcess(zr::span<const Handle>(handles.data(), handles.size()));
    } catch (const utils::sys::BadProcessManager &) {
        // A stop or restart on the listener thread may already have reaped
        // every main process: nothing is left to wait for, all have ended.
        const int now = state.load();
        if (now == InProcessStopping || now == InProcessRestarting)
            return std::nullopt;
        throw;
    }
}

bool ZR_KestrovaRoomService::carryOutPendingStop()
{
    if (!pendingStop.load())
        return false;
    stop();
    return state.load() == InProcessStopping;
}

bool ZR_KestrovaRoomService::onCrashProcess(const Process &ended)
{
    // The crashed room's sockets have ended with it (or are kept by its
    // children, which the stray sweep ends): a catch-up with the kernel's
    // reports of those ends begins now, while no program is busy starting or
    // ending on the CPUs whose kernel workers send the reports. They come
    // while the wait indicator starts and the others end; the start waits
    // only for what is left of them (startPrograms), unless something else
    // of a room's ends meanwhile (stopAllProcesses begins anew then).
    const bool roomCrashed = ended.getExecutablePath() == roomProgram;
    if (roomCrashed)
        channel.beginPortEndsCatchUp();
    {
        std::lock_guard<std::recursive_mutex> guard(stateMutex);
        // A stop or restart that landed meanwhile wins; the crash is not counted.
        if (state.load() != Started)
            return false;
        const std::uint32_t previous = restartCounter.fetch_add(1);
        if (restartLimit <= previous)
            // The text as it stands, misspelling included: the log is read by tools and tests.
            throw BadKestrovaRoomService("Too many attempt to restart the KVRS");

        if (!transition(Started, InProcessRestarting))
            return false;
    }
    sendRoomManagerClose();
    LOG_WARNING("CrashedTask: " + ended.getExecutablePath().string());
    stopAllProcesses();
    return true;
}

void ZR_KestrovaRoomService::stop(const CommandDecided &decided)
{
    stopReceived.store(true);
    std::lock_guard<std::recursive_mutex> guard(stateMutex);
    if (state.load() != Started) {
        // Not lost: carried out when Started is reached.
        pendingStop.store(true);
        if (decided)
            decided(ipc_protocol::CommandOutcome::deferred);
        return;
    }
    pendingStop.store(false);
    transition(Started, InProcessStopping);
    if (decided)
        decided(ipc_protocol::CommandOutcome::carriedOut);
    sendRoomManagerClose();
    stopAllProcesses();
    // The programs are gone and the run ends (nothing leaves Stopping but
    // Stopped): the threads end now, beside the run loop's wake-up at the
    // programs' ends, rather than one after the other at the destructor.
    (void)beginThreadsEnd();
}

void ZR_KestrovaRoomService::restart(const CommandDecided &decided)
{
    std::lock_guard<std::recursive_mutex> guard(stateMutex);
    // A stop that waits for Started wins over a restart.
    if (pendingStop.load() || !transition(Started, InProcessRestarting)) {
        if (decided)
            decided(ipc_protocol::CommandOutcome::dropped);
        return;
    }
    if (decided)
        decided(ipc_protocol::CommandOutcome::carriedOut);
    sendRoomManagerClose();
    stopAllProcesses();
}

void ZR_KestrovaRoomService::sendRoomManagerClose()
{
    const settings::SettingsPair current = transitionSettings();
    const std::uint16_t managerPort = current.room.roomMngPort;
    ipc_exchange::PendingRequest::Outcome outcome;
    {
        // One close at a time (the listener passes on the manager's check of
        // the one under way): stop and restart close under the state lock,
        // the crash handler without it.
        std::lock_guard<std::mutex> guard(closeMutex);
        // Not sent when nothing holds the manager port (no manager to close),
        // and given up once no socket of the station holds it.
        outcome = closeRequest.run(channel, managerPort, ipc_protocol::roomManagerClose, zr::span<const char>(),
                                   ipc_protocol::roomManagerClosing, ipc_protocol::closeAnswerWait);
    }
    using Status = ipc_exchange::PendingRequest::Outcome::Status;
    if (outcome.status == Status::unanswered) {
        LOG_WARNING("The room manager at port " + std::to_string(managerPort) +
                    " did not answer the close request: it is stopped with the other programs");
        return;
    }
    if (outcome.status == Status::answered)
        waitForManagerToQuit(outcome.answeredBy);
}

void ZR_KestrovaRoomService::waitForManagerToQuit(std::uint64_t answeredBy)
{
    // The manager quits once it has answered: the programs' stop signal would
    // cut its own ending short. Only the manager this service started, and
    // only when its socket answered: another that listens at the port (one
    // its operator started) is none of this service's to wait for.
    for (const Process &process : mainProcessManager.getProcesses()) {
        const std::optional<low_level::ProcessInfo> &manager = process.getProcessInfo();
        if (process.getExecutablePath() != managerProgram || !manager || !ZR_PosixAPI::isProcessRunning(*manager))
            continue;
        const pid_t pid = static_cast<pid_t>(manager->pid);
        if (answeredBy == 0 || !utils::sys::heldOnlyByDescendantsOf(answeredBy, [pid](pid_t p) { return p == pid; }))
            continue;
        if (!ZR_PosixAPI::WaitForAnyExit(zr::span<const low_level::ProcessInfo>(&*manager, 1), managerQuitWait))
            LOG_WARNING("The room manager did not quit within " + std::to_string(managerQuitWait.count()) +
                        " seconds of its answer to the close request: it is stopped with the other programs");
        return;
    }
}

void ZR_KestrovaRoomService::stopAllProcesses()
{
    // A socket that the next room may bind again ends here when the room
    // still runs, a slave room is stopped, or a stray (a room's child) kept
    // it: the catch-up with the kernel's reports begins anew after those
    // ends, for the start to finish (a stop starts nothing).
    bool roomSocketsMayEnd = false;
    {
        std::lock_guard<std::mutex> guard(roomMutex);
        roomSocketsMayEnd = room && utils::sys::stillThere(*room);
    }
    {
        std::lock_guard<std::mutex> guard(slaveMutex);
        roomSocketsMayEnd = roomSocketsMayEnd || !slaveProcessManager.getProcesses().empty();
    }
    std::future<void> slaves = asyncStopSlaveProcess();
    mainProcessManager.stopAll();
    waitForSlaveProcessStop(slaves);
    // Whatever the programs left behind (children of a crashed or stopped
    // program, handed to us as their subreaper) goes with them.
    if ((utils::sys::ProcessManager::stopStrayChildren() || roomSocketsMayEnd) && state.load() != InProcessStopping)
        channel.beginPortEndsCatchUp();
}

std::future<void> ZR_KestrovaRoomService::asyncStopSlaveProcess()
{
    {
        std::lock_guard<std::mutex> guard(slaveMutex);
        // A kept announcement of the room that is being stopped is over too.
        deferredAnnouncement.reset();
        forgetEndedSlaves();
        if (slaveProcessManager.getProcesses().empty())
            return std::async(std::launch::deferred, [] {});
    }
    return std::async(std::launch::async, [this] {
        try {
            slaveProcessManager.stopAll();
            std::lock_guard<std::mutex> guard(slaveMutex);
            forgetEndedSlaves();
        } catch (const std::exception &e) {
            LOG_ERROR(std::string("Error stopping slave processes: ") + e.what());
        }
    });
}

void ZR_KestrovaRoomService::waitForSlaveProcessStop(std::future<void> &future)
{
    if (!future.valid())
        return;
    try {
        future.get();
    } catch (const std::exception &e) {
        LOG_ERROR(std::string("Error waiting for slave processes stop: ") + e.what());
    }
    future = std::future<void>();
}

void ZR_KestrovaRoomService::updateProcessesParams()
{
    // Read afresh, not the records the restart began with: what was written
    // while the programs were being stopped is what they start with. The
    // rest of the start (the start script) uses the same records.
    const settings::SettingsPair current = reloadSettings();
    {
        std::lock_guard<std::mutex> guard(transitionMutex);
        if (inTransition)
            transitionRecords = current;
    }
    const std::filesystem::path sleepModePath = GetSleepModeExecutablePath();
    const std::vector<std::string> roomArgs = MakeRoomArguments(current.room, current.web);
    const std::vector<std::string> managerArgs = MakeWebManagerArguments(current.room, current.web);
    const std::vector<std::string> sleepModeArgs = MakeSleepModeArguments(current.room, current.web);

    std::vector<Process> list = mainProcessManager.getProcesses();
    for (Process &process : list) {
        if (process.getExecutablePath() == roomProgram)
            process.setArgs(zr::span<const std::string>(roomArgs.data(), roomArgs.size()));
        if (process.getExecutablePath() == managerProgram)
            process.setArgs(zr::span<const std::string>(managerArgs.data(), managerArgs.size()));
        if (process.getExecutablePath() == sleepModePath)
            process.setArgs(zr::span<const std::string>(sleepModeArgs.data(), sleepModeArgs.size()));
    }
    mainProcessManager.setProcesses(std::move(list));
    // The text as it stands, misspelling included: the log is read by tools and tests.
    LOG_DEBUG("Updated processes`s arguments");
}

// ---------------------------------------------------------------------------
// Command channel

void ZR_KestrovaRoomService::setUpIpcChannel()
{
    settings::SettingsPair current = reloadSettings();
    const std::uint16_t requested = current.room.kvrsPort;
    std::uint16_t port = requested;
    const std::vector<OtherProgramPort> others = otherProgramPorts(current.room);
    // Before the room runs: its messages are judged by the ends seen since.
    channel.watchPortEnds();
    if (IpcChannel::Result error = channel.bind(port, portsOf(others))) {
        // A search that runs out of ports has no text of its own; the reason
        // reaches whoever ran "install", so it is named here.
        std::string reason = *error;
        if (reason.empty())
            reason = requested == 65535 ? std::string("port 65535 is never used")
                                        : "no free port from " + std::to_string(requested) + " up";
        const std::string text = "::setUpIpcChannel: Could not start ipc channel(Endpoint error): " + reason;
        LOG_ERROR(text);
        throw BadKestrovaRoomService(text);
    }
    LOG_DEBUG("Started ipc channel: port=" + std::to_string(port));
    if (port != requested)
        LOG_WARNING(movedUpText(requested, port, others));
    boundPort = port;
    saveBoundPort(port);
    listenerThread = std::thread([this] { listenerThreadBody(); });
}

void ZR_KestrovaRoomService::saveBoundPort(std::uint16_t port)
{
    // Only kvrsPort changes, in one locked read-change-write: whatever others
    // wrote into the file meanwhile stays.
    recordedPort.store(port);
    std::optional<std::string> error =
        UpdateSettings(settingsPath, [this](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
            keepServiceIdentity(room);
        });
    if (error) {
        // In a lambda on purpose: the record carries the function name "operator()".
        [&] { LOG_ERROR("Serialization failed because: " + *error); }();
    }
}

void ZR_KestrovaRoomService::listenerThreadBody()
{
    auto handler = [this](const IpcChannel::Sender &from, const std::string &name, zr::span<char> payload) {
        onReceivedIpcMessage(from, name, payload);
    };
    // The names onReceivedIpcMessage takes; the channel drops the rest, without
    // a record, before it looks up their senders.
    static const std::vector<std::string> taken = {
        ipc_protocol::kvrsStateChanged,        ipc_exchange::requestConfirmed, ipc_exchange::requestCheck,
        ipc_protocol::roomMasterServerCreated, ipc_protocol::roomManagerClosing};
    // Here, beside the programs' start and long before any command: the first
    // command's check then takes no longer than the next one's. A command that
    // comes meanwhile waits in the socket's queue.
    {
        std::lock_guard<std::mutex> guard(commandGateMutex);
        commandGate.prepare();
    }
    for (;;) {
        IpcChannel::Result error = channel.listenWithSender(handler, taken);
        if (!error)
            break;
        // In a lambda on purpose: the record carries the function name "operator()".
        [&] { LOG_ERROR("::setUpIpcChannel: Could not start ipc channel(Endpoint error): " + *error); }();
        // The service must not become deaf: listen again on the same port.
        if (!bindIpcChannelAgain())
            break;
    }
    listenerDone.store(true);
}

bool ZR_KestrovaRoomService::bindIpcChannelAgain()
{
    // The other programs' ports as the settings give them now.
    const std::vector<OtherProgramPort> others = otherProgramPorts(reloadSettings().room);
    std::unique_lock<std::mutex> lock(listenerMutex);
    for (;;) {
        if (listenerShutdown)
            return false;
        std::uint16_t port = boundPort;
        IpcChannel::Result error = channel.bind(port, portsOf(others));
        if (!error) {
            LOG_DEBUG("Started ipc channel: port=" + std::to_string(port));
            if (port != boundPort) {
                LOG_WARNING(movedUpText(boundPort, port, others));
                boundPort = port;
                saveBoundPort(port);
            }
            return true;
        }
        LOG_ERROR("::setUpIpcChannel: Could not start ipc channel(Endpoint error): " + *error);
        listenerWake.wait_for(lock, std::chrono::seconds(1), [this] { return listenerShutdown; });
    }
}

IpcChannel::Result ZR_KestrovaRoomService::beginThreadsEnd()
{
    std::lock_guard<std::mutex> guard(threadsEndMutex);
    if (threadsEndBegun)
        return listenerStopOutcome;
    threadsEndBegun = true;
    // Every thread is told before any is waited for, so that all wake side by
    // side (on a busy machine each wake-up may wait a time slice for a CPU):
    // the station's stop ends when the last of them has. The deferred
    // announcements' and the command threads drop what the listener still
    // hands them meanwhile.
    listenerStopOutcome = beginListenerStop();
    channel.beginEnd();
    tellDeferredAnnouncementsToEnd();
    tellCommandThreadToEnd();
    return listenerStopOutcome;
}

IpcChannel::Result ZR_KestrovaRoomService::beginListenerStop()
{
    {
        std::lock_guard<std::mutex> guard(listenerMutex);
        listenerShutdown = true;
    }
    listenerWake.notify_all();
    return channel.stop();
}

void ZR_KestrovaRoomService::finishListenerStop(const IpcChannel::Result &error)
{
    if (error) {
        LOG_AS_DESTRUCTOR(utils::Logger::Error, "Could not stop ipc channel: " + *error);
        // The loop of a stopping channel ends at the next datagram, whatever
        // it is: send wake-ups until the thread has ended.
        while (listenerThread.joinable() && !listenerDone.load()) {
            (void)channel.sendWakeUp();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (listenerThread.joinable()) {
        listenerThread.join();
        LOG_AS_DESTRUCTOR(utils::Logger::Debug, "Stopped the ipc channel thread!");
    }
}

void ZR_KestrovaRoomService::onReceivedIpcMessage(const IpcChannel::Sender &from, const std::string &name,
                                                  zr::span<char> payload)
{
    try {
        if (name == ipc_protocol::kvrsStateChanged) {
            // Only the station's own programs stop or restart it, and only a
            // command that the socket holding its address confirms: a sender
            // the channel could not identify (its socket was gone when it was
            // looked up, or may have shared its port) may be anybody, and a
            // datagram queued before the socket there was bound may be
            // anybody's too.
            ipc_exchange::RequestGate::Reception reception;
            {
                std::lock_guard<std::mutex> guard(commandGateMutex);
                reception = commandGate.onRequest(channel, from, name, payload);
            }
            if (reception == ipc_exchange::RequestGate::Reception::refused)
                LOG_LIMITED_WARNING("Ignored a room service command from " + senderText(from) +
                                    ": its sender is not known");
        } else if (name == ipc_exchange::requestConfirmed) {
            std::optional<ipc_exchange::Request> confirmed;
            {
                std::lock_guard<std::mutex> guard(commandGateMutex);
                confirmed = commandGate.onConfirmed(channel, from, payload);
            }
            if (!confirmed || confirmed->name != ipc_protocol::kvrsStateChanged)
                return;
            QueuedCommand command;
            command.from = from;
            utils::io::__details::StreamConverter<signed char>::Deserialize(confirmed->payload, 0, command.code);
            command.request = std::move(*confirmed);
            if (!ipc_protocol::isStopCommand(command.code) && !ipc_protocol::isRestartCommand(command.code)) {
                if (auto record =
                        channel.admitRejectedRecord("Could not handle incoming event: Undefined room service control"))
                    LOG_ERROR(*record);
                // Answered all the same: a sender left without an answer
                // repeats the command until it gives up.
                answerCommand(command, ipc_protocol::CommandOutcome::dropped);
                return;
            }
            queueCommand(std::move(command));
        } else if (name == ipc_exchange::requestCheck || name == ipc_protocol::roomManagerClosing) {
            // The manager's check of, or answer to, the close request under
            // way from this socket; anything else of these names is left alone.
            (void)closeRequest.onDatagram(channel, from, name, payload);
        } else if (name == ipc_protocol::roomMasterServerCreated) {
            // The address a slave room connects to: only the room application
            // may name it.
            std::string why;
            if (!sentByRoom(from, why)) {
                // One record with the reason: a room that announces from a
                // port it may not use must learn why it is not heard.
                LOG_LIMITED_WARNING("Ignored the master server announcement from " + senderText(from) +
                                    ": not the room application's socket: " + why);
                return;
            }
            const std::vector<char> bytes(payload.begin(), payload.end());
            std::string announced;
            utils::io::__details::StreamConverter<std::string>::Deserialize(bytes, 0, announced);
            startSlaveProcesses(announced);
        }
    } catch (const std::exception &e) {
        // Any local peer can send these: the channel admits a few per interval.
        // The text as it stands, misspelling included: the log is read by tools and tests.
        if (auto record = channel.admitRejectedRecord(std::string("Could not deserealize cmd: ") + e.what()))
            LOG_ERROR(*record);
    }
}

void ZR_KestrovaRoomService::queueCommand(QueuedCommand &&command)
{
    std::unique_lock<std::mutex> lock(commandMutex);
    if (commandShutdown)
        return;
    if (queuedCommands.size() >= queuedCommandsLimit) {
        lock.unlock();
        answerCommand(command, ipc_protocol::CommandOutcome::dropped);
        return;
    }
    // Said, so that the log shows a command taken while another is under way.
    LOG_LIMITED_DEBUG("Queued a confirmed room service command: code=" + std::to_string(command.code));
    queuedCommands.push_back(std::move(command));
    commandWake.notify_all();
}

void ZR_KestrovaRoomService::answerCommand(const QueuedCommand &command, ipc_protocol::CommandOutcome outcome)
{
    const char body = static_cast<char>(outcome);
    std::lock_guard<std::mutex> guard(commandGateMutex);
    commandGate.answer(channel, command.from, command.request, ipc_protocol::kvrsCommandTaken,
                       zr::span<const char>(&body, 1));
}

void ZR_KestrovaRoomService::commandThreadBody()
{
    std::unique_lock<std::mutex> lock(commandMutex);
    for (;;) {
        commandWake.wait(lock, [this] { return commandShutdown || !queuedCommands.empty(); });
        if (commandShutdown)
            return;
        const QueuedCommand command = std::move(queuedCommands.front());
        queuedCommands.pop_front();
        lock.unlock();
        try {
            // The sender waits for this answer; it goes out before the
            // programs are stopped, which may take seconds.
            handleIpcCommand(command.code,
                             [&](ipc_protocol::CommandOutcome outcome) { answerCommand(command, outcome); });
        } catch (const std::exception &e) {
            LOG_ERROR(std::string("Could not carry out the room service command: ") + e.what());
        }
        lock.lock();
    }
}

void ZR_KestrovaRoomService::tellCommandThreadToEnd()
{
    {
        // What is still queued is dropped: its senders give up once the
        // service's port is gone.
        std::lock_guard<std::mutex> guard(commandMutex);
        commandShutdown = true;
    }
    commandWake.notify_all();
}

void ZR_KestrovaRoomService::handleIpcCommand(signed char code, const CommandDecided &decided)
{
    if (ipc_protocol::isStopCommand(code)) {
        LOG_LIMITED_DEBUG("Received ipc command: cmd=stop");
        stop(decided);
    } else if (ipc_protocol::isRestartCommand(code)) {
        LOG_LIMITED_DEBUG("Received ipc command: cmd=start/restart");
        restart(decided);
    }
}

bool ZR_KestrovaRoomService::sentByRoom(const IpcChannel::Sender &from, std::string &why)
{
    if (!from.identified || from.socketInode == 0) {
        why = IpcChannel::notHeldHereText(from);
        return false;
    }
    std::optional<utils::sys::ProcessIdentity> current;
    {
        std::lock_guard<std::mutex> guard(roomMutex);
        current = room;
    }
    // The room of the programs' last start, while it runs. Our own programs
    // (the manager, the control client, this service) are never its
    // descendants. A datagram that came before its start (another account's,
    // left queued from the port the room binds later) is not the room's,
    // whichever socket holds that port now.
    if (!current || !utils::sys::stillThere(*current)) {
        why = "no room application started by this service runs";
        return false;
    }
    if (!utils::sys::surelyAfterStart(from.receivedAt, *current)) {
        why = IpcChannel::beforeRoomStartText();
        return false;
    }
    // Every socket at the sender's port, on any address, must be the room's:
    // a socket of another account at 127.0.0.2 or a non-loopback address at
    // that port may give 127.0.0.1 as its source, and one beside a room socket
    // that allows sharing its address may hold 127.0.0.1 itself.
    if (!utils::sys::portHeldOnlyByDescendantsOf(from.port(), [&current](pid_t pid) { return pid == current->pid; },
                                                 &why))
        return false;
    // Nor may a socket at that port have ended since the datagram came: one
    // that sent and closed, before the room bound the port or beside the
    // room's. Asked last: it waits for the kernel's reports of ended sockets.
    if (!channel.portKeptSince(from)) {
        why = IpcChannel::portEndedText(from);
        return false;
    }
    return true;
}

utils::sys::ProcessManager::StartResult ZR_KestrovaRoomService::startPrograms()
{
    {
        std::lock_guard<std::mutex> guard(roomMutex);
        room.reset();
    }
    // The programs of the last start have ended: the reports of their
    // sockets' ends are read before the new room can speak (a room that
    // binds its port again would otherwise be refused when the old socket's
    // end is reported after its first word, as it may be on a busy machine).
    // After a crash or a stop of the programs that catch-up has begun
    // already (onCrashProcess, stopAllProcesses) and is finished here.
    channel.catchUpPortEnds();
    return mainProcessManager.startAll(
        [this](const Process &next, zr::span<const Process> before) { return environmentAtStart(next, before); });
}

std::vector<std::string> ZR_KestrovaRoomService::environmentAtStart(const Process &next, zr::span<const Process> before)
{
    std::optional<utils::sys::ProcessIdentity> started;
    for (const Process &process : before)
        if (process.getExecutablePath() == roomProgram && process.getProcessInfo())
            started = utils::sys::identityOf(static_cast<pid_t>(process.getProcessInfo()->pid));
    if (!started)
        return {};
    {
        std::lock_guard<std::mutex> guard(roomMutex);
        room = started;
    }
    if (next.getExecutablePath() != managerProgram)
        return {};
    // The manager's own environment (this service's when it has none), with
    // the room named anew: a value inherited from whoever started this
    // service names another room.
    const std::string prefix = std::string(RoomProcessVariable) + "=";
    std::vector<std::string> environment;
    if (!next.getEnvs().empty()) {
        environment.assign(next.getEnvs().begin(), next.getEnvs().end());
    } else {
        for (char **entry = environ; entry && *entry; ++entry)
            environment.emplace_back(*entry);
    }
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&prefix](const std::string &entry) { return entry.rfind(prefix, 0) == 0; }),
                      environment.end());
    environment.push_back(prefix + utils::sys::identityText(*started));
    return environment;
}

void ZR_KestrovaRoomService::startSlaveProcesses(const std::string &announced)
{
    // One lock from the look at the interval to the start: the listener and
    // the deferred announcements' thread start slaves one after the other.
    std::lock_guard<std::mutex> guard(slaveMutex);
    if (lastSlaveStart && std::chrono::steady_clock::now() - *lastSlaveStart < slaveStartInterval) {
        // The room's latest word wins: kept (an earlier kept one goes) and
        // carried out once the interval is over.
        if (deferredShutdown)
            return;
        deferredAnnouncement = announced;
        if (!deferredThread.joinable())
            deferredThread = std::thread([this] { carryOutDeferredAnnouncements(); });
        deferredWake.notify_all();
        LOG_LIMITED_DEBUG("Deferred the master server announcement: the slave was started less than " +
                          std::to_string(slaveStartInterval.count()) + " seconds ago");
        return;
    }
    // Newer than any kept one, which is no longer carried out.
    deferredAnnouncement.reset();
    const settings::SettingsPair current = reloadSettings();
    if (!current.room.isMasterSlaveModeEnabled) {
        LOG_LIMITED_WARNING("Ignored the master server announcement: master/slave mode is off");
        return;
    }
    if (state.load() != Started) {
        LOG_LIMITED_WARNING("Ignored the master server announcement: the KVRS is not started");
        return;
    }
    lastSlaveStart = std::chrono::steady_clock::now();
    // The slave of an earlier announcement goes before its handle is replaced.
    forgetEndedSlaves();
    if (!slaveProcessManager.getProcesses().empty()) {
        slaveProcessManager.stopAll();
        slaveProcessManager.setProcesses({});
    }

    const std::vector<std::string> args = MakeSlaveRoomArguments(current.room, announced.c_str());
    Process slave(roomProgram, zr::span<const std::string>(args.data(), args.size()),
                  zr::span<const std::string>());
    slave.stopSignal = 1;
    slaveProcessManager.setProcesses(singleList(std::move(slave)));

    utils::sys::ProcessManager::StartResult result = slaveProcessManager.startAll();
    if (const Process *failed = failedProcessOf(result)) {
        // The announced address is among the arguments: the sender's text.
        LOG_LIMITED_ERROR("Could not start slave processes: " +
                          utils::peerText(printed(withSlavePinMasked(*failed)), slaveRecordShown));
        return;
    }
    LOG_LIMITED_DEBUG("Slave processes successfully started");
}

void ZR_KestrovaRoomService::carryOutDeferredAnnouncements()
{
    std::unique_lock<std::mutex> lock(slaveMutex);
    for (;;) {
        deferredWake.wait(lock, [this] { return deferredShutdown || deferredAnnouncement.has_value(); });
        if (deferredShutdown)
            return;
        // Kept only while a slave start is recent: lastSlaveStart is set.
        const auto due = *lastSlaveStart + slaveStartInterval;
        if (deferredWake.wait_until(lock, due, [this] { return deferredShutdown || !deferredAnnouncement; }))
            continue; // shut down, or passed over by a later start or a stop
        const std::string announced = std::move(*deferredAnnouncement);
        deferredAnnouncement.reset();
        lock.unlock();
        startSlaveProcesses(announced);
        lock.lock();
    }
}

void ZR_KestrovaRoomService::tellDeferredAnnouncementsToEnd()
{
    {
        std::lock_guard<std::mutex> guard(slaveMutex);
        deferredShutdown = true;
    }
    deferredWake.notify_all();
}

void ZR_KestrovaRoomService::forgetEndedSlaves()
{
    std::vector<Process> list = slaveProcessManager.getProcesses();
    const std::size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Process &p) {
                                  return !p.getProcessInfo() || !ZR_PosixAPI::isProcessRunning(*p.getProcessInfo());
                              }),
               list.end());
    if (list.size() != before)
        slaveProcessManager.setProcesses(std::move(list));
}

// ---------------------------------------------------------------------------
// Scripts and the wait indicator

void ZR_KestrovaRoomService::spawnScriptProcess(int which)
{
    const settings::SettingsPair current = transitionSettings();
    std::optional<Process> script;
    settings::RoomManagerSettings masked = current.room;
    masked.pin = pinMask;
    std::optional<Process> shown;
    if (which == 1) {
        script = MakeStartScriptProcess(current.room);
        shown = MakeStartScriptProcess(masked);
    } else if (which == 0) {
        script = MakeStopScriptProcess(current.room);
        shown = MakeStopScriptProcess(masked);
    } else {
        return;
    }
    if (!script)
        return;

    // Whoever can change settings.json or a file the script's line runs
    // chose this program: it runs with no more rights than theirs.
    low_level::Result<std::optional<ScriptAccount>> account =
        GetScriptAccount(settingsPath, script->getExecutablePath(), script->getArgs());
    if (!account) {
        LOG_LIMITED_ERROR(std::string("Refused to run the ") + (which == 1 ? "start" : "stop") +
                          " script: " + account.error());
        return;
    }
    std::optional<low_level::Credentials> credentials;
    std::vector<std::string> envs;
    if (account.value()) {
        credentials = account.value()->credentials;
        // That account's own environment and the session's display and
        // language, nothing else of this daemon's (root's HOME and whatever
        // the shell that installed it had set).
        envs = account.value()->environment;
    }
    envs.insert(envs.end(), script->getEnvs().begin(), script->getEnvs().end());
    // In a session of its own: the script and whatever it leaves running are
    // the operator's, and the sweeps of the programs' orphans pass them by.
    low_level::Result<low_level::ProcessInfo> spawned = ZR_PosixAPI::SpawnProcessInOwnSession(
        script->getExecutablePath(), script->getArgs(), envs, credentials);
    if (!spawned) {
        LOG_ERROR("Could not spawn script process: " + spawned.error());
        return;
    }
    // The text as it stands, misspelling included: the log is read by tools and tests.
    LOG_DEBUG("Satrted script process: " + printed(current.room.pin.empty() || !shown ? *script : *shown));

    std::lock_guard<std::mutex> guard(scriptsMutex);
    Handle &handle = scriptHandles[static_cast<std::size_t>(which)];
    if (handle)
        ZR_PosixAPI::releaseProcessHandle(handle.get());
    handle.construct(spawned.value());
}

void ZR_KestrovaRoomService::killScriptProcesses(Handle *holders, std::size_t count)
{
    // A run that has been reaped is forgotten: its pid may belong to someone else now.
    for (std::size_t i = 0; i < count; ++i) {
        if (holders[i] && holders[i].get().hasEnded())
            holders[i].reset();
    }
    auto signalTree = [&](unsigned signalIndex) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!holders[i])
                continue;
            const low_level::ProcessInfo &script = holders[i].get();
            low_level::Result<std::vector<low_level::ProcessInfo>> children = ZR_PosixAPI::GetChildsProcessInfo(script);
            if (children) {
                for (const low_level::ProcessInfo &child : children.value())
                    (void)ZR_PosixAPI::SendSignal(child, signalIndex);
            }
            (void)ZR_PosixAPI::SendSignal(script, signalIndex);
        }
    };
    auto running = [&] {
        std::vector<low_level::ProcessInfo> list;
        for (std::size_t i = 0; i < count; ++i) {
            if (holders[i] && ZR_PosixAPI::isProcessRunning(holders[i].get()))
                list.push_back(holders[i].get());
        }
        return list;
    };

    if (running().empty())
        return;
    signalTree(ZR_PosixAPI::Terminate);

    // Up to about 3 seconds for the scripts to end, looked at every 100 ms at
    // the latest; an ended script (reaped or not) no longer counts.
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = std::chrono::nanoseconds(2999999999);
    for (;;) {
        const std::vector<low_level::ProcessInfo> live = running();
        if (live.empty())
            return;
        const auto passed = std::chrono::steady_clock::now() - begin;
        if (passed > limit)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - passed) +
                          std::chrono::milliseconds(1);
        ZR_PosixAPI::WaitForAnyExit(zr::span<const low_level::ProcessInfo>(live.data(), live.size()),
                                    std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100)));
    }
    signalTree(ZR_PosixAPI::Kill);
}

void ZR_KestrovaRoomService::startWaitIndicator()
{
    utils::sys::ProcessManager::StartResult result = waitProcessManager.startAll();
    if (const Process *failed = failedProcessOf(result))
        LOG_ERROR("Could not start the WaitIndicator process: " + failed->getExecutablePath().string());
}

} // namespace high_level::v2
