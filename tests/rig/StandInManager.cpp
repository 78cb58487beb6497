/*
 * A thread polls the socket every 100 ms and records each datagram under the mutex. It passes
 * framed ones to the ConfirmedReceiver and counts each close the receiver yields.
 */
#include "rig/StandInManager.h"

#include "rig/TestSupport.h"

namespace testsupport {

// thread is declared last, so serve starts only after the socket, callback, flag and receiver
// exist.
StandInManager::StandInManager(std::uint16_t port, std::function<void()> onClose)
    : socket(port), onClose(std::move(onClose)), thread([this] { serve(); })
{
}

StandInManager::~StandInManager()
{
    stopping = true;
    thread.join();
}

std::vector<std::string> StandInManager::closes() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return counted;
}

bool StandInManager::waitCloses(std::size_t count, std::chrono::milliseconds limit) const
{
    return waitUntil([&] { return closes().size() >= count; }, limit);
}

std::vector<std::string> StandInManager::datagrams() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

void StandInManager::serve()
{
    while (!stopping) {
        std::uint16_t from = 0;
        const auto bytes = socket.receive(std::chrono::milliseconds(100), &from);
        if (!bytes)
            continue;
        const auto frame = unframeDatagram(*bytes);
        std::unique_lock<std::mutex> lock(mutex);
        received.push_back(*bytes);
        std::optional<std::string> close;
        if (!frame || !receiver.onDatagram(socket, from, *frame, close) || !close)
            continue;
        counted.push_back(*close);
        // Unlocked before onClose so the callback may call closes() or datagrams() without
        // deadlocking on the mutex.
        lock.unlock();
        if (onClose)
            onClose();
        receiver.answer(socket, from, *close);
    }
}

} // namespace testsupport
