// The channel's catch-up with the kernel's reports of ended sockets when
// those reports are late, as on a machine too busy for the kernel's workers.
// The catch-up waits for the reports of marker sockets of its own, closed by
// threads that the first catch-up starts, one per CPU; here the listening
// thread starts the watch, so that they take its system-call filter. The test
// holds their reports back by keeping each marker open through a duplicate
// until it lets them go: a marker's close() waits in a seccomp user
// notification until the test's keeper has taken its duplicate. (Reports the
// kernel is merely slow to send, and a thread that may not choose CPUs:
// SocketEndWatch_rig_test.cpp.)
#include "foundation/net/IpcChannel.h"
#include "rig/LogCapture.h"
#include "rig/RawUdpPeer.h"
#include "rig/SyscallFilter.h"
#include "rig/TestSupport.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using testsupport::waitUntil;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

// Every close() of the calling thread waits for the returned listener's
// answer; -1 on failure (what failed in `error`).
int closesToKeeper(std::string &error)
{
    return testsupport::holdCallsOf(__NR_close, error);
}

// Answers the close() calls of the listening thread and of the threads it
// started, each as soon as it has looked at the descriptor (they share this
// process's descriptors).
// A UDP socket bound to 127.0.0.1 at another port than the channel's is a
// catch-up's marker: while holding, it is duplicated before its close goes
// on, and so does not end (nor is its end reported) until let go. An action
// given for the next marker runs once, on that marker's CPU (the thread that
// closes it runs there alone), before its close goes on.
class MarkerKeeper {
public:
    MarkerKeeper(int listener, std::uint16_t channelPort)
        : channelPort(channelPort), answerer(listener, [this](const seccomp_notif &request) { answer(request); })
    {
    }
    ~MarkerKeeper()
    {
        answerer.stop();
        letGo();
    }
    MarkerKeeper(const MarkerKeeper &) = delete;
    MarkerKeeper &operator=(const MarkerKeeper &) = delete;

    void hold(bool on)
    {
        std::lock_guard<std::mutex> guard(mutex);
        holding = on;
    }
    // Closes the duplicates kept: the markers end.
    void letGo()
    {
        std::vector<int> kept;
        {
            std::lock_guard<std::mutex> guard(mutex);
            kept.swap(duplicates);
        }
        for (int fd : kept)
            ::close(fd);
    }
    std::size_t keptCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return duplicates.size();
    }
    void atNextMarker(std::function<void()> run)
    {
        std::lock_guard<std::mutex> guard(mutex);
        action = std::move(run);
    }
    bool actionPending()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<bool>(action);
    }

private:
    bool isMarker(int fd) const
    {
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
               ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0 &&
               local.sin_family == AF_INET && local.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
               local.sin_port != 0 && ntohs(local.sin_port) != channelPort;
    }

    void answer(const seccomp_notif &request)
    {
        const int fd = static_cast<int>(request.data.args[0]);
        if (isMarker(fd)) {
            std::function<void()> now;
            {
                std::lock_guard<std::mutex> guard(mutex);
                now.swap(action);
                if (holding)
                    duplicates.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            }
            if (now)
                onCpu(cpuOf(static_cast<pid_t>(request.pid)), now);
        }
    }

    // The one CPU the thread may run on (its lowest where it may run on more).
    static int cpuOf(pid_t thread)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(thread, sizeof allowed, &allowed) != 0)
            return 0;
        int cpu = 0;
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed))
            ++cpu;
        return cpu;
    }

    // The kernel queues the report of a socket's end on the CPU it ends on,
    // in order: run there, it comes before the marker's report.
    static void onCpu(int cpu, const std::function<void()> &run)
    {
        cpu_set_t before;
        CPU_ZERO(&before);
        (void)::sched_getaffinity(0, sizeof before, &before);
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        (void)::sched_setaffinity(0, sizeof only, &only);
        run();
        (void)::sched_setaffinity(0, sizeof before, &before);
    }

    const std::uint16_t channelPort;
    std::mutex mutex;
    bool holding = false;
    std::vector<int> duplicates;
    std::function<void()> action;
    // Last: it answers through the members above.
    testsupport::HeldCallAnswerer answerer;
};

struct Judged {
    std::string name;
    bool portKept = false;
};

} // namespace

// Messages from senders that keep their sockets, judged with the reports of
// the catch-up's markers held back:
// - let go once the channel has said it waits on: the message is taken
//   (the catch-up waits slice after slice, not one slice only);
// - never let go: the channel gives up after its bound and refuses the
//   message (it does not wait for good);
// - then a sender that closes its socket while its message is judged (the
//   report of that end comes before a marker's of its CPU): refused, the
//   catch-up still runs after one that timed out;
// - and a sender that keeps its socket: taken.
TEST(SocketEndWatchLateReports, TheChannelWaitsSliceAfterSliceUpToItsBoundAndCatchesUpAgainAfterGivingUp)
{
    PortRange ephemeral;
    ASSERT_NO_FATAL_FAILURE(rigEphemeralRange(ephemeral));
    testsupport::LogCapture log;
    IpcChannel channel(1024);
    std::uint16_t port = 0;
    ASSERT_FALSE(channel.bind(port));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Judged> got;
    std::promise<int> filtered;
    std::string filterError;
    std::thread loop([&] {
        const int listener = closesToKeeper(filterError);
        filtered.set_value(listener);
        if (listener < 0)
            return;
        // Its markers' closes wait for the keeper, which the test starts now.
        channel.watchPortEnds();
        (void)channel.listenWithSender([&](const IpcChannel::Sender &from, const std::string &name, zr::span<char>) {
            const bool kept = channel.portKeptSince(from);
            std::lock_guard<std::mutex> g(mutex);
            got.push_back({name, kept});
            changed.notify_all();
        });
    });
    const int listener = filtered.get_future().get();
    if (listener < 0) {
        loop.join();
        FAIL() << filterError;
    }
    auto judged = [&](std::size_t count, std::chrono::seconds limit = 120s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return got.size() >= count; });
    };
    {
        MarkerKeeper keeper(listener, port);
        // Ends the loop however the case ends (the keeper answers its closes
        // meanwhile).
        struct LoopEnd {
            MarkerKeeper &keeper;
            IpcChannel &channel;
            std::thread &loop;
            ~LoopEnd()
            {
                keeper.hold(false);
                keeper.letGo();
                (void)channel.stop();
                loop.join();
            }
        } loopEnd{keeper, channel, loop};
        RawUdpPeer steady(static_cast<std::uint16_t>(ephemeral.low - 1010));

        keeper.hold(true);
        ASSERT_TRUE(steady.sendTo(port, frameDatagram("LET_GO_AFTER_A_SLICE", "")));
        ASSERT_TRUE(waitUntil([&] {
            return log.text().find("waits: the kernel has not sent the reports of ended sockets after 1 s") !=
                       std::string::npos ||
                   judged(1, 0s);
        }));
        EXPECT_GT(keeper.keptCount(), 0u);
        keeper.hold(false);
        keeper.letGo();
        ASSERT_TRUE(judged(1));

        // The channel's bound is half a minute; a loaded machine takes longer.
        keeper.hold(true);
        ASSERT_TRUE(steady.sendTo(port, frameDatagram("NEVER_LET_GO", "")));
        const bool gaveUp = judged(2);
        keeper.hold(false);
        keeper.letGo();
        EXPECT_TRUE(gaveUp) << "the catch-up did not give up";
        ASSERT_TRUE(judged(2));

        const std::uint16_t leavingPort = static_cast<std::uint16_t>(ephemeral.low - 1011);
        const int leaving = testsupport::bindLoopbackUdp(leavingPort);
        ASSERT_NE(leaving, -1);
        keeper.atNextMarker([leaving] { ::close(leaving); });
        const std::string datagram = frameDatagram("CLOSED_WHILE_JUDGED", "");
        const sockaddr_in to = testsupport::loopbackAddress(port);
        ASSERT_EQ(::sendto(leaving, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        ASSERT_TRUE(judged(3));
        if (keeper.actionPending()) {
            ADD_FAILURE() << "no catch-up for the message after one timed out";
            keeper.atNextMarker({});
            ::close(leaving);
        }

        ASSERT_TRUE(steady.sendTo(port, frameDatagram("KEPT", "")));
        ASSERT_TRUE(judged(4));
    }

    const Judged expected[] = {
        {"LET_GO_AFTER_A_SLICE", true},
        {"NEVER_LET_GO", false},
        {"CLOSED_WHILE_JUDGED", false},
        {"KEPT", true},
    };
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].portKept, expected[i].portKept);
    }
    EXPECT_NE(log.text().find("Refused a message from port " + std::to_string(ephemeral.low - 1010) +
                              ": the reports of ended sockets could not be caught up with"),
              std::string::npos)
        << log.text();
}
