// Loopback channel between two IpcChannel objects of this process, on ports
// the system picks (so it runs outside the test rig too):
//   - one-way latency: from the sender's send() call to the receiver's
//     handler being called (manual time per message), beside the same
//     measure for two bare loopback UDP sockets (sendto, blocking recvfrom on
//     a thread), the floor that the channel's checks add to;
//   - messages per second: a stream of messages with at most a window of them
//     in flight, so the receiver's socket queue never overflows;
//   - the cost of the port check and of decoding one datagram.
#include "foundation/net/IpcChannel.h"
#include "foundation/net/UdpSocketTable.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Pair {
public:
    Pair() : receiver(1024), sender(1024)
    {
        std::uint16_t p = 0;
        // A true result from bind is taken as failure, and the constructor throws before any
        // thread is started, so a pair that could not bind never runs a listen loop.
        if (receiver.bind(p) || sender.bind(p))
            throw std::runtime_error("cannot bind loopback channels");
        // listen blocks on this thread until receiver.stop() in the destructor; the handler stores
        // the latency of the latest message and counts it, and the benchmarks read both fields
        // from their own thread.
        loop = std::thread([this] {
            receiver.listen([this](std::uint16_t, const std::string &, zr::span<char> payload) {
                std::int64_t sentAt = 0;
                // A payload shorter than eight bytes leaves sentAt at 0, so the stored latency is
                // then the whole clock reading rather than a transit time.
                if (payload.size() >= sizeof sentAt)
                    std::memcpy(&sentAt, payload.data(), sizeof sentAt);
                // Both stamps are steady_clock tick counts taken in this one process, so their
                // difference is a transit time; the relaxed store is published by the release
                // increment below, which waitFor reads with acquire.
                lastLatencyNs.store(Clock::now().time_since_epoch().count() - sentAt, std::memory_order_relaxed);
                received.fetch_add(1, std::memory_order_release);
            });
        });
    }
    // stop must come before join: join alone would wait for a listen call that never returns.
    ~Pair()
    {
        receiver.stop();
        loop.join();
    }

    // The payload is the eight-byte send time; sender.send reports failure as a true value, hence
    // the negation.
    bool send(const std::string &name)
    {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        char payload[sizeof now];
        std::memcpy(payload, &now, sizeof now);
        return !sender.send(receiver.getPort(), name, zr::span<const char>(payload, sizeof payload));
    }

    // Waits until count messages have arrived; false after a second without progress.
    bool waitFor(std::uint64_t count)
    {
        // The one-second limit is pushed back each time the count moves, so a slow but advancing
        // stream never times out; false means a full second passed with no new message at all.
        auto limit = Clock::now() + std::chrono::seconds(1);
        std::uint64_t seen = received.load(std::memory_order_acquire);
        while (seen < count) {
            if (Clock::now() > limit)
                return false;
            std::this_thread::yield();
            std::uint64_t now = received.load(std::memory_order_acquire);
            if (now != seen)
                limit = Clock::now() + std::chrono::seconds(1), seen = now;
        }
        return true;
    }

    IpcChannel receiver;
    IpcChannel sender;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::int64_t> lastLatencyNs{0};

private:
    std::thread loop;
};

// One message per iteration, and the iteration's time is the latency the receiver measured, not
// the time the loop spent waiting.
void BM_OneWayLatency(benchmark::State &state)
{
    Pair pair;
    std::uint64_t expected = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!pair.send("KVRS_STATE_CHANGED")) {
            state.SkipWithError("send failed");
            break;
        }
        ++expected;
        if (!pair.waitFor(expected)) {
            ++lost;
            // After a timeout, expected is reset to what actually arrived, so later iterations do
            // not keep waiting for the lost message.
            expected = pair.received.load();
            // A lost message is charged the whole wait, about one second, so losses show up in the
            // timing as well as in the counter.
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            continue;
        }
        // Manual time is in seconds: for example, lastLatencyNs 25000 gives 2.5e-5, shown as 25
        // us.
        state.SetIterationTime(static_cast<double>(pair.lastLatencyNs.load(std::memory_order_relaxed)) * 1e-9);
    }
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_OneWayLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Two bare UDP sockets on 127.0.0.1: the receiver blocks in recvfrom on a
// thread of its own, as the channel's loop does.
class BarePair {
public:
    // bound writes the port the system picked into receiverAddress, which send targets; the sender
    // gets its own port, which is not used afterwards.
    BarePair()
    {
        receiver = bound(receiverAddress);
        sockaddr_in unused{};
        sender = bound(unused);
        loop = std::thread([this] {
            char buffer[1024];
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    ::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
                // The stopping flag is checked after recvfrom returns, so the wake-up datagram
                // from the destructor ends the loop without being counted; an error or an empty
                // read ends it too.
                if (n <= 0 || stopping.load(std::memory_order_acquire))
                    return;
                std::int64_t sentAt = 0;
                if (static_cast<std::size_t>(n) >= sizeof sentAt)
                    std::memcpy(&sentAt, buffer, sizeof sentAt);
                lastLatencyNs.store(Clock::now().time_since_epoch().count() - sentAt, std::memory_order_relaxed);
                received.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~BarePair()
    {
        // stopping is set before the wake-up send, otherwise the thread would count that datagram
        // and block again, and join would never return.
        stopping.store(true, std::memory_order_release);
        send();
        loop.join();
        ::close(receiver);
        ::close(sender);
    }

    bool send()
    {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        char payload[sizeof now];
        std::memcpy(payload, &now, sizeof now);
        return ::sendto(sender, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&receiverAddress),
                        sizeof receiverAddress) == static_cast<ssize_t>(sizeof payload);
    }

    std::atomic<std::uint64_t> received{0};
    std::atomic<std::int64_t> lastLatencyNs{0};

private:
    static int bound(sockaddr_in &address)
    {
        // The address starts with port 0, so bind takes any free loopback port; getsockname then
        // writes the chosen port back into the caller's sockaddr_in.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address = sockaddr_in{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a bare UDP socket");
        return fd;
    }

    int receiver = -1;
    int sender = -1;
    sockaddr_in receiverAddress{};
    std::atomic<bool> stopping{false};
    std::thread loop;
};

// The same measure as BM_OneWayLatency without the channel.
void BM_OneWayLatencyBareUdp(benchmark::State &state)
{
    BarePair pair;
    std::uint64_t expected = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!pair.send()) {
            state.SkipWithError("send failed");
            break;
        }
        ++expected;
        // Unlike Pair::waitFor, this limit is fixed at one second per message and is not extended
        // on progress.
        auto limit = Clock::now() + std::chrono::seconds(1);
        while (pair.received.load(std::memory_order_acquire) < expected && Clock::now() < limit)
            std::this_thread::yield();
        if (pair.received.load(std::memory_order_acquire) < expected) {
            ++lost;
            expected = pair.received.load();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            continue;
        }
        state.SetIterationTime(static_cast<double>(pair.lastLatencyNs.load(std::memory_order_relaxed)) * 1e-9);
    }
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_OneWayLatencyBareUdp)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MessagesPerSecond(benchmark::State &state)
{
    // window is the most messages allowed in flight (1 or 32, from the registration), counting
    // messages already written off as lost.
    const std::uint64_t window = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t batch = 1000;
    Pair pair;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const std::uint64_t base = pair.received.load();
        std::uint64_t inBatch = 0;
        while (inBatch < batch) {
            // In flight is sent minus (received plus lost); for example, with window 32, sent 100,
            // received 70 and lost 0 there are 30 in flight, so sending goes on, and at 32 the
            // loop spins.
            while (sent - (pair.received.load(std::memory_order_acquire) + lost) >= window)
                std::this_thread::yield();
            if (!pair.send("ROOM_URL_CHANGED")) {
                state.SkipWithError("send failed");
                return;
            }
            ++sent;
            ++inBatch;
        }
        // A batch that stalls adds its shortfall to lost: with base 5000 and 5995 received, lost
        // grows by 5, which reopens the window for the next batch.
        if (!pair.waitFor(base + batch))
            lost += base + batch - pair.received.load();
    }
    // Items are the messages received, not those sent, so losses lower the reported rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(pair.received.load()));
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(pair.received.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagesPerSecond)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsPortBusy(benchmark::State &state)
{
    IpcChannel holder(1024);
    std::uint16_t p = 0;
    // bind writes the port it got into p, and isPortBusy is then asked about a port this process
    // holds.
    if (holder.bind(p)) {
        state.SkipWithError("cannot bind");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(IpcChannel::isPortBusy(p));
}
BENCHMARK(BM_IsPortBusy)->Unit(benchmark::kMicrosecond);

// The receive loop's sender check: one exact look-up of a socket by port.
void BM_SenderLookup(benchmark::State &state)
{
    IpcChannel holder(1024);
    std::uint16_t p = 0;
    // Skipped where UDP socket lookup is unsupported, as well as when bind fails.
    if (holder.bind(p) || !utils::net::UdpSocketLookup::supported()) {
        state.SkipWithError("cannot bind, or no UDP socket diagnostics");
        return;
    }
    utils::net::UdpSocketLookup lookup;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    utils::net::UdpSocketLookup::Owner owner;
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup.find(loopback, p, 1, owner));
}
BENCHMARK(BM_SenderLookup)->Unit(benchmark::kMicrosecond);

// The former way of the same check: the kernel's whole UDP table as text.
void BM_SocketTableRead(benchmark::State &state)
{
    for (auto _ : state) {
        // The table is built inside the loop, so each iteration pays for construction and a full
        // load.
        utils::net::UdpSocketTable table;
        benchmark::DoNotOptimize(table.load());
    }
}
BENCHMARK(BM_SocketTableRead)->Unit(benchmark::kMicrosecond);

void BM_DecodeDatagram(benchmark::State &state)
{
    const std::string url = "https://room.example/admin/control";
    // The datagram is encoded once, outside the timed loop, and copied into a plain vector, so the
    // loop times decode alone.
    const utils::io::ByteStream framed =
        IpcChannel::Datagram::encode("ROOM_URL_CHANGED", zr::span<const char>(url.data(), url.size()));
    const std::vector<char> bytes(framed.written().begin(), framed.written().end());
    for (auto _ : state)
        benchmark::DoNotOptimize(IpcChannel::Datagram::decode(bytes));
}
BENCHMARK(BM_DecodeDatagram);

} // namespace

BENCHMARK_MAIN();
