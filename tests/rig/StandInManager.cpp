#include "rig/StandInManager.h"

#include <algorithm>
#include <random>

#include "rig/ConfirmedRequest.h"
#include "rig/TestSupport.h"

namespace testsupport {

namespace {

std::string field(const std::string &bytes)
{
    return lengthField(bytes.size()) + bytes;
}

} // namespace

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
    const std::string name = "ROOM_MANAGER_CLOSE";
    std::random_device random;
    while (!stopping) {
        std::uint16_t from = 0;
        const auto bytes = socket.receive(std::chrono::milliseconds(100), &from);
        if (!bytes)
            continue;
        const auto frame = unframeDatagram(*bytes);
        std::unique_lock<std::mutex> lock(mutex);
        received.push_back(*bytes);
        if (!frame)
            continue;
        // The check goes to the port the request came from; only an echo from
        // there counts (a stand-in cannot tell sockets apart beyond that).
        const std::string key = std::to_string(from) + ":";
        if (frame->name == name) {
            const std::string &payload = frame->payload;
            const bool answered = std::find(counted.begin(), counted.end(), payload) != counted.end();
            if (answered) {
                socket.sendTo(from, frameDatagram("ROOM_MANAGER_CLOSING", field(payload) + field("")));
                continue;
            }
            std::string &value = checks[key + payload];
            while (value.size() < 16)
                value.push_back(static_cast<char>(random() & 0xFF));
            socket.sendTo(from, frameDatagram("IPC_REQUEST_CHECK", field(name) + field(payload) + field(value)));
        } else if (frame->name == "IPC_REQUEST_CONFIRMED") {
            const auto fields = lengthPrefixedFields(frame->payload);
            if (!fields || fields->size() != 3 || (*fields)[0] != name)
                continue;
            const auto check = checks.find(key + (*fields)[1]);
            if (check == checks.end() || check->second != (*fields)[2])
                continue;
            const std::string payload = (*fields)[1];
            checks.erase(check);
            counted.push_back(payload);
            lock.unlock();
            if (onClose)
                onClose();
            socket.sendTo(from, frameDatagram("ROOM_MANAGER_CLOSING", field(payload) + field("")));
        }
    }
}

} // namespace testsupport
