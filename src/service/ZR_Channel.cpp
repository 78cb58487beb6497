/*
 * Implements the channel's queue life cycle, message framing and delivery. turnOn creates and maps
 * the own queue and sets the shared state flag to on. turnOff removes the queue's name once; the
 * destructor calls it before releasing the mapping. sendTo frames the own name with the payload
 * and pushes the result into another channel's queue. receive blocks on the own queue and unpacks
 * the sender and the payload, so it needs a prior turnOn and fails once the name is gone.
 */
#include "service/ZR_Channel.h"

#include "foundation/net/ByteStream.h"
#include "foundation/net/StreamConverter.h"
#include "foundation/tasks/SystemRandom.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

#include <random>
#include <stdexcept>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace {

const std::string &className()
{
    static const std::string text = "ZR_Channel";
    return text;
}

// Builds every error text, for example "ZR_Channel::turnOn: could not create message queue because
// of: " followed by the Boost message.
std::string failure(const char *operation, const char *tail, const char *detail)
{
    return className() + "::" + operation + tail + detail;
}

low_level::Result<std::uint64_t> sendFailure(const char *detail)
{
    return low_level::Result<std::uint64_t>::failure(
        failure("sendTo", ": send call failed because: ", detail));
}

} // namespace

// Draws 64 bytes per round until 63 characters are kept. When fillFromSystemRandom returns
// nonzero, std::random_device fills the bytes instead. A byte of 200 gives 200 % 36 = 20, which is
// 'u'.
std::string ZR_Channel::randomName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // Room for the 63 characters plus the process id's digits.
    out.reserve(80);
    std::random_device fallback;
    while (out.size() < 63) {
        unsigned char bytes[64];
        if (zr::fillFromSystemRandom(bytes, sizeof bytes)) {
            for (auto &b : bytes)
                b = static_cast<unsigned char>(fallback());
        }
        for (unsigned char b : bytes) {
            // 252 = 7 x 36: larger bytes would favour the first letters.
            if (b < 252 && out.size() < 63)
                out.push_back(alphabet[b % 36]);
        }
    }
    // The process id suffix keeps names from different processes apart even if the random parts
    // were ever to match.
    out += std::to_string(static_cast<long>(getpid()));
    return out;
}

ZR_Channel::ZR_Channel(std::string name, std::uint64_t maxMessageCount, std::uint64_t maxMessageSize)
    : channelName(name.empty() ? randomName() : std::move(name)), maxCount(maxMessageCount),
      maxSize(maxMessageSize)
{
}

// The name is removed before the mapping is released, so no other process can open the queue
// afterwards.
ZR_Channel::~ZR_Channel()
{
    turnOff();
    queue.reset();
}

std::optional<std::string> ZR_Channel::turnOn()
{
    try {
        bip::permissions perm;
        perm.set_permissions(kQueueMode);
        // Created aside first: a refused creation must not cost this channel
        // the queue it may already hold.
        bip::message_queue created(bip::create_only, channelName.c_str(),
                                   static_cast<bip::message_queue::size_type>(maxCount),
                                   static_cast<bip::message_queue::size_type>(maxSize), perm);
        try {
            // The member maps the queue that was just created. If this fails, the new name is
            // removed so that no orphaned queue blocks a later turnOn.
            queue.construct(bip::open_only, channelName.c_str());
        } catch (...) {
            bip::message_queue::remove(channelName.c_str());
            throw;
        }
    } catch (const bip::interprocess_exception &e) {
        return failure("turnOn", ": could not create message queue because of: ", e.what());
    }
    // Marks the channel as on; turnOff's exchange from 0 to 1 relies on this value.
    state.store(0);
    return std::nullopt;
}

void ZR_Channel::turnOff()
{
    std::int32_t on = 0;
    // Only the first caller that finds 0 removes the name. A channel that is already off, or was
    // never on, returns here.
    if (!state.compare_exchange_strong(on, 1))
        return;
    bip::message_queue::remove(channelName.c_str());
}

low_level::Result<std::uint64_t> ZR_Channel::sendTo(const std::string &target, const char *payload,
                                                    std::size_t length)
{
    using namespace utils::io;
    try {
        ByteStream stream;
        __details::StreamConverter<std::string>::Serialize(stream, channelName);
        __details::StreamConverter<zr::span<char>>::Serialize(stream, zr::span<const char>(payload, length));
        // The framed size is 8 + name length + 8 + payload length. For a 67-character name and a
        // 100-byte payload, that is 183 bytes.
        const zr::span<const char> message = stream.written();

        bip::message_queue peer(bip::open_only, target.c_str());
        // An oversized message is refused here rather than by timed_send.
        if (message.size() > peer.get_max_msg_size())
            return sendFailure(("message of " + std::to_string(message.size()) +
                                " bytes exceeds the queue's maximum message size of " +
                                std::to_string(peer.get_max_msg_size()))
                                   .c_str());
        const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                              boost::posix_time::milliseconds(sendTimeout.count());
        // timed_send returns false only when the deadline passes with the queue still full.
        if (!peer.timed_send(message.data(), message.size(), 0, deadline))
            return sendFailure("the message queue is full");
    } catch (const std::exception &e) {
        return sendFailure(e.what());
    }
    // The payload length is returned, not the framed size.
    return static_cast<std::uint64_t>(length);
}

low_level::Result<std::uint64_t> ZR_Channel::sendTo(const std::string &target,
                                                    zr::span<const char> payload)
{
    return sendTo(target, payload.data(), payload.size());
}

low_level::Result<ZR_Channel::Received> ZR_Channel::receive(zr::span<char> buffer)
{
    using namespace utils::io;
    try {
        // Fails once the name has been removed (turned off, or never on).
        bip::message_queue own(bip::open_only, channelName.c_str());
        bip::message_queue &mine = queue.get();

        // Boost's receive refuses a buffer smaller than the queue's maximum message size, so the
        // extra 80 bytes cover that.
        std::vector<char> work(static_cast<std::size_t>(maxSize) + 80, 0);
        bip::message_queue::size_type received = 0;
        unsigned int priority = 0;
        // Blocks until a message arrives; received holds its framed length.
        mine.receive(work.data(), work.size(), received, priority);
        work.resize(static_cast<std::size_t>(received));

        Received result;
        const std::uint64_t offset =
            __details::StreamConverter<std::string>::Deserialize(work, 0, result.sender);
        const std::uint64_t consumed =
            __details::StreamConverter<zr::span<char>>::Deserialize(work, offset, buffer);
        result.count = static_cast<std::uint32_t>(consumed - 8);
        return result;
    } catch (const std::exception &e) {
        return low_level::Result<Received>::failure(
            failure("receive", ": receive call failed because: ", e.what()));
    }
}

low_level::Result<ZR_Channel::Received> ZR_Channel::receive(std::vector<char> &buffer)
{
    return receive(zr::span<char>(buffer.data(), buffer.size()));
}
