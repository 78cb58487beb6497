// A socket at the room service's port that plays the service's part of the
// confirmed command exchange for a program under test (the room manager):
// it checks each "KVRS_STATE_CHANGED", and once the sender has echoed the
// check, records the command and answers it as carried out. A repeated
// request of a command already carried out gets the answer again and is
// recorded once. Runs on a thread of its own while the object lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rig/RawUdpPeer.h"

namespace testsupport {

class StandInService {
public:
    explicit StandInService(std::uint16_t port = 12345);
    ~StandInService();
    StandInService(const StandInService &) = delete;
    StandInService &operator=(const StandInService &) = delete;

    // The codes of the commands carried out, in order.
    std::vector<int> commands() const;
    bool waitCommands(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Datagrams that were neither a command nor its echo.
    std::vector<std::string> others() const;
    // Sends from the service's socket (the close request, say).
    bool sendTo(std::uint16_t port, const std::string &datagram);

private:
    void serve();

    RawUdpPeer socket;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<int> done;
    std::vector<std::string> rest;
    // Request payload -> its check value; and the payloads answered.
    std::map<std::string, std::string> checks;
    std::map<std::string, bool> answered;
    std::thread thread;
};

} // namespace testsupport
