// ZR_Channel: a named, process-shared message channel over a Boost.Interprocess
// message queue (a POSIX shared-memory object). A channel receives from its
// own queue and sends into the queue of another channel; every message
// carries the sender's channel name:
//   [u64 name length][name][u64 payload length][payload]   (little-endian)
// Every operation reports failures as a text beginning "ZR_Channel::": turnOn
// as an optional error text (no value on success), sendTo and receive as
// low_level::Result<T> (the value or the error text), the foundation's forms.
#pragma once

#include "foundation/process/LazyConstructedObject.h"
#include "foundation/process/ProcessInfo.h"
#include "foundation/text/Span.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZR_Channel {
public:
    // What receive hands back: the sender's channel name and the payload length.
    struct Received {
        std::string sender;
        std::uint32_t count = 0;
    };

    // How long sendTo waits for room in a full queue.
    static constexpr std::chrono::milliseconds kDefaultSendTimeout{2000};
    // Permissions of the own queue: the owner's user only.
    static constexpr unsigned kQueueMode = 0600;

    // An empty name is replaced by a random one. No queue exists yet.
    ZR_Channel(std::string name, std::uint64_t maxMessageCount, std::uint64_t maxMessageSize);
    // Turns the channel off (removing the queue's name), then releases the mapping.
    ~ZR_Channel();
    ZR_Channel(const ZR_Channel &) = delete;
    ZR_Channel &operator=(const ZR_Channel &) = delete;

    // Creates the own queue; fails when the name is taken (another channel's
    // queue is never removed). No value on success.
    std::optional<std::string> turnOn();
    // Removes the queue's name once; later calls do nothing.
    void turnOff();
    bool isTurnedOff() const { return state.load() != 0; }
    std::string_view name() const { return channelName; }

    // Sends one message into the target's queue (which must exist), waiting
    // at most the send time-out for room. The payload length, or an error text.
    low_level::Result<std::uint64_t> sendTo(const std::string &target, const char *payload,
                                            std::size_t length);
    low_level::Result<std::uint64_t> sendTo(const std::string &target, zr::span<const char> payload);
    // Takes one message from the own queue (waiting while it is empty) and
    // copies its payload into the buffer.
    low_level::Result<Received> receive(zr::span<char> buffer);
    low_level::Result<Received> receive(std::vector<char> &buffer);

    void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout = timeout; }

    // 63 characters of a-z and 0-9 from the system's random source, then
    // the process id.
    static std::string randomName();

private:
    utils::LazyConstructedObject<boost::interprocess::message_queue> queue;
    std::string channelName;
    std::uint64_t maxCount;
    std::uint64_t maxSize;
    std::atomic<std::int32_t> state{1}; // 1 off, 0 on
    std::chrono::milliseconds sendTimeout = kDefaultSendTimeout;
};
