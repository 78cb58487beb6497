// The confirmed request exchange between two of the station's own programs
// over the loopback channel (IpcChannel): the control client or the room
// manager and the room service ("KVRS_STATE_CHANGED"), the room service and
// the primary room manager ("ROOM_MANAGER_CLOSE"), a second room manager and
// the primary one ("ROOM_MANAGER_SHOW").
//
// Why: the channel names the socket that holds a datagram's source address
// when the datagram is read, not when it was sent. Another account may bind a
// port while it is free, send and close, and leave the datagram queued until
// one of our programs binds that port: read then, it looks like ours. So a
// request counts only once the socket that holds its address has confirmed it:
//
//   sender -> receiver   <request name> <body><request id>        (repeated)
//   receiver -> sender   IPC_REQUEST_CHECK     <name><payload><check value>
//   sender -> receiver   IPC_REQUEST_CONFIRMED <name><payload><check value> (repeated)
//   receiver -> sender   <answer name>         <payload><answer body>
//
// The request id (random, the sender's) makes each request one of its own. The
// check value goes only to the socket that held the request's source address
// when the request was read, and counts only when it comes back from that same
// socket (same inode and port) with that same request: it is a keyed hash
// (HMAC-SHA256, cut to 16 bytes) of a random secret of the receiver's (made
// once per gate), that socket's inode and port, the request's name and whole
// payload, and the time window it was made in. So the receiver keeps nothing
// for a request until it is confirmed: requests that nobody confirms, however
// many, cannot push out the check of one that is. A check counts in its own
// time window and the next one, at least checkWindow and less than twice that
// after it was made; a sender whose check came back later simply echoes the
// fresh one its next repeat of the request gets. A program echoes a check
// only for the request it is waiting on, byte for byte, so a request it did
// not send is never confirmed, and nobody else sees the value. Each confirmed
// request is carried out once: the receiver keeps it until its owner has
// answered and the answer for answerKept after that (only requests that a
// socket of the station confirmed are kept), and a repeat of the request or
// of its echo gets the answer again (nothing while the owner has not answered
// yet). The sender takes only the answer that names its own request: a late
// answer to the one before is no answer. Payloads of the check, the echo and
// the answer are length-prefixed fields (StreamConverter's form).
//
// Receiver: RequestGate, fed by the owner's listener. Sender: PendingRequest,
// which sends and repeats until answered while the owner's listener passes it
// what comes back; sendFromOwnSocket, for a program that sends one request
// from a socket of its own and goes on. Errors as IpcChannel's: an optional
// error text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/net/IpcChannel.h"
#include "foundation/text/Span.h"

namespace ipc_exchange {

inline constexpr const char *requestCheck = "IPC_REQUEST_CHECK";
inline constexpr const char *requestConfirmed = "IPC_REQUEST_CONFIRMED";
inline constexpr std::size_t requestIdSize = 16;
inline constexpr std::size_t checkValueSize = 16;

// A request as it came: its name and its whole payload (body and request id).
struct Request {
    std::string name;
    std::vector<char> payload;
    bool operator==(const Request &other) const { return name == other.name && payload == other.payload; }
};

// The receiving end. Used from the owner's listener thread only.
class RequestGate {
public:
    // How long a check counts: from its making to the end of the window after
    // its own. Far longer than a check and its echo take on a flooded, busy
    // machine; a sender repeats its request until answered (PendingRequest),
    // and each repeat that is not yet confirmed gets the check of the current
    // window.
    static constexpr std::chrono::seconds checkWindow{10};
    // How long an answer is kept for repeats: longer than any sender of the
    // station repeats a request (30 s at most), and than a check counts, so
    // that no repeat and no echo read later finds the request unknown.
    static constexpr std::chrono::seconds answerKept{60};

    enum class Reception {
        checked, // the sender was sent the check, or the answer again
        repeat,  // a repeat of a confirmed request that needs nothing: read
                 // after its sender had its answer and closed, or waiting for
                 // the owner's answer
        refused, // any other sender (the owner logs it)
    };
    // A request read from `from`. An identified sender on 127.0.0.1 is sent the
    // check, or the answer again when that request was answered already.
    // Throws std::runtime_error when the system's random source fails at the
    // first request (the secret is made then).
    Reception onRequest(IpcChannel &channel, const IpcChannel::Sender &from, const std::string &name,
                        zr::span<const char> payload);
    // An echo read from `from`: the request to carry out now, when it echoes a
    // check that this gate made for this same socket and request and that
    // still counts, the first time only. The answer of an already answered
    // request is sent again instead. Nothing for anything else.
    std::optional<Request> onConfirmed(IpcChannel &channel, const IpcChannel::Sender &from,
                                       zr::span<const char> payload);
    // Makes the secret and readies the keyed hash before the first request
    // comes: the cryptographic library sets itself up at its first use, which
    // takes milliseconds that the first request would otherwise wait for.
    // Nothing is reported: where it fails, the first request tries again
    // (onRequest throws then).
    void prepare();
    // Answers a confirmed request (before or after it is carried out) and
    // keeps the answer for the sender's repeats. Every confirmed request is
    // to be answered: until then its sender's repeats get nothing.
    void answer(IpcChannel &channel, const IpcChannel::Sender &to, const Request &request,
                const std::string &answerName, zr::span<const char> body);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t secretSize = 32;

    // A request that its sender's socket confirmed: carried out once.
    struct Confirmed {
        std::uint64_t inode = 0;
        std::uint16_t port = 0;
        Request request;
        bool answered = false;
        std::string answerName;
        std::vector<char> answerBody;
        Clock::time_point answeredAt;
    };

    std::vector<char> checkValue(std::uint64_t window, const IpcChannel::Sender &to, const Request &request) const;
    std::deque<Confirmed>::iterator confirmedBy(const IpcChannel::Sender &from, const Request &request);
    void forgetOldAnswers(Clock::time_point now);
    void sendAnswer(IpcChannel &channel, std::uint16_t port, const Confirmed &answered);

    // Empty until the first request.
    std::vector<unsigned char> secret;
    std::deque<Confirmed> confirmed;
};

// The sending end: one request at a time on the owner's channel, whose
// listener passes every datagram to onDatagram first.
class PendingRequest {
public:
    struct Outcome {
        enum class Status {
            answered,   // answer holds the body of the peer's answer
            notSent,    // why says why
            unanswered, // sent and repeated, no answer until the limit
            peerEnded,  // the peer's port was given up before it answered
        };
        Status status = Status::notSent;
        std::vector<char> answer;
        // answered: the inode of the socket the answer came from.
        std::uint64_t answeredBy = 0;
        std::string why;
    };

    // When an unanswered request, and the echo of its latest check, are sent
    // again: a full receive queue drops datagrams, and either end's queue may
    // be flooded. The first time after repeatInterval, then every
    // unansweredRepeatInterval until the answer comes.
    static constexpr std::chrono::milliseconds repeatInterval{200};
    static constexpr std::chrono::milliseconds unansweredRepeatInterval{20};

    // Sends `name` with body and a fresh request id from the channel to
    // 127.0.0.1:peerPort, repeats it until the peer's `answerName` for it has
    // come, the peer's port is no longer held by a socket of the station (it
    // has ended) or the limit has passed.
    Outcome run(IpcChannel &channel, std::uint16_t peerPort, const std::string &name, zr::span<const char> body,
                const std::string &answerName, std::chrono::milliseconds limit);
    // From the owner's listener thread: whether the datagram belonged to the
    // request under way (a check, which is echoed, or its answer).
    bool onDatagram(IpcChannel &channel, const IpcChannel::Sender &from, const std::string &name,
                    zr::span<const char> payload);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool active = false;
    std::uint16_t peer = 0;
    ipc_exchange::Request request;
    std::string expectedAnswer;
    std::optional<std::vector<char>> answer;
    std::uint64_t answerSocket = 0;
    // The latest check of the request under way, echoed again at each repeat.
    std::optional<std::vector<char>> echo;
};

// The whole sending side for a program that sends one request and goes on
// (the control client, a second room manager): binds a socket of its own at
// 127.0.0.1:fromPort or the next free port above, runs a PendingRequest from
// it to peerPort (as run above) with a listener thread that passes the peer's
// check and answer on, and closes the socket once the request has its outcome.
struct OwnSocketOutcome {
    // No socket could be bound: the channel's text (empty when no port from
    // fromPort up was free). Then nothing was sent.
    IpcChannel::Result bindError;
    PendingRequest::Outcome outcome;
};
OwnSocketOutcome sendFromOwnSocket(std::uint16_t fromPort, std::uint16_t peerPort, const std::string &name,
                                   zr::span<const char> body, const std::string &answerName,
                                   std::chrono::milliseconds limit);

} // namespace ipc_exchange
