// The confirmed request exchange of the station's programs, spoken by hand
// from a plain socket: what the control client, the room manager and a second
// manager do to get a command or a show request carried out. Written apart
// from the programs' own code, so that the tests also check its wire form.
//   -> <name> <body><16-byte request id>
//   <- IPC_REQUEST_CHECK     [name][payload][check value]   (length-prefixed)
//   -> IPC_REQUEST_CONFIRMED (the same bytes)
//   <- <answer name>         [payload][answer body]
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rig/RawUdpPeer.h"

namespace testsupport {

// A datagram's name and payload; nothing when the bytes do not decode.
struct Frame {
    std::string name;
    std::string payload;
};
std::optional<Frame> unframeDatagram(const std::string &bytes);
// The length-prefixed fields that fill a payload, in order; nothing when the
// payload is not made of such fields alone.
std::optional<std::vector<std::string>> lengthPrefixedFields(const std::string &payload);

struct ConfirmedRequest {
    std::string name;
    std::string body;
    std::string answerName;
    // Echo the receiver's check (false: a sender that never confirms).
    bool confirm = true;
    // Send it again every repeat until answered.
    std::chrono::milliseconds repeat{200};
    // Append a random request id to the body, as the programs do (false: the
    // body goes as it is).
    bool appendId = true;
    // Return once the first check has come, and has been echoed when
    // `confirm` (an empty body), for requests the receiver never answers (a
    // command it cannot read, a request it waits in vain to see confirmed).
    bool untilConfirmed = false;
};

// Sends the request from `peer` to 127.0.0.1:port and answers the receiver's
// check until the answer comes; the answer's body, or nothing when none came
// within the limit. The checks seen are counted in *checks when given.
std::optional<std::string> sendConfirmed(RawUdpPeer &peer, std::uint16_t port, const ConfirmedRequest &request,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60),
                                         int *checks = nullptr);

// The receiver's part of the exchange for a stand-in of a program that takes
// requests of one name: each request gets a check, sent to the port it came
// from; it counts once that port has echoed the check, once per request. A
// request that counted is answered again when it, or its echo, comes again.
// Not locked: the stand-in's own lock guards it.
class ConfirmedReceiver {
public:
    ConfirmedReceiver(std::string name, std::string answerName, std::string answerBody);
    // Takes a datagram that came to `socket` from 127.0.0.1:from. False when
    // it is neither a request of this name nor an echo of a check. A request
    // that counts with it is put in `counted` (its payload): the stand-in
    // carries it out, then answers it.
    bool onDatagram(RawUdpPeer &socket, std::uint16_t from, const Frame &frame, std::optional<std::string> &counted);
    void answer(RawUdpPeer &socket, std::uint16_t from, const std::string &payload) const;

private:
    std::string name;
    std::string answerName;
    std::string answerBody;
    std::random_device random;
    // "<port>:<payload>" -> the check value sent there.
    std::map<std::string, std::string> checks;
    // The payloads of the requests that counted.
    std::set<std::string> answered;
};

// A stop (2) or restart (3) command to the room service as its control client
// sends it; the answer's outcome byte, or nothing.
std::optional<int> serviceCommand(RawUdpPeer &peer, std::uint16_t port, const std::string &body,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace testsupport
