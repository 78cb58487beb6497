// A listening channel for the sender tests: it records every message it is
// handed (name, payload, whether the sender was identified, its port, when it
// arrived), and it holds its loop at the first message named "HOLD" until
// released, so that the sockets that send meanwhile can be closed (or kept)
// before their datagrams are judged. Header-only; the tests link the foundation library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/IpcChannel.h"
#include "rig/HoldPoint.h"
#include "rig/RawUdpPeer.h"

namespace testsupport {

class HeldListener {
public:
    struct Got {
        std::string name;
        std::string payload;
        bool identified = false;
        std::uint16_t port = 0;
        std::chrono::system_clock::time_point receivedAt{};
    };

    // Binds a free port and starts the loop.
    HeldListener()
    {
        std::uint16_t bound = 0;
        bindError = channel.bind(bound);
        port = bound;
        if (bindError)
            return;
        loop = std::thread([this] {
            (void)channel.listenWithSender([this](const IpcChannel::Sender &from, const std::string &name,
                                                  zr::span<char> payload) {
                if (name == "HOLD")
                    holdPoint.arrive();
                std::lock_guard<std::mutex> g(mutex);
                got.push_back({name, std::string(payload.data(), payload.size()), from.identified, from.port(),
                               from.receivedAt});
                changed.notify_all();
            });
        });
    }
    ~HeldListener()
    {
        release();
        stop();
    }
    HeldListener(const HeldListener &) = delete;
    HeldListener &operator=(const HeldListener &) = delete;

    bool bound() const { return !bindError; }

    // Sends "HOLD" from `from` and waits until the loop holds it.
    bool hold(RawUdpPeer &from, const std::string &payload = "")
    {
        if (!from.sendTo(port, frameDatagram("HOLD", payload)))
            return false;
        holdPoint.waitHeld();
        return true;
    }
    void release() { holdPoint.release(); }
    // Until a message of this name has been recorded.
    bool waitFor(const std::string &name, std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !got.empty() && got.back().name == name; });
    }
    // Stops the loop and waits for it; what it recorded stays.
    bool stop()
    {
        const bool stopped = !channel.stop();
        if (loop.joinable())
            loop.join();
        return stopped;
    }
    std::vector<Got> all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return got;
    }

    std::uint16_t port = 0;

private:
    IpcChannel channel{1024};
    IpcChannel::Result bindError;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Got> got;
    HoldPoint holdPoint;
    std::thread loop;
};

} // namespace testsupport
