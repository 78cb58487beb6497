#include "foundation/net/IpcChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/net/IpcProtocol.h"
#include "foundation/log/Logger.h"
#include "foundation/net/NetUtils.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/net/UdpSocketTable.h"

namespace {

const char loopbackIp[] = "127.0.0.1";

// While a channel's handler runs on its listening thread for a sender whose
// socket the loop has just found (identified), that channel and the sender's
// port: an answer from that same thread needs no look-up of its own. Kept per
// thread, so that a send from any other thread meanwhile is checked as ever.
struct Answering {
    const IpcChannel *channel = nullptr;
    std::uint16_t port = 0;
};
thread_local Answering answering;

using utils::io::ByteStream;
using utils::io::__details::StreamConverter;

std::string describe(const sockaddr_storage &sender)
{
    if (sender.ss_family != AF_INET)
        return "a non-IPv4 sender";
    const auto &address = reinterpret_cast<const sockaddr_in &>(sender);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(utils::net::netToHost16(address.sin_port));
}

enum class Verdict { Identified, Unchecked, Refused };

// Who sent the datagram: the owner of the socket bound to its source address,
// looked up while the datagram is in hand. A socket of another user refuses
// it. A socket of this user or root identifies the sender only when it is bound
// to the source address itself: two sockets that both set SO_REUSEADDR may
// bind one UDP port whoever owns them, so beside such a socket on the
// any-address (mDNS and SSDP responders keep them) another user may bind the
// source address, send and close before the look-up, which then finds the
// owner of the other socket. A sender whose socket is gone can no longer be
// judged either. Both are delivered unchecked; `why` tells why.
Verdict judgeSender(utils::net::UdpSocketLookup &lookup, std::uint16_t ownPort, const sockaddr_storage &sender,
                    std::string &why, std::uint64_t &inode)
{
    if (sender.ss_family != AF_INET) {
        why = "not an IPv4 sender";
        return Verdict::Refused;
    }
    const auto &address = reinterpret_cast<const sockaddr_in &>(sender);
    const std::uint16_t senderPort = utils::net::netToHost16(address.sin_port);
    auto refuse = [&](std::uint32_t uid) {
        why = "the sending socket belongs to uid " + std::to_string(uid);
        return Verdict::Refused;
    };
    const std::string gone = "its socket is gone";
    const std::string anyAddress = "its socket is bound to an any-address, whose port another user's socket may share";

    if (utils::net::UdpSocketLookup::supported()) {
        utils::net::UdpSocketLookup::Owner owner;
        switch (lookup.find(address.sin_addr, senderPort, ownPort, owner)) {
        case utils::net::UdpSocketLookup::Outcome::Found:
            if (!IpcChannel::isStationUid(owner.uid))
                return refuse(owner.uid);
            if (owner.boundToAddress) {
                inode = owner.inode;
                return Verdict::Identified;
            }
            why = anyAddress;
            return Verdict::Unchecked;
        case utils::net::UdpSocketLookup::Outcome::NotFound:
            why = gone;
            return Verdict::Unchecked;
        case utils::net::UdpSocketLookup::Outcome::Failed:
            break; // ask the table instead
        }
    }
    utils::net::UdpSocketTable table;
    if (!table.load()) {
        why = "the kernel's UDP socket table cannot be read";
        return Verdict::Refused;
    }
    // The table does not tell which of the sockets there sent the datagram:
    // any of them may have.
    const auto owners = table.socketsAt(address.sin_addr, senderPort);
    if (owners.empty()) {
        why = gone;
        return Verdict::Unchecked;
    }
    for (const auto &owner : owners)
        if (!IpcChannel::isStationUid(owner.uid))
            return refuse(owner.uid);
    if (owners.size() == 1 && owners.front().boundTo(address.sin_addr)) {
        inode = owners.front().inode;
        return Verdict::Identified;
    }
    why = anyAddress;
    return Verdict::Unchecked;
}

} // namespace

ByteStream IpcChannel::Datagram::encode(const std::string &name, zr::span<const char> payload)
{
    ByteStream stream(0);
    StreamConverter<std::string>::Serialize(stream, name);
    StreamConverter<zr::span<char>>::Serialize(stream, payload);
    return stream;
}

IpcChannel::Datagram IpcChannel::Datagram::decode(const std::vector<char> &bytes)
{
    Datagram datagram;
    const std::uint64_t nameSize = StreamConverter<std::string>::Deserialize(bytes, 0, datagram.name);
    StreamConverter<std::vector<char>>::Deserialize(bytes, nameSize, datagram.payload);
    return datagram;
}

IpcChannel::IpcChannel(std::size_t receiveBufferSize) : receiveBufferSize(receiveBufferSize) {}

IpcChannel::~IpcChannel()
{
    try {
        stop();
    } catch (...) {
    }
    // A channel that never ran its receive loop still holds its socket.
    releaseSocket();
    beginEnd();
    if (endWatchThread.joinable())
        endWatchThread.join();
    if (endWatchStop != -1)
        ::close(endWatchStop);
}

void IpcChannel::beginEnd()
{
    endWatch.beginEnd();
    if (endWatchThreadRuns.load(std::memory_order_acquire)) {
        const std::uint64_t one = 1;
        (void)!::write(endWatchStop, &one, sizeof one);
    }
}

// The ends are read by a thread of their own as they come, so that each is
// stamped close to the moment the socket ended, however long the receive loop
// is busy (or its owner's handler holds it). The receive loop's thread meanwhile
// waits in its receive alone.
void IpcChannel::startEndWatchThread()
{
    endWatchStop = ::eventfd(0, EFD_CLOEXEC);
    if (endWatchStop == -1) {
        LOG_WARNING("The ends of sockets are read only with the datagrams: " + utils::net::errnoText());
        return;
    }
    try {
        endWatchThread = std::thread([this] {
            pollfd watched[2] = {{endWatch.descriptor(), POLLIN, 0}, {endWatchStop, POLLIN, 0}};
            for (;;) {
                if (::poll(watched, 2, -1) < 0 && errno != EINTR)
                    return;
                if (watched[1].revents != 0)
                    return;
                // A caller waiting for the watch goes first: ends that come
                // without pause would otherwise keep it here for good.
                {
                    std::unique_lock<std::mutex> turn(endWatchTurnMutex);
                    endWatchTurnTaken.wait(turn, [this] { return endWatchWanted == 0; });
                }
                std::lock_guard<std::mutex> guard(endWatchMutex);
                endWatch.drain();
            }
        });
        endWatchThreadRuns.store(true, std::memory_order_release);
    } catch (const std::system_error &e) {
        LOG_WARNING(std::string("The ends of sockets are read only with the datagrams: ") + e.what());
    }
}

class IpcChannel::EndWatchTurn {
public:
    explicit EndWatchTurn(const IpcChannel &channel)
    {
        {
            std::lock_guard<std::mutex> turn(channel.endWatchTurnMutex);
            ++channel.endWatchWanted;
        }
        held = std::unique_lock<std::mutex>(channel.endWatchMutex);
        {
            std::lock_guard<std::mutex> turn(channel.endWatchTurnMutex);
            --channel.endWatchWanted;
        }
        channel.endWatchTurnTaken.notify_all();
    }

private:
    std::unique_lock<std::mutex> held;
};

void IpcChannel::watchPortEnds()
{
    EndWatchTurn turn(*this);
    if (endWatchTried)
        return;
    endWatchTried = true;
    if (!endWatch.open())
        LOG_WARNING("The kernel does not report the ends of sockets (" + utils::net::errnoText() +
                    "): a datagram sent from a port before another socket bound it cannot be told from that "
                    "socket's own");
    else
        startEndWatchThread();
    // A socket that ended before the watch opened is reported to it when the
    // kernel sends the report only afterwards: that is read now, before the
    // first datagram, not taken for an end after it.
    // One slice at most: the program's start does not wait on a busy kernel.
    (void)catchUpLocked("The start of the watch of socket ends", endWatchCatchUpSlice);
}

IpcChannel::Result IpcChannel::bind(std::uint16_t &requestedPort, const std::vector<std::uint16_t> &passOver)
{
    std::int32_t previous = Initial;
    if (!state.compare_exchange_strong(previous, Binding, std::memory_order_acq_rel)) {
        previous = Stopped;
        if (!state.compare_exchange_strong(previous, Binding, std::memory_order_acq_rel))
            return std::nullopt;
    }
    auto fail = [&](std::string text) -> Result {
        port.store(requestedPort, std::memory_order_release);
        state.store(previous, std::memory_order_release);
        return text;
    };

    // The result text of a search that runs out of ports is empty; the record
    // says why.
    const std::string noPort = "Could not bind the ipc channel on " + std::string(loopbackIp) + ": ";
    const auto passedOver = [&passOver](std::uint16_t candidate) {
        return std::find(passOver.begin(), passOver.end(), candidate) != passOver.end();
    };
    // The text of the last bind that failed ("" while none did).
    std::string lastRefusal;
    std::uint16_t candidate = requestedPort;
    port.store(candidate, std::memory_order_release);
    if (candidate == 65535) {
        LOG_ERROR(noPort + "port 65535 is never used");
        return fail("");
    }
    // One port up; false (and the reason logged) when none is left.
    const auto nextCandidate = [&]() {
        ++candidate;
        port.store(candidate, std::memory_order_release);
        if (candidate != 65535)
            return true;
        LOG_ERROR(noPort + "no port from " + std::to_string(requestedPort) + " to 65534 could be bound" +
                  (lastRefusal.empty() ? std::string(" (each one left is another program's)")
                                       : " (the last one: " + lastRefusal + ")"));
        return false;
    };
    for (;;) {
        if (passedOver(candidate)) {
            if (!nextCandidate())
                return fail("");
            continue;
        }
        try {
            std::uint16_t bound = candidate;
            const int fd = utils::net::createUdpServerSocket(loopbackIp, bound);
            sockaddr_in own{};
            socklen_t ownLength = sizeof own;
            try {
                utils::net::getSocketName(fd, reinterpret_cast<sockaddr *>(&own), &ownLength);
            } catch (...) {
                ::close(fd);
                throw;
            }
            try {
                utils::net::enableReceiveTimestamps(fd);
            } catch (const utils::net::BadNetwork &) {
                // Without the kernel's stamps a datagram carries the time it
                // was read (Sender::receivedAt).
            }
            // A queue that holds a burst: a flood that fills the queue while
            // the loop is not running loses what the station's programs say
            // meanwhile. Where neither option can be set, the system's size.
            (void)utils::net::enlargeReceiveQueue(fd, receiveQueueBytes);
            {
                std::lock_guard<std::mutex> guard(socketMutex);
                socket.store(fd, std::memory_order_release);
            }
            ownAddress = own;
            ownAddressLength = ownLength;
            port.store(bound, std::memory_order_release);
            requestedPort = bound;
            state.store(Listening, std::memory_order_release);
            return std::nullopt;
        } catch (const utils::net::BadNetwork &e) {
            if (std::strstr(e.what(), "bind error") == nullptr)
                return fail(e.what());
            lastRefusal = e.what();
            if (!nextCandidate())
                return fail("");
        } catch (const std::exception &e) {
            return fail(e.what());
        } catch (...) {
            return fail("Unknown error");
        }
    }
}

std::uint16_t IpcChannel::Sender::port() const
{
    return utils::net::netToHost16(address.sin_port);
}

bool IpcChannel::Sender::fromLoopbackHost() const
{
    return address.sin_family == AF_INET && address.sin_addr.s_addr == utils::net::hostToNet32(INADDR_LOOPBACK);
}

bool IpcChannel::isStationUid(std::uint32_t uid)
{
    return uid == 0 || uid == static_cast<std::uint32_t>(::geteuid());
}

IpcChannel::Result IpcChannel::listen(const Handler &handler)
{
    return listenWithSender([&handler](const Sender &sender, const std::string &name, zr::span<char> payload) {
        handler(sender.port(), name, payload);
    });
}

IpcChannel::Result IpcChannel::listenWithSender(const SenderHandler &handler, const std::vector<std::string> &takes,
                                                const OtherNameHandler &other)
{
    Result result;
    const int fd = socket.load(std::memory_order_acquire);
    const std::uint16_t ownPort = utils::net::netToHost16(ownAddress.sin_port);
    utils::net::UdpSocketLookup lookup;
    // The kernel's lookup is probed once per process; done here, before the
    // first datagram, it does not delay the first command.
    (void)utils::net::UdpSocketLookup::supported();
    utils::net::DatagramBatch batch(receiveBufferSize, datagramsPerRead);
    for (;;) {
        int count;
        do {
            count = batch.receive(fd);
        } while (count < 0 && errno == EINTR);
        const auto readAt = std::chrono::system_clock::now();
        if (!endWatchThreadRuns.load(std::memory_order_acquire)) {
            EndWatchTurn turn(*this);
            endWatch.drain();
        }
        if (count < 0) {
            if (state.load(std::memory_order_acquire) != Stopping)
                result = std::string();
            break;
        }
        bool ended = false;
        for (unsigned i = 0; i < static_cast<unsigned>(count) && !ended; ++i) {
            const std::int32_t current = state.load(std::memory_order_acquire);
            if (current == Stopping) {
                ended = true;
            } else if (current != Listening) {
                result = std::string("Unexpected state. Something wrong!");
                ended = true;
            } else {
                timespec stamp{};
                const auto receivedAt =
                    batch.receivedAt(i, stamp)
                        ? std::chrono::system_clock::time_point(
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)))
                        : readAt;
                dispatch(batch.data(i), batch.length(i), batch.sender(i), receivedAt, takes, other, lookup, ownPort,
                         handler);
            }
        }
        if (ended)
            break;
    }
    logSuppressedCounts();
    releaseSocket();
    state.store(Stopped, std::memory_order_release);
    return result;
}

// Judges one datagram and hands it to the handler. What costs little comes
// first: the size, the framing and the name are judged before the kernel is
// asked for the sending socket, so that a flood of datagrams that are dropped
// anyway is read as fast as it comes, and what the owner takes is still heard.
void IpcChannel::dispatch(const char *bytes, std::size_t received, const sockaddr_storage &sender,
                          std::chrono::system_clock::time_point receivedAt, const std::vector<std::string> &takes,
                          const OtherNameHandler &other, utils::net::UdpSocketLookup &lookup, std::uint16_t ownPort,
                          const SenderHandler &handler)
{
    if (received == 0) {
        logLimited(badDatagramLog, Level::Warning, [&] { return "Dropped an empty datagram from " + describe(sender); });
        return;
    }
    if (received > receiveBufferSize) {
        logLimited(badDatagramLog, Level::Warning, [&] {
            return "Dropped a datagram of " + std::to_string(received) + " bytes from " + describe(sender) +
                   ": longer than the receive buffer of " + std::to_string(receiveBufferSize) + " bytes";
        });
        return;
    }
    Datagram datagram;
    try {
        ByteStream stream(zr::span<const char>(bytes, received));
        datagram = Datagram::decode(stream.bytes());
    } catch (const std::exception &e) {
        logLimited(badDatagramLog, Level::Warning, [&] {
            return "Dropped an undecodable datagram of " + std::to_string(received) + " bytes from " +
                   describe(sender) + ": " + e.what();
        });
        return;
    }
    if (!takes.empty() && std::find(takes.begin(), takes.end(), datagram.name) == takes.end()) {
        if (other) {
            try {
                other(datagram.name);
            } catch (const std::exception &e) {
                LOG_LIMITED_ERROR("The handler of other names failed: " + std::string(e.what()));
            }
        }
        return;
    }

    std::string why;
    Sender from;
    from.receivedAt = receivedAt;
    switch (judgeSender(lookup, ownPort, sender, why, from.socketInode)) {
    case Verdict::Identified:
        from.identified = true;
        break;
    case Verdict::Unchecked:
        logLimited(uncheckedSenderLog, Level::Debug, [&] {
            return "Delivering a datagram of " + std::to_string(received) + " bytes from " + describe(sender) +
                   " unchecked: " + why;
        });
        break;
    case Verdict::Refused:
        logLimited(foreignSenderLog, Level::Warning, [&] {
            return "Dropped a datagram of " + std::to_string(received) + " bytes from " + describe(sender) + ": " +
                   why;
        });
        return;
    }
    from.address = reinterpret_cast<const sockaddr_in &>(sender);
    if (from.identified && from.fromLoopbackHost())
        answering = {this, from.port()};
    try {
        handler(from, datagram.name, zr::span<char>(datagram.payload));
    } catch (const std::exception &e) {
        LOG_LIMITED_ERROR("The handler of message " + utils::peerText(datagram.name) + " failed: " + e.what());
    } catch (...) {
        LOG_LIMITED_ERROR("The handler of message " + utils::peerText(datagram.name) +
                          " failed with an unknown exception");
    }
    answering = {};
}

IpcChannel::Result IpcChannel::stop()
{
    std::int32_t expected = Listening;
    if (!state.compare_exchange_strong(expected, Stopping, std::memory_order_acq_rel))
        return std::nullopt;
    Result wakeUp = sendWakeUp();
    if (!wakeUp)
        return std::nullopt;

    // The wake-up datagram could not be sent: shutting the receiving side down
    // wakes a blocked receive just as well.
    bool woken = false;
    {
        std::lock_guard<std::mutex> guard(socketMutex);
        const int fd = socket.load(std::memory_order_acquire);
        if (fd == -1)
            woken = true; // the loop has ended already
        else
            woken = ::shutdown(fd, SHUT_RD) == 0 || errno == ENOTCONN;
    }
    if (!woken)
        return wakeUp;
    LOG_WARNING("Could not send the wake-up datagram (" + *wakeUp +
                "); the listener was woken by shutting its socket down");
    return std::nullopt;
}

IpcChannel::Result IpcChannel::sendWakeUp()
{
    const std::uint16_t ownPort = utils::net::netToHost16(ownAddress.sin_port);
    int wakeSocket = -1;
    try {
        std::uint16_t anyPort = 0;
        wakeSocket = utils::net::createUdpServerSocket(loopbackIp, anyPort);
    } catch (const utils::net::BadNetwork &e) {
        const int error = errno;
        return "boost::asio::ip::udp::v4::socket: our address: " + std::string(loopbackIp) + ":" +
               std::to_string(ownPort) + " " + "error_code=" + std::to_string(error) +
               ", description=" + e.what();
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
    const ssize_t sent = utils::net::sendAllTo(wakeSocket, ipc_protocol::wakeUpDatagram, sizeof ipc_protocol::wakeUpDatagram,
                                               reinterpret_cast<const sockaddr *>(&ownAddress),
                                               &ownAddressLength, 0);
    const int error = errno;
    ::close(wakeSocket);
    if (sent >= 1)
        return std::nullopt;
    errno = error;
    return "syscall sendto failed: " + utils::net::errnoText();
}

IpcChannel::Result IpcChannel::send(std::uint16_t destination, const std::string &name,
                                    zr::span<const char> payload)
{
    // The look-up that found the sender being answered tells the same as
    // another one would: a socket of the station holds its port.
    if ((destination == 0 || answering.channel != this || destination != answering.port) && !isPortBusy(destination))
        return "Port: " + std::to_string(destination) + " is not available";
    try {
        const ByteStream stream = Datagram::encode(name, payload);
        const zr::span<const char> bytes = stream.written();
        sockaddr_in address = utils::net::makeIPv4Address(loopbackIp);
        address.sin_port = utils::net::hostToNet16(destination);
        const socklen_t addressLength = sizeof address;
        ssize_t sent;
        int error;
        {
            std::lock_guard<std::mutex> guard(socketMutex);
            sent = utils::net::sendAllTo(socket.load(std::memory_order_acquire), bytes.data(), bytes.size(),
                                         reinterpret_cast<const sockaddr *>(&address), &addressLength, 0);
            error = errno;
        }
        if (sent < 1) {
            errno = error;
            return "syscall sendto failed: " + utils::net::errnoText();
        }
        return std::nullopt;
    } catch (const std::exception &e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown error");
    }
}

bool IpcChannel::isPortBusy(std::uint16_t port)
{
    return portHolder(port) != PortHolder::Nobody;
}

namespace {

IpcChannel::PortHolder holderOf(const std::vector<utils::net::UdpSocketTable::Entry> &sockets)
{
    if (sockets.empty())
        return IpcChannel::PortHolder::Nobody;
    for (const auto &socket : sockets)
        if (IpcChannel::isStationUid(socket.uid))
            return IpcChannel::PortHolder::Station;
    return IpcChannel::PortHolder::Stranger;
}

} // namespace

IpcChannel::PortHolder IpcChannel::portHolder(std::uint16_t port)
{
    if (port == 0)
        return PortHolder::Nobody;
    in_addr loopback{};
    loopback.s_addr = utils::net::hostToNet32(INADDR_LOOPBACK);
    try {
        if (utils::net::UdpSocketLookup::supported()) {
            // The socket a datagram to 127.0.0.1:port would reach: one bound to
            // 127.0.0.1, to the any-address or a dual-stack IPv6 one. Every
            // send asks, so each thread keeps its netlink socket.
            thread_local utils::net::UdpSocketLookup lookup;
            utils::net::UdpSocketLookup::Owner owner;
            switch (lookup.find(loopback, port, 0, owner)) {
            case utils::net::UdpSocketLookup::Outcome::Found:
                return isStationUid(owner.uid) ? PortHolder::Station : PortHolder::Stranger;
            case utils::net::UdpSocketLookup::Outcome::NotFound:
                return PortHolder::Nobody;
            case utils::net::UdpSocketLookup::Outcome::Failed:
                break;
            }
        }
        utils::net::UdpSocketTable table;
        if (!table.loadIPv4()) {
            LOG_ERROR("Could not read the kernel's UDP socket table");
            return PortHolder::Nobody;
        }
        const PortHolder v4 = holderOf(table.socketsAt(loopback, port));
        if (v4 != PortHolder::Nobody)
            return v4;
        // A dual-stack IPv6 socket on the any-address holds the port as well.
        table.addIPv6();
        return holderOf(table.socketsAt(loopback, port));
    } catch (const std::exception &e) {
        LOG_ERROR(std::string("Could not read the kernel's UDP socket table: ") + e.what());
        return PortHolder::Nobody;
    }
}

std::optional<std::vector<IpcChannel::PortHolder>> IpcChannel::portHolders(std::uint16_t first, std::uint16_t end)
{
    in_addr loopback{};
    loopback.s_addr = utils::net::hostToNet32(INADDR_LOOPBACK);
    try {
        // One reading of the whole table: the exact look-ups would ask port
        // by port, each at a moment of its own.
        utils::net::UdpSocketTable table;
        if (!table.load()) {
            LOG_ERROR("Could not read the kernel's UDP socket table");
            return std::nullopt;
        }
        std::vector<PortHolder> holders;
        for (std::uint32_t port = first; port < end; ++port)
            holders.push_back(port == 0 ? PortHolder::Nobody
                                        : holderOf(table.socketsAt(loopback, static_cast<std::uint16_t>(port))));
        return holders;
    } catch (const std::exception &e) {
        LOG_ERROR(std::string("Could not read the kernel's UDP socket table: ") + e.what());
        return std::nullopt;
    }
}

// A datagram from a port is judged by the sockets that hold the port when it
// is read. Another account may send from the port, close its socket and
// leave the datagram queued until a program of the station binds that port,
// or send from the port on another address (giving 127.0.0.1 as its source)
// beside the station's socket and close: the sockets found then are the
// station's. That account's socket ended after its datagram came (it sent
// it), so its end event is read after the datagram's receive time. A datagram
// the station's socket sent itself comes after every earlier holder of its
// address ended, and so after their end events were read, when the watch's
// thread keeps up with the events; when it does not, the station's datagram
// is refused too, the safe side. The ends are stamped when they are read (the
// kernel gives them no time of their own): by the watch's thread as they come,
// or here at the latest.
//
// A report the kernel had queued but not yet sent when the sockets were
// looked up would come too late: before the answer, the watch catches up with
// every report queued up to now (SocketEndWatch::catchUp). That costs a few
// sockets and a wait, and so comes only when nothing else has refused the
// message (the owner asks last), for each message anew: sockets on other
// addresses may come and go at the port while its holder on 127.0.0.1 stays.
// (A flood sent from the port before its holder bound it still costs one
// catch-up: the ends read by it refuse the rest of the flood at once.) A
// machine too busy for the kernel's workers is waited for, slice after slice,
// up to a bound that keeps a kernel that never reports from holding the
// listener for good. Where the catch-up cannot run at all (no thread may be
// started on a CPU of its choice), the reports read so far are all that can
// be told, as where the kernel gives none: said once.
std::string IpcChannel::notHeldHereText(const Sender &from)
{
    return "no socket of this account or root's holds 127.0.0.1:" + std::to_string(from.port()) +
           " itself (it is gone, or bound to any address)";
}

std::string IpcChannel::beforeRoomStartText()
{
    return "it came before the room application's start";
}

std::string IpcChannel::portEndedText(const Sender &from)
{
    return "a socket at port " + std::to_string(from.port()) +
           " ended after it came, or the ends of sockets could not be told";
}

bool IpcChannel::portKeptSince(const Sender &from) const
{
    EndWatchTurn turn(*this);
    if (!endWatch.isOpen())
        return true;
    endWatch.drain();
    if (endWatch.endedAfter(from.port(), from.receivedAt))
        return false;
    using CatchUp = utils::net::SocketEndWatch::CatchUp;
    switch (catchUpLocked("A message from port " + std::to_string(from.port()), endWatchCatchUpBound)) {
    case CatchUp::Done:
        break;
    case CatchUp::CannotRun: {
        // No marker tells how far the reports have been read: those queued
        // now are all that can be told, and must be read whole. A queue kept
        // from running empty for a slice by ends that come without pause may
        // still hold one of this port's behind the rest: refused, the safe
        // side.
        const auto until = std::chrono::steady_clock::now() + endWatchCatchUpSlice;
        bool emptied = endWatch.drain();
        while (!emptied && std::chrono::steady_clock::now() < until)
            emptied = endWatch.drain();
        if (!emptied) {
            LOG_LIMITED_WARNING("Refused a message from port " + std::to_string(from.port()) +
                                ": the reports of ended sockets come faster than they are read");
            return false;
        }
        break;
    }
    case CatchUp::TimedOut:
    case CatchUp::Failed: {
        const std::string why = utils::net::errnoText();
        LOG_LIMITED_WARNING("Refused a message from port " + std::to_string(from.port()) +
                            ": the reports of ended sockets could not be caught up with (" + why + ")");
        return false;
    }
    }
    return !endWatch.endedAfter(from.port(), from.receivedAt);
}

// Slice after slice up to the bound, from new markers or from those a begun
// catch-up placed; a catch-up that cannot run is said once and not tried
// again. Called with endWatchMutex held.
utils::net::SocketEndWatch::CatchUp IpcChannel::catchUpLocked(const std::string &waiting,
                                                               std::chrono::milliseconds bound, bool begun) const
{
    using CatchUp = utils::net::SocketEndWatch::CatchUp;
    if (!endWatch.isOpen())
        return CatchUp::Done;
    if (catchUpCannotRun)
        return CatchUp::CannotRun;
    CatchUp outcome = begun ? endWatch.continueCatchUp(endWatchCatchUpSlice) : endWatch.catchUp(endWatchCatchUpSlice);
    for (auto waited = endWatchCatchUpSlice; outcome == CatchUp::TimedOut && waited < bound;
         waited += endWatchCatchUpSlice) {
        LOG_LIMITED_WARNING(waiting + " waits: the kernel has not sent the reports of ended sockets after " +
                            std::to_string(waited.count() / 1000) + " s");
        outcome = endWatch.continueCatchUp(endWatchCatchUpSlice);
    }
    sayIfCannotRun(outcome);
    return outcome;
}

void IpcChannel::sayIfCannotRun(utils::net::SocketEndWatch::CatchUp outcome) const
{
    if (outcome != utils::net::SocketEndWatch::CatchUp::CannotRun)
        return;
    catchUpCannotRun = true;
    LOG_WARNING("The reports of ended sockets cannot be caught up with (" + utils::net::errnoText() +
                "): a datagram sent from a port by a socket that ended right after cannot always be told "
                "from the datagrams of the socket that holds the port now");
}

// The markers' reports come while the owner goes on; the watch's thread reads
// them (and any catch-up of the listening thread meanwhile places markers of
// its own, later ones, which cover these).
void IpcChannel::beginPortEndsCatchUp() const
{
    EndWatchTurn turn(*this);
    using CatchUp = utils::net::SocketEndWatch::CatchUp;
    catchUpBegun = false;
    if (!endWatch.isOpen() || catchUpCannotRun)
        return;
    const CatchUp outcome = endWatch.beginCatchUp();
    sayIfCannotRun(outcome);
    catchUpBegun = outcome == CatchUp::TimedOut;
}

// The reports of ends that happened before now (or before the catch-up
// begun) are read and stamped no later than the end of this call: a datagram
// that comes after it is never refused for them, however late the kernel
// would have sent them otherwise.
void IpcChannel::catchUpPortEnds() const
{
    EndWatchTurn turn(*this);
    using CatchUp = utils::net::SocketEndWatch::CatchUp;
    const bool begun = std::exchange(catchUpBegun, false);
    // A few slices at most: a restart of the station waits only so long on a
    // busy kernel (a report still on its way after that may refuse the new
    // room's first word, the safe side).
    const std::string waiting = "A catch-up with the ends of sockets";
    CatchUp outcome = catchUpLocked(waiting, endWatchStartCatchUpBound, begun);
    // The begun catch-up's markers were given up by a catch-up that failed
    // meanwhile: new ones.
    if (begun && outcome == CatchUp::Failed)
        outcome = catchUpLocked(waiting, endWatchStartCatchUpBound, false);
    if (outcome == CatchUp::TimedOut || outcome == CatchUp::Failed)
        LOG_LIMITED_WARNING("The reports of ended sockets could not be caught up with (" + utils::net::errnoText() +
                            "): a datagram that comes soon may be refused for the end of a socket before it");
}

std::optional<std::string> IpcChannel::admitRejectedRecord(const std::string &record)
{
    return rejectedMessageLog.admit(record);
}

template <typename Compose>
void IpcChannel::logLimited(LogLimiter &limiter, Level level, Compose &&compose)
{
    // The text is made only for a record that is written: a flood of dropped
    // datagrams costs no more than counting them.
    unsigned leftOut = 0;
    if (!limiter.allow(leftOut))
        return;
    const std::string text = utils::RecordLimiter::withLeftOut(compose(), leftOut);
    switch (level) {
    case Level::Debug:
        LOG_DEBUG(text);
        break;
    case Level::Warning:
        LOG_WARNING(text);
        break;
    case Level::Error:
        LOG_ERROR(text);
        break;
    }
}

// Records still held back when the loop ends are at least counted.
void IpcChannel::logSuppressedCounts()
{
    const struct {
        LogLimiter &limiter;
        Level level;
        const char *what;
    } kinds[] = {
        {foreignSenderLog, Level::Warning, "datagrams of other users dropped"},
        {uncheckedSenderLog, Level::Debug, "datagrams of senders that could not be identified delivered"},
        {badDatagramLog, Level::Warning, "empty, overlong or undecodable datagrams dropped"},
        {rejectedMessageLog, Level::Error, "messages rejected by the handler"},
    };
    for (const auto &kind : kinds) {
        const unsigned count = kind.limiter.takeLeftOut();
        if (!count)
            continue;
        const std::string text = "Left out the records of " + std::to_string(count) + " more " + kind.what;
        if (kind.level == Level::Debug)
            LOG_DEBUG(text);
        else if (kind.level == Level::Warning)
            LOG_WARNING(text);
        else
            LOG_ERROR(text);
    }
    utils::RecordLimiter::logLeftOutRecords();
}

void IpcChannel::releaseSocket() noexcept
{
    std::lock_guard<std::mutex> guard(socketMutex);
    const int fd = socket.exchange(-1, std::memory_order_acq_rel);
    if (fd != -1)
        ::close(fd);
}
