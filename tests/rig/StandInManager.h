// A socket at the room manager's port that plays the manager's part of the
// close exchange for the room service under test: each "ROOM_MANAGER_CLOSE"
// is sent a check, and once the socket it came from has echoed it, the close
// counts (once per request), `onClose` runs and the request is answered
// ("ROOM_MANAGER_CLOSING"). A repeat of an answered request gets the answer
// again. Every datagram is recorded as it came. Runs on a thread of its own
// while the object lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rig/ConfirmedRequest.h"
#include "rig/RawUdpPeer.h"

namespace testsupport {

class StandInManager {
public:
    // onClose runs on the object's thread, before the answer goes out.
    explicit StandInManager(std::uint16_t port = 12348, std::function<void()> onClose = {});
    ~StandInManager();
    StandInManager(const StandInManager &) = delete;
    StandInManager &operator=(const StandInManager &) = delete;

    // The payloads (request ids) of the closes that counted, in order.
    std::vector<std::string> closes() const;
    bool waitCloses(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    std::vector<std::string> datagrams() const;

private:
    void serve();

    RawUdpPeer socket;
    std::function<void()> onClose;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::vector<std::string> counted;
    ConfirmedReceiver receiver{"ROOM_MANAGER_CLOSE", "ROOM_MANAGER_CLOSING", ""};
    std::thread thread;
};

} // namespace testsupport
