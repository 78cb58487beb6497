#include "foundation/IpcChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>

#include "foundation/Logger.h"
#include "foundation/NetUtils.h"
#include "foundation/StreamConverter.h"
#include "foundation/UdpSocketTable.h"

namespace {

const char loopbackIp[] = "127.0.0.1";
const char wakeUpDatagram[4] = {'0', 'x', '0', '\0'};

// How long a port we sent to is remembered, and how long closing our socket
// waits at most for such peers to read what is queued for them.
constexpr auto recentSendWindow = std::chrono::seconds(2);
constexpr auto peerReadWaitLimit = std::chrono::milliseconds(500);
constexpr auto peerReadPollInterval = std::chrono::milliseconds(2);
constexpr std::size_t maxRecentDestinations = 16;

constexpr auto logWindow = std::chrono::seconds(10);
constexpr unsigned logRecordsPerWindow = 5;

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

bool IpcChannel::LogLimiter::allow(unsigned &suppressedBefore)
{
    const auto now = std::chrono::steady_clock::now();
    if (written == 0 || now - windowStart >= logWindow) {
        windowStart = now;
        written = 0;
    }
    if (written >= logRecordsPerWindow) {
        ++suppressed;
        return false;
    }
    ++written;
    suppressedBefore = suppressed;
    suppressed = 0;
    return true;
}

IpcChannel::IpcChannel(std::size_t receiveBufferSize) : receiveBuffer(receiveBufferSize, '\0') {}

IpcChannel::~IpcChannel()
{
    try {
        stop();
    } catch (...) {
    }
    // A channel that never ran its receive loop still holds its socket.
    releaseSocket();
}

IpcChannel::Result IpcChannel::bind(std::uint16_t &requestedPort)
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

    std::uint16_t candidate = requestedPort;
    port.store(candidate, std::memory_order_release);
    if (candidate == 65535)
        return fail("");
    for (;;) {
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
            ++candidate;
            port.store(candidate, std::memory_order_release);
            if (candidate == 65535)
                return fail("");
        } catch (const std::exception &e) {
            return fail(e.what());
        } catch (...) {
            return fail("Unknown error");
        }
    }
}

IpcChannel::Result IpcChannel::listen(const Handler &handler)
{
    Result result;
    const int fd = socket.load(std::memory_order_acquire);
    for (;;) {
        // Look at the next datagram without taking it: its sender is looked up
        // while the datagram is still queued, so a peer that waits for its
        // datagram to be read before it closes its socket is always found.
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        char none = 0;
        ssize_t peeked = utils::net::receiveFrom(fd, &none, 0, reinterpret_cast<sockaddr *>(&sender),
                                                 &senderLength, MSG_PEEK | MSG_TRUNC);
        const int peekError = errno;
        const std::int32_t current = state.load(std::memory_order_acquire);
        if (current == Stopping)
            break;
        if (peeked < 0) {
            if (peekError == EINTR)
                continue;
            result = std::string();
            break;
        }
        if (current != Listening) {
            result = std::string("Unexpected state. Something wrong!");
            break;
        }

        std::string why;
        const bool allowed = senderAllowed(sender, why);

        std::fill(receiveBuffer.begin(), receiveBuffer.end(), '\0');
        senderLength = sizeof sender;
        ssize_t received;
        do {
            received = utils::net::receiveFrom(fd, receiveBuffer.data(), receiveBuffer.size(),
                                               reinterpret_cast<sockaddr *>(&sender), &senderLength,
                                               MSG_TRUNC);
        } while (received < 0 && errno == EINTR);
        if (state.load(std::memory_order_acquire) == Stopping)
            break;
        if (received < 0) {
            result = std::string();
            break;
        }

        if (!allowed) {
            dropDatagram(foreignSenderLog, "Dropped a datagram of " + std::to_string(received) +
                                               " bytes from " + describe(sender) + ": " + why);
            continue;
        }
        if (received == 0) {
            dropDatagram(badDatagramLog, "Dropped an empty datagram from " + describe(sender));
            continue;
        }
        if (static_cast<std::size_t>(received) > receiveBuffer.size()) {
            dropDatagram(badDatagramLog, "Dropped a datagram of " + std::to_string(received) +
                                             " bytes from " + describe(sender) +
                                             ": longer than the receive buffer of " +
                                             std::to_string(receiveBuffer.size()) + " bytes");
            continue;
        }

        const std::uint16_t senderPort =
            utils::net::netToHost16(reinterpret_cast<const sockaddr_in &>(sender).sin_port);
        Datagram datagram;
        try {
            ByteStream stream(zr::span<const char>(receiveBuffer.data(), static_cast<std::size_t>(received)));
            datagram = Datagram::decode(stream.bytes());
        } catch (const std::exception &e) {
            dropDatagram(badDatagramLog, "Dropped an undecodable datagram of " + std::to_string(received) +
                                             " bytes from " + describe(sender) + ": " + e.what());
            continue;
        }
        try {
            handler(senderPort, datagram.name, zr::span<char>(datagram.payload));
        } catch (const std::exception &e) {
            LOG_ERROR("The handler of message " + datagram.name + " failed: " + e.what());
        } catch (...) {
            LOG_ERROR("The handler of message " + datagram.name + " failed with an unknown exception");
        }
    }
    releaseSocket();
    state.store(Stopped, std::memory_order_release);
    return result;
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
    const ssize_t sent = utils::net::sendAllTo(wakeSocket, wakeUpDatagram, sizeof wakeUpDatagram,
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
    if (!isPortBusy(destination))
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
        rememberDestination(destination);
        return std::nullopt;
    } catch (const std::exception &e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown error");
    }
}

bool IpcChannel::isPortBusy(std::uint16_t port)
{
    if (port == 0)
        return false;
    try {
        utils::net::UdpSocketTable table;
        if (!table.loadIPv4()) {
            LOG_ERROR("Could not read the kernel's UDP socket table");
            return false;
        }
        in_addr loopback{};
        loopback.s_addr = utils::net::hostToNet32(INADDR_LOOPBACK);
        if (!table.socketsAt(loopback, port).empty())
            return true;
        // A dual-stack IPv6 socket on the any-address holds the port as well.
        table.addIPv6();
        return !table.socketsAt(loopback, port).empty();
    } catch (const std::exception &e) {
        LOG_ERROR(std::string("Could not read the kernel's UDP socket table: ") + e.what());
        return false;
    }
}

bool IpcChannel::senderAllowed(const sockaddr_storage &sender, std::string &why) const
{
    if (sender.ss_family != AF_INET) {
        why = "not an IPv4 sender";
        return false;
    }
    const auto &address = reinterpret_cast<const sockaddr_in &>(sender);
    utils::net::UdpSocketTable table;
    if (!table.load()) {
        why = "the kernel's UDP socket table cannot be read";
        return false;
    }
    const auto owners = table.socketsAt(address.sin_addr, utils::net::netToHost16(address.sin_port));
    if (owners.empty()) {
        why = "no socket holds the sender's port";
        return false;
    }
    const std::uint32_t self = static_cast<std::uint32_t>(::geteuid());
    for (const auto &owner : owners) {
        if (owner.uid != 0 && owner.uid != self) {
            why = "the sending socket belongs to uid " + std::to_string(owner.uid);
            return false;
        }
    }
    return true;
}

void IpcChannel::dropDatagram(LogLimiter &limiter, const std::string &what)
{
    unsigned suppressed = 0;
    if (!limiter.allow(suppressed))
        return;
    if (suppressed)
        LOG_WARNING(what + " (" + std::to_string(suppressed) + " similar records left out)");
    else
        LOG_WARNING(what);
}

void IpcChannel::rememberDestination(std::uint16_t destination)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(sentMutex);
    recentDestinations.erase(std::remove_if(recentDestinations.begin(), recentDestinations.end(),
                                            [&](const SentTo &s) {
                                                return s.port == destination || now - s.when > recentSendWindow;
                                            }),
                             recentDestinations.end());
    if (recentDestinations.size() >= maxRecentDestinations)
        recentDestinations.erase(recentDestinations.begin());
    recentDestinations.push_back({destination, now});
}

// Peers check who sent a datagram while it waits in their queue. Before our
// socket goes away, give the peers we have just written to a moment to read
// what is queued for them, so that they still find us.
void IpcChannel::waitForPeersToRead()
{
    std::vector<std::uint16_t> ports;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(sentMutex);
        for (const SentTo &s : recentDestinations)
            if (now - s.when <= recentSendWindow && s.port != port.load(std::memory_order_acquire))
                ports.push_back(s.port);
        recentDestinations.clear();
    }
    if (ports.empty())
        return;
    in_addr loopback{};
    loopback.s_addr = utils::net::hostToNet32(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + peerReadWaitLimit;
    for (;;) {
        utils::net::UdpSocketTable table;
        if (!table.load())
            return;
        bool pending = false;
        for (std::uint16_t p : ports)
            for (const auto &peer : table.socketsAt(loopback, p))
                pending = pending || peer.receiveQueue != 0;
        if (!pending || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(peerReadPollInterval);
    }
}

void IpcChannel::releaseSocket() noexcept
{
    try {
        if (socket.load(std::memory_order_acquire) != -1)
            waitForPeersToRead();
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(socketMutex);
    const int fd = socket.exchange(-1, std::memory_order_acq_rel);
    if (fd != -1)
        ::close(fd);
}
