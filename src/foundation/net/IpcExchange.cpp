#include "foundation/net/IpcExchange.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "foundation/net/ByteStream.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/tasks/SystemRandom.h"

namespace ipc_exchange {

namespace {

using utils::io::ByteStream;
using utils::io::__details::StreamConverter;

// The payload of a check and of its echo.
std::vector<char> checkPayload(const Request &request, const std::vector<char> &value)
{
    ByteStream stream(0);
    StreamConverter<std::string>::Serialize(stream, request.name);
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(request.payload));
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(value));
    const zr::span<const char> bytes = stream.written();
    return std::vector<char>(bytes.begin(), bytes.end());
}

struct ParsedCheck {
    Request request;
    std::vector<char> value;
};

// Throws std::runtime_error when the fields do not decode.
ParsedCheck parseCheck(zr::span<const char> payload)
{
    const std::vector<char> bytes(payload.begin(), payload.end());
    ParsedCheck parsed;
    std::uint64_t at = StreamConverter<std::string>::Deserialize(bytes, 0, parsed.request.name);
    at += StreamConverter<std::vector<char>>::Deserialize(bytes, at, parsed.request.payload);
    StreamConverter<std::vector<char>>::Deserialize(bytes, at, parsed.value);
    return parsed;
}

bool fromPeerSocket(const IpcChannel::Sender &from)
{
    return from.identified && from.fromLoopbackHost() && from.socketInode != 0;
}

// A fresh random value of `size` bytes. Throws std::runtime_error when the
// kernel's source fails: without it nothing here is secret.
std::vector<char> randomBytes(std::size_t size)
{
    std::vector<char> out(size);
    if (const std::optional<std::string> error = zr::fillFromSystemRandom(out.data(), size))
        throw std::runtime_error("the system's random source failed: " + *error);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Receiver

RequestGate::Reception RequestGate::onRequest(IpcChannel &channel, const IpcChannel::Sender &from,
                                              const std::string &name, zr::span<const char> payload)
{
    const Request request{name, std::vector<char>(payload.begin(), payload.end())};
    if (!fromPeerSocket(from)) {
        // A sender repeats its request until the answer comes, so repeats may
        // still wait in the queue when it has its answer and closes. The
        // request id is random and went only to this receiver: the same bytes
        // are that sender's repeat, which changes nothing.
        const bool seen =
            std::any_of(answers.begin(), answers.end(), [&](const Answered &a) { return a.request == request; }) ||
            std::any_of(checks.begin(), checks.end(), [&](const Check &c) { return c.request == request; });
        return seen ? Reception::repeat : Reception::refused;
    }
    for (const Answered &done : answers)
        if (done.inode == from.socketInode && done.request == request) {
            sendAnswer(channel, from.port(), done);
            return Reception::checked;
        }
    auto check = std::find_if(checks.begin(), checks.end(), [&](const Check &c) {
        return c.inode == from.socketInode && c.port == from.port() && c.request == request;
    });
    // Confirmed once: a fresh check would let its echo carry it out again.
    if (check != checks.end() && check->confirmed)
        return Reception::repeat;
    if (check == checks.end()) {
        checks.push_back(Check{from.socketInode, from.port(), request, randomBytes(checkValueSize)});
        if (checks.size() > keptChecks)
            checks.pop_front();
        check = std::prev(checks.end());
    }
    const std::vector<char> bytes = checkPayload(check->request, check->value);
    // A lost check is sent again at the sender's next repeat.
    (void)channel.send(from.port(), requestCheck, zr::span<const char>(bytes));
    return Reception::checked;
}

std::optional<Request> RequestGate::onConfirmed(IpcChannel &channel, const IpcChannel::Sender &from,
                                                zr::span<const char> payload)
{
    if (!fromPeerSocket(from))
        return std::nullopt;
    const ParsedCheck echo = parseCheck(payload);
    const auto check = std::find_if(checks.begin(), checks.end(), [&](const Check &c) {
        return c.value == echo.value && c.inode == from.socketInode && c.port == from.port() &&
               c.request == echo.request;
    });
    if (check != checks.end()) {
        if (check->confirmed)
            return std::nullopt; // its answer goes out once the owner gives it
        check->confirmed = true;
        return check->request;
    }
    // A repeated echo of a request answered already.
    for (const Answered &done : answers)
        if (done.inode == from.socketInode && done.request == echo.request) {
            sendAnswer(channel, from.port(), done);
            break;
        }
    return std::nullopt;
}

void RequestGate::answer(IpcChannel &channel, const IpcChannel::Sender &to, const Request &request,
                         const std::string &answerName, zr::span<const char> body)
{
    // From now on its repeats get this answer.
    checks.erase(std::remove_if(checks.begin(), checks.end(),
                                [&](const Check &c) { return c.inode == to.socketInode && c.request == request; }),
                 checks.end());
    answers.push_back(Answered{to.socketInode, request, answerName, std::vector<char>(body.begin(), body.end())});
    if (answers.size() > keptAnswers)
        answers.pop_front();
    sendAnswer(channel, to.port(), answers.back());
}

void RequestGate::sendAnswer(IpcChannel &channel, std::uint16_t port, const Answered &answered)
{
    ByteStream stream(0);
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(answered.request.payload));
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(answered.body));
    // A lost answer is sent again at the sender's next repeat.
    (void)channel.send(port, answered.name, stream.written());
}

// ---------------------------------------------------------------------------
// Sender

PendingRequest::Outcome PendingRequest::run(IpcChannel &channel, std::uint16_t peerPort, const std::string &name,
                                            zr::span<const char> body, const std::string &answerName,
                                            std::chrono::milliseconds limit)
{
    Outcome outcome;
    std::vector<char> payload(body.begin(), body.end());
    try {
        const std::vector<char> id = randomBytes(requestIdSize);
        payload.insert(payload.end(), id.begin(), id.end());
    } catch (const std::exception &e) {
        outcome.why = e.what();
        return outcome;
    }
    auto answeredWith = [&](std::vector<char> &&body) {
        outcome.status = Outcome::Status::answered;
        outcome.answer = std::move(body);
        outcome.answeredBy = answerSocket;
    };
    {
        std::lock_guard<std::mutex> guard(mutex);
        active = true;
        peer = peerPort;
        request = Request{name, payload};
        expectedAnswer = answerName;
        answer.reset();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool first = true;
    for (;;) {
        IpcChannel::Result sent = channel.send(peerPort, name, zr::span<const char>(payload));
        if (sent && first) {
            outcome.status = Outcome::Status::notSent;
            outcome.why = *sent;
            break;
        }
        first = false;
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, repeatInterval, [this] { return answer.has_value(); })) {
            answeredWith(std::move(*answer));
            break;
        }
        lock.unlock();
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.status = Outcome::Status::unanswered;
            outcome.why = "no answer came in " + std::to_string(limit.count()) + " ms";
            break;
        }
        if (IpcChannel::portHolder(peerPort) != IpcChannel::PortHolder::Station) {
            // One last look: the answer may have come just before the peer ended.
            std::lock_guard<std::mutex> guard(mutex);
            if (answer) {
                answeredWith(std::move(*answer));
            } else {
                outcome.status = Outcome::Status::peerEnded;
                outcome.why = "the peer at port " + std::to_string(peerPort) + " has ended";
            }
            break;
        }
    }
    std::lock_guard<std::mutex> guard(mutex);
    active = false;
    answer.reset();
    return outcome;
}

bool PendingRequest::onDatagram(IpcChannel &channel, const IpcChannel::Sender &from, const std::string &name,
                                zr::span<const char> payload)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!active || !fromPeerSocket(from) || from.port() != peer)
        return false;
    if (name == requestCheck) {
        const ParsedCheck check = parseCheck(payload);
        if (!(check.request == request))
            return true; // a check of a request this program did not send
        lock.unlock();
        (void)channel.send(from.port(), requestConfirmed, payload);
        return true;
    }
    if (name == expectedAnswer) {
        const std::vector<char> bytes(payload.begin(), payload.end());
        std::vector<char> answered;
        std::vector<char> body;
        const std::uint64_t at = StreamConverter<std::vector<char>>::Deserialize(bytes, 0, answered);
        StreamConverter<std::vector<char>>::Deserialize(bytes, at, body);
        if (answered == request.payload) {
            answer = std::move(body);
            answerSocket = from.socketInode;
            changed.notify_all();
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// A request from a socket of its own

OwnSocketOutcome sendFromOwnSocket(std::uint16_t fromPort, std::uint16_t peerPort, const std::string &name,
                                   zr::span<const char> body, const std::string &answerName,
                                   std::chrono::milliseconds limit)
{
    OwnSocketOutcome result;
    // Room for the peer's check and answer.
    IpcChannel channel(1024);
    std::uint16_t port = fromPort;
    if ((result.bindError = channel.bind(port)))
        return result;
    // The socket stays until the outcome: the peer's check goes to it, and
    // only its echo confirms the request.
    PendingRequest request;
    std::thread listener([&] {
        (void)channel.listenWithSender(
            [&](const IpcChannel::Sender &from, const std::string &datagramName, zr::span<char> payload) {
                request.onDatagram(channel, from, datagramName, payload);
            });
    });
    result.outcome = request.run(channel, peerPort, name, body, answerName, limit);
    // A stop before the loop has begun still ends it: the wake-up datagram
    // waits in the socket.
    (void)channel.stop();
    listener.join();
    return result;
}

} // namespace ipc_exchange
