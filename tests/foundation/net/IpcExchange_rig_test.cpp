// test-labels: tsan
// The confirmed request exchange over real loopback sockets in the rig: the
// receiving end (RequestGate behind a listening channel) against a sender
// spoken by hand from a plain socket, and the sending end (PendingRequest on a
// socket of its own) against a receiver spoken by hand. What counts: a
// request is carried out once, whatever comes twice, and a sender takes only
// the answer to its own request.
#include "foundation/net/IpcExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rig/ConfirmedRequest.h"
#include "rig/RawUdpPeer.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"
#include "GateExchange.h"

using testsupport::frameDatagram;
using testsupport::RawUdpPeer;
using namespace std::chrono_literals;

namespace {

using exchangetest::answerName;
using exchangetest::bytesOf;
using exchangetest::field;
using exchangetest::nextReply;
using exchangetest::Reply;
using exchangetest::replyLimit;
using exchangetest::requestName;

// The receiving end as a program has it: a gate fed by its channel's
// listener (exchangetest::hostGate), which records the requests carried out,
// in order.
class GateHost {
public:
    GateHost() : channel(1024)
    {
        std::uint16_t port = 0;
        const IpcChannel::Result bound = channel.bind(port);
        EXPECT_FALSE(bound) << *bound;
        thread = std::thread([this] {
            (void)channel.listenWithSender(
                [this](const IpcChannel::Sender &from, const std::string &name, zr::span<char> payload) {
                    exchangetest::hostGate(channel, gate, from, name, payload, [this](const std::string &request) {
                        std::lock_guard<std::mutex> guard(mutex);
                        carried.push_back(request);
                        return carried.size();
                    });
                });
        });
    }
    ~GateHost()
    {
        (void)channel.stop();
        thread.join();
    }

    std::uint16_t port() const { return channel.getPort(); }
    std::vector<std::string> carriedOut()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return carried;
    }

private:
    IpcChannel channel;
    ipc_exchange::RequestGate gate;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> carried;
};

enum class Step {
    request,          // the request, the same bytes every time
    echo,             // the first check back, byte for byte
    forgedEcho,       // that check with another value
    otherRequestEcho, // that check's value, naming the request with another id
    otherSocketEcho,  // the first check back from another socket
    socketReplaced,   // the sending socket closed, a new one bound at its port
};
enum class Expect {
    check,       // a check of the request (the first one, or that of a later
                 // time window)
    freshCheck,  // a check with another value than the first
    answer,      // the first answer, or the same one again (never a new one)
    nothing,     // no reply at all
};

} // namespace

// Each row is a sender's exchange with the gate: what it sends, what it must
// get back each time, and how often the request is carried out in the end.
TEST(IpcExchange, TheGateCarriesOutEachRequestOnceWhateverComesTwice)
{
    ASSERT_TRUE(testsupport::insideRig());
    using S = Step;
    using E = Expect;
    const struct {
        const char *what;
        std::string body;
        std::vector<std::pair<Step, Expect>> steps;
        std::size_t carriedOut;
    } cases[] = {
        {"an echo that comes twice",
         "stop",
         {{S::request, E::check}, {S::echo, E::answer}, {S::echo, E::answer}},
         1},
        {"the request again after its answer",
         "restart",
         {{S::request, E::check}, {S::echo, E::answer}, {S::request, E::answer}, {S::echo, E::answer}},
         1},
        {"the request again before its echo",
         "stop",
         {{S::request, E::check}, {S::request, E::check}, {S::echo, E::answer}, {S::echo, E::answer}},
         1},
        {"a confirmed request its owner does not answer, repeated and echoed again",
         "unanswered",
         {{S::request, E::check}, {S::echo, E::nothing}, {S::request, E::nothing}, {S::echo, E::nothing}},
         1},
        {"an echo with another value before the right one",
         "stop",
         {{S::request, E::check}, {S::forgedEcho, E::nothing}, {S::echo, E::answer}},
         1},
        {"the check's value echoed for another request before the right echo",
         "stop",
         {{S::request, E::check}, {S::otherRequestEcho, E::nothing}, {S::echo, E::answer}},
         1},
        {"the echo from another socket before the sender's own",
         "restart",
         {{S::request, E::check}, {S::otherSocketEcho, E::nothing}, {S::echo, E::answer}},
         1},
        {"the echo from another socket at the sender's port",
         "stop",
         {{S::request, E::check}, {S::socketReplaced, E::nothing}, {S::echo, E::nothing}, {S::request, E::freshCheck}},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GateHost host;
        auto peer = std::make_unique<RawUdpPeer>();
        RawUdpPeer other;
        const std::uint16_t senderPort = peer->port();
        const std::string payload = c.body + std::string(ipc_exchange::requestIdSize, 'i');
        const std::string request = frameDatagram(requestName, payload);
        std::optional<Reply> firstCheck;
        std::optional<Reply> firstAnswer;
        int probes = 0;
        // A request nobody echoes: its check, the first reply after it, shows
        // that nothing came for what was sent before.
        auto probe = [&] {
            const std::string probePayload = "probe" + std::string(ipc_exchange::requestIdSize, char('a' + probes++));
            ASSERT_TRUE(peer->sendTo(host.port(), frameDatagram(requestName, probePayload)));
            const auto reply = nextReply(*peer, host.port());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->name, ipc_exchange::requestCheck);
            ASSERT_EQ(reply->fields.size(), 3u);
            EXPECT_EQ(reply->fields[1], probePayload) << "a reply to what came before";
        };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const auto [step, expect] = c.steps[i];
            switch (step) {
            case Step::request:
                ASSERT_TRUE(peer->sendTo(host.port(), request));
                break;
            case Step::echo:
            case Step::forgedEcho: {
                ASSERT_TRUE(firstCheck);
                std::string echoed = firstCheck->payload;
                if (step == Step::forgedEcho)
                    echoed.back() = static_cast<char>(echoed.back() ^ 1);
                ASSERT_TRUE(peer->sendTo(host.port(), frameDatagram(ipc_exchange::requestConfirmed, echoed)));
                break;
            }
            case Step::otherRequestEcho: {
                ASSERT_TRUE(firstCheck);
                std::string otherId = payload;
                otherId.back() = static_cast<char>(otherId.back() ^ 1);
                const std::string echoed = field(requestName) + field(otherId) + field(firstCheck->fields[2]);
                ASSERT_TRUE(peer->sendTo(host.port(), frameDatagram(ipc_exchange::requestConfirmed, echoed)));
                break;
            }
            case Step::otherSocketEcho:
                ASSERT_TRUE(firstCheck);
                ASSERT_TRUE(other.sendTo(host.port(), frameDatagram(ipc_exchange::requestConfirmed, firstCheck->payload)));
                break;
            case Step::socketReplaced:
                peer.reset();
                peer = std::make_unique<RawUdpPeer>(senderPort);
                break;
            }
            if (expect == Expect::nothing) {
                probe();
                continue;
            }
            const auto reply = nextReply(*peer, host.port());
            ASSERT_TRUE(reply);
            if (expect == Expect::answer) {
                ASSERT_EQ(reply->name, answerName);
                ASSERT_EQ(reply->fields.size(), 2u);
                EXPECT_EQ(reply->fields[0], payload);
                if (!firstAnswer)
                    firstAnswer = reply;
                EXPECT_EQ(reply->payload, firstAnswer->payload) << "another answer: carried out again";
                continue;
            }
            ASSERT_EQ(reply->name, ipc_exchange::requestCheck);
            ASSERT_EQ(reply->fields.size(), 3u);
            EXPECT_EQ(reply->fields[0], requestName);
            EXPECT_EQ(reply->fields[1], payload);
            EXPECT_EQ(reply->fields[2].size(), ipc_exchange::checkValueSize);
            if (!firstCheck)
                firstCheck = reply;
            if (expect == Expect::freshCheck) {
                EXPECT_NE(reply->fields[2], firstCheck->fields[2]);
            }
        }
        // Everything before it has been handled once the probe's check is here.
        probe();
        const std::vector<std::string> carried = host.carriedOut();
        EXPECT_EQ(carried.size(), c.carriedOut);
        for (const std::string &done : carried)
            EXPECT_EQ(done, payload);
    }
}

// Another account forges requests named as the sender's socket: from its own
// socket at 127.0.0.2 at the sender's port, giving 127.0.0.1 as the source
// (IP_PKTINFO), each with an id of its own. The gate finds the sender's socket
// there and sends it a check for each; nobody echoes them. However many came
// after it, the sender's own check still counts when it is echoed, once, and
// no forged request is carried out.
TEST(IpcExchange, ForgedRequestsNamedAsTheSenderNeverPushItsCheckOut)
{
    ASSERT_TRUE(testsupport::insideRig());
    GateHost host;
    RawUdpPeer peer;
    const std::string payload = "restart" + std::string(ipc_exchange::requestIdSize, 'g');
    ASSERT_TRUE(peer.sendTo(host.port(), frameDatagram(requestName, payload)));
    const auto check = nextReply(peer, host.port());
    ASSERT_TRUE(check);
    ASSERT_EQ(check->name, ipc_exchange::requestCheck);

    constexpr int forged = 64;
    for (int i = 0; i < forged; ++i) {
        std::string id(ipc_exchange::requestIdSize, 'f');
        id.replace(0, 2, std::to_string(10 + i));
        const testsupport::StrangerSocket stranger(host.port(), frameDatagram(requestName, "stop" + id),
                                                   {"127.0.0.2", peer.port(), false, "127.0.0.1"}, false);
        ASSERT_TRUE(stranger.sent()) << i;
    }
    // Each forged request was taken for the sender's and checked with it.
    for (int checked = 0; checked < forged;) {
        const auto reply = nextReply(peer, host.port());
        ASSERT_TRUE(reply) << checked;
        ASSERT_EQ(reply->name, ipc_exchange::requestCheck);
        ASSERT_EQ(reply->fields.size(), 3u);
        ASSERT_NE(reply->fields[1], payload);
        ++checked;
    }

    ASSERT_TRUE(peer.sendTo(host.port(), frameDatagram(ipc_exchange::requestConfirmed, check->payload)));
    // Sent after the echo: its check comes after the echo's answer, if any.
    const std::string probe = "probe" + std::string(ipc_exchange::requestIdSize, 'p');
    ASSERT_TRUE(peer.sendTo(host.port(), frameDatagram(requestName, probe)));
    const auto answer = nextReply(peer, host.port());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->name, answerName) << "the echo found no check";
    EXPECT_EQ(answer->fields.at(0), payload);
    // The echo again: the answer again, not carried out again.
    ASSERT_TRUE(peer.sendTo(host.port(), frameDatagram(ipc_exchange::requestConfirmed, check->payload)));
    ASSERT_TRUE(peer.sendTo(host.port(), frameDatagram(requestName, probe)));
    for (const char *what : {"the probe's check", "the answer again", "the probe's check again"}) {
        const auto reply = nextReply(peer, host.port());
        ASSERT_TRUE(reply) << what;
        if (std::string(what) == "the answer again") {
            EXPECT_EQ(reply->payload, answer->payload);
        } else {
            EXPECT_EQ(reply->fields.at(1), probe);
        }
    }
    EXPECT_EQ(host.carriedOut(), std::vector<std::string>{payload});
}

// A check is the gate's own: the same socket's echo of it, for the same
// request, counts nowhere else (another gate has another secret), and at the
// gate that made it still counts after that.
TEST(IpcExchange, ACheckCountsOnlyAtTheGateThatMadeIt)
{
    ASSERT_TRUE(testsupport::insideRig());
    GateHost maker;
    GateHost another;
    RawUdpPeer peer;
    const std::string payload = "stop" + std::string(ipc_exchange::requestIdSize, 'o');
    ASSERT_TRUE(peer.sendTo(maker.port(), frameDatagram(requestName, payload)));
    const auto check = nextReply(peer, maker.port());
    ASSERT_TRUE(check);
    ASSERT_EQ(check->name, ipc_exchange::requestCheck);
    // The other gate has made a check of its own before (its secret exists),
    // for another request.
    const std::string first = "first" + std::string(ipc_exchange::requestIdSize, 'a');
    ASSERT_TRUE(peer.sendTo(another.port(), frameDatagram(requestName, first)));
    ASSERT_TRUE(nextReply(peer, another.port()));

    ASSERT_TRUE(peer.sendTo(another.port(), frameDatagram(ipc_exchange::requestConfirmed, check->payload)));
    const std::string probe = "probe" + std::string(ipc_exchange::requestIdSize, 'p');
    ASSERT_TRUE(peer.sendTo(another.port(), frameDatagram(requestName, probe)));
    const auto reply = nextReply(peer, another.port());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, ipc_exchange::requestCheck) << "the other gate took the check";
    EXPECT_TRUE(another.carriedOut().empty());

    ASSERT_TRUE(peer.sendTo(maker.port(), frameDatagram(ipc_exchange::requestConfirmed, check->payload)));
    const auto answer = nextReply(peer, maker.port());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->name, answerName);
    EXPECT_EQ(maker.carriedOut(), std::vector<std::string>{payload});
}

// The sending end against a receiver played by hand: before the receiver
// checks the request, something that looks like an answer arrives at the
// sender. Only the answer that names this request ends it; anything else
// leaves it waiting until the receiver's port is given up.
TEST(IpcExchange, TheSenderTakesOnlyTheAnswerToItsOwnRequest)
{
    ASSERT_TRUE(testsupport::insideRig());
    using Status = ipc_exchange::PendingRequest::Outcome::Status;
    const std::string body = std::string(1, '\x02');
    // A request before this one: the same body, another id.
    const std::string earlier = body + std::string(ipc_exchange::requestIdSize, 'e');
    const struct {
        const char *what;
        // From the receiver's socket (else from another one), this name, the
        // answered request's payload (else the earlier one).
        bool fromReceiver;
        const char *name;
        bool thisRequest;
        Status status;
    } cases[] = {
        {"a late answer to the request before it", true, "TEST_ANSWER", false, Status::peerEnded},
        {"its answer under another name", true, "OTHER_ANSWER", true, Status::peerEnded},
        {"its answer from another socket", false, "TEST_ANSWER", true, Status::peerEnded},
        {"its answer", true, "TEST_ANSWER", true, Status::answered},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto receiver = std::make_unique<RawUdpPeer>();
        RawUdpPeer other;
        const std::uint16_t receiverPort = receiver->port();
        auto sending = std::async(std::launch::async, [&] {
            return ipc_exchange::sendFromOwnSocket(20000, receiverPort, requestName, bytesOf(body), answerName,
                                                   replyLimit);
        });
        std::uint16_t senderPort = 0;
        const auto request = receiver->receive(replyLimit, &senderPort);
        ASSERT_TRUE(request);
        const auto frame = testsupport::unframeDatagram(*request);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->name, requestName);
        ASSERT_EQ(frame->payload.size(), body.size() + ipc_exchange::requestIdSize);
        ASSERT_EQ(frame->payload.substr(0, body.size()), body);
        ASSERT_NE(frame->payload, earlier);

        const std::string answer =
            frameDatagram(c.name, field(c.thisRequest ? frame->payload : earlier) + field("carried out"));
        ASSERT_TRUE((c.fromReceiver ? *receiver : other).sendTo(senderPort, answer));
        if (c.status != Status::answered) {
            // The sender echoes the check only after it has handled what came
            // before it on its socket (a sender that took that for its answer
            // may have closed its socket already: no echo comes).
            const std::string check = field(requestName) + field(frame->payload) + field("check value 0123");
            ASSERT_TRUE(receiver->sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck, check)));
            for (;;) {
                const auto reply = nextReply(*receiver, senderPort);
                ASSERT_TRUE(reply) << "no echo: the sender has ended";
                if (reply->name == requestName)
                    continue; // a repeat
                EXPECT_EQ(reply->name, ipc_exchange::requestConfirmed);
                EXPECT_EQ(reply->payload, check);
                break;
            }
            // Given up: what the sender took by now is its outcome.
            receiver.reset();
        }
        const ipc_exchange::OwnSocketOutcome outcome = sending.get();
        EXPECT_FALSE(outcome.bindError);
        EXPECT_EQ(outcome.outcome.status, c.status) << outcome.outcome.why;
        if (c.status == Status::answered)
            EXPECT_EQ(std::string(outcome.outcome.answer.begin(), outcome.outcome.answer.end()), "carried out");
        else
            EXPECT_TRUE(outcome.outcome.answer.empty());
    }
}

// The sending end echoes a check only when it names the request under way and
// comes from the receiver's port: the receiver (or a program that takes the
// sender for its peer) could otherwise have it confirm a request it never
// sent, and whoever sent that one would be taken for the sender.
TEST(IpcExchange, TheSenderEchoesOnlyTheCheckOfItsOwnRequest)
{
    ASSERT_TRUE(testsupport::insideRig());
    RawUdpPeer receiver;
    RawUdpPeer other;
    const std::uint16_t receiverPort = receiver.port();
    auto sending = std::async(std::launch::async, [&] {
        return ipc_exchange::sendFromOwnSocket(20000, receiverPort, requestName, bytesOf("body"), answerName,
                                               replyLimit);
    });
    std::uint16_t senderPort = 0;
    const auto request = receiver.receive(replyLimit, &senderPort);
    ASSERT_TRUE(request);
    const auto frame = testsupport::unframeDatagram(*request);
    ASSERT_TRUE(frame);
    std::string anotherId = frame->payload;
    anotherId.back() = static_cast<char>(anotherId.back() ^ 1);
    const auto check = [](const std::string &name, const std::string &payload, const std::string &value) {
        return field(name) + field(payload) + field(value);
    };
    // In this order; the sender echoes in the order it reads.
    ASSERT_TRUE(receiver.sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck,
                                                          check(requestName, anotherId, "another request."))));
    ASSERT_TRUE(receiver.sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck,
                                                          check("OTHER_REQUEST", frame->payload, "another name...."))));
    ASSERT_TRUE(other.sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck,
                                                       check(requestName, frame->payload, "another socket.."))));
    const std::string own = check(requestName, frame->payload, "its own check...");
    ASSERT_TRUE(receiver.sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck, own)));
    std::optional<Reply> reply;
    do
        reply = nextReply(receiver, senderPort);
    while (reply && reply->name == requestName); // repeats
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, ipc_exchange::requestConfirmed);
    EXPECT_EQ(reply->payload, own);
    // From then on the echo goes again with each repeat of the request (which
    // nextReply passes over): in a flooded queue one copy of it getting in is
    // enough.
    reply = nextReply(receiver, senderPort);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, ipc_exchange::requestConfirmed);
    EXPECT_EQ(reply->payload, own);
    EXPECT_FALSE(other.receive(0ms));
    ASSERT_TRUE(receiver.sendTo(senderPort, frameDatagram(answerName, field(frame->payload) + field("done"))));
    const ipc_exchange::OwnSocketOutcome outcome = sending.get();
    EXPECT_EQ(outcome.outcome.status, ipc_exchange::PendingRequest::Outcome::Status::answered);
}

// A sender left unanswered repeats its request, and the echo of its check,
// often once the first repeat went unanswered: in a receive queue that a
// flood keeps full only a copy that comes right after the receiver has read
// a datagram gets in, so what counts is how many chances fall within the
// sender's limit (the service's close request has 5 seconds). Over a limit
// of 2 seconds: far more copies than a repeat every 200 ms gives (10), and
// far fewer than a sender that never waits would send.
TEST(IpcExchange, AnUnansweredSenderRepeatsOftenButNeverWithoutPause)
{
    ASSERT_TRUE(testsupport::insideRig());
    RawUdpPeer receiver;
    const std::uint16_t receiverPort = receiver.port();
    const auto limit = std::chrono::milliseconds(2000);
    auto sending = std::async(std::launch::async, [&] {
        return ipc_exchange::sendFromOwnSocket(20000, receiverPort, requestName, bytesOf("body"), answerName, limit);
    });
    std::uint16_t senderPort = 0;
    const auto first = receiver.receive(replyLimit, &senderPort);
    ASSERT_TRUE(first);
    const auto frame = testsupport::unframeDatagram(*first);
    ASSERT_TRUE(frame);
    const std::string check = field(requestName) + field(frame->payload) + field("the check value.");
    ASSERT_TRUE(receiver.sendTo(senderPort, frameDatagram(ipc_exchange::requestCheck, check)));
    std::size_t requests = 1;
    std::size_t echoes = 0;
    // Until the sender has given up and closed its socket: nothing comes for
    // a while then.
    while (sending.wait_for(0ms) != std::future_status::ready) {
        std::uint16_t port = 0;
        const auto bytes = receiver.receive(100ms, &port);
        if (!bytes || port != senderPort)
            continue;
        const auto datagram = testsupport::unframeDatagram(*bytes);
        ASSERT_TRUE(datagram);
        if (datagram->name == requestName) {
            EXPECT_EQ(datagram->payload, frame->payload);
            ++requests;
        } else if (datagram->name == ipc_exchange::requestConfirmed) {
            EXPECT_EQ(datagram->payload, check);
            ++echoes;
        }
    }
    while (const auto bytes = receiver.receive(0ms)) {
        const auto datagram = testsupport::unframeDatagram(*bytes);
        if (datagram && datagram->name == requestName)
            ++requests;
        else if (datagram && datagram->name == ipc_exchange::requestConfirmed)
            ++echoes;
    }
    const ipc_exchange::OwnSocketOutcome outcome = sending.get();
    EXPECT_EQ(outcome.outcome.status, ipc_exchange::PendingRequest::Outcome::Status::unanswered);
    EXPECT_GE(requests, 30u);
    EXPECT_GE(echoes, 25u);
    // Not one every few milliseconds: a repeat with no pause in between
    // sends thousands.
    EXPECT_LE(requests, 500u);
    EXPECT_LE(echoes, 500u);
}
