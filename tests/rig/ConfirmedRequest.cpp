#include "rig/ConfirmedRequest.h"

#include <random>
#include <utility>

namespace testsupport {

namespace {

std::optional<std::uint64_t> readLength(const std::string &bytes, std::size_t at)
{
    if (bytes.size() < at + 8)
        return std::nullopt;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    if (length > bytes.size() - at - 8)
        return std::nullopt;
    return length;
}

// A length-prefixed field.
std::string field(const std::string &bytes)
{
    return lengthField(bytes.size()) + bytes;
}

} // namespace

std::optional<Frame> unframeDatagram(const std::string &bytes)
{
    const auto nameLength = readLength(bytes, 0);
    if (!nameLength)
        return std::nullopt;
    const std::size_t payloadAt = 8 + static_cast<std::size_t>(*nameLength);
    const auto payloadLength = readLength(bytes, payloadAt);
    if (!payloadLength)
        return std::nullopt;
    return Frame{bytes.substr(8, static_cast<std::size_t>(*nameLength)),
                 bytes.substr(payloadAt + 8, static_cast<std::size_t>(*payloadLength))};
}

std::optional<std::vector<std::string>> lengthPrefixedFields(const std::string &payload)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < payload.size()) {
        const auto length = readLength(payload, at);
        if (!length)
            return std::nullopt;
        fields.push_back(payload.substr(at + 8, static_cast<std::size_t>(*length)));
        at += 8 + static_cast<std::size_t>(*length);
    }
    return fields;
}

std::optional<std::string> sendConfirmed(RawUdpPeer &peer, std::uint16_t port, const ConfirmedRequest &request,
                                         std::chrono::milliseconds limit, int *checks)
{
    std::random_device random;
    std::string id;
    while (request.appendId && id.size() < 16)
        id.push_back(static_cast<char>(random() & 0xFF));
    const std::string payload = request.body + id;
    const std::string datagram = frameDatagram(request.name, payload);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!peer.sendTo(port, datagram))
            return std::nullopt;
        const auto repeatAt = std::chrono::steady_clock::now() + request.repeat;
        for (auto now = std::chrono::steady_clock::now(); now < repeatAt; now = std::chrono::steady_clock::now()) {
            std::uint16_t from = 0;
            const auto bytes =
                peer.receive(std::chrono::duration_cast<std::chrono::milliseconds>(repeatAt - now), &from);
            if (!bytes || from != port)
                continue;
            const auto frame = unframeDatagram(*bytes);
            if (!frame)
                continue;
            const auto fields = lengthPrefixedFields(frame->payload);
            if (!fields)
                continue;
            if (frame->name == "IPC_REQUEST_CHECK" && fields->size() == 3 && (*fields)[0] == request.name &&
                (*fields)[1] == payload) {
                if (checks)
                    ++*checks;
                if (request.confirm)
                    peer.sendTo(port, frameDatagram("IPC_REQUEST_CONFIRMED", frame->payload));
                if (request.untilConfirmed)
                    return std::string();
            } else if (frame->name == request.answerName && fields->size() == 2 && (*fields)[0] == payload) {
                return (*fields)[1];
            }
        }
    }
    return std::nullopt;
}

ConfirmedReceiver::ConfirmedReceiver(std::string name, std::string answerName, std::string answerBody)
    : name(std::move(name)), answerName(std::move(answerName)), answerBody(std::move(answerBody))
{
}

bool ConfirmedReceiver::onDatagram(RawUdpPeer &socket, std::uint16_t from, const Frame &frame,
                                   std::optional<std::string> &counted)
{
    counted.reset();
    // A stand-in cannot tell sockets apart beyond their ports: only an echo
    // from the port the check went to counts.
    const std::string where = std::to_string(from) + ":";
    if (frame.name == name) {
        if (answered.count(frame.payload)) {
            answer(socket, from, frame.payload);
            return true;
        }
        std::string &value = checks[where + frame.payload];
        while (value.size() < 16)
            value.push_back(static_cast<char>(random() & 0xFF));
        socket.sendTo(from, frameDatagram("IPC_REQUEST_CHECK", field(name) + field(frame.payload) + field(value)));
        return true;
    }
    if (frame.name != "IPC_REQUEST_CONFIRMED")
        return false;
    const auto fields = lengthPrefixedFields(frame.payload);
    if (!fields || fields->size() != 3 || (*fields)[0] != name)
        return true;
    const std::string &payload = (*fields)[1];
    const auto check = checks.find(where + payload);
    if (check == checks.end() || check->second != (*fields)[2])
        return true;
    if (answered.insert(payload).second)
        counted = payload;
    else
        answer(socket, from, payload);
    return true;
}

void ConfirmedReceiver::answer(RawUdpPeer &socket, std::uint16_t from, const std::string &payload) const
{
    socket.sendTo(from, frameDatagram(answerName, field(payload) + field(answerBody)));
}

std::optional<int> serviceCommand(RawUdpPeer &peer, std::uint16_t port, const std::string &body,
                                  std::chrono::milliseconds limit)
{
    const auto answer = sendConfirmed(peer, port, {"KVRS_STATE_CHANGED", body, "KVRS_COMMAND_TAKEN"}, limit);
    if (!answer || answer->size() != 1)
        return std::nullopt;
    return static_cast<unsigned char>((*answer)[0]);
}

} // namespace testsupport
