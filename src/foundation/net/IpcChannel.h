// IpcChannel: the loopback UDP message channel between the programs of the
// station. A channel owns one UDP socket bound to 127.0.0.1 (the port search
// counts upwards from the configured port, passing over the ports its owner
// names), runs a blocking receive loop on a thread of its owner and hands each
// message to a handler, sends messages to other programs' ports, and tells
// whether a port is held by some program (and whose it is, for one port or,
// at one look, for a run of ports).
//
// A datagram is [u64 LE name length][name][u64 LE payload length][payload];
// bytes after the payload are ignored. The receive loop reads the datagrams
// queued at each wake-up together and judges each one's size, framing and name
// first; for a message its owner takes, it then looks up the socket that holds
// the datagram's source address (one exact look-up in the kernel's socket
// diagnostics) and drops the datagram when that socket belongs to another
// user than this process's and not to root. It identifies the sender only
// when that socket is bound to the datagram's source address itself: a socket
// on an any-address may share its port with another user's (when both set
// SO_REUSEADDR), which may have sent the datagram and closed. Such a datagram,
// and one whose sender is gone by then (a peer that sends and closes at once),
// cannot be judged and is delivered; the owner's handler may ask
// (listenWithSender) whether the sender was identified, and leave alone what it
// takes only from the station itself. Such senders bind 127.0.0.1 itself and
// keep their socket until the datagram has been read: where the peer answers,
// until its answer. Even an identified sender is only the socket the look-up
// finds there: a socket bound to another local address at the same port may
// give 127.0.0.1 as its source (IP_PKTINFO), and one that shares the address
// (SO_REUSEADDR on both) may be passed over. What counts only from the room
// application is judged by every socket at the port
// (utils::sys::portHeldOnlyByDescendantsOf) and portKeptSince; what counts
// only from the station's own programs is confirmed by the socket that holds
// the address (IpcExchange.h).
// Anything it cannot deliver (foreign sender, empty, cut short by the receive
// buffer, undecodable) is logged at a limited rate (utils::RecordLimiter) and
// dropped (a name the owner does not take: as the owner says), and the loop goes on; when it ends,
// what its owner's handler and the channel left out is counted in the log. It
// ends when the channel is stopped or its socket fails. The socket's receive
// queue is enlarged to hold a burst, and each datagram carries the kernel's
// receive time. When its owner asks (watchPortEnds), the channel watches the
// ends of sockets that may have sent to it (SocketEndWatch), so that the
// owner can tell whether a socket at a sender's port, on any address, ended
// after the datagram came (portKeptSince).
//
// Calling order: construct, bind, listen on a thread of the owner; send at any
// time after bind (from any thread, also from inside the handler); stop, join
// the listening thread, destroy. Every operation returns an optional error
// text: no value is success, a value (maybe empty) is a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/log/RecordLimiter.h"
#include "foundation/net/ByteStream.h"
#include "foundation/net/SocketEndWatch.h"
#include "foundation/text/Span.h"

namespace utils::net {
class UdpSocketLookup;
}

class IpcChannel {
public:
    enum State : std::int32_t {
        Binding = 0,
        Listening = 1,
        Stopping = 2,
        Stopped = 3,
        Initial = 4,
    };

    using Result = std::optional<std::string>;
    // Sender's port (host order), message name, payload; valid during the call.
    using Handler = std::function<void(std::uint16_t, const std::string &, zr::span<char>)>;

    // Who sent a datagram, as far as the receive loop could tell.
    struct Sender {
        sockaddr_in address{}; // source address and port, network byte order
        // The socket that holds the source address was found, belongs to
        // this process's user or to root and is bound to that address itself.
        // False when it was gone by the time it was looked up (a peer that
        // sent and closed at once) or is bound to an any-address: then anybody
        // may have sent it. True does not prove that this socket sent it (see
        // above): only that no other user's socket holds the address.
        bool identified = false;
        // The identified socket's inode (0 otherwise).
        std::uint64_t socketInode = 0;
        // When the datagram arrived: the kernel's receive time (CLOCK_REALTIME),
        // or, when the kernel gave none, the time the loop read it.
        std::chrono::system_clock::time_point receivedAt{};

        std::uint16_t port() const;
        // Sent from 127.0.0.1 (not another address of the loopback network).
        bool fromLoopbackHost() const;
    };
    using SenderHandler = std::function<void(const Sender &, const std::string &, zr::span<char>)>;
    // The name of a message the owner does not take; valid during the call.
    using OtherNameHandler = std::function<void(const std::string &)>;

    // Who holds a port on 127.0.0.1.
    enum class PortHolder {
        Nobody,
        Station, // a socket of this process's user or of root
        Stranger, // only sockets of other users
    };

    // The wire form of one message.
    struct Datagram {
        std::string name;
        std::vector<char> payload;

        static utils::io::ByteStream encode(const std::string &name, zr::span<const char> payload);
        // Throws std::runtime_error when the lengths point beyond the bytes.
        static Datagram decode(const std::vector<char> &bytes);
    };

    explicit IpcChannel(std::size_t receiveBufferSize);
    ~IpcChannel();
    IpcChannel(const IpcChannel &) = delete;
    IpcChannel &operator=(const IpcChannel &) = delete;

    // Binds 127.0.0.1 at port or the next free one above it; port receives the
    // port bound. The search never binds a port of passOver (the ports of the
    // station's other programs, free or not: one taken there would keep that
    // program from its own port), the first one included. Only from Initial or
    // Stopped; otherwise success, nothing done.
    Result bind(std::uint16_t &port, const std::vector<std::uint16_t> &passOver = {});
    // Receives and dispatches until the channel stops or its socket fails.
    Result listen(const Handler &handler);
    // The same loop; the handler learns who sent each message. `takes` names
    // the messages the handler takes (empty: every name): any other message
    // is dropped before its sender is looked up, so that a flood of other
    // names costs little; `other`, when given, learns the name of each (to
    // write a record of its own at a limited rate).
    Result listenWithSender(const SenderHandler &handler, const std::vector<std::string> &takes = {},
                            const OtherNameHandler &other = {});
    // Only while Listening: marks the channel Stopping and wakes the loop.
    Result stop();
    // For an owner that ends its own threads meanwhile, so that all wake side
    // by side: tells the channel's threads (the reader of the kernel's reports
    // of ended sockets and the catch-up's marker threads) to end; the
    // destructor waits for them. The receive loop may still run: a message
    // that needs a catch-up from then on is refused.
    void beginEnd();
    // Sends the wake-up datagram (ipc_protocol::wakeUpDatagram) to the bound
    // port from an ephemeral one: a loop that is Stopping ends at the next
    // datagram. stop() sends one itself; an owner whose stop() failed may send
    // more until its listening thread has ended.
    Result sendWakeUp();
    // Fails when no socket holds the port (isPortBusy), but for an answer from
    // the handler to the sender whose message it handles: the loop has found
    // that socket a moment ago.
    Result send(std::uint16_t port, const std::string &name, zr::span<const char> payload);
    // Whether some socket holds 127.0.0.1:port (also through the any-address).
    static bool isPortBusy(std::uint16_t port);
    // Whose socket holds 127.0.0.1:port (also through the any-address); Nobody
    // as well when the kernel cannot be asked (logged).
    static PortHolder portHolder(std::uint16_t port);
    // The holder of every port from `first` up to (without) `end`, in order,
    // all from one reading of the kernel's socket table, so that the ports are
    // not judged at different moments one by one; nothing when the table
    // cannot be read (logged).
    static std::optional<std::vector<PortHolder>> portHolders(std::uint16_t first, std::uint16_t end);
    // This process's user or root: the users the station's programs run as.
    static bool isStationUid(std::uint32_t uid);
    // For the owner's handler, before it writes an ERROR record about a message
    // it cannot use (an undecodable payload, an undefined command): such records
    // are admitted at most a few times per interval, like the channel's own drop
    // records. Called on the listener's thread (from the handler). Returns the text to write (the record, with the number left out
    // since the last one), or nothing when this one is left out; what is still
    // left out is logged when the receive loop ends. The owner writes the record
    // itself, so that it carries the owner's function name. Other records of the
    // handler use the LOG_LIMITED_* statements.
    std::optional<std::string> admitRejectedRecord(const std::string &record);
    // For the owner's handler: whether no socket at the sender's port, on any
    // address, may have ended since the datagram came, i.e. no watched socket
    // (SocketEndWatch) at that port ended after `from.receivedAt` (and no
    // such end went unheard). With every socket at the port found the
    // sender's own (utils::sys::portHeldOnlyByDescendantsOf), the datagram
    // was then sent by one of them. True as well when the kernel does not
    // report the ends of sockets (logged once at bind), or the catch-up below
    // cannot run (logged once): then it cannot be told beyond the reports
    // queued so far, which are read whole (false when they come faster than
    // they are read). It waits for the kernel's reports still on their way (on
    // a busy machine for up to half a minute; false when they do not come
    // by then): the owner asks it last, once everything else has accepted
    // the message.
    bool portKeptSince(const Sender &from) const;
    // Why a datagram cannot be the room's, in the words both receivers of
    // room messages log: no socket of the station's accounts holds its source
    // address itself; it came before the room's start; a socket at its port
    // ended since (portKeptSince false).
    static std::string notHeldHereText(const Sender &from);
    static std::string beforeRoomStartText();
    static std::string portEndedText(const Sender &from);
    // Waits until the watch has read every report of a socket end the kernel
    // has queued up to now (as portKeptSince does, but for a few seconds at
    // most; logged when it cannot):
    // an owner that starts a sender anew calls it first, once the sender's
    // earlier sockets have ended, so that their reports, however late the
    // kernel would send them, come before the new sender's first datagram
    // and do not refuse it. Nothing when the ends are not watched.
    // After beginPortEndsCatchUp it waits only for what is left of the
    // begun catch-up's reports (and catches up anew when that one could not
    // place its markers): ends after the begin are not waited for.
    void catchUpPortEnds() const;
    // Places a catch-up's markers and returns at once, for an owner that has
    // other work before the sender starts anew; catchUpPortEnds finishes it.
    void beginPortEndsCatchUp() const;
    // Starts watching the ends of sockets for portKeptSince (once; later calls
    // do nothing). Only an owner that asks portKeptSince calls it, right after
    // its bind: the watch costs a netlink socket and a thread, which the
    // short-lived channels of a command or a show request have no use for.
    // Without it portKeptSince is always true.
    void watchPortEnds();
    std::uint16_t getPort() const { return port.load(std::memory_order_acquire); }
    State getState() const { return static_cast<State>(state.load(std::memory_order_acquire)); }

private:
    using LogLimiter = utils::RecordLimiter;
    enum class Level { Debug, Warning, Error };

    // Datagrams taken from the socket with one call.
    static constexpr unsigned datagramsPerRead = 32;
    // What the socket's receive queue may hold (the kernel's accounting:
    // several hundred bytes of bookkeeping per datagram on top of its bytes):
    // a few thousand small datagrams.
    static constexpr int receiveQueueBytes = 2 << 20;
    // How long portKeptSince waits for the reports of ended sockets still on
    // their way: slice after slice (a record after each), up to the bound.
    static constexpr std::chrono::milliseconds endWatchCatchUpSlice{1000};
    static constexpr std::chrono::milliseconds endWatchCatchUpBound{30000};
    // How long catchUpPortEnds waits at most (it holds up a start of programs).
    static constexpr std::chrono::milliseconds endWatchStartCatchUpBound{5000};

    void dispatch(const char *bytes, std::size_t received, const sockaddr_storage &sender,
                  std::chrono::system_clock::time_point receivedAt, const std::vector<std::string> &takes,
                  const OtherNameHandler &other, utils::net::UdpSocketLookup &lookup, std::uint16_t ownPort,
                  const SenderHandler &handler);
    // Slice after slice until done or `bound` has passed.
    utils::net::SocketEndWatch::CatchUp catchUpLocked(const std::string &waiting, std::chrono::milliseconds bound,
                                                      bool begun = false) const;
    void sayIfCannotRun(utils::net::SocketEndWatch::CatchUp outcome) const;
    void releaseSocket() noexcept;
    void startEndWatchThread();
    // The watch for anyone but its own thread: taken in turn with that thread,
    // which drains in batches and lets a waiting caller in between (a
    // std::mutex hands itself to nobody, and the thread would take it again at
    // once while ends keep coming).
    class EndWatchTurn;
    // Composes and writes the record only when the limiter admits it.
    template <typename Compose>
    void logLimited(LogLimiter &limiter, Level level, Compose &&compose);
    void logSuppressedCounts();

    std::atomic<std::uint16_t> port{0};
    std::atomic<int> socket{-1};
    sockaddr_in ownAddress{};
    socklen_t ownAddressLength = sizeof(sockaddr_in);
    // The largest datagram taken whole.
    const std::size_t receiveBufferSize;
    std::atomic<std::int32_t> state{Initial};

    // Held while the descriptor is used by send or the stop fallback and while
    // it is closed, so that no call reaches a descriptor number reused by
    // someone else.
    std::mutex socketMutex;
    // Opened when the owner asks; drained by a thread of its own whenever it
    // has events (by the receive loop after each read where that thread could
    // not be started), and when asked.
    mutable std::mutex endWatchMutex;
    // Callers waiting for endWatchMutex (EndWatchTurn): the watch's thread
    // waits until there are none before it takes the mutex again.
    mutable std::mutex endWatchTurnMutex;
    mutable std::condition_variable endWatchTurnTaken;
    mutable int endWatchWanted = 0;
    std::atomic<bool> endWatchThreadRuns{false};
    mutable utils::net::SocketEndWatch endWatch;
    bool endWatchTried = false;
    // The catch-up was found unable to run (said once): not tried again.
    mutable bool catchUpCannotRun = false;
    // beginPortEndsCatchUp placed markers that catchUpPortEnds has not
    // waited for yet.
    mutable bool catchUpBegun = false;
    std::thread endWatchThread;
    int endWatchStop = -1; // an eventfd that ends that thread
    LogLimiter foreignSenderLog;
    LogLimiter uncheckedSenderLog;
    LogLimiter badDatagramLog;
    LogLimiter rejectedMessageLog;
};
