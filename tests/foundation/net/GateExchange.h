// What the tests of the confirmed request exchange share: the names of their
// request and answer, a gate's replies read from a plain socket, and what a
// host of a gate does with each datagram. Header-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/net/IpcExchange.h"
#include "rig/ConfirmedRequest.h"
#include "rig/RawUdpPeer.h"

namespace exchangetest {

inline const std::string requestName = "TEST_REQUEST";
inline const std::string answerName = "TEST_ANSWER";
// Limits that only end a failing test; a passing one goes on at the event.
inline constexpr std::chrono::seconds replyLimit{60};

inline zr::span<const char> bytesOf(const std::string &s)
{
    return zr::span<const char>(s.data(), s.size());
}

inline std::string field(const std::string &bytes)
{
    return testsupport::lengthField(bytes.size()) + bytes;
}

// A datagram the gate sent, split into its name and length-prefixed fields.
struct Reply {
    std::string name;
    std::string payload;
    std::vector<std::string> fields;
};

inline std::optional<Reply> nextReply(testsupport::RawUdpPeer &peer, std::uint16_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + replyLimit;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        std::uint16_t port = 0;
        const auto bytes =
            peer.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), &port);
        if (!bytes || port != from)
            continue;
        const auto frame = testsupport::unframeDatagram(*bytes);
        if (!frame)
            continue;
        const auto fields = testsupport::lengthPrefixedFields(frame->payload);
        if (!fields)
            continue;
        return Reply{frame->name, frame->payload, *fields};
    }
    return std::nullopt;
}

// What the receiving end of a program does with a datagram its channel's
// listener read: a request goes to the gate; a request its echo confirms is
// carried out (`carryOut` counts it and returns how many were so far) and
// answered with that number, so that an answer given again is told from a
// request carried out again; requests whose body starts with "unanswered" are
// carried out and never answered.
inline void hostGate(IpcChannel &channel, ipc_exchange::RequestGate &gate, const IpcChannel::Sender &from,
                     const std::string &name, zr::span<char> payload,
                     const std::function<std::size_t(const std::string &)> &carryOut)
{
    if (name == requestName) {
        (void)gate.onRequest(channel, from, name, payload);
        return;
    }
    if (name != ipc_exchange::requestConfirmed)
        return;
    const auto confirmed = gate.onConfirmed(channel, from, payload);
    if (!confirmed)
        return;
    const std::string request(confirmed->payload.begin(), confirmed->payload.end());
    const std::size_t count = carryOut(request);
    if (request.rfind("unanswered", 0) != 0)
        gate.answer(channel, from, *confirmed, answerName, bytesOf("answer " + std::to_string(count)));
}

} // namespace exchangetest
