// room_manager::ZR_IpcCommunicator: the room manager's end of the loopback
// channel. It commands the room service ("KVRS_STATE_CHANGED": stop, restart;
// a start runs the outside command "kestrova-room-service install"), tells
// SleepMode that the settings changed, asks the primary manager to show its
// settings window, and listens on the manager port for the service's close
// request, other instances' show request and the room application's address,
// which it turns into signals emitted on its listener thread.
//
// Senders: the channel drops what another user's socket sends. Beyond that,
// the close request counts only from the service's own socket (127.0.0.1 at
// kvrsPort), and the show request and the room's address only from a sender
// the channel identified as this user or root: a datagram whose socket was
// gone when it was looked up, or is bound to an any-address, may come from
// anybody. So a second instance keeps its sending socket until the primary
// answers its show request, and the room application sends from a socket
// bound to 127.0.0.1 that it keeps. The service likewise carries out a
// command only while the sending socket is there: a command leaves from the
// listener's socket and waits for the service's answer ("KVRS_COMMAND_TAKEN",
// at most ipc_protocol::commandAnswerWait), also when the process leaves right
// after (the command line's --stop and --restart). A manager port held
// only by other users' sockets is not a running manager: start takes the next
// free port, counts as the primary instance and records the port. The role is
// decided once, from the listener's own bind and one look at the ports below
// the bound one, taken after the bind.
//
// Errors: operations return std::optional<std::string>, no value on success
// and the error text otherwise; stopKVRS, restartKVRS and startKVRS log theirs.
// Nothing is thrown to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>

#include "foundation/net/IpcChannel.h"
#include "foundation/text/Span.h"

class ZRQSettingsManager;

namespace room_manager {

// Runs "kestrova-room-service install" through the shell and waits for it;
// logs a non-zero status. Returns the status as system(3) gave it.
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
    // How long a second instance keeps that socket for the primary's answer.
    static constexpr std::chrono::seconds showAnswerWait{10};

    explicit ZR_IpcCommunicator(const std::shared_ptr<ZRQSettingsManager> &settingsManager);
    ~ZR_IpcCommunicator();
    ZR_IpcCommunicator(const ZR_IpcCommunicator &) = delete;
    ZR_IpcCommunicator &operator=(const ZR_IpcCommunicator &) = delete;

    // Binds the listener at roomMngPort or the next free port above it and
    // starts the listener thread. Called once. The primary instance is the one
    // that bound roomMngPort, or a port above it when, at one look after the
    // bind, no socket of this user or root holds a port between the two (then
    // roomMngPort is rewritten to it).
    Result start();
    // Wakes and joins the listener thread.
    Result stop();

    // The port the listener bound; 0 until a successful start.
    std::uint16_t getListenerPort() const { return listenerPort; }
    // Whether start found no running manager at the configured manager port
    // and bound it (or a free port above ports held by other users only).
    bool isPrimaryInstance() const { return primary; }

    bool isServiceRunning() const;
    bool isManagerPortTaken() const;

    // Sends from the listener's socket and waits for the service's answer
    // (see above); a command the service did not answer is logged, not failed.
    Result sendCommand(signed char command);
    void stopKVRS();
    void restartKVRS();
    void startKVRS();
    Result notifySettingsChanged();
    // Sends from a temporary socket and keeps it until the primary answers
    // (at most showAnswerWait).
    Result sendShowRoomManager();

private:
    void doListenerThreadWork();
    // Whether no socket of this user or root holds a port from `from` up to
    // (without) `bound`, all ports judged at one look; false when the kernel
    // cannot tell.
    static bool noStationSocketBelow(std::uint16_t from, std::uint16_t bound);
    // One rate-limited record of a message not taken from this sender.
    void refuse(const IpcChannel::Sender &from, const std::string &what);

    std::shared_ptr<ZRQSettingsManager> settingsManager;
    IpcChannel listener{receiveBufferSize};
    // The service's answer to the last command, passed on by the listener.
    IpcChannel::AnswerWait commandAnswer;
    std::thread listenerThread;
    std::uint16_t listenerPort = 0;
    bool primary = false;
};

} // namespace room_manager
