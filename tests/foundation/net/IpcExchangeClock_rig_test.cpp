// The confirmed request exchange's times, on a gate whose steady clock the
// test moves on (the gate runs in a process of its own that enters a time
// namespace at each move): a check counts in the time window it was made in
// and the next one only, and an answer is kept for the repeats of its request
// as long as a sender of the station repeats it, and forgotten after its time.
// Each step is judged by the gate's replies; a step that took so long that the
// gate's clock left the window it was meant for makes the test try again with
// new requests.
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/ConfirmedRequest.h"
#include "rig/RawUdpPeer.h"
#include "rig/TestSupport.h"
#include "GateExchange.h"

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif

using exchangetest::nextReply;
using exchangetest::Reply;
using exchangetest::requestName;
using ipc_exchange::RequestGate;
using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

namespace {

using Nanoseconds = std::chrono::nanoseconds;

const std::string clockMove = "TEST_CLOCK_MOVE"; // nanoseconds to move on by
const std::string clockRead = "TEST_CLOCK_READ"; // the clock's reading after
const std::string clockFailed = "TEST_CLOCK_FAILED"; // why it could not move

// Moves this process's steady clock to `offset` past the machine's: it enters
// a time namespace of its own with that offset, a fresh one each time (a
// namespace's offsets are set before anyone enters it). Empty on success,
// otherwise what failed.
std::string enterClockOffset(Nanoseconds offset)
{
    const auto failed = [](const std::string &what) { return what + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWTIME) != 0)
        return failed("unshare(CLONE_NEWTIME)");
    const auto seconds = std::chrono::floor<std::chrono::seconds>(offset);
    const std::string line = "monotonic " + std::to_string(seconds.count()) + " " +
                             std::to_string(Nanoseconds(offset - seconds).count()) + "\n";
    const int offsets = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (offsets == -1)
        return failed("/proc/self/timens_offsets");
    const bool written = ::write(offsets, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const std::string writeError = written ? "" : failed("writing /proc/self/timens_offsets");
    ::close(offsets);
    if (!written)
        return writeError;
    const int space = ::open("/proc/self/ns/time_for_children", O_RDONLY | O_CLOEXEC);
    if (space == -1)
        return failed("/proc/self/ns/time_for_children");
    const bool entered = ::setns(space, CLONE_NEWTIME) == 0;
    const std::string enterError = entered ? "" : failed("setns(CLONE_NEWTIME)");
    ::close(space);
    return enterError;
}

// A gate host (exchangetest::hostGate) in a process of its own, whose steady
// clock the test moves on with a datagram: that process moves it itself, as
// the kernel lets only a process of one thread enter a time namespace, and
// the host's listener is its one thread. Ended with the object.
class ClockedGateHost {
public:
    ClockedGateHost()
    {
        int portPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(portPipe[0]);
            host(portPipe[1]);
        }
        ::close(portPipe[1]);
        if (child > 0 && ::read(portPipe[0], &hostPort, sizeof hostPort) != sizeof hostPort)
            hostPort = 0;
        ::close(portPipe[0]);
        control = std::make_unique<RawUdpPeer>();
    }
    ~ClockedGateHost()
    {
        if (child <= 0)
            return;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ClockedGateHost(const ClockedGateHost &) = delete;
    ClockedGateHost &operator=(const ClockedGateHost &) = delete;

    std::uint16_t port() const { return hostPort; }
    // The host's clock moved on by `by`, read right after; nothing when it
    // could not be (why in `error`).
    std::optional<Nanoseconds> moveClock(Nanoseconds by, std::string &error)
    {
        if (!control->sendTo(hostPort, frameDatagram(clockMove, std::to_string(by.count())))) {
            error = "the move could not be sent";
            return std::nullopt;
        }
        std::uint16_t from = 0;
        while (const auto bytes = control->receive(exchangetest::replyLimit, &from)) {
            const auto frame = testsupport::unframeDatagram(*bytes);
            if (from != hostPort || !frame)
                continue;
            if (frame->name == clockRead)
                return Nanoseconds(std::stoll(frame->payload));
            error = frame->payload;
            return std::nullopt;
        }
        error = "the host did not answer";
        return std::nullopt;
    }
    // The host's clock moved on to `at` (as far as it is not there yet).
    std::optional<Nanoseconds> moveClockTo(Nanoseconds at, std::string &error)
    {
        const std::optional<Nanoseconds> now = moveClock(0ns, error);
        if (!now || *now >= at)
            return now;
        return moveClock(at - *now, error);
    }

private:
    [[noreturn]] static void host(int portPipe)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        IpcChannel channel(1024);
        std::uint16_t port = 0;
        if (channel.bind(port))
            ::_exit(1);
        (void)!::write(portPipe, &port, sizeof port);
        ::close(portPipe);
        RequestGate gate;
        std::size_t carried = 0;
        Nanoseconds offset{0};
        (void)channel.listenWithSender(
            [&](const IpcChannel::Sender &from, const std::string &name, zr::span<char> payload) {
                if (name != clockMove) {
                    exchangetest::hostGate(channel, gate, from, name, payload,
                                           [&](const std::string &) { return ++carried; });
                    return;
                }
                offset += Nanoseconds(std::stoll(std::string(payload.begin(), payload.end())));
                const std::string error = enterClockOffset(offset);
                const std::string reply =
                    error.empty() ? std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())
                                  : error;
                (void)channel.send(from.port(), error.empty() ? clockRead : clockFailed,
                                   exchangetest::bytesOf(reply));
            });
        ::_exit(0);
    }

    pid_t child = -1;
    std::uint16_t hostPort = 0;
    std::unique_ptr<RawUdpPeer> control;
};

// A request id of the test's own: `which` request of `attempt`.
std::string clockedRequestId(char which, int attempt)
{
    return std::string(ipc_exchange::requestIdSize - 1, which) + static_cast<char>('0' + attempt);
}

// The gate's check of a request sent from `peer`; nothing when none came.
std::optional<Reply> checkOf(RawUdpPeer &peer, std::uint16_t gatePort, const std::string &payload)
{
    if (!peer.sendTo(gatePort, frameDatagram(requestName, payload)))
        return std::nullopt;
    const std::optional<Reply> reply = nextReply(peer, gatePort);
    if (!reply || reply->name != ipc_exchange::requestCheck || reply->fields.size() != 3 ||
        reply->fields[1] != payload)
        return std::nullopt;
    return reply;
}

// What the gate replied to a datagram from `peer`: every reply before the
// check of a request sent right after it (a probe nobody echoes).
std::optional<std::vector<Reply>> repliesTo(RawUdpPeer &peer, std::uint16_t gatePort, const std::string &datagram)
{
    static int probes = 0;
    const char letter = static_cast<char>('a' + probes++ % 26);
    const std::string probe = "probe" + std::string(ipc_exchange::requestIdSize, letter);
    if (!peer.sendTo(gatePort, datagram) || !peer.sendTo(gatePort, frameDatagram(requestName, probe)))
        return std::nullopt;
    std::vector<Reply> before;
    while (const std::optional<Reply> reply = nextReply(peer, gatePort)) {
        if (reply->name == ipc_exchange::requestCheck && reply->fields.size() == 3 && reply->fields[1] == probe)
            return before;
        before.push_back(*reply);
    }
    return std::nullopt;
}

std::string echoOf(const Reply &check)
{
    return frameDatagram(ipc_exchange::requestConfirmed, check.payload);
}

// "answer" with the request it answers, "check" with the request checked.
std::vector<std::string> namesOf(const std::vector<Reply> &replies)
{
    std::vector<std::string> names;
    for (const Reply &reply : replies) {
        if (reply.name == exchangetest::answerName && !reply.fields.empty())
            names.push_back("answer to " + reply.fields[0]);
        else if (reply.name == ipc_exchange::requestCheck && reply.fields.size() == 3)
            names.push_back("check of " + reply.fields[1]);
        else
            names.push_back(reply.name);
    }
    return names;
}

} // namespace

// Two requests checked in one window; the echo of the first in the next
// window is taken, the echo of the second two windows on is not, and the
// second's repeat then gets a fresh check, whose echo is taken.
TEST(IpcExchangeClock, ACheckCountsInTheWindowItWasMadeInAndTheNextOnly)
{
    ASSERT_TRUE(testsupport::insideRig());
    ClockedGateHost gate;
    ASSERT_NE(gate.port(), 0);
    RawUdpPeer peer;
    const Nanoseconds window = RequestGate::checkWindow;
    // Where in its window each step begins: far from either end.
    const Nanoseconds into = window / 20;
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::optional<Nanoseconds> start = gate.moveClock(0ns, error);
        ASSERT_TRUE(start) << error;
        const std::int64_t made = *start / window + 1;
        const auto windowAfter = [&](std::optional<Nanoseconds> reading) {
            return reading ? std::optional<std::int64_t>(*reading / window) : std::nullopt;
        };
        const auto stepIn = [&](std::int64_t w) {
            const auto moved = gate.moveClockTo(w * window + into, error);
            EXPECT_TRUE(moved) << error;
            return windowAfter(moved) == w;
        };

        const std::string first = "stop" + clockedRequestId('a', attempt);
        const std::string second = "stop" + clockedRequestId('b', attempt);
        bool inTheirWindows = stepIn(made);
        const std::optional<Reply> firstCheck = checkOf(peer, gate.port(), first);
        const std::optional<Reply> secondCheck = checkOf(peer, gate.port(), second);
        ASSERT_TRUE(firstCheck && secondCheck);
        inTheirWindows = inTheirWindows && windowAfter(gate.moveClock(0ns, error)) == made;

        inTheirWindows = inTheirWindows && stepIn(made + 1);
        const auto nextWindow = repliesTo(peer, gate.port(), echoOf(*firstCheck));
        ASSERT_TRUE(nextWindow);
        inTheirWindows = inTheirWindows && windowAfter(gate.moveClock(0ns, error)) == made + 1;

        inTheirWindows = inTheirWindows && stepIn(made + 2);
        const auto twoWindowsOn = repliesTo(peer, gate.port(), echoOf(*secondCheck));
        ASSERT_TRUE(twoWindowsOn);
        // (Carried out by that echo, the request would get its answer again.)
        const std::optional<Reply> freshCheck = checkOf(peer, gate.port(), second);
        ASSERT_TRUE(freshCheck) << "the echo two windows after its check's got "
                                << testing::PrintToString(namesOf(*twoWindowsOn));
        const auto freshEcho = repliesTo(peer, gate.port(), echoOf(*freshCheck));
        ASSERT_TRUE(freshEcho);
        inTheirWindows = inTheirWindows && windowAfter(gate.moveClock(0ns, error)) == made + 2;
        if (!inTheirWindows)
            continue;

        EXPECT_EQ(namesOf(*nextWindow), std::vector<std::string>{"answer to " + first})
            << "the echo in the window after its check's";
        EXPECT_EQ(namesOf(*twoWindowsOn), std::vector<std::string>{}) << "the echo two windows after its check's";
        EXPECT_NE(freshCheck->fields[2], secondCheck->fields[2]);
        EXPECT_EQ(namesOf(*freshEcho), std::vector<std::string>{"answer to " + second});
        return;
    }
    FAIL() << "in no attempt did each step stay in its time window";
}

// An answered request: its repeats, and its echo, get the answer again as
// long as a sender of the station repeats a request; once the answer's time
// has passed the request is unknown again and gets a check.
TEST(IpcExchangeClock, AnAnswerIsKeptForTheSendersRepeatsAndForgottenAfterItsTime)
{
    ASSERT_TRUE(testsupport::insideRig());
    ClockedGateHost gate;
    ASSERT_NE(gate.port(), 0);
    RawUdpPeer peer;
    const Nanoseconds kept = RequestGate::answerKept;
    const Nanoseconds repeated = ipc_protocol::commandAnswerWait;
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::string request = "restart" + clockedRequestId('k', attempt);
        const std::optional<Reply> check = checkOf(peer, gate.port(), request);
        ASSERT_TRUE(check);
        // The answer is given between these two readings.
        const std::optional<Nanoseconds> before = gate.moveClock(0ns, error);
        ASSERT_TRUE(before) << error;
        const auto answered = repliesTo(peer, gate.port(), echoOf(*check));
        ASSERT_TRUE(answered);
        const std::optional<Nanoseconds> after = gate.moveClock(0ns, error);
        ASSERT_TRUE(after) << error;

        // The last repeats of a sender that waits as long as any does.
        ASSERT_TRUE(gate.moveClockTo(*after + repeated, error)) << error;
        const auto lastRepeat = repliesTo(peer, gate.port(), frameDatagram(requestName, request));
        ASSERT_TRUE(lastRepeat);
        const auto lastEcho = repliesTo(peer, gate.port(), echoOf(*check));
        ASSERT_TRUE(lastEcho);
        const std::optional<Nanoseconds> repeatsDone = gate.moveClock(0ns, error);
        ASSERT_TRUE(repeatsDone) << error;
        if (*repeatsDone - *before > kept)
            continue; // the repeats came only after the answer's time

        ASSERT_TRUE(gate.moveClockTo(*after + kept + 1ms, error)) << error;
        const auto later = repliesTo(peer, gate.port(), frameDatagram(requestName, request));
        ASSERT_TRUE(later);

        const std::vector<std::string> answer{"answer to " + request};
        EXPECT_EQ(namesOf(*answered), answer);
        EXPECT_EQ(namesOf(*lastRepeat), answer) << "the request repeated";
        EXPECT_EQ(namesOf(*lastEcho), answer) << "its echo repeated";
        if (!answered->empty() && !lastRepeat->empty()) {
            EXPECT_EQ(lastRepeat->front().payload, answered->front().payload) << "carried out again";
        }
        EXPECT_EQ(namesOf(*later), std::vector<std::string>{"check of " + request})
            << "the request repeated after the answer's time";
        return;
    }
    FAIL() << "in no attempt did the repeats come within the answer's time";
}
