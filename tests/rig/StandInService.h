// A socket at the room service's port that plays the service's part of the
// confirmed command exchange for a program under test (the room manager):
// it checks each "KVRS_STATE_CHANGED", and once the sender has echoed the
// check, records the command and answers it as carried out. A repeated
// request of a command already carried out gets the answer again and is
// recorded once. It also sends the service's close request to a manager as
// the service does, and plays the service's part of that exchange (it echoes
// the manager's check of its own request only). Runs on a thread of its own
// while the object lives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rig/ConfirmedRequest.h"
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
    // Sends from the service's socket.
    bool sendTo(std::uint16_t port, const std::string &datagram);
    // Sends "ROOM_MANAGER_CLOSE" (with a fresh request id) to the manager at
    // 127.0.0.1:port, repeated every 200 ms: with `confirm`, echoes the
    // manager's check and returns true once the manager has answered; without,
    // leaves the check unanswered and returns true once the first check has
    // come. False when that did not happen within the limit.
    bool closeManager(std::uint16_t port, bool confirm = true,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    void serve();
    // Whether the datagram belonged to the close under way (called locked).
    bool onCloseDatagram(std::uint16_t from, const std::string &name, const std::string &payload);

    RawUdpPeer socket;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<int> done;
    std::vector<std::string> rest;
    ConfirmedReceiver receiver{"KVRS_STATE_CHANGED", "KVRS_COMMAND_TAKEN", std::string(1, '\0')};
    // The close request under way (guarded by mutex).
    struct Close {
        std::uint16_t port = 0;
        std::string payload;
        bool confirm = true;
        bool checked = false;
        bool answered = false;
    };
    std::optional<Close> close;
    // Every close request sent: what comes for an earlier one (a check or an
    // answer to one of its repeats) is passed by.
    std::set<std::string> sentCloses;
    std::condition_variable closeChanged;
    std::thread thread;
};

} // namespace testsupport
