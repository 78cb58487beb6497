// test-labels: tsan
// The loopback message channel over real sockets, inside the rig's private
// network: port search, wire bytes, delivery, stray and foreign datagrams,
// stopping.
#include "foundation/log/Logger.h"
#include "foundation/net/IpcChannel.h"
#include "rig/LogCapture.h"
#include "HeldListener.h"
#include "rig/RawUdpPeer.h"
#include "rig/SpawnCapture.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::frameDatagram;
using testsupport::lengthField;
using testsupport::occurrences;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

namespace {

// One delivered message as the plain listen handler reports it: the sender's port, the message
// name and the payload copied out of the receive buffer into a string of its own.
struct Message {
    std::uint16_t port;
    std::string name;
    std::string payload;
};

// A bound channel whose receive loop runs on a thread of its own and records
// what the handler is given.
class Listener {
public:
    using Extra = std::function<void(IpcChannel &, const Message &)>;

    // With port 0 the system picks a free port; any other value starts the channel's upward port
    // search there. A failed bind is reported as a test failure, but the loop thread is started
    // anyway, and listen on a never-bound channel returns at once. The Result is engaged only on
    // failure, so `*bound` is read only when EXPECT_FALSE fails.
    explicit Listener(std::uint16_t port = 0, Extra extra = {}) : channel(1024), extra(std::move(extra))
    {
        std::uint16_t p = port;
        const IpcChannel::Result bound = channel.bind(p);
        EXPECT_FALSE(bound) << *bound;
        thread = std::thread([this] {
            // listen blocks on this thread until stop is called on the channel. Its result and the
            // `ended` flag are stored under the mutex so that waitForEnd and loopResult can see
            // how the loop finished.
            IpcChannel::Result r = channel.listen([this](std::uint16_t from, const std::string &name,
                                                         zr::span<char> payload) {
                // The payload is copied here because the span points into the channel's receive
                // buffer, which the next datagram overwrites.
                Message m{from, name, std::string(payload.data(), payload.size())};
                // The extra hook runs before the message is recorded and without the mutex held. A
                // hook that blocks (as with HOLD) therefore stalls the loop without locking out
                // the waiters, and a hook that throws keeps its message out of `messages`.
                // HandlerFailureDoesNotEndTheLoop relies on this when it expects NEXT as the first
                // recorded message.
                if (this->extra)
                    this->extra(channel, m);
                // Each push wakes every waiter; waitForMessages rechecks the count against its
                // predicate.
                std::lock_guard<std::mutex> g(mutex);
                messages.push_back(m);
                changed.notify_all();
            });
            std::lock_guard<std::mutex> g(mutex);
            result = r;
            ended = true;
            changed.notify_all();
        });
    }

    // stop must come before join: it is what makes listen return on the loop thread, and joining
    // first would wait forever.
    ~Listener()
    {
        channel.stop();
        thread.join();
    }

    // Read from the channel, so it is the port the bind search actually settled on, not the one
    // passed to the constructor.
    std::uint16_t port() const { return channel.getPort(); }

    // The limits only end a failing test; a passing one returns at the event.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate uses `>=`, so a test that then checks the exact size can still catch extra
        // deliveries.
        return changed.wait_for(lock, limit, [&] { return messages.size() >= count; });
    }

    bool waitForEnd(std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Becomes true only after listen has returned and its result has been stored.
        return changed.wait_for(lock, limit, [&] { return ended; });
    }

    // Returns a copy taken under the mutex, so the caller can index it while the loop keeps
    // appending.
    std::vector<Message> received()
    {
        std::lock_guard<std::mutex> g(mutex);
        return messages;
    }

    // Meaningful only after waitForEnd; before that it holds the default, disengaged Result.
    IpcChannel::Result loopResult()
    {
        std::lock_guard<std::mutex> g(mutex);
        return result;
    }

    bool hasEnded()
    {
        std::lock_guard<std::mutex> g(mutex);
        return ended;
    }

    // Public so that tests can call stop, send and getState on the listening channel directly.
    IpcChannel channel;

private:
    Extra extra;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;
    IpcChannel::Result result;
    // Guarded by `mutex` like `messages` and `result`; set once by the loop thread and never
    // reset.
    bool ended = false;
};

// A non-owning view of the string's bytes, so the string must outlive the send that uses it.
zr::span<const char> bytes(const std::string &s)
{
    return zr::span<const char>(s.data(), s.size());
}

// Where the channel's log records go during a test.
using CapturedLog = testsupport::LogCapture;

// A peer as plain programs send: socket, sendto, close, nothing waited for.
void sendAndClose(std::uint16_t port, const std::string &bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// /proc/net/udp has one header line followed by one line per IPv4 UDP socket, so the socket count
// is the number of newlines minus one.
std::size_t udpSocketCount()
{
    const std::string table = testsupport::readFile("/proc/net/udp");
    std::size_t lines = 0;
    for (char c : table)
        lines += c == '\n';
    return lines - 1;
}

} // namespace

// The numeric values of the states are checked as well as their names. A new channel is Initial
// and reports port 0 until a bind succeeds.
TEST(IpcChannel, StatesAndNewChannel)
{
    ASSERT_TRUE(testsupport::insideRig());
    EXPECT_EQ(IpcChannel::Binding, 0);
    EXPECT_EQ(IpcChannel::Listening, 1);
    EXPECT_EQ(IpcChannel::Stopping, 2);
    EXPECT_EQ(IpcChannel::Stopped, 3);
    EXPECT_EQ(IpcChannel::Initial, 4);
    IpcChannel channel(1024);
    EXPECT_EQ(channel.getState(), IpcChannel::Initial);
    EXPECT_EQ(channel.getPort(), 0);
}

// The port written back must be a real one: the channel reports it, the state moves to Listening,
// and isPortBusy sees it held.
TEST(IpcChannel, BindWithPortZeroWritesTheSystemsPortBack)
{
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    EXPECT_NE(port, 0);
    EXPECT_EQ(channel.getPort(), port);
    EXPECT_EQ(channel.getState(), IpcChannel::Listening);
    EXPECT_TRUE(IpcChannel::isPortBusy(port));
}

// A start of 65535 fails at once. The Result is engaged but its text is empty, the caller's port
// stays 65535, and the state stays Initial.
TEST(IpcChannel, BindAt65535FailsWithEmptyTextAndChangesNothing)
{
    IpcChannel channel(1024);
    std::uint16_t port = 65535;
    const IpcChannel::Result r = channel.bind(port);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(port, 65535);
    EXPECT_EQ(channel.getState(), IpcChannel::Initial);
}

// The result text of a search that runs out of ports stays empty; the log
// says why.
TEST(IpcChannel, BindFailureIsLoggedWithItsReason)
{
    // The first channel lives only inside this block, so its failed search is logged before the
    // second case begins.
    CapturedLog log;
    {
        IpcChannel channel(1024);
        std::uint16_t port = 65535;
        ASSERT_TRUE(channel.bind(port));
    }
    EXPECT_NE(log.text().find(" ERROR "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("IpcChannel::bind: Could not bind the ipc channel on 127.0.0.1: port 65535 is never used"),
              std::string::npos)
        << log.text();
    // Holding 65534 leaves a search from 65534 with a single port, which is taken. The log then
    // names the range and the last bind error, EADDRINUSE, as the strerror text.
    RawUdpPeer held(65534);
    IpcChannel channel(1024);
    std::uint16_t port = 65534;
    ASSERT_TRUE(channel.bind(port));
    EXPECT_NE(log.text().find("Could not bind the ipc channel on 127.0.0.1: no port from 65534 to 65534 could be "
                              "bound (the last one: "),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("bind error:" + std::string(std::strerror(EADDRINUSE))), std::string::npos)
        << log.text();
}

// Ports passed over (other programs' ports) are never bound, free or not.
TEST(IpcChannel, BindSearchesUpwardPastHeldAndPassedOverPorts)
{
    // `held` lists ports occupied by RawUdpPeer sockets on the given address for the whole case,
    // and `passOver` lists ports the search must skip. Take "held, passed over in any order, one
    // held too": 12345 is held, 12346 is passed over, 12347 is both, and 12348 is passed over, so
    // the search lands on 12349.
    struct Case {
        const char *what;
        std::vector<std::pair<std::uint16_t, const char *>> held;
        std::vector<std::uint16_t> passOver;
        std::uint16_t start;
        std::uint16_t expected;
    };
    // In "free but passed over itself" the start 12346 is skipped even though nothing holds it.
    // The duplicate 12346 changes nothing, and the result is 12349. Ports passed over below the
    // start or above the port found never matter.
    const Case cases[] = {
        {"free", {}, {}, 12345, 12345},
        {"held", {{12345, "127.0.0.1"}}, {}, 12345, 12346},
        {"held on every address", {{12348, "127.0.0.1"}, {12349, "0.0.0.0"}, {12350, "::"}}, {}, 12348, 12351},
        {"held, the next three passed over", {{12345, "127.0.0.1"}}, {12346, 12347, 12348}, 12345, 12349},
        {"held, passed over in any order, one held too",
         {{12345, "127.0.0.1"}, {12347, "127.0.0.1"}},
         {12348, 12346, 12347},
         12345,
         12349},
        {"held, ports passed over elsewhere", {{12345, "127.0.0.1"}}, {12344, 12347}, 12345, 12346},
        {"free but passed over itself", {}, {12346, 12347, 12348, 12346}, 12346, 12349},
        {"free, ports passed over above it", {}, {12346, 12347}, 12345, 12345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<RawUdpPeer>> holders;
        for (const auto &h : c.held)
            holders.push_back(std::make_unique<RawUdpPeer>(h.first, h.second));
        IpcChannel channel(1024);
        std::uint16_t port = c.start;
        ASSERT_FALSE(channel.bind(port, c.passOver));
        EXPECT_EQ(port, c.expected);
        EXPECT_EQ(channel.getPort(), c.expected);
        // A passed-over port is busy afterwards only if the case's own holder occupies it. This
        // shows the search skipped such ports without binding them, even briefly.
        for (std::uint16_t passed : c.passOver) {
            const bool held = std::any_of(c.held.begin(), c.held.end(),
                                          [passed](const auto &h) { return h.first == passed; });
            EXPECT_EQ(IpcChannel::isPortBusy(passed), held) << passed;
        }
    }
}

// What is left above the start is passed over or held: no port, and the log
// says why.
TEST(IpcChannel, BindFailsWithEmptyTextWhenEveryPortLeftIsPassedOverOrHeld)
{
    struct Case {
        const char *what;
        std::vector<std::uint16_t> held;
        std::uint16_t start;
        const char *logged;
    };
    // In the first case the range from 65533 up is 65533 and 65534, both passed over, and 65535 is
    // never used, so nothing is tried. In the second case, 65532 fails with a bind error before
    // the other two are skipped, so the log cites that last error.
    const Case cases[] = {
        {"passed over only", {}, 65533,
         "no port from 65533 to 65534 could be bound (each one left is another program's)"},
        {"held, then passed over", {65532}, 65532, "no port from 65532 to 65534 could be bound (the last one: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        std::vector<std::unique_ptr<RawUdpPeer>> holders;
        for (std::uint16_t p : c.held)
            holders.push_back(std::make_unique<RawUdpPeer>(p));
        IpcChannel channel(1024);
        std::uint16_t port = c.start;
        // The pass-over list is the same for both cases; only the held ports and the start differ.
        const IpcChannel::Result r = channel.bind(port, {65533, 65534});
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "");
        EXPECT_EQ(port, c.start);
        EXPECT_EQ(channel.getState(), IpcChannel::Initial);
        // After the failure neither passed-over port is busy, so the search never took one.
        EXPECT_FALSE(IpcChannel::isPortBusy(65533));
        EXPECT_FALSE(IpcChannel::isPortBusy(65534));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST(IpcChannel, BindFailsWithEmptyTextWhenEveryPortUpTo65534IsHeld)
{
    std::vector<std::unique_ptr<RawUdpPeer>> holders;
    // Holds all five ports from 65530 to 65534; 65535 is never a candidate, so the search has
    // nothing left.
    for (std::uint16_t p = 65530; p <= 65534; ++p)
        holders.push_back(std::make_unique<RawUdpPeer>(p));
    // Counted after the holders exist, so the later comparison shows that the failed search left
    // no socket of its own open.
    const std::size_t socketsBefore = udpSocketCount();
    IpcChannel channel(1024);
    std::uint16_t port = 65530;
    const IpcChannel::Result r = channel.bind(port);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(port, 65530);
    EXPECT_EQ(channel.getState(), IpcChannel::Initial);
    EXPECT_EQ(udpSocketCount(), socketsBefore);
    // Once a port is free again, the same channel can bind.
    holders.back().reset();
    ASSERT_FALSE(channel.bind(port));
    EXPECT_EQ(port, 65534);
}

TEST(IpcChannel, BindOnABoundChannelChangesNothing)
{
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    const std::uint16_t first = port;
    std::uint16_t other = 30000;
    // A second bind on a bound channel returns no error but does nothing: the requested port is
    // neither written to nor bound, and the first port stays.
    EXPECT_FALSE(channel.bind(other));
    EXPECT_EQ(other, 30000);
    EXPECT_EQ(channel.getPort(), first);
    EXPECT_FALSE(IpcChannel::isPortBusy(30000));
}

TEST(IpcChannel, StopWithoutListeningAndSecondStopSucceed)
{
    // stop on a channel that was never bound succeeds and leaves it Initial.
    IpcChannel never(1024);
    EXPECT_FALSE(never.stop());
    EXPECT_EQ(never.getState(), IpcChannel::Initial);

    Listener listener;
    // Two stops in a row both succeed. The loop still ends with a disengaged result, and a third
    // stop after Stopped succeeds too.
    EXPECT_FALSE(listener.channel.stop());
    EXPECT_FALSE(listener.channel.stop());
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_FALSE(listener.loopResult());
    EXPECT_EQ(listener.channel.getState(), IpcChannel::Stopped);
    EXPECT_FALSE(listener.channel.stop());
}

TEST(IpcChannel, ListenOnANeverBoundChannelEndsAtOnce)
{
    IpcChannel channel(1024);
    // Without a bound socket listen returns an engaged but empty Result at once and leaves the
    // channel Stopped, without ever calling the handler.
    const IpcChannel::Result r = channel.listen([](std::uint16_t, const std::string &, zr::span<char>) {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(channel.getState(), IpcChannel::Stopped);
}

TEST(IpcChannel, WireBytesOfTheCommands)
{
    // The peer holds 12348 so that send's port check finds it. The channel's bind starts at 5678,
    // and `from` checks that the datagram leaves from the channel's own bound port.
    RawUdpPeer peer(12348);
    IpcChannel channel(1024);
    std::uint16_t port = 5678;
    ASSERT_FALSE(channel.bind(port));

    const char restart = 3;
    ASSERT_FALSE(channel.send(12348, "KVRS_STATE_CHANGED", zr::span<const char>(&restart, 1)));
    std::uint16_t from = 0;
    auto first = peer.receive(5s, &from);
    ASSERT_TRUE(first);
    EXPECT_EQ(testsupport::toHex(*first), "1200000000000000"
                                          "4b5652535f53544154455f4348414e474544"
                                          "0100000000000000"
                                          "03");
    // 35 bytes: an 8-byte length field, the 18-byte name, another 8-byte length field and the
    // single payload byte.
    EXPECT_EQ(first->size(), 35u);
    EXPECT_EQ(from, port);

    // An empty payload still carries its 8-byte zero length field: 8 + 18 + 8 = 34 bytes.
    ASSERT_FALSE(channel.send(12348, "ROOM_MANAGER_CLOSE", {}));
    auto second = peer.receive(5s);
    ASSERT_TRUE(second);
    EXPECT_EQ(testsupport::toHex(*second), "1200000000000000"
                                           "524f4f4d5f4d414e414745525f434c4f5345"
                                           "0000000000000000");
    EXPECT_EQ(second->size(), 34u);
}

TEST(IpcChannel, SendToAPortNobodyHoldsFails)
{
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    // The port is checked before anything is sent. Nobody holds 23456, so the result names the
    // port instead of a system error.
    const IpcChannel::Result r = channel.send(23456, "ROOM_MANAGER_SHOW", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Port: 23456 is not available");
    // Port 0 is never held.
    EXPECT_EQ(channel.send(0, "X", {}).value_or(""), "Port: 0 is not available");
}

TEST(IpcChannel, SendWithoutASocketReportsTheSystemError)
{
    RawUdpPeer peer;
    IpcChannel never(1024);
    // The peer holds the target port, so the port check passes. The never-bound channel has no
    // socket, so sendto itself fails with EBADF and the system error text is returned.
    const IpcChannel::Result r = never.send(peer.port(), "X", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::string("syscall sendto failed: ") + std::strerror(EBADF));
}

TEST(IpcChannel, IsPortBusyAnswersFromTheSocketTable)
{
    struct Case {
        const char *bindIp; // nullptr: nobody holds the port
        bool busy;
    };
    const Case cases[] = {
        {nullptr, false}, {"127.0.0.1", true}, {"0.0.0.0", true},
        {"::", true},     {"127.0.0.2", false}, {"::1", false},
    };
    std::uint16_t port = 25000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bindIp ? c.bindIp : "free");
        // Every case uses a fresh port, 25001 to 25006, so a port released by one case cannot
        // affect the next.
        ++port;
        std::unique_ptr<RawUdpPeer> holder;
        if (c.bindIp)
            holder = std::make_unique<RawUdpPeer>(port, c.bindIp);
        EXPECT_EQ(IpcChannel::isPortBusy(port), c.busy);
    }
    EXPECT_FALSE(IpcChannel::isPortBusy(0));
    // A port that the caller itself holds.
    IpcChannel channel(1024);
    std::uint16_t own = 25100;
    // The caller's own binding counts as busy too, so isPortBusy does not exclude the calling
    // process.
    ASSERT_FALSE(channel.bind(own));
    EXPECT_TRUE(IpcChannel::isPortBusy(25100));
}

TEST(IpcChannel, IsPortBusyNeverTakesThePortFromItsOwner)
{
    // One thread asks about a port over and over while another keeps binding
    // and releasing it: the owner's bind must never find the port taken.
    const std::uint16_t port = 25200;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done.load())
            IpcChannel::isPortBusy(port);
    });
    int failures = 0;
    // RawUdpPeer throws std::runtime_error when its bind fails. Every one of the 300 binds must
    // succeed while the asker thread keeps querying the same port.
    for (int i = 0; i < 300; ++i) {
        try {
            RawUdpPeer owner(port);
        } catch (const std::runtime_error &) {
            ++failures;
        }
    }
    done = true;
    asker.join();
    EXPECT_EQ(failures, 0);
}

TEST(IpcChannel, DeliversNameAndPayloadWithTheSendersPort)
{
    Listener listener;
    RawUdpPeer raw;
    // The URL payload has an embedded NUL and is 15 bytes long, so the check shows the payload
    // length comes from its length field, not from a terminator.
    ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("ROOM_URL_CHANGED", std::string("https://room/\0x", 15))));
    // Bytes after the payload are ignored.
    ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("KVRS_STATE_CHANGED", "\x02") + "trailing bytes"));

    IpcChannel sender(1024);
    std::uint16_t senderPort = 0;
    ASSERT_FALSE(sender.bind(senderPort));
    // The payload itself begins with a length field, as a nested serialized string does, and is
    // delivered unchanged, all 14 bytes.
    ASSERT_FALSE(sender.send(listener.port(), "ROOM_MASTER_SERVER_CREATED",
                             bytes(lengthField(6) + "server")));

    ASSERT_TRUE(listener.waitForMessages(3));
    const auto m = listener.received();
    EXPECT_EQ(m[0].port, raw.port());
    EXPECT_EQ(m[0].name, "ROOM_URL_CHANGED");
    EXPECT_EQ(m[0].payload, std::string("https://room/\0x", 15));
    EXPECT_EQ(m[1].name, "KVRS_STATE_CHANGED");
    EXPECT_EQ(m[1].payload, "\x02");
    EXPECT_EQ(m[2].port, senderPort);
    EXPECT_EQ(m[2].name, "ROOM_MASTER_SERVER_CREATED");
    EXPECT_EQ(m[2].payload, lengthField(6) + "server");
}

TEST(IpcChannel, StrayDatagramsAreDroppedAndTheListenerGoesOn)
{
    CapturedLog log;
    RawUdpPeer raw;
    struct Case {
        const char *what;
        std::string bytes;
        const char *logged;
    };
    // Sizes follow from 8-byte length fields. "name length beyond the data" is 8 + 5 = 13 bytes,
    // "payload length beyond the data" is 8 + 1 + 8 + 3 = 20, "payload length missing" is 8 + 1 +
    // 3 = 12, "huge length" is 8 + 1 = 9, and BIG is 8 + 3 + 8 + 2000 = 2019, more than the
    // 1024-byte buffer.
    const Case cases[] = {
        {"empty", "", "Dropped an empty datagram from 127.0.0.1:"},
        {"wake-up bytes", std::string("0x0\0", 4),
         "Dropped an undecodable datagram of 4 bytes from 127.0.0.1:"},
        {"name length beyond the data", lengthField(100) + "short", "Dropped an undecodable datagram of 13 bytes"},
        {"payload length beyond the data", lengthField(1) + "N" + lengthField(9) + "abc",
         "Dropped an undecodable datagram of 20 bytes"},
        {"payload length missing", lengthField(1) + "N" + "abc", "Dropped an undecodable datagram of 12 bytes"},
        {"huge length", lengthField(~0ull) + "x", "Dropped an undecodable datagram of 9 bytes"},
        {"longer than the buffer", frameDatagram("BIG", std::string(2000, 'b')),
         "Dropped a datagram of 2019 bytes from 127.0.0.1:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh Listener. A GOOD message sent after the stray bytes shows the
        // loop survived them, and a single recorded message shows the stray bytes themselves were
        // not delivered.
        Listener listener;
        ASSERT_TRUE(raw.sendTo(listener.port(), c.bytes));
        ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("GOOD", c.what)));
        ASSERT_TRUE(listener.waitForMessages(1));
        const auto m = listener.received();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.back().name, "GOOD");
        EXPECT_EQ(m.back().payload, c.what);
        EXPECT_EQ(listener.channel.getState(), IpcChannel::Listening);
        EXPECT_FALSE(listener.hasEnded());
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    const std::string text = log.text();
    // The overlong record names the buffer size, and the undecodable records carry the
    // deserializer's own error text.
    EXPECT_NE(text.find(": longer than the receive buffer of 1024 bytes"), std::string::npos);
    EXPECT_NE(text.find("StreamConverter") , std::string::npos);
    EXPECT_NE(text.find("::Deserialize:Attempt to De-serialize object from the buffer with broken size"),
              std::string::npos);

    // A datagram that fills the buffer exactly is still whole.
    Listener listener;
    // The payload is 1024 − 16 − 4 = 1004 bytes: with two 8-byte length fields and the 4-byte name
    // FULL, the datagram is exactly 1024 bytes and still decodes.
    ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("FULL", std::string(1024 - 16 - 4, 'f'))));
    ASSERT_TRUE(listener.waitForMessages(1));
    EXPECT_EQ(listener.received().back().payload.size(), 1004u);
}

TEST(IpcChannel, DatagramsOfAnotherUserAreNotDelivered)
{
    CapturedLog log;
    Listener listener;
    // A peer running as nobody sends a well-formed message and keeps its
    // socket until the test has seen the datagram judged.
    testsupport::TempDir dir;
    // The peer runs as uid 65534 and must be able to read the script and see the release file,
    // hence mode 0755 on the directory.
    chmod(dir.path().c_str(), 0755);
    const std::string release = dir.file("release");
    // The script frames the message like frameDatagram: little-endian 8-byte lengths around the
    // name, then one payload byte, 35 bytes in all. It keeps its socket open until the release
    // file appears, so the look-up finds a live socket owned by the other user.
    const std::string script =
        "import os,socket,struct,time\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "n=b'KVRS_STATE_CHANGED'\n"
        "s.sendto(struct.pack('<Q',len(n))+n+struct.pack('<Q',1)+b'\\x02',('127.0.0.1'," +
        std::to_string(listener.port()) +
        "))\n"
        "print('sent',flush=True)\n"
        "while not os.path.exists('" + release + "'):\n"
        "    time.sleep(0.01)\n";
    testsupport::writeFile(dir.file("peer.py"), script);
    testsupport::SpawnedProgram peer("/usr/bin/setpriv",
                                     {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                      dir.file("peer.py")},
                                     testsupport::environmentWith({}));
    // Waits for the refusal record, not for a delivery, since the datagram is meant to be dropped.
    const bool judged = testsupport::waitUntil(
        [&] { return log.text().find("the sending socket belongs to uid 65534") != std::string::npos; }, 60s);
    // The release is written before any assertion, so the peer program always gets to exit even
    // when the refusal never showed up.
    testsupport::writeFile(release, "");
    const auto ended = peer.finish();
    ASSERT_EQ(ended.exitCode, 0) << ended.out;
    ASSERT_EQ(ended.out, "sent\n");
    ASSERT_TRUE(judged) << log.text();

    // A message from this user afterwards must be the only delivery, which shows the other user's
    // datagram was dropped and not just late.
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(listener.port(), frameDatagram("OWN", "")));
    ASSERT_TRUE(listener.waitForMessages(1));
    const auto m = listener.received();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "OWN");
    EXPECT_NE(log.text().find("Dropped a datagram of 35 bytes from 127.0.0.1:"), std::string::npos) << log.text();
}

// Plain programs send and close at once; the room application does. Every
// such datagram arrives, also when the listener gets to it only long after
// the sender is gone.
TEST(IpcChannel, SendersThatCloseAtOnceAreAllDelivered)
{
    // In the busy round a HOLD message first stalls the handler for more than a second, so all 100
    // datagrams wait in the queue after their senders have closed. In the free round nothing is
    // held.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "handler busy" : "handler free");
        CapturedLog log;
        std::mutex mutex;
        std::condition_variable released;
        // The free round starts released, so a HOLD, which it never sends, would not block.
        bool release = !busy;
        Listener listener(0, [&](IpcChannel &, const Message &m) {
            if (m.name != "HOLD")
                return;
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
            // Busy for more than a second in any case.
            released.wait_until(lock, start + 1100ms, [] { return false; });
        });
        if (busy)
            sendAndClose(listener.port(), frameDatagram("HOLD", ""));
        const int count = 100;
        for (int i = 0; i < count; ++i) {
            // The first payload byte alternates between 2 and 3; the rest is the index, which the
            // check reads back with substr(1).
            const char code = i % 2 ? 2 : 3;
            sendAndClose(listener.port(), frameDatagram("KVRS_STATE_CHANGED", code + std::to_string(i)));
        }
        {
            std::lock_guard<std::mutex> g(mutex);
            release = true;
        }
        released.notify_all();
        // In the busy round the HOLD message is delivered as well, and it comes first, so the
        // indices shift by one.
        const std::size_t expected = count + (busy ? 1 : 0);
        ASSERT_TRUE(listener.waitForMessages(expected));
        const auto m = listener.received();
        ASSERT_EQ(m.size(), expected);
        for (int i = 0; i < count; ++i) {
            const Message &got = m[static_cast<std::size_t>(i) + (busy ? 1 : 0)];
            EXPECT_EQ(got.name, "KVRS_STATE_CHANGED");
            EXPECT_EQ(got.payload.substr(1), std::to_string(i));
        }
        // Only the held loop reads them all after their senders are gone; a
        // free one may find the first few still there, and the records of
        // delivered datagrams are rate-limited to those first few.
        if (busy) {
            // Only held senders are sure to be gone at the look-up, so only then is the "gone"
            // record required. In both rounds nothing may be dropped.
            EXPECT_NE(log.text().find("unchecked: its socket is gone"), std::string::npos) << log.text();
        }
        EXPECT_EQ(log.text().find("Dropped"), std::string::npos) << log.text();
    }
}

// Undecodable datagrams and the owner's records about messages it cannot use
// are written a few times per interval; how many were left out is logged.
TEST(IpcChannel, DropAndRejectRecordsAreRateLimited)
{
    CapturedLog log;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    {
        // admitRejectedRecord returns the record text only while the channel's limit allows it,
        // and the hook logs only then. Every message still reaches the recorder after the hook
        // returns.
        Listener listener(0, [&](IpcChannel &channel, const Message &m) {
            if (m.name == "UNDEFINED") {
                if (auto record =
                        channel.admitRejectedRecord("Could not handle incoming event: Undefined room service control"))
                    LOG_ERROR(*record);
            }
            if (m.name != "HOLD")
                return;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
        });
        RawUdpPeer own;
        // This first HOLD stalls the handler until `release` is set, so the next 41 datagrams
        // queue up behind it.
        ASSERT_TRUE(own.sendTo(listener.port(), frameDatagram("HOLD", "")));
        // While the handler holds the loop, twenty undecodable datagrams and
        // twenty undefined commands queue up.
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(own.sendTo(listener.port(), lengthField(100) + "short"));
            ASSERT_TRUE(own.sendTo(listener.port(), frameDatagram("UNDEFINED", "")));
        }
        ASSERT_TRUE(own.sendTo(listener.port(), frameDatagram("AFTER", "")));
        {
            std::lock_guard<std::mutex> g(mutex);
            release = true;
        }
        released.notify_all();
        // 22 recorded messages: HOLD, the twenty UNDEFINED and AFTER. The undecodable datagrams
        // are never delivered.
        ASSERT_TRUE(listener.waitForMessages(22));
        EXPECT_EQ(listener.received().back().name, "AFTER");
    }
    // Read after the Listener's scope ends, so the loop has stopped and any summary records have
    // been written.
    const std::string text = log.text();
    // Five of the twenty are written for each kind and the other fifteen are counted in the
    // summary record.
    EXPECT_EQ(occurrences(text, "Dropped an undecodable datagram"), 5u) << text;
    EXPECT_EQ(occurrences(text, "Undefined room service control"), 5u) << text;
    EXPECT_NE(text.find("Left out the records of 15 more empty, overlong or undecodable datagrams dropped"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Left out the records of 15 more messages rejected by the handler"), std::string::npos)
        << text;
}

TEST(IpcChannel, DualStackSenderOfTheSameUserIsDelivered)
{
    Listener listener;
    // A socket on the IPv6 any-address sends to the IPv4 loopback listener. It is delivered with
    // its own port, so a dual-stack sender of this user passes the check.
    RawUdpPeer v6(0, "::");
    ASSERT_TRUE(v6.sendTo(listener.port(), frameDatagram("FROM_V6", "p")));
    ASSERT_TRUE(listener.waitForMessages(1));
    EXPECT_EQ(listener.received()[0].name, "FROM_V6");
    EXPECT_EQ(listener.received()[0].port, v6.port());
}

TEST(IpcChannel, StopIsPromptWhilePort5555IsHeldBySomeoneElse)
{
    // Another socket holds 5555 before the listener binds at 12345. stop must still end the loop
    // within five seconds, and no datagram reaches 5555.
    RawUdpPeer holder(5555);
    auto listener = std::make_unique<Listener>(12345);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener->channel.stop());
    ASSERT_TRUE(listener->waitForEnd(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(listener->loopResult());
    EXPECT_EQ(listener->channel.getState(), IpcChannel::Stopped);
    // Once stopped, the listener's port is released.
    EXPECT_FALSE(IpcChannel::isPortBusy(12345));
    // Nothing was sent from or to the held port.
    EXPECT_FALSE(holder.receive(0ms));
    listener.reset();
}

TEST(IpcChannel, StopWakesTheListenerWhenNoPortIsLeftToSendFrom)
{
    CapturedLog log;
    Listener listener(12345);
    // Leave the system no port to pick for the wake-up: a range of two ports
    // (in the rig's own network), both held. They are held before the range
    // shrinks to them: the listener's own sockets may take a port of the
    // range meanwhile, which then would be one of the two.
    const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
    // The range is saved and restored by hand after the block, once both holders are closed. Until
    // then the system has no ephemeral port to hand out, which the EXPECT_THROW confirms.
    const std::string savedRange = testsupport::readFile(rangeFile);
    {
        // Both ports are bound before the range shrinks to them, so no socket of the listener can
        // take one of them first and leave the other free.
        RawUdpPeer first(40000), second(40001);
        testsupport::writeFile(rangeFile, "40000 40001\n");
        EXPECT_THROW(RawUdpPeer(0), std::runtime_error);

        // Even with no port to send from, stop returns no error and the loop ends Stopped within
        // five seconds.
        const IpcChannel::Result r = listener.channel.stop();
        EXPECT_FALSE(r) << *r;
        ASSERT_TRUE(listener.waitForEnd(5s));
        EXPECT_FALSE(listener.loopResult());
        EXPECT_EQ(listener.channel.getState(), IpcChannel::Stopped);
    }
    testsupport::writeFile(rangeFile, savedRange);
    const std::string text = log.text();
    EXPECT_NE(text.find("boost::asio::ip::udp::v4::socket: our address: 127.0.0.1:12345 error_code=" +
                        std::to_string(EADDRINUSE) + ", description="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(": bind error:" + std::string(std::strerror(EADDRINUSE))), std::string::npos) << text;
}

TEST(IpcChannel, HandlerFailureDoesNotEndTheLoop)
{
    // The throwing hook runs before the message is recorded, so THROW never appears among the
    // received messages, and the loop goes on to deliver NEXT.
    Listener listener(0, [](IpcChannel &, const Message &m) {
        if (m.name == "THROW")
            throw std::runtime_error("handler failed");
    });
    IpcChannel sender(1024);
    std::uint16_t p = 0;
    ASSERT_FALSE(sender.bind(p));
    ASSERT_FALSE(sender.send(listener.port(), "THROW", {}));
    ASSERT_FALSE(sender.send(listener.port(), "NEXT", {}));
    ASSERT_TRUE(listener.waitForMessages(1));
    EXPECT_EQ(listener.received()[0].name, "NEXT");
    EXPECT_FALSE(listener.hasEnded());
}

TEST(IpcChannel, HandlerMayAnswerThroughTheSameChannel)
{
    // The handler replies on the channel whose loop is calling it, to the sender's port; the reply
    // must arrive from the listener's port.
    Listener listener(0, [](IpcChannel &channel, const Message &m) {
        channel.send(m.port, "ECHO_" + m.name, zr::span<const char>(m.payload.data(), m.payload.size()));
    });
    RawUdpPeer raw;
    ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("PING", "42")));
    std::uint16_t from = 0;
    auto answer = raw.receive(5s, &from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, frameDatagram("ECHO_PING", "42"));
    EXPECT_EQ(from, listener.port());
}

TEST(IpcChannel, ShortLivedSendersAreAlwaysDelivered)
{
    // A sender that binds, sends and is destroyed at once: its socket must
    // still be there when the listener checks who sent the datagram.
    Listener listener;
    const int count = 30;
    for (int i = 0; i < count; ++i) {
        // Each sender binds by searching upward from 5678 and is destroyed at the end of its
        // iteration, right after send returns.
        IpcChannel sender(1024);
        std::uint16_t p = 5678;
        ASSERT_FALSE(sender.bind(p));
        const std::string n = std::to_string(i);
        ASSERT_FALSE(sender.send(listener.port(), "KVRS_STATE_CHANGED", bytes(n)));
    }
    ASSERT_TRUE(listener.waitForMessages(count));
    const auto m = listener.received();
    // The payloads carry the loop index, so the check also shows the 30 arrived in sending order.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(m[i].payload, std::to_string(i));
}

TEST(IpcChannel, ConcurrentSendersAreAllDelivered)
{
    Listener listener;
    // Four threads with a channel each send 25 messages; all 100 must arrive, whatever the
    // interleaving.
    const int threads = 4, each = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            IpcChannel channel(1024);
            std::uint16_t p = 0;
            ASSERT_FALSE(channel.bind(p));
            for (int i = 0; i < each; ++i)
                EXPECT_FALSE(channel.send(listener.port(), "T" + std::to_string(t), {}));
        });
    for (auto &s : senders)
        s.join();
    ASSERT_TRUE(listener.waitForMessages(threads * each));
    EXPECT_EQ(listener.received().size(), static_cast<std::size_t>(threads * each));
}

TEST(IpcChannel, AStoppedChannelCanBindAndListenAgain)
{
    IpcChannel channel(1024);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The same port, 26000, is asked for in both rounds and granted both times, so stopping
        // released it fully.
        std::uint16_t port = 26000;
        ASSERT_FALSE(channel.bind(port));
        EXPECT_EQ(port, 26000);
        std::mutex mutex;
        std::vector<std::string> names;
        // The loop runs on a testsupport::JoinedThread whose second callable stops the channel;
        // the test joins it explicitly after its own stop.
        testsupport::JoinedThread loop([&] {
            EXPECT_FALSE(channel.listen([&](std::uint16_t, const std::string &name, zr::span<char>) {
                std::lock_guard<std::mutex> g(mutex);
                names.push_back(name);
            }));
        }, [&] { channel.stop(); });
        RawUdpPeer raw;
        ASSERT_TRUE(raw.sendTo(26000, frameDatagram("ROUND", std::to_string(round))));
        EXPECT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> g(mutex);
            return !names.empty();
        }));
        // After stop and join the state is Stopped, the single ROUND was delivered, and 26000 is
        // free for the next round.
        EXPECT_FALSE(channel.stop());
        loop.join();
        EXPECT_EQ(channel.getState(), IpcChannel::Stopped);
        EXPECT_EQ(names, std::vector<std::string>{"ROUND"});
        EXPECT_FALSE(IpcChannel::isPortBusy(26000));
    }
}

TEST(IpcChannel, DestroyingABoundChannelReleasesItsPort)
{
    {
        IpcChannel channel(1024);
        std::uint16_t port = 26100;
        ASSERT_FALSE(channel.bind(port));
        EXPECT_TRUE(IpcChannel::isPortBusy(26100));
    }
    // The destructor alone releases the port; no stop is called.
    EXPECT_FALSE(IpcChannel::isPortBusy(26100));
}

TEST(IpcChannel, PortHolderTellsTheStationFromOtherUsers)
{
    const std::uint16_t port = 25200;
    // Nobody before any socket exists, Station while this process holds the port, Stranger while
    // uid 65534 holds it.
    EXPECT_EQ(IpcChannel::portHolder(port), IpcChannel::PortHolder::Nobody);
    {
        RawUdpPeer own(port);
        EXPECT_EQ(IpcChannel::portHolder(port), IpcChannel::PortHolder::Station);
    }
    testsupport::TempDir dir;
    // Mode 0777 lets the holder running as uid 65534 create the "bound" file in the directory.
    chmod(dir.path().c_str(), 0777);
    const std::string release = dir.file("release");
    testsupport::writeFile(dir.file("holder.py"),
                           "import os,socket,time\n"
                           "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                           "s.bind(('127.0.0.1'," + std::to_string(port) + "))\n"
                           "open('" + dir.file("bound") + "','w').close()\n"
                           "while not os.path.exists('" + release + "'):\n"
                           "    time.sleep(0.01)\n");
    testsupport::SpawnedProgram holder("/usr/bin/setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                        dir.file("holder.py")},
                                       testsupport::environmentWith({}));
    const bool held = testsupport::waitUntil([&] { return access(dir.file("bound").c_str(), F_OK) == 0; }, 60s);
    // Asked before the release is written, while the other user's socket is certainly bound.
    const IpcChannel::PortHolder stranger = IpcChannel::portHolder(port);
    testsupport::writeFile(release, "");
    const auto ended = holder.finish();
    // The assertion comes after finish, so the holder program has exited even when it never got to
    // bind.
    ASSERT_TRUE(held) << ended.out;
    EXPECT_EQ(stranger, IpcChannel::PortHolder::Stranger);
}

// The handler learns whether the sending socket was seen: one still open is,
// one closed before the loop got to its datagram is not.
TEST(IpcChannel, TheHandlerLearnsWhetherTheSenderWasIdentified)
{
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, IpcChannel::Sender>> got;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread loop([&] {
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
            // HOLD blocks the loop until the promise is set, so GONE's socket is closed before its
            // datagram is looked at.
            if (name == "HOLD") {
                entered.set_value();
                released.wait();
            }
            std::lock_guard<std::mutex> g(mutex);
            got.emplace_back(name, from);
            changed.notify_all();
        });
    });
    RawUdpPeer kept;
    RawUdpPeer otherAddress(0, "127.0.0.2");
    ASSERT_TRUE(kept.sendTo(port, frameDatagram("HOLD", "")));
    entered.get_future().wait();
    {
        RawUdpPeer gone;
        ASSERT_TRUE(gone.sendTo(port, frameDatagram("GONE", "")));
    }
    ASSERT_TRUE(otherAddress.sendTo(port, frameDatagram("OTHER", "")));
    release.set_value();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return got.size() == 3; }));
    }
    ASSERT_FALSE(channel.stop());
    loop.join();
    const struct {
        const char *name;
        bool identified;
        bool loopbackHost;
        std::uint16_t port;
    } expected[] = {{"HOLD", true, true, kept.port()}, {"GONE", false, true, 0}, {"OTHER", true, false, otherAddress.port()}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].first, expected[i].name);
        EXPECT_EQ(got[i].second.identified, expected[i].identified);
        EXPECT_EQ(got[i].second.fromLoopbackHost(), expected[i].loopbackHost);
        if (expected[i].port) {
            EXPECT_EQ(got[i].second.port(), expected[i].port);
        }
    }
}

// Two sockets that both set SO_REUSEADDR may bind one UDP port whoever owns
// them. Beside this user's such socket on the any-address (as an mDNS or SSDP
// responder keeps), another user binds 127.0.0.1 at that port itself, sends and
// closes before the loop looks at the datagram, when the look-up finds this
// user's socket: the sender is not identified, so a room address or a show
// request (taken only from identified senders) is not taken from it. One that
// keeps its socket is found and dropped. The room application's socket, bound
// to 127.0.0.1 itself and kept, still identifies it.
TEST(IpcChannel, ASenderThatMayShareItsPortIsNotIdentified)
{
    ASSERT_TRUE(testsupport::insideRig());
    CapturedLog log;
    const std::uint16_t sharedPorts[] = {25300, 25301};
    RawUdpPeer responder(sharedPorts[0], "0.0.0.0", true);
    RawUdpPeer otherResponder(sharedPorts[1], "0.0.0.0", true);
    RawUdpPeer own;
    RawUdpPeer room;

    testsupport::HeldListener listener;
    ASSERT_TRUE(listener.bound());
    const std::uint16_t port = listener.port;
    // The loop holds the first datagram until every sender below is done.
    ASSERT_TRUE(listener.hold(own));

    const struct {
        const char *what;
        const char *name;
        std::uint16_t sharedPort; // 0: not a stranger's
        bool keep;
        RawUdpPeer *sender;
        bool delivered;
        bool identified;
    } cases[] = {
        {"stranger at the shared port, closed", "ROOM_URL_CHANGED", sharedPorts[0], false, nullptr, true, false},
        {"stranger at the shared port, closed", "ROOM_MANAGER_SHOW", sharedPorts[0], false, nullptr, true, false},
        {"stranger at the shared port, kept", "ROOM_URL_CHANGED", sharedPorts[1], true, nullptr, false, false},
        {"this user's socket on the any-address", "ROOM_URL_CHANGED", 0, false, &responder, true, false},
        {"the room, bound to 127.0.0.1 and kept", "ROOM_URL_CHANGED", 0, false, &room, true, true},
    };
    std::vector<std::unique_ptr<testsupport::StrangerSocket>> kept;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string datagram = frameDatagram(cases[i].name, "case " + std::to_string(i));
        if (cases[i].sender) {
            ASSERT_TRUE(cases[i].sender->sendTo(port, datagram));
            continue;
        }
        auto stranger = std::make_unique<testsupport::StrangerSocket>(
            port, datagram, testsupport::StrangerSocket::Binding{"127.0.0.1", cases[i].sharedPort, true},
            cases[i].keep);
        ASSERT_TRUE(stranger->sent());
        kept.push_back(std::move(stranger));
    }
    ASSERT_TRUE(own.sendTo(port, frameDatagram("AFTER", "")));
    listener.release();
    ASSERT_TRUE(listener.waitFor("AFTER"));
    // Stopped before `kept` goes out of scope, so every look-up happened while the kept stranger's
    // socket was still open.
    ASSERT_TRUE(listener.stop());
    const std::vector<testsupport::HeldListener::Got> got = listener.all();

    // HOLD was sent with the default empty payload, and it and AFTER come from `own`, which stays
    // open and is identified.
    std::vector<testsupport::HeldListener::Got> expected{{"HOLD", "", true, own.port()}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].delivered)
            expected.push_back({cases[i].name, "case " + std::to_string(i), cases[i].identified,
                                cases[i].sharedPort ? cases[i].sharedPort : cases[i].sender->port()});
    expected.push_back({"AFTER", "", true, own.port()});
    ASSERT_EQ(got.size(), expected.size()) << log.text();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].payload);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].payload, expected[i].payload);
        EXPECT_EQ(got[i].identified, expected[i].identified);
        EXPECT_EQ(got[i].port, expected[i].port);
    }
    EXPECT_NE(log.text().find("the sending socket belongs to uid 65534"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("its socket is bound to an any-address"), std::string::npos) << log.text();
}

namespace {

// The kernel stamps datagrams once some socket has asked for it, and may turn
// that on a moment after the first ask (until then a datagram is stamped when
// it is read): until a datagram sent here carries a time before its reading.
bool kernelStampsDatagrams()
{
    // The probe sends to its own port and reads the datagram back with recvmsg, taking the
    // SO_TIMESTAMPNS control message.
    RawUdpPeer probe;
    const int one = 1;
    if (::setsockopt(probe.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
        return false;
    return testsupport::waitUntil([&] {
        if (!probe.sendTo(probe.port(), "probe"))
            return false;
        // `sent` is taken after the send but before the read, so a stamp no later than it was set
        // on arrival, not on reading.
        const auto sent = std::chrono::system_clock::now();
        char byte[8];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        iovec data{byte, sizeof byte};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(probe.fd(), &message, 0) < 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // The timespec is turned into a system_clock time point: seconds plus nanoseconds,
                // cast to the clock's own duration.
                return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec))) <= sent;
            }
        // No timestamp control message came with the datagram, so this try fails and waitUntil
        // asks again, for up to 60 s.
        return false;
    }, 60s);
}

} // namespace

// A datagram that waited in the queue carries the time it arrived, not the
// time the loop got to it: what arrived before some moment is told from what
// arrived after it, however late both are read.
TEST(IpcChannel, ADatagramCarriesTheTimeItArrivedNotTheTimeItWasRead)
{
    testsupport::HeldListener listener;
    ASSERT_TRUE(listener.bound());
    // Run after the listener is bound, so any socket option it sets has had its chance to turn
    // stamping on.
    ASSERT_TRUE(kernelStampsDatagrams());
    RawUdpPeer peer;
    ASSERT_TRUE(listener.hold(peer));
    const auto beforeSend = std::chrono::system_clock::now();
    ASSERT_TRUE(peer.sendTo(listener.port, frameDatagram("QUEUED", "")));
    const auto queued = std::chrono::system_clock::now();
    listener.release();
    ASSERT_TRUE(listener.waitFor("QUEUED"));
    const auto got = listener.all();
    ASSERT_EQ(got.size(), 2u);
    // Its arrival time lies between the moments just before and just after the send, even though
    // it is read only after the release.
    EXPECT_GE(got[1].receivedAt, beforeSend);
    EXPECT_LE(got[1].receivedAt, queued);
    // The held datagram arrived before the one queued behind it.
    EXPECT_LE(got[0].receivedAt, got[1].receivedAt);
}

// A burst that arrives while the loop is busy waits in the socket's queue,
// which holds thousands of small datagrams, not the few hundred of the
// system's default: every one is delivered, in order.
TEST(IpcChannel, ABurstWhileTheLoopIsBusyIsDeliveredWhole)
{
    testsupport::HeldListener listener;
    ASSERT_TRUE(listener.bound());
    RawUdpPeer peer;
    ASSERT_TRUE(listener.hold(peer));
    // 2000 datagrams are queued behind the held HOLD. All must survive, so the listener's receive
    // queue has to hold more than the system's default allows.
    constexpr int burst = 2000;
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE(peer.sendTo(listener.port, frameDatagram("BURST", std::to_string(i))));
    ASSERT_TRUE(peer.sendTo(listener.port, frameDatagram("LAST", "")));
    listener.release();
    ASSERT_TRUE(listener.waitFor("LAST"));
    const auto got = listener.all();
    // HOLD comes first and LAST follows the burst, hence burst + 2 and the offset of one.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(burst + 2));
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(got[i + 1].payload, std::to_string(i));
}

// A message of a name the owner does not take is dropped before its sender is
// looked up: another user's socket is not even found (no record of it), and
// the owner learns only the name. The names it takes are judged as ever.
TEST(IpcChannel, NamesTheOwnerDoesNotTakeAreDroppedBeforeTheSenderIsLookedUp)
{
    CapturedLog log;
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> taken, others;
    // Only TAKEN and LAST reach the handler; any other name is handed to the third callable and
    // then dropped.
    testsupport::JoinedThread loop(
        [&] {
            EXPECT_FALSE(channel.listenWithSender(
                [&](const IpcChannel::Sender &, const std::string &name, zr::span<char>) {
                    std::lock_guard<std::mutex> g(mutex);
                    taken.push_back(name);
                    changed.notify_all();
                },
                {"TAKEN", "LAST"},
                [&](const std::string &name) {
                    std::lock_guard<std::mutex> g(mutex);
                    others.push_back(name);
                    changed.notify_all();
                }));
        },
        [&] { channel.stop(); });
    // The strangers keep their sockets until the last datagram is handled.
    testsupport::StrangerSocket strangerOther(port, frameDatagram("OTHER", ""), {}, true);
    testsupport::StrangerSocket strangerTaken(port, frameDatagram("TAKEN", "stranger"), {}, true);
    ASSERT_TRUE(strangerOther.sent());
    ASSERT_TRUE(strangerTaken.sent());
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(port, frameDatagram("ALSO_OTHER", "")));
    ASSERT_TRUE(own.sendTo(port, frameDatagram("TAKEN", "own")));
    ASSERT_TRUE(own.sendTo(port, frameDatagram("LAST", "")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !taken.empty() && taken.back() == "LAST"; }));
    }
    EXPECT_FALSE(channel.stop());
    loop.join();
    EXPECT_EQ(taken, (std::vector<std::string>{"TAKEN", "LAST"}));
    // The stranger's TAKEN is refused and never appears among the taken names. Both other names,
    // the stranger's and this user's, reach the second callable in arrival order.
    EXPECT_EQ(others, (std::vector<std::string>{"OTHER", "ALSO_OTHER"}));
    // One refusal: the stranger's message of a taken name.
    EXPECT_EQ(occurrences(log.text(), "the sending socket belongs to uid 65534"), 1u) << log.text();
    // The refused datagram is 8 + 5 + 8 + 8 = 29 bytes (TAKEN with the payload "stranger"), and it
    // is the only one dropped.
    EXPECT_EQ(occurrences(log.text(), "Dropped a datagram of 29 bytes from 127.0.0.1:"), 1u) << log.text();
}

// The handler's answer to the sender it handles goes out without a look-up of
// its own (the loop has just found that socket); any other port it sends to is
// still looked up, and a port nobody holds still fails.
TEST(IpcChannel, OnlyTheAnswerToTheSenderBeingHandledSkipsThePortCheck)
{
    std::mutex mutex;
    std::vector<std::string> results;
    Listener listener(0, [&](IpcChannel &channel, const Message &m) {
        // An answer to the port of the message being handled is sent without a port check, while
        // 23457, which nobody holds, is still checked and fails.
        const IpcChannel::Result answered = channel.send(m.port, "ANSWER", {});
        const IpcChannel::Result elsewhere = channel.send(23457, "ELSEWHERE", {});
        std::lock_guard<std::mutex> g(mutex);
        results.push_back(answered.value_or("sent"));
        results.push_back(elsewhere.value_or("sent"));
    });
    std::uint16_t senderPort = 0;
    {
        // `raw` lives only in this block; after it closes, senderPort is held by nobody.
        RawUdpPeer raw;
        senderPort = raw.port();
        ASSERT_TRUE(raw.sendTo(listener.port(), frameDatagram("PING", "")));
        ASSERT_TRUE(listener.waitForMessages(1));
        EXPECT_EQ(raw.receive(5s), frameDatagram("ANSWER", ""));
    }
    {
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(results, (std::vector<std::string>{"sent", "Port: 23457 is not available"}));
    }
    // Once the handler is done, the sender's port is looked up again: gone now.
    EXPECT_EQ(listener.channel.send(senderPort, "LATER", {}).value_or("sent"),
              "Port: " + std::to_string(senderPort) + " is not available");
}
