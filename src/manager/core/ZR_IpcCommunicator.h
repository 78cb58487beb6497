// room_manager::ZR_IpcCommunicator: the room manager's end of the loopback
// channel. It commands the room service ("KVRS_STATE_CHANGED": stop, restart;
// a start runs the outside command "kestrova-room-service install"), tells
// SleepMode that the settings changed, asks the primary manager to show its
// settings window, and listens on the manager port for the service's close
// request, other instances' show request and the room application's address,
// which it turns into signals emitted on its listener thread.
//
// Senders: the channel drops what another user's socket sends. Beyond that, the
// close request counts only once the service's own socket (127.0.0.1 at
// kvrsPort) has confirmed it, and the show request only once the socket that
// sent it has (IpcExchange.h: a datagram another account queued from a port
// before one of our programs bound it, or sent from a socket of its own with a
// source address of ours, is never confirmed): the service sends the close from
// its channel's socket, and a second instance keeps its sending socket until
// the primary answers. The room's address counts only from a socket held by the
// room application the service started, or a process the room started (the room
// sends from a socket bound to 127.0.0.1 that it keeps), and only when it came
// after that room's start. The service that starts this manager names that room
// in its environment (RoomProcessVariable, ProgramPaths.h); a manager started
// otherwise takes the service's child that runs the room program beside the
// service. Commands to the service go the same confirmed way from the
// listener's socket: repeated until the service answers what became of them or
// commandAnswerWait has passed. The GUI's commands run on a thread of the
// communicator (the caller goes on at once); the command line's wait for the
// answer, also when the process leaves right after (--stop, --restart). A
// manager port held only by other users' sockets is not a running manager:
// start takes the next free port, counts as the primary instance and records
// the port. The role is decided once, from the listener's own bind and one look
// at the ports below the bound one, taken after the bind. The service counts as
// running only while a socket of this user or root holds kvrsPort.
//
// Errors: operations return std::optional<std::string>, no value on success
// and the error text otherwise; stopKVRS, restartKVRS and startKVRS log theirs.
// Nothing is thrown to the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/text/Span.h"

class ZRQSettingsManager;

namespace room_manager {

// Runs "kestrova-room-service install" through the shell and waits for it;
// logs a non-zero status, and when the shell did not find the command, the
// search path it looked on. Returns the status as system(3) gave it.
int StartDaemonByPosixApi();

// Whether a received room address may be passed on: an absolute http or https
// URL with a host, without user information, made only of URL characters.
bool isAcceptableRoomUrl(const std::string &url);

class ZR_IpcCommunicator {
public:
    using Result = std::optional<std::string>;

    // Slots run on the listener thread.
    boost::signals2::signal<void(const std::string &)> roomUrlChangedSignal;
    boost::signals2::signal<void()> showSignal;
    boost::signals2::signal<void()> closeSignal;

    static constexpr std::size_t receiveBufferSize = 1024;
    // Where a second instance's show request is sent from (or the next free
    // port above).
    static constexpr std::uint16_t showSenderPort = 6789;
    // How long a second instance repeats its show request for the primary's
    // answer (and keeps that socket).
    static constexpr std::chrono::seconds showAnswerWait{10};

    explicit ZR_IpcCommunicator(const std::shared_ptr<ZRQSettingsManager> &settingsManager);
    ~ZR_IpcCommunicator();
    ZR_IpcCommunicator(const ZR_IpcCommunicator &) = delete;
    ZR_IpcCommunicator &operator=(const ZR_IpcCommunicator &) = delete;

    // Binds the listener at roomMngPort or the next free port above it that
    // is no other program's (kvrsPort, roomPort, scrSaverPort) and starts the
    // listener thread. Called once. The primary instance is the one that
    // bound roomMngPort, or a port above it when, at one look after the bind,
    // no socket of this user or root holds a port between the two but the
    // other programs' (then roomMngPort is rewritten to it).
    Result start();
    // Wakes and joins the listener thread.
    Result stop();

    // The port the listener bound; 0 until a successful start.
    std::uint16_t getListenerPort() const { return listenerPort; }
    // Whether start found no running manager at the configured manager port
    // and bound it (or a free port above ports held by other users only).
    bool isPrimaryInstance() const { return primary; }

    // Whether a socket of this user or root holds kvrsPort (another account's
    // socket there is no service of this station).
    bool isServiceRunning() const;
    bool isManagerPortTaken() const;

    // Sends from the listener's socket, confirms and repeats it until the
    // service's answer (see above), and logs that it was sent and what the
    // service did with it under the name of the operation that gives the
    // command (stopKVRS, restartKVRS); a command the service did not answer
    // is logged, not failed.
    Result sendCommand(signed char command);
    // Whether the caller waits for the service's answer: the GUI does not
    // (the command runs on the communicator's command thread), the command
    // line does.
    enum class Wait { no, forAnswer };
    void stopKVRS(Wait wait = Wait::no);
    void restartKVRS(Wait wait = Wait::no);
    void startKVRS();
    // Commands queued or under way on the command thread.
    std::size_t commandsUnderWay() const;
    Result notifySettingsChanged();
    // Sends from a temporary socket and keeps it until the primary answers
    // (at most showAnswerWait).
    Result sendShowRoomManager();

private:
    void doListenerThreadWork();
    // The command now, or on the command thread.
    void command(signed char code, Wait wait);
    // sendCommand, and its failure logged under the operation's name.
    void sendAndLog(signed char code);
    void commandThreadBody();
    // Ends the command thread once what is queued has been sent.
    void finishCommands();
    // Whether a datagram is the room's: only the room application the service
    // started (or a process it started) holds the sockets at its source port,
    // on every local address, the datagram came after the room's start, and
    // no socket at that port ended since it came. When it is not, `why`
    // says what failed, and what the room must do where that is in its hands.
    bool sentByRoom(const IpcChannel::Sender &from, std::string &why) const;
    // kvrsPort as settings.json holds it, read again only once the file has
    // changed (listener thread only). A close request is judged by it, and
    // another account may send close requests as fast as it can: read for
    // each, the file made the listener so slow that the service's own close
    // drowned among them in a full receive queue.
    std::uint16_t recordedServicePort();
    // Whether no socket of this user or root holds a port from `from` up to
    // (without) `bound`, all ports judged at one look, but for the ports
    // passed over (the other programs', whose sockets are no manager); false
    // when the kernel cannot tell.
    static bool noStationSocketBelow(std::uint16_t from, std::uint16_t bound,
                                     const std::vector<std::uint16_t> &passedOver);
    // One rate-limited record of a message not taken from this sender, with
    // the reason after the sender when one is given.
    void refuse(const IpcChannel::Sender &from, const std::string &what, const std::string &why = "");

    std::shared_ptr<ZRQSettingsManager> settingsManager;
    IpcChannel listener{receiveBufferSize};
    // The command under way (one at a time), fed by the listener.
    ipc_exchange::PendingRequest commandRequest;
    std::mutex commandSendMutex;
    // Confirms other instances' show requests; used on the listener thread.
    ipc_exchange::RequestGate showGate;
    // Confirms the service's close requests; used on the listener thread.
    ipc_exchange::RequestGate closeGate;
    // recordedServicePort's last read and the file's status then (device,
    // inode, size, change and modification times).
    std::optional<std::uint16_t> servicePort;
    std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>
        servicePortSource{};
    // The command thread and its queue.
    mutable std::mutex commandsMutex;
    std::condition_variable commandsChanged;
    std::deque<signed char> queuedCommands;
    bool commandRunning = false;
    bool commandsFinished = false;
    std::thread commandThread;
    std::thread listenerThread;
    std::uint16_t listenerPort = 0;
    bool primary = false;
};

} // namespace room_manager
