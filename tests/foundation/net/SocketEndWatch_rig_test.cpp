// test-labels: tsan
// Whether the port a datagram came from stayed with one socket until it was
// read: a socket that sent from a port and closed, and another that bound the
// port before the loop read the datagram, is told from a sender that kept
// its socket, inside the rig's private network. Which ends the watch hears
// (and which it leaves out, so that floods cost it nothing), and that it
// catches up with the ends the kernel has not reported yet. (The flood of
// sockets it leaves out: SocketEndWatchFlood_rig_test.cpp.)
#include "foundation/net/IpcChannel.h"
#include "foundation/net/SocketEndWatch.h"
#include "rig/EndReports.h"
#include "rig/LocalAddresses.h"
#include "rig/LogCapture.h"
#include "rig/RawUdpPeer.h"
#include "rig/SyscallFilter.h"
#include "rig/TestSupport.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using utils::net::SocketEndWatch;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

// The CPUs this thread may run on. Call it with ASSERT_NO_FATAL_FAILURE.
void allowedCpus(std::vector<int> &cpus)
{
    cpu_set_t allowed;
    ASSERT_NO_FATAL_FAILURE(watchtest::allowedCpuSet(allowed));
    cpus.clear();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
}

// Closes the socket from a thread that runs on that CPU alone: the kernel
// queues the report of its end there.
void endOnCpu(std::unique_ptr<RawUdpPeer> &socket, int cpu)
{
    std::thread there([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
        socket.reset();
    });
    there.join();
}

struct Judged {
    std::string name;
    bool identified = false;
    bool portKept = false;
};

} // namespace

TEST(SocketEndWatch, APortTakenOverAfterTheDatagramCameIsNotKept)
{
    ASSERT_TRUE(testsupport::insideRig());
    testsupport::EndReports ends;
    ASSERT_TRUE(ends.ok());

    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    channel.watchPortEnds();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Judged> got;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread loop([&] {
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
            if (name == "HOLD") {
                entered.set_value();
                released.wait();
            }
            const bool kept = channel.portKeptSince(from);
            std::lock_guard<std::mutex> g(mutex);
            got.push_back({name, from.identified, kept});
            changed.notify_all();
        });
    });
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(port, frameDatagram("HOLD", "")));
    entered.get_future().wait();

    // Sent, closed, and the port bound by another socket before the read:
    // that socket is found, but did not send it.
    std::uint16_t takenOver = 0;
    {
        RawUdpPeer gone;
        takenOver = gone.port();
        ASSERT_TRUE(gone.sendTo(port, frameDatagram("TAKEN_OVER", "")));
    }
    ASSERT_TRUE(ends.waitForEndAt(takenOver));
    RawUdpPeer taker(takenOver);
    // The same through an IPv6 socket bound to 127.0.0.1 in its IPv4-mapped form.
    std::uint16_t takenOverFromIPv6 = 0;
    {
        RawUdpPeer gone(0, "::ffff:127.0.0.1");
        takenOverFromIPv6 = gone.port();
        ASSERT_TRUE(gone.sendTo(port, frameDatagram("TAKEN_OVER_FROM_IPV6", "")));
    }
    ASSERT_TRUE(ends.waitForEndAt(takenOverFromIPv6));
    RawUdpPeer takerFromIPv6(takenOverFromIPv6);

    // A sender that keeps its socket.
    RawUdpPeer stays;
    ASSERT_TRUE(stays.sendTo(port, frameDatagram("KEPT", "")));

    // A socket bound automatically (by its first send) on the any-address
    // shares its port with a sender on 127.0.0.1 and ends after that sender's
    // datagram came: it could never be a sender the loop identifies.
    const int automatic = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(automatic, -1);
    const int on = 1;
    ASSERT_EQ(::setsockopt(automatic, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    const std::string nothing = "x";
    const sockaddr_in toOwn = testsupport::loopbackAddress(own.port());
    ASSERT_EQ(::sendto(automatic, nothing.data(), nothing.size(), 0, reinterpret_cast<const sockaddr *>(&toOwn),
                       sizeof toOwn),
              static_cast<ssize_t>(nothing.size()));
    sockaddr_in automaticAddress{};
    socklen_t length = sizeof automaticAddress;
    ASSERT_EQ(::getsockname(automatic, reinterpret_cast<sockaddr *>(&automaticAddress), &length), 0);
    ASSERT_EQ(automaticAddress.sin_addr.s_addr, htonl(INADDR_ANY));
    const std::uint16_t shared = ntohs(automaticAddress.sin_port);
    RawUdpPeer beside(shared, "127.0.0.1", true);
    ASSERT_TRUE(beside.sendTo(port, frameDatagram("BESIDE_AN_AUTOMATIC_PORT", "")));
    ::close(automatic);
    ASSERT_TRUE(ends.waitForEndAt(shared));

    ASSERT_TRUE(own.sendTo(port, frameDatagram("AFTER", "")));
    release.set_value();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !got.empty() && got.back().name == "AFTER"; }));
    }
    ASSERT_FALSE(channel.stop());
    loop.join();

    const Judged expected[] = {
        {"HOLD", true, true},
        {"TAKEN_OVER", true, false},
        {"TAKEN_OVER_FROM_IPV6", true, false},
        {"KEPT", true, true},
        {"BESIDE_AN_AUTOMATIC_PORT", true, true},
        {"AFTER", true, true},
    };
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].identified, expected[i].identified);
        EXPECT_EQ(got[i].portKept, expected[i].portKept);
    }
}

// A port whose messages came from one socket, taken over by another account's
// socket that sends and closes and then by a third socket of the station,
// round after round: the socket found for the taken-over datagram is judged
// anew each time (the end of the sender is waited for), however often the
// port's earlier holder was judged a moment before. The sender closes and the
// third socket binds on the receive loop's own thread, right before it reads
// the datagram, so that the kernel's report of that end is still on its way.
TEST(SocketEndWatch, EveryNewHolderOfAPortIsJudgedAnew)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    const std::uint16_t taken = static_cast<std::uint16_t>(ephemeral.low - 1006);
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    channel.watchPortEnds();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Judged> got;
    bool holding = false, released = false;
    int gone = -1, taker = -1;
    std::thread loop([&] {
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
            if (name == "HOLD") {
                std::unique_lock<std::mutex> lock(mutex);
                holding = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
                holding = released = false;
                ::close(gone);
                gone = -1;
                taker = testsupport::bindLoopbackUdp(taken);
                return;
            }
            const bool kept = channel.portKeptSince(from);
            std::lock_guard<std::mutex> g(mutex);
            got.push_back({name, from.identified, kept});
            changed.notify_all();
        });
    });
    auto judged = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return got.size() >= count; });
    };
    RawUdpPeer own;
    constexpr int rounds = 500;
    int judgedKept = 0;
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        std::size_t before = 0;
        {
            // Its own message: the channel has judged this socket at this port.
            RawUdpPeer first(taken);
            {
                std::lock_guard<std::mutex> lock(mutex);
                before = got.size();
            }
            ASSERT_TRUE(first.sendTo(port, frameDatagram("FIRST", "")));
            ASSERT_TRUE(judged(before + 1));
            ASSERT_TRUE(own.sendTo(port, frameDatagram("HOLD", "")));
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return holding; }));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            gone = testsupport::bindLoopbackUdp(taken);
            ASSERT_NE(gone, -1);
            const std::string datagram = frameDatagram("TAKEN_OVER", "");
            const sockaddr_in to = testsupport::loopbackAddress(port);
            ASSERT_EQ(::sendto(gone, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                               sizeof to),
                      static_cast<ssize_t>(datagram.size()));
            released = true;
            changed.notify_all();
        }
        ASSERT_TRUE(judged(before + 2));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_NE(taker, -1);
        ::close(taker);
        taker = -1;
        ASSERT_EQ(got.back().name, "TAKEN_OVER");
        ASSERT_TRUE(got.back().identified);
        judgedKept += got.back().portKept;
    }
    ASSERT_FALSE(channel.stop());
    loop.join();
    EXPECT_EQ(judgedKept, 0) << "taken-over datagrams judged as the new holder's in " << rounds << " rounds";
}

// The ends of sockets bound to an address of their own are heard, whatever
// the address (a socket on any local address may give 127.0.0.1 as its
// source), at a chosen port or an automatic one; on an any-address only at a
// port outside the ephemeral range (below or above it): the ends of
// automatically bound ports there and of sockets that never had a port are
// left out (such a socket cannot be told from a flooder's). Each socket is
// closed and the watch caught up with the kernel's reports; an automatic port
// is kept busy meanwhile by a socket on 127.0.0.1 beside it, so that no other
// socket's end is heard there.
TEST(SocketEndWatch, HearsTheEndsOfSocketsOnEveryAddressOfTheirOwn)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    SocketEndWatch watch;
    ASSERT_TRUE(watch.open());
    const std::uint16_t chosen = static_cast<std::uint16_t>(ephemeral.low - 1000);
    const std::uint16_t above = ephemeral.high < 65535 ? static_cast<std::uint16_t>(ephemeral.high + 1) : 0;
    const std::uint16_t automatic = 0;
    const struct {
        const char *address;
        std::uint16_t port; // automatic: bound by the kernel
        bool heard;
    } cases[] = {
        {"127.0.0.1", chosen, true},
        {"127.0.0.1", automatic, true},
        {"127.0.0.2", chosen, true},
        {"127.0.0.2", automatic, true},
        {"192.0.2.10", chosen, true},
        {"192.0.2.10", automatic, true},
        {"::ffff:127.0.0.1", chosen, true},
        {"::ffff:192.0.2.10", automatic, true},
        {"::1", chosen, true},
        {"::1", automatic, true},
        {"0.0.0.0", chosen, true},
        {"0.0.0.0", above, true},
        {"0.0.0.0", automatic, false},
        {"::", chosen, true},
        {"::", above, true},
        {"::", automatic, false},
        {"::ffff:0.0.0.0", chosen, true},
        {"::ffff:0.0.0.0", automatic, false},
        {"", automatic, false}, // never bound
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " at port " + (c.port ? std::to_string(c.port) : "0"));
        const std::string address = c.address;
        if (c.heard && c.port == automatic && (address == "0.0.0.0" || address == "::"))
            continue; // above the range, where the range leaves no port above it
        const auto before = SocketEndWatch::Clock::now();
        std::uint16_t port = 0;
        std::unique_ptr<RawUdpPeer> beside;
        if (*c.address == '\0') {
            const int never = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_NE(never, -1);
            ::close(never);
        } else {
            RawUdpPeer ending(c.port, c.address, c.port == automatic);
            port = ending.port();
            if (c.port == automatic) {
                ASSERT_NO_THROW(beside = std::make_unique<RawUdpPeer>(port, "127.0.0.1", true));
            }
        }
        ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
        EXPECT_EQ(watch.endedAfter(port, before), c.heard);
    }
}

// An end reported by the kernel just before the catch-up (its report still
// queued for the kernel's workers) is read by it, round after round, on
// 127.0.0.1 and on the any-address, closed on this thread's CPU or by a
// thread on another one (each CPU the test may run on in turn), by a
// catch-up in one call or begun and then waited for.
TEST(SocketEndWatch, TheCatchUpReadsAnEndTheKernelHasNotReportedYet)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    SocketEndWatch watch;
    ASSERT_TRUE(watch.open());
    cpu_set_t allowed;
    ASSERT_NO_FATAL_FAILURE(watchtest::allowedCpuSet(allowed));
    std::vector<int> cpus;
    ASSERT_NO_FATAL_FAILURE(allowedCpus(cpus));
    ASSERT_FALSE(cpus.empty());
    const struct {
        const char *address;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1", static_cast<std::uint16_t>(ephemeral.low - 1001)},
        {"0.0.0.0", static_cast<std::uint16_t>(ephemeral.low - 1002)},
        {"::", static_cast<std::uint16_t>(ephemeral.low - 1003)},
    };
    constexpr int rounds = 200;
    for (const auto &c : cases) {
        int missed = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto before = SocketEndWatch::Clock::now();
            auto ending = std::make_unique<RawUdpPeer>(c.port, c.address);
            if (round % 2 == 0)
                ending.reset();
            else
                endOnCpu(ending, cpus[static_cast<std::size_t>(round / 2) % cpus.size()]);
            // Every other pair of rounds in two steps: the markers placed
            // without a wait, the wait after.
            if (round % 4 < 2) {
                ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
            } else {
                ASSERT_EQ(watch.beginCatchUp(), SocketEndWatch::CatchUp::TimedOut);
                ASSERT_EQ(watch.continueCatchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
            }
            missed += watch.endedAfter(c.port, before) ? 0 : 1;
            // The catch-up leaves this thread's CPUs as they were.
            cpu_set_t now;
            CPU_ZERO(&now);
            ASSERT_EQ(::sched_getaffinity(0, sizeof now, &now), 0);
            ASSERT_TRUE(CPU_EQUAL(&now, &allowed));
        }
        EXPECT_EQ(missed, 0) << c.address << ": ends missed in " << rounds << " rounds";
    }
}

// The watch's threads that close its markers, by thread id, with the one CPU
// each may run on (-1 where it may run on more than one).
std::vector<std::pair<pid_t, int>> markerThreads()
{
    std::vector<std::pair<pid_t, int>> found;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (testsupport::readFile(task.path().string() + "/comm") != "end-marker\n")
            continue;
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        if (::sched_getaffinity(tid, sizeof cpus, &cpus) != 0)
            continue;
        int only = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&cpus) == 1; ++cpu)
            if (CPU_ISSET(cpu, &cpus))
                only = cpu;
        found.emplace_back(tid, only);
    }
    return found;
}

// A thread that closes markers for a CPU and is moved off it (an
// administrator's pinning; a CPU taken offline moves it too) closes none for
// the wrong CPU: the catch-up still ends, a thread for that CPU is started
// anew, and an end on that CPU just before a catch-up is read by it.
TEST(SocketEndWatch, AMarkerThreadMovedOffItsCpuIsReplaced)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    std::vector<int> cpus;
    ASSERT_NO_FATAL_FAILURE(allowedCpus(cpus));
    if (cpus.size() < 2)
        GTEST_SKIP() << "a thread that may run on one CPU alone places its marker itself";
    SocketEndWatch watch;
    ASSERT_TRUE(watch.open());
    ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
    std::vector<std::pair<pid_t, int>> before = markerThreads();
    ASSERT_EQ(before.size(), cpus.size());
    const auto [moved, from] = before.front();
    const int to = from == cpus[0] ? cpus[1] : cpus[0];
    cpu_set_t other;
    CPU_ZERO(&other);
    CPU_SET(to, &other);
    ASSERT_EQ(::sched_setaffinity(moved, sizeof other, &other), 0);

    // That catch-up does not wait for the CPU the thread left; the next has
    // a thread there again, and the moved one has ended.
    ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
    ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto now = markerThreads();
        return std::none_of(now.begin(), now.end(), [&](const auto &t) { return t.first == moved; });
    })) << "the moved thread still runs";
    const std::vector<std::pair<pid_t, int>> after = markerThreads();
    EXPECT_EQ(after.size(), cpus.size());
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const auto &t) { return t.second == from; }))
        << "no thread closes markers on CPU " << from;

    const std::uint16_t port = static_cast<std::uint16_t>(ephemeral.low - 1004);
    int missed = 0;
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        const auto when = SocketEndWatch::Clock::now();
        auto ending = std::make_unique<RawUdpPeer>(port, "127.0.0.1");
        endOnCpu(ending, from);
        ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
        missed += watch.endedAfter(port, when) ? 0 : 1;
    }
    EXPECT_EQ(missed, 0) << "ends on CPU " << from << " missed in " << rounds << " rounds";
}

// The owner ends the watch's marker threads while it ends its own threads,
// and a catch-up may be under way on another thread then: that catch-up ends
// (its markers not placed fail it, ECANCELED) rather than waiting for threads
// that have gone, any later one fails at once, and every marker thread ends
// without the destructor's help.
TEST(SocketEndWatch, AnEndBegunDuringACatchUpFailsItAndEndsTheMarkerThreads)
{
    std::vector<int> cpus;
    ASSERT_NO_FATAL_FAILURE(allowedCpus(cpus));
    if (cpus.size() < 2)
        GTEST_SKIP() << "a thread that may run on one CPU alone places its marker itself";
    constexpr int rounds = 20;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        SocketEndWatch watch;
        ASSERT_TRUE(watch.open());
        // Every CPU's thread started and asleep, then a catch-up asked for
        // and the end begun right behind it: most markers are still unplaced.
        ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
        ASSERT_EQ(watch.beginCatchUp(), SocketEndWatch::CatchUp::TimedOut);
        watch.beginEnd();
        errno = 0;
        const SocketEndWatch::CatchUp outcome = watch.continueCatchUp(catchUpLimit);
        ASSERT_NE(outcome, SocketEndWatch::CatchUp::TimedOut)
            << "round " << round << ": the catch-up waited for markers nobody places";
        if (outcome == SocketEndWatch::CatchUp::Failed) {
            EXPECT_EQ(errno, ECANCELED) << "round " << round;
            ++failed;
        } else {
            EXPECT_EQ(outcome, SocketEndWatch::CatchUp::Done) << "round " << round;
        }
        errno = 0;
        EXPECT_EQ(watch.beginCatchUp(), SocketEndWatch::CatchUp::Failed) << "round " << round;
        EXPECT_EQ(errno, ECANCELED) << "round " << round;
        EXPECT_TRUE(testsupport::waitUntil([] { return markerThreads().empty(); }))
            << "round " << round << ": marker threads still run after the end began";
    }
    // How often the end came before the markers were placed is the machine's.
    std::printf("the end came before the markers in %d of %d rounds\n", failed, rounds);
}

// This process's UDP sockets bound to 127.0.0.1, by inode, with their kernel
// cookies (SO_COOKIE), read from its own descriptors alone. Not from
// /proc/net/udp: a socket bound between two reads of that table can make the
// second repeat a line of the first, and the markers are made meanwhile.
struct OwnSocket {
    unsigned long inode = 0;
    std::uint64_t cookie = 0;
    bool operator==(const OwnSocket &other) const { return inode == other.inode && cookie == other.cookie; }
    bool operator<(const OwnSocket &other) const { return inode < other.inode; }
};

std::vector<OwnSocket> ownLoopbackUdpSockets()
{
    std::vector<OwnSocket> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind("socket:[", 0) != 0)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        OwnSocket own;
        socklen_t cookieLength = sizeof own.cookie;
        // No fstat: the thread sanitizer takes it for a use of the marker
        // thread's descriptor that races with its creation. Nothing closes a
        // socket of this process while it is listed: the link names it.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || local.sin_port == 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &own.cookie, &cookieLength) != 0)
            continue;
        own.inode = std::stoul(target.substr(8));
        found.push_back(own);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Once asked for no marker a while, each marker thread makes its next marker
// ahead (the catch-up of a restart then costs a close per CPU): those are the
// markers the next catch-up closes, the only sockets it ends (it makes none
// then), and they still come behind every end on their CPUs before it.
TEST(SocketEndWatch, MarkersMadeAheadAreTheOnesPlacedAndCoverTheEndsBeforeThem)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    std::vector<int> cpus;
    ASSERT_NO_FATAL_FAILURE(allowedCpus(cpus));
    if (cpus.size() < 2)
        GTEST_SKIP() << "a thread that may run on one CPU alone places its marker itself";
    SocketEndWatch watch;
    ASSERT_TRUE(watch.open());
    ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
    for (int round = 0; round < 3; ++round) {
        std::vector<OwnSocket> ahead;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            ahead = ownLoopbackUdpSockets();
            return ahead.size() == cpus.size();
        })) << "round " << round << ": " << ahead.size() << " markers made ahead for " << cpus.size() << " CPUs";
        std::vector<std::uint64_t> aheadCookies;
        for (const OwnSocket &own : ahead)
            aheadCookies.push_back(own.cookie);
        std::sort(aheadCookies.begin(), aheadCookies.end());
        testsupport::EndReports reports;
        ASSERT_TRUE(reports.ok());
        const auto when = SocketEndWatch::Clock::now();
        const auto endingPort = [&](std::size_t i) { return static_cast<std::uint16_t>(ephemeral.low - 1100 - i); };
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            auto ending = std::make_unique<RawUdpPeer>(endingPort(i), "127.0.0.1");
            endOnCpu(ending, cpus[i]);
        }
        if (round % 2 == 0) {
            ASSERT_EQ(watch.catchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
        } else {
            ASSERT_EQ(watch.beginCatchUp(), SocketEndWatch::CatchUp::TimedOut);
            ASSERT_EQ(watch.continueCatchUp(catchUpLimit), SocketEndWatch::CatchUp::Done);
        }
        for (std::size_t i = 0; i < cpus.size(); ++i)
            EXPECT_TRUE(watch.endedAfter(static_cast<std::uint16_t>(ephemeral.low - 1100 - i), when))
                << "round " << round << ": the end on CPU " << cpus[i] << " was not read";
        const std::vector<OwnSocket> left = ownLoopbackUdpSockets();
        for (const OwnSocket &own : ahead)
            EXPECT_EQ(std::count(left.begin(), left.end(), own), 0)
                << "round " << round << ": the marker made ahead (socket " << own.inode << ") was not the one closed";
        // The sockets the catch-up ended, as the kernel reported them: those
        // reported before one more end after it (the catch-up had read the
        // reports of its own before it returned).
        const std::uint16_t after = static_cast<std::uint16_t>(ephemeral.low - 1099);
        ::close(testsupport::bindLoopbackUdp(after));
        const auto ended = reports.reportsUntilEndAt(after);
        ASSERT_TRUE(ended) << "round " << round;
        std::vector<std::uint64_t> markers;
        for (const auto &end : *ended) {
            bool own = end.port == after;
            for (std::size_t i = 0; i < cpus.size(); ++i)
                own = own || end.port == endingPort(i);
            if (!own)
                markers.push_back(end.cookie);
        }
        std::sort(markers.begin(), markers.end());
        EXPECT_EQ(markers, aheadCookies) << "round " << round
                                         << ": the catch-up ended other sockets than the markers made ahead";
    }
}

// A program whose threads may not choose CPUs (a system-call filter refuses
// sched_setaffinity, to the threads they start too; here the thread that
// starts the watch and listens): the catch-up cannot run. The channel then
// goes by the reports of ended sockets it has read, as where the kernel sends
// none, and says so once: the messages of senders that keep their sockets are
// all judged kept, not refused one after the other.
TEST(SocketEndWatch, WhereTheCatchUpCannotRunTheChannelGoesByTheReportsReadAndSaysSoOnce)
{
    ASSERT_TRUE(testsupport::insideRig());
    cpu_set_t allowed;
    ASSERT_NO_FATAL_FAILURE(watchtest::allowedCpuSet(allowed));
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << watchtest::oneCpuAlone;
    testsupport::LogCapture log;
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> kept;
    std::promise<std::string> filtered;
    std::thread loop([&] {
        const std::string error = refuseCpuMoves();
        if (error.empty())
            channel.watchPortEnds();
        filtered.set_value(error);
        if (!error.empty())
            return;
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &, zr::span<char>) {
            const bool keptSince = channel.portKeptSince(from);
            std::lock_guard<std::mutex> g(mutex);
            kept.push_back(keptSince);
            changed.notify_all();
        });
    });
    ASSERT_EQ(filtered.get_future().get(), "");
    RawUdpPeer first, second;
    constexpr std::size_t messages = 4;
    for (std::size_t i = 0; i < messages; ++i) {
        ASSERT_TRUE((i % 2 ? second : first).sendTo(port, frameDatagram("MESSAGE", std::to_string(i))));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return kept.size() > i; }));
    }
    ASSERT_FALSE(channel.stop());
    loop.join();
    EXPECT_EQ(kept, std::vector<bool>(messages, true));
    std::size_t said = 0;
    for (const std::string &line : log.lines())
        said += line.find("The reports of ended sockets cannot be caught up with (Operation not permitted)") !=
                std::string::npos;
    EXPECT_EQ(said, 1u) << log.text();
}

// Where the catch-up cannot run, the reports queued when a message is judged
// are read whole. Here they come faster than they are read: the receive
// loop's own thread ends a burst of sockets, then the sender of the datagram it
// is about to judge ends and another socket takes its port (as when another
// account's queued datagram is read once a program of the station holds the
// port), while the watch's thread, at the idle priority on two CPUs kept busy,
// gets no turn. The sender's end lies behind the burst: the message is
// refused.
TEST(SocketEndWatch, WhereTheCatchUpCannotRunAnEndQueuedBehindOthersStillRefuses)
{
    ASSERT_TRUE(testsupport::insideRig());
    cpu_set_t allowed;
    ASSERT_NO_FATAL_FAILURE(watchtest::allowedCpuSet(allowed));
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << watchtest::oneCpuAlone;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &two);
    testsupport::LogCapture log;
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));
    // The watch's thread takes the idle priority and the two CPUs of the
    // thread that starts it; that thread may not choose CPUs, nor may any it
    // starts (the catch-up cannot run from the start on).
    std::string idleError;
    std::thread([&] {
        sched_param none{};
        if (::sched_setaffinity(0, sizeof two, &two) != 0 ||
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) != 0)
            idleError = std::strerror(errno);
        else if (idleError = refuseCpuMoves(); idleError.empty())
            channel.watchPortEnds();
    }).join();
    ASSERT_EQ(idleError, "");

    // Queued before the receive loop starts, which then owns the sender.
    std::optional<RawUdpPeer> sender(std::in_place);
    const std::uint16_t senderPort = sender->port();
    ASSERT_TRUE(sender->sendTo(port, frameDatagram("TAKEN_OVER", "")));
    // The other CPU is kept busy at the normal priority while the loop judges.
    std::atomic<bool> judging{true};
    testsupport::JoinedThread busy(
        [&] {
            if (::sched_setaffinity(0, sizeof two, &two) != 0)
                return;
            while (judging.load()) {
            }
        },
        [&] { judging = false; });

    // Sockets ended by the receive loop before the sender's: far more than
    // two reads of the watch take, far fewer than its queue holds.
    constexpr int burst = 1000;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> kept;
    bool reported = false;
    std::promise<std::string> filtered;
    std::thread loop([&] {
        testsupport::EndReports ends;
        std::string error = ends.ok() ? "" : "the reports of ended sockets cannot be joined";
        if (error.empty() && ::sched_setaffinity(0, sizeof two, &two) != 0)
            error = std::strerror(errno);
        if (error.empty())
            error = refuseCpuMoves();
        filtered.set_value(error);
        if (!error.empty())
            return;
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &, zr::span<char>) {
            for (int i = 0; i < burst; ++i)
                ::close(testsupport::bindLoopbackUdp(0));
            sender.reset();
            const int taker = testsupport::bindLoopbackUdp(senderPort);
            const bool seen = ends.waitForEndAt(senderPort, 60s, testsupport::EndReports::Waiting::spinning);
            const bool keptSince = channel.portKeptSince(from);
            ::close(taker);
            std::lock_guard<std::mutex> g(mutex);
            reported = seen;
            kept = keptSince;
            changed.notify_all();
        });
    });
    const std::string filterError = filtered.get_future().get();
    if (!filterError.empty()) {
        loop.join();
        FAIL() << filterError;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 120s, [&] { return kept.has_value(); }));
    }
    judging = false;
    ASSERT_FALSE(channel.stop());
    loop.join();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(reported) << "the sender's end was not reported";
    EXPECT_FALSE(*kept) << "a datagram of a sender that ended was taken for the new holder's\n" << log.text();
}
