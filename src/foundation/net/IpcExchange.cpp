#include "foundation/net/IpcExchange.h"

#include <algorithm>
#include <dlfcn.h>
#include <stdexcept>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>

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

// The cryptographic library's functions that the checks need. The library is
// loaded by the first gate that makes a check, not linked: every program
// built with this code starts without it, and the control client, which
// never makes a check, paid for loading and relocating it (several
// milliseconds of CPU) at every "install" and "uninstall".
struct KeyedHash {
    decltype(&::HMAC) hmac = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::CRYPTO_memcmp) equalBytes = nullptr;
    std::string error; // why it could not be loaded ("" when it was)
};

#define KESTROVA_TEXT(x) #x
#define KESTROVA_NUMBER_TEXT(x) KESTROVA_TEXT(x)

// Throws std::runtime_error when the library or one of its functions is
// missing.
const KeyedHash &keyedHash()
{
    static const KeyedHash loaded = [] {
        KeyedHash functions;
        // The version the code was built against, never another one.
        const char *const name = "libcrypto.so." KESTROVA_NUMBER_TEXT(OPENSSL_SHLIB_VERSION);
        void *library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char *why = ::dlerror();
            functions.error = std::string(name) + " could not be loaded: " + (why != nullptr ? why : "");
            return functions;
        }
        functions.hmac = reinterpret_cast<decltype(&::HMAC)>(::dlsym(library, "HMAC"));
        functions.sha256 = reinterpret_cast<decltype(&::EVP_sha256)>(::dlsym(library, "EVP_sha256"));
        functions.equalBytes = reinterpret_cast<decltype(&::CRYPTO_memcmp)>(::dlsym(library, "CRYPTO_memcmp"));
        if (functions.hmac == nullptr || functions.sha256 == nullptr || functions.equalBytes == nullptr)
            functions.error = std::string(name) + " lacks HMAC, EVP_sha256 or CRYPTO_memcmp";
        return functions;
    }();
    if (!loaded.error.empty())
        throw std::runtime_error("the keyed hash of a request check failed: " + loaded.error);
    return loaded;
}

#undef KESTROVA_NUMBER_TEXT
#undef KESTROVA_TEXT

} // namespace

// ---------------------------------------------------------------------------
// Receiver

namespace {

std::uint64_t windowOf(std::chrono::steady_clock::time_point at)
{
    return static_cast<std::uint64_t>(at.time_since_epoch() / RequestGate::checkWindow);
}

void appendNumber(std::vector<unsigned char> &out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

std::vector<char> RequestGate::checkValue(std::uint64_t window, const IpcChannel::Sender &to,
                                          const Request &request) const
{
    // Every part at a fixed place or behind its length, the payload last: no
    // two inputs read alike.
    std::vector<unsigned char> message;
    message.reserve(26 + request.name.size() + request.payload.size());
    appendNumber(message, window, 8);
    appendNumber(message, to.socketInode, 8);
    appendNumber(message, to.port(), 2);
    appendNumber(message, request.name.size(), 8);
    message.insert(message.end(), request.name.begin(), request.name.end());
    message.insert(message.end(), request.payload.begin(), request.payload.end());
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const KeyedHash &crypto = keyedHash();
    if (!crypto.hmac(crypto.sha256(), secret.data(), static_cast<int>(secret.size()), message.data(), message.size(), hash,
              &size) ||
        size < checkValueSize)
        throw std::runtime_error("the keyed hash of a request check failed");
    return std::vector<char>(hash, hash + checkValueSize);
}

std::deque<RequestGate::Confirmed>::iterator RequestGate::confirmedBy(const IpcChannel::Sender &from,
                                                                      const Request &request)
{
    return std::find_if(confirmed.begin(), confirmed.end(), [&](const Confirmed &c) {
        return c.inode == from.socketInode && c.port == from.port() && c.request == request;
    });
}

void RequestGate::forgetOldAnswers(Clock::time_point now)
{
    confirmed.erase(std::remove_if(confirmed.begin(), confirmed.end(),
                                   [&](const Confirmed &c) { return c.answered && now - c.answeredAt > answerKept; }),
                    confirmed.end());
}

RequestGate::Reception RequestGate::onRequest(IpcChannel &channel, const IpcChannel::Sender &from,
                                              const std::string &name, zr::span<const char> payload)
{
    const Request request{name, std::vector<char>(payload.begin(), payload.end())};
    const Clock::time_point now = Clock::now();
    forgetOldAnswers(now);
    if (!fromPeerSocket(from)) {
        // A sender repeats its request until the answer comes, so repeats may
        // still wait in the queue when it has its answer and closes. The
        // request id is random and went only to this receiver: the same bytes
        // are that sender's repeat, which changes nothing.
        const bool seen =
            std::any_of(confirmed.begin(), confirmed.end(), [&](const Confirmed &c) { return c.request == request; });
        return seen ? Reception::repeat : Reception::refused;
    }
    const auto done = confirmedBy(from, request);
    if (done != confirmed.end()) {
        // Confirmed once: a fresh check would let its echo carry it out again.
        if (!done->answered)
            return Reception::repeat;
        sendAnswer(channel, from.port(), *done);
        return Reception::checked;
    }
    if (secret.empty()) {
        std::vector<char> bytes = randomBytes(secretSize);
        secret.assign(bytes.begin(), bytes.end());
    }
    const std::vector<char> bytes = checkPayload(request, checkValue(windowOf(now), from, request));
    // A lost check is sent again at the sender's next repeat.
    (void)channel.send(from.port(), requestCheck, zr::span<const char>(bytes));
    return Reception::checked;
}

void RequestGate::prepare()
{
    try {
        if (secret.empty()) {
            std::vector<char> bytes = randomBytes(secretSize);
            secret.assign(bytes.begin(), bytes.end());
        }
        (void)checkValue(0, IpcChannel::Sender{}, Request{});
    } catch (const std::exception &) {
        // Left to the first request, which says why.
    }
}

std::optional<Request> RequestGate::onConfirmed(IpcChannel &channel, const IpcChannel::Sender &from,
                                                zr::span<const char> payload)
{
    if (!fromPeerSocket(from))
        return std::nullopt;
    const ParsedCheck echo = parseCheck(payload);
    const Clock::time_point now = Clock::now();
    forgetOldAnswers(now);
    const auto done = confirmedBy(from, echo.request);
    if (done != confirmed.end()) {
        // A repeated echo: the answer again, once the owner has given it.
        if (done->answered)
            sendAnswer(channel, from.port(), *done);
        return std::nullopt;
    }
    // No gate that made no check yet has a check to count.
    if (secret.empty() || echo.value.size() != checkValueSize)
        return std::nullopt;
    const std::uint64_t window = windowOf(now);
    bool counts = false;
    for (const std::uint64_t made : {window, window - 1}) {
        const std::vector<char> value = checkValue(made, from, echo.request);
        // In constant time: how much of a guess matched says nothing.
        counts |= keyedHash().equalBytes(value.data(), echo.value.data(), checkValueSize) == 0;
    }
    if (!counts)
        return std::nullopt;
    confirmed.push_back(Confirmed{from.socketInode, from.port(), echo.request, false, {}, {}, {}});
    return echo.request;
}

void RequestGate::answer(IpcChannel &channel, const IpcChannel::Sender &to, const Request &request,
                         const std::string &answerName, zr::span<const char> body)
{
    // From now on its repeats get this answer.
    auto done = confirmedBy(to, request);
    if (done == confirmed.end())
        done = confirmed.insert(confirmed.end(), Confirmed{to.socketInode, to.port(), request, false, {}, {}, {}});
    done->answered = true;
    done->answerName = answerName;
    done->answerBody.assign(body.begin(), body.end());
    done->answeredAt = Clock::now();
    sendAnswer(channel, to.port(), *done);
}

void RequestGate::sendAnswer(IpcChannel &channel, std::uint16_t port, const Confirmed &answered)
{
    ByteStream stream(0);
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(answered.request.payload));
    StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(answered.answerBody));
    // A lost answer is sent again at the sender's next repeat.
    (void)channel.send(port, answered.answerName, stream.written());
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
        echo.reset();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool first = true;
    for (;;) {
        std::optional<std::vector<char>> echoAgain;
        {
            std::lock_guard<std::mutex> guard(mutex);
            echoAgain = echo;
        }
        // The echo of the check that came goes again too: in a flooded queue
        // it is enough that one copy of it gets in, where otherwise a request
        // and its echo would both have to in one round.
        if (echoAgain)
            (void)channel.send(peerPort, requestConfirmed, zr::span<const char>(*echoAgain));
        IpcChannel::Result sent = channel.send(peerPort, name, zr::span<const char>(payload));
        if (sent && first) {
            outcome.status = Outcome::Status::notSent;
            outcome.why = *sent;
            break;
        }
        // The first repeat waits long enough for a peer that is merely busy;
        // a request still unanswered then is repeated often: a queue that a
        // flood keeps full takes a datagram only when it comes right after
        // the receiver has read one, and copies spread out in time are each a
        // chance of their own, where copies sent back to back meet the same
        // full queue.
        const std::chrono::milliseconds wait = first ? repeatInterval : unansweredRepeatInterval;
        first = false;
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, wait, [this] { return answer.has_value(); })) {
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
    echo.reset();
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
        echo = std::vector<char>(payload.begin(), payload.end());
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
