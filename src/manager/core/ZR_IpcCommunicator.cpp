#include "manager/core/ZR_IpcCommunicator.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/net/ByteStream.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/log/Logger.h"
#include "foundation/log/RecordLimiter.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/process/SocketHolders.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/ZRQSettingsManager.h"

namespace room_manager {

namespace {

constexpr const char *serviceCommandName = "kestrova-room-service";
// How much of the search path a record shows.
constexpr std::size_t pathShown = 200;
// How much of a received room address its record shows.
constexpr std::size_t roomUrlShown = 200;

bool isUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Checks text[pos..end) against the characters allowed by `allowed`, with
// percent-encoded bytes ("%" and two hexadecimal digits) accepted as well.
template <typename Allowed>
bool onlyUrlCharacters(const std::string &text, std::size_t pos, std::size_t end, Allowed allowed)
{
    while (pos < end) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == '%') {
            if (pos + 2 >= end)
                return false;
            if (!std::isxdigit(static_cast<unsigned char>(text[pos + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[pos + 2])))
                return false;
            pos += 3;
            continue;
        }
        if (!allowed(c))
            return false;
        ++pos;
    }
    return true;
}

bool validHost(const std::string &url, std::size_t begin, std::size_t end)
{
    if (begin >= end)
        return false;
    if (url[begin] == '[') {
        if (url[end - 1] != ']' || end - begin < 4)
            return false;
        for (std::size_t i = begin + 1; i + 1 < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(url[i]);
            if (!std::isxdigit(c) && c != ':' && c != '.')
                return false;
        }
        return true;
    }
    return onlyUrlCharacters(url, begin, end, [](unsigned char c) { return isUnreserved(c) || isSubDelim(c); });
}

} // namespace

bool isAcceptableRoomUrl(const std::string &url)
{
    std::size_t pos = 0;
    auto schemeIs = [&](const char *scheme) {
        const std::string s(scheme);
        if (url.size() < s.size() + 3)
            return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != s[i])
                return false;
        return url.compare(s.size(), 3, "://") == 0;
    };
    if (schemeIs("https"))
        pos = 8;
    else if (schemeIs("http"))
        pos = 7;
    else
        return false;

    const std::size_t authorityEnd = url.find_first_of("/?#", pos);
    const std::size_t end = authorityEnd == std::string::npos ? url.size() : authorityEnd;
    if (url.find('@', pos) < end)
        return false; // user information
    // The port: digits after the last ":" outside an IPv6 literal.
    std::size_t hostEnd = end;
    const std::size_t bracket = url.rfind(']', end == 0 ? 0 : end - 1);
    const std::size_t colon = url.rfind(':', end == 0 ? 0 : end - 1);
    if (colon != std::string::npos && colon >= pos &&
        (bracket == std::string::npos || bracket < pos || colon > bracket)) {
        const std::string port = url.substr(colon + 1, end - colon - 1);
        if (port.empty() || port.size() > 5)
            return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        if (std::stoul(port) > 65535)
            return false;
        hostEnd = colon;
    }
    if (!validHost(url, pos, hostEnd))
        return false;

    // Path, query and fragment: URL characters only, at most one "#".
    const std::size_t hash = url.find('#', end);
    if (hash != std::string::npos && url.find('#', hash + 1) != std::string::npos)
        return false;
    return onlyUrlCharacters(url, end, url.size(), [](unsigned char c) {
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' || c == '#';
    });
}

int StartDaemonByPosixApi()
{
    const int status = std::system((std::string(serviceCommandName) + " install").c_str());
    if (status == 0)
        return status;
    LOG_CRITICAL("Can not start the Room Service. Error code=" + std::to_string(status));
    // The shell's status for a command it did not find (the service itself
    // never exits with it): an installation whose bin folder is not on the
    // session's search path.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        const char *path = std::getenv("PATH");
        LOG_CRITICAL("The command " + std::string(serviceCommandName) + " was not found on PATH (" +
                     (path ? utils::peerText(path, pathShown) : std::string("not set")) +
                     "): put the bin folder of the station's installation (<prefix>/bin) on the PATH of the "
                     "session that runs the room manager");
    }
    return status;
}

ZR_IpcCommunicator::ZR_IpcCommunicator(const std::shared_ptr<ZRQSettingsManager> &settingsManager)
    : settingsManager(settingsManager)
{
}

ZR_IpcCommunicator::~ZR_IpcCommunicator()
{
    stop();
    finishCommands();
    // The channel wakes its receive loop by shutting the socket down when even
    // the wake-up datagram cannot be sent, so the thread ends in any case.
    if (listenerThread.joinable())
        listenerThread.join();
}

ZR_IpcCommunicator::Result ZR_IpcCommunicator::start()
{
    // Called once; a second call must not start a second receive loop.
    if (listenerPort != 0)
        return std::string("The IPC communicator is already started");
    const settings::SettingsPair record = settingsManager->loadSettings();
    const std::uint16_t wanted = record.room.roomMngPort;
    std::uint16_t port = wanted;
    // The other programs' ports, free or not: a manager there would keep the
    // service (which may have moved up past this port) or the room from its
    // own, and take the service's socket for a manager. Port 0 names none.
    std::vector<std::uint16_t> others;
    for (const std::uint16_t other : {record.room.kvrsPort, record.room.roomPort, record.room.scrSaverPort})
        if (other != 0)
            others.push_back(other);
    if (Result error = listener.bind(port, others))
        return error;
    // The room's url is judged by the ends of sockets seen since.
    listener.watchPortEnds();
    listenerPort = port;
    // The role rests on this process's own bind and one look at the ports it
    // passed over, taken after it: whoever holds a port at some other moment
    // says nothing (another user can bind and close a port faster than any
    // two looks). The process that bound the configured port is the primary
    // instance. One that was pushed above it is a second instance only when a
    // socket of this user or root holds one of the ports below its own: that
    // is the manager that won the port. Ports that other users' sockets held
    // (or that are free again) are no manager of this station; otherwise
    // anybody could keep the station's manager from running.
    primary = port == wanted || noStationSocketBelow(wanted, port, others);
    if (primary) {
        if (port != wanted)
            LOG_WARNING("The manager port " + std::to_string(wanted) +
                        " was held by another user's socket; the room manager listens on " + std::to_string(port));
        const std::string &path = settingsManager->settingsPath();
        if (auto error = UpdateSettings(std::filesystem::u8path(path),
                                        [port](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                                            room.roomMngPort = port;
                                        }))
            LOG_ERROR("Serialization failed because: " + *error);
    }
    listenerThread = std::thread([this] { doListenerThreadWork(); });
    return std::nullopt;
}

ZR_IpcCommunicator::Result ZR_IpcCommunicator::stop()
{
    // Commands still queued go out first: they need the listener for the
    // service's check and answer.
    finishCommands();
    if (Result error = listener.stop())
        return error;
    if (listenerThread.joinable())
        listenerThread.join();
    return std::nullopt;
}

bool ZR_IpcCommunicator::isServiceRunning() const
{
    return IpcChannel::portHolder(settingsManager->loadSettings().room.kvrsPort) == IpcChannel::PortHolder::Station;
}

bool ZR_IpcCommunicator::isManagerPortTaken() const
{
    return IpcChannel::isPortBusy(settingsManager->loadSettings().room.roomMngPort);
}

namespace {

const char *commandName(signed char command)
{
    return ipc_protocol::isStopCommand(command) ? "stop" : "restart";
}

const char *commandOperation(signed char command)
{
    return ipc_protocol::isStopCommand(command) ? "stopKVRS" : "restartKVRS";
}

} // namespace

// A record of a command under the name of the operation that gave it, also
// when the command thread sends it: the log reads the same either way.
#define LOG_AS_COMMAND(level, command, message) \
    ::utils::logging_detail::log((level), (message), __FILE__, __LINE__, commandOperation(command))

ZR_IpcCommunicator::Result ZR_IpcCommunicator::sendCommand(signed char command)
{
    utils::io::ByteStream payload(0);
    try {
        utils::io::__details::StreamConverter<signed char>::Serialize(payload, command);
    } catch (const std::exception &e) {
        return std::string("Could not send the KVRS command: Serialization error: ") + e.what();
    }
    const std::uint16_t kvrsPort = settingsManager->loadSettings().room.kvrsPort;
    using Status = ipc_exchange::PendingRequest::Outcome::Status;
    ipc_exchange::PendingRequest::Outcome outcome;
    {
        // One command at a time on the listener's socket.
        std::lock_guard<std::mutex> guard(commandSendMutex);
        outcome = commandRequest.run(listener, kvrsPort, ipc_protocol::kvrsStateChanged, payload.written(),
                                     ipc_protocol::kvrsCommandTaken, ipc_protocol::commandAnswerWait);
    }
    if (outcome.status == Status::notSent)
        return "Could not send the KVRS command: " + outcome.why;
    using utils::Logger;
    const std::string what = commandName(command);
    LOG_AS_COMMAND(Logger::Debug, command, "Sent " + what + " command to the KVRS");
    switch (outcome.status) {
    case Status::notSent:
        break;
    case Status::unanswered:
        LOG_AS_COMMAND(Logger::Warning, command,
                       "The KVRS at port " + std::to_string(kvrsPort) + " did not answer the " + what + " command");
        break;
    case Status::peerEnded:
        LOG_AS_COMMAND(ipc_protocol::isStopCommand(command) ? Logger::Debug : Logger::Warning, command,
                       "The KVRS ended before it answered the " + what + " command");
        break;
    case Status::answered:
        switch (outcome.answer.empty() ? ipc_protocol::CommandOutcome::dropped
                                       : static_cast<ipc_protocol::CommandOutcome>(outcome.answer[0])) {
        case ipc_protocol::CommandOutcome::carriedOut:
            LOG_AS_COMMAND(Logger::Debug, command, "The KVRS carried out the " + what + " command");
            break;
        case ipc_protocol::CommandOutcome::deferred:
            LOG_AS_COMMAND(Logger::Debug, command,
                           "The KVRS carries out the " + what + " command once its programs are up");
            break;
        case ipc_protocol::CommandOutcome::dropped:
        default:
            LOG_AS_COMMAND(Logger::Warning, command,
                           "The KVRS dropped the " + what +
                               " command: a start, stop or restart was already under way");
            break;
        }
        break;
    }
    return std::nullopt;
}

void ZR_IpcCommunicator::sendAndLog(signed char code)
{
    if (Result error = sendCommand(code))
        LOG_AS_COMMAND(utils::Logger::Critical, code,
                       std::string("Could not ") + commandName(code) + " the KVRS: " + *error);
}

void ZR_IpcCommunicator::command(signed char code, Wait wait)
{
    if (wait == Wait::forAnswer) {
        sendAndLog(code);
        return;
    }
    std::lock_guard<std::mutex> guard(commandsMutex);
    if (commandsFinished) {
        LOG_WARNING(std::string("Did not send the ") + commandName(code) + " command: the room manager is leaving");
        return;
    }
    queuedCommands.push_back(code);
    if (!commandThread.joinable())
        commandThread = std::thread([this] { commandThreadBody(); });
    commandsChanged.notify_all();
}

void ZR_IpcCommunicator::commandThreadBody()
{
    std::unique_lock<std::mutex> lock(commandsMutex);
    for (;;) {
        commandsChanged.wait(lock, [this] { return commandsFinished || !queuedCommands.empty(); });
        if (queuedCommands.empty())
            return; // finished, nothing left
        const signed char code = queuedCommands.front();
        queuedCommands.pop_front();
        commandRunning = true;
        lock.unlock();
        sendAndLog(code);
        lock.lock();
        commandRunning = false;
        commandsChanged.notify_all();
    }
}

void ZR_IpcCommunicator::finishCommands()
{
    {
        std::lock_guard<std::mutex> guard(commandsMutex);
        commandsFinished = true;
        commandsChanged.notify_all();
    }
    if (commandThread.joinable() && commandThread.get_id() != std::this_thread::get_id())
        commandThread.join();
}

std::size_t ZR_IpcCommunicator::commandsUnderWay() const
{
    std::lock_guard<std::mutex> guard(commandsMutex);
    return queuedCommands.size() + (commandRunning ? 1 : 0);
}

void ZR_IpcCommunicator::stopKVRS(Wait wait)
{
    command(ipc_protocol::stopCommand, wait);
}

void ZR_IpcCommunicator::restartKVRS(Wait wait)
{
    if (isServiceRunning()) {
        command(ipc_protocol::restartCommand, wait);
        return;
    }
    // A failed start has its own record from the start command.
    if (StartDaemonByPosixApi() == 0)
        LOG_DEBUG("Started the KVRS");
}

void ZR_IpcCommunicator::startKVRS()
{
    StartDaemonByPosixApi();
}

ZR_IpcCommunicator::Result ZR_IpcCommunicator::notifySettingsChanged()
{
    const settings::SettingsPair record = settingsManager->loadSettings();
    return listener.send(record.room.scrSaverPort, ipc_protocol::kvrsSettingsChanged, zr::span<const char>());
}

ZR_IpcCommunicator::Result ZR_IpcCommunicator::sendShowRoomManager()
{
    const std::uint16_t managerPort = settingsManager->loadSettings().room.roomMngPort;
    // The primary shows its window only once this socket has confirmed the
    // request: the socket stays until the primary's answer (or the wait is
    // over).
    const ipc_exchange::OwnSocketOutcome sent =
        ipc_exchange::sendFromOwnSocket(showSenderPort, managerPort, ipc_protocol::roomManagerShow,
                                        zr::span<const char>(), ipc_protocol::roomManagerShown, showAnswerWait);
    if (sent.bindError)
        return sent.bindError;
    using Status = ipc_exchange::PendingRequest::Outcome::Status;
    if (sent.outcome.status == Status::unanswered || sent.outcome.status == Status::peerEnded)
        LOG_WARNING("The room manager at port " + std::to_string(managerPort) +
                    " did not answer the request to show its window");
    if (sent.outcome.status == Status::notSent)
        return sent.outcome.why;
    return std::nullopt;
}

bool ZR_IpcCommunicator::noStationSocketBelow(std::uint16_t from, std::uint16_t bound,
                                              const std::vector<std::uint16_t> &passedOver)
{
    const std::optional<std::vector<IpcChannel::PortHolder>> holders = IpcChannel::portHolders(from, bound);
    // Unknown holders may be a manager of this station: not the primary one.
    if (!holders)
        return false;
    for (std::size_t i = 0; i < holders->size(); ++i) {
        const auto port = static_cast<std::uint16_t>(from + i);
        if ((*holders)[i] == IpcChannel::PortHolder::Station &&
            std::find(passedOver.begin(), passedOver.end(), port) == passedOver.end())
            return false;
    }
    return true;
}

bool ZR_IpcCommunicator::sentByRoom(const IpcChannel::Sender &from, std::string &why) const
{
    if (!from.identified || from.socketInode == 0) {
        why = IpcChannel::notHeldHereText(from);
        return false;
    }
    // Every socket at the sender's port, on any address, must be held by the
    // room: a socket of another account at 127.0.0.2 or a non-loopback
    // address at that port may give 127.0.0.1 as its source, and one beside a
    // room socket that allows sharing its address may hold 127.0.0.1 itself.
    // A datagram counts only when it came after the room's start: one that
    // another account left queued from the port before the room bound it is
    // judged by the room's socket, but came earlier.
    // Nor may a socket at that port have ended since the datagram came: one
    // that sent and closed, before the room bound the port or beside the
    // room's. Asked last: it waits for the kernel's reports of ended sockets.
    auto heldByRoomSince = [this, &from, &why](const std::function<bool(pid_t)> &isRoom) {
        std::vector<pid_t> rooms;
        if (!utils::sys::portHeldOnlyByDescendantsOf(
                from.port(),
                [&](pid_t pid) {
                    if (!isRoom(pid))
                        return false;
                    rooms.push_back(pid);
                    return true;
                },
                &why))
            return false;
        for (const pid_t pid : rooms) {
            const std::optional<utils::sys::ProcessIdentity> room = utils::sys::identityOf(pid);
            if (!room || !utils::sys::surelyAfterStart(from.receivedAt, *room)) {
                why = IpcChannel::beforeRoomStartText();
                return false;
            }
        }
        if (!listener.portKeptSince(from)) {
            why = IpcChannel::portEndedText(from);
            return false;
        }
        return true;
    };
    const std::string noRoom = "no room application started by the room service runs";
    // The service that started this manager names the room it started right
    // before it: that process (whatever program it runs now, a launcher
    // script that execs the room or runs it as its child included) and what
    // it started.
    const pid_t parent = ::getppid();
    const bool startedByService = IsRoomServiceProcess(parent);
    if (startedByService) {
        if (const char *named = std::getenv(RoomProcessVariable)) {
            const std::optional<utils::sys::ProcessIdentity> room = utils::sys::parseIdentity(named);
            if (!room || !utils::sys::stillThere(*room)) {
                why = noRoom;
                return false;
            }
            return heldByRoomSince([&room](pid_t pid) { return pid == room->pid; });
        }
    }
    // Started otherwise: the room is the service's child that runs the room
    // program beside the service's own executable. The service is this
    // manager's parent when it started it, else the one settings.json names.
    std::int64_t recorded = parent;
    if (!startedByService) {
        recorded = settingsManager->loadSettings().room.KVRSpid;
        if (recorded <= 0 || recorded > INT32_MAX || !IsRoomServiceProcess(recorded)) {
            why = "no room service runs under the process id the settings file holds (KVRSpid)";
            return false;
        }
    }
    const pid_t daemon = static_cast<pid_t>(recorded);
    const std::filesystem::path roomProgram = GetRoomExecutablePathBesideProcess(daemon);
    if (roomProgram.empty()) {
        why = noRoom;
        return false;
    }
    return heldByRoomSince([&](pid_t pid) {
        return utils::sys::parentOf(pid) == daemon && utils::sys::runsProgram(pid, roomProgram);
    });
}

std::uint16_t ZR_IpcCommunicator::recordedServicePort()
{
    // Every write of settings.json puts a new file in its place; a file that
    // cannot be looked at is read each time (its defaults, or what it holds
    // once it can be).
    struct stat status {};
    const bool seen = ::stat(settingsManager->settingsPath().c_str(), &status) == 0;
    const auto source =
        seen ? std::make_tuple(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                               static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_ctim.tv_sec),
                               static_cast<std::int64_t>(status.st_ctim.tv_nsec),
                               static_cast<std::int64_t>(status.st_mtim.tv_sec),
                               static_cast<std::int64_t>(status.st_mtim.tv_nsec))
             : decltype(servicePortSource){};
    if (!seen || !servicePort || source != servicePortSource) {
        // Looked at before the read: a change in between is read at the next.
        servicePort = settingsManager->loadSettings().room.kvrsPort;
        servicePortSource = source;
    }
    return *servicePort;
}

void ZR_IpcCommunicator::refuse(const IpcChannel::Sender &from, const std::string &what, const std::string &why)
{
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.address.sin_addr, address, sizeof address);
    // At a limited rate: anybody can send these.
    if (const auto record = listener.admitRejectedRecord("Ignored " + what + " from " + address + ":" +
                                                         std::to_string(from.port()) + (why.empty() ? "" : ": " + why)))
        LOG_WARNING(*record);
}

void ZR_IpcCommunicator::doListenerThreadWork()
{
    // The channel passes only datagrams whose sending socket belongs to this
    // user or to root, or is gone by the time it is looked up: every record
    // written here is rate-limited and a sender's text is cut and escaped.
    // Records written here carry the function name "operator()".
    // The names the handler takes; the channel drops the rest without looking
    // up their senders.
    static const std::vector<std::string> taken = {
        ipc_protocol::roomManagerClose, ipc_protocol::roomManagerShow, ipc_exchange::requestConfirmed,
        ipc_protocol::roomUrlChanged,   ipc_exchange::requestCheck,    ipc_protocol::kvrsCommandTaken};
    // Before the first request: the service's close (its stop) and a second
    // manager's show are then checked without loading the cryptographic
    // library first.
    closeGate.prepare();
    showGate.prepare();
    listener.listenWithSender([this](const IpcChannel::Sender &from, const std::string &name,
                                     zr::span<char> payload) {
        try {
            const std::vector<char> bytes(payload.begin(), payload.end());
            if (name == ipc_protocol::roomManagerClose) {
                // Only the room service may make the manager quit, and only
                // once the socket at 127.0.0.1:kvrsPort has echoed the check
                // sent to it: another account can give any datagram that
                // source address from a socket of its own (on another local
                // address, through IP_PKTINFO), but never sees the check. The
                // service's stop and restart end the manager with its stop
                // signal as well.
                const std::uint16_t servicePort = recordedServicePort();
                if (!from.fromLoopbackHost() || from.port() != servicePort ||
                    closeGate.onRequest(listener, from, name, payload) ==
                        ipc_exchange::RequestGate::Reception::refused)
                    refuse(from, "the close request: not the room service's socket 127.0.0.1:" +
                                     std::to_string(servicePort));
            } else if (name == ipc_protocol::roomManagerShow) {
                // Shown once the sending socket confirms it (the sender keeps
                // its socket until the answer).
                if (showGate.onRequest(listener, from, name, payload) ==
                    ipc_exchange::RequestGate::Reception::refused)
                    refuse(from, "the request to show the room manager: its sender is not known");
            } else if (name == ipc_exchange::requestConfirmed) {
                // A close request is checked only when it came from the
                // service's port: its echo comes from that same socket.
                if (const std::optional<ipc_exchange::Request> close = closeGate.onConfirmed(listener, from, payload)) {
                    if (close->name != ipc_protocol::roomManagerClose)
                        return;
                    // Answered first: the service stops the programs once the
                    // manager has answered and ended.
                    closeGate.answer(listener, from, *close, ipc_protocol::roomManagerClosing, zr::span<const char>());
                    closeSignal();
                    return;
                }
                const std::optional<ipc_exchange::Request> confirmed = showGate.onConfirmed(listener, from, payload);
                if (!confirmed || confirmed->name != ipc_protocol::roomManagerShow)
                    return;
                showSignal();
                LOG_LIMITED_DEBUG("Received cmd to show room manager");
                showGate.answer(listener, from, *confirmed, ipc_protocol::roomManagerShown, zr::span<const char>());
            } else if (name == ipc_protocol::roomUrlChanged) {
                // The address decides where the page, and with it the PIN,
                // goes: only the room application may give it.
                std::string why;
                if (!sentByRoom(from, why)) {
                    // With the reason in the same record: a room that speaks
                    // from a port it may not use must learn why it is not heard.
                    refuse(from, "a room url: not the room application's socket", why);
                    return;
                }
                std::string url;
                utils::io::__details::StreamConverter<std::string>::Deserialize(bytes, 0, url);
                if (!isAcceptableRoomUrl(url)) {
                    // Not logged as received: it may carry a password.
                    LOG_LIMITED_WARNING("Ignored a room url that is not a plain http or https address");
                    return;
                }
                LOG_LIMITED_DEBUG("Received the room url = " + utils::peerText(url, roomUrlShown));
                roomUrlChangedSignal(url);
            } else if (name == ipc_exchange::requestCheck || name == ipc_protocol::kvrsCommandTaken) {
                // The service's check of, or answer to, a command sent from
                // this socket; anything else of these names is left alone.
                (void)commandRequest.onDatagram(listener, from, name, payload);
            }
        } catch (const std::exception &e) {
            LOG_LIMITED_ERROR(std::string("ZR_IpcCommunicator::doListenerThreadWork: Serialization error: ") +
                              e.what());
        }
    }, taken, [](const std::string &name) {
        LOG_LIMITED_DEBUG("Received unexpected ipc message(event) type=" + utils::peerText(name));
    });
}

} // namespace room_manager
