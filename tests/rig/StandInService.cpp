/*
 * Plays the service's side of two exchanges on one socket. A thread polls it every 100 ms and,
 * under the mutex, offers each datagram first to the close under way and then to the
 * ConfirmedReceiver for commands. closeManager waits on a condition variable that this thread
 * signals.
 */
#include "rig/StandInService.h"

#include "rig/TestSupport.h"

#include <random>

namespace testsupport {

StandInService::StandInService(std::uint16_t port) : socket(port), thread([this] { serve(); }) {}

StandInService::~StandInService()
{
    stopping = true;
    thread.join();
}

std::vector<int> StandInService::commands() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return done;
}

bool StandInService::waitCommands(std::size_t count, std::chrono::milliseconds limit) const
{
    return waitUntil([&] { return commands().size() >= count; }, limit);
}

std::vector<std::string> StandInService::others() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return rest;
}

bool StandInService::sendTo(std::uint16_t port, const std::string &datagram)
{
    return socket.sendTo(port, datagram);
}

bool StandInService::closeManager(std::uint16_t port, bool confirm, std::chrono::milliseconds limit)
{
    std::random_device random;
    std::string id;
    // The id is 16 random bytes of any value, zero included, so it is never empty and the empty
    // request in onCloseDatagram matches none.
    while (id.size() < 16)
        id.push_back(static_cast<char>(random() & 0xFF));
    const std::string datagram = frameDatagram("ROOM_MANAGER_CLOSE", id);
    std::unique_lock<std::mutex> lock(mutex);
    close = Close{port, id, confirm};
    sentCloses.insert(id);
    const auto done = [&] { return confirm ? close->answered : close->checked; };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!socket.sendTo(port, datagram))
            break;
        // wait_for releases the mutex while waiting, so serve can handle the check or answer. The
        // request is resent every 200 ms until done, until the deadline passes or until a send
        // fails.
        closeChanged.wait_for(lock, std::chrono::milliseconds(200), done);
    }
    const bool result = done();
    // sentCloses keeps the id after close is cleared, so late checks and answers for it are
    // swallowed rather than recorded as others.
    close.reset();
    return result;
}

bool StandInService::onCloseDatagram(std::uint16_t from, const std::string &name, const std::string &payload)
{
    const auto fields = lengthPrefixedFields(payload);
    if (!fields)
        return false;
    const bool check = name == "IPC_REQUEST_CHECK" && fields->size() == 3 && (*fields)[0] == "ROOM_MANAGER_CLOSE";
    const bool answer = name == "ROOM_MANAGER_CLOSING" && fields->size() == 2;
    const std::string request = check ? (*fields)[1] : answer ? (*fields)[0] : std::string();
    if (!sentCloses.count(request))
        return false;
    // A known id that is not the current close, or that comes from another port, is swallowed
    // without effect.
    if (!close || from != close->port || request != close->payload)
        return true;
    if (check) {
        close->checked = true;
        if (close->confirm)
            socket.sendTo(from, frameDatagram("IPC_REQUEST_CONFIRMED", payload));
    } else {
        close->answered = true;
    }
    closeChanged.notify_all();
    return true;
}

void StandInService::serve()
{
    while (!stopping) {
        std::uint16_t from = 0;
        const auto bytes = socket.receive(std::chrono::milliseconds(100), &from);
        if (!bytes)
            continue;
        const auto frame = unframeDatagram(*bytes);
        std::lock_guard<std::mutex> guard(mutex);
        if (frame && onCloseDatagram(from, frame->name, frame->payload))
            continue;
        std::optional<std::string> command;
        if (!frame || !receiver.onDatagram(socket, from, *frame, command)) {
            rest.push_back(*bytes);
            continue;
        }
        if (!command)
            continue;
        // The code is the command's first byte read as signed: "\x05" gives 5 and "\xff" gives -1.
        // An empty command is answered but not recorded.
        if (!command->empty())
            done.push_back(static_cast<signed char>((*command)[0]));
        receiver.answer(socket, from, *command);
    }
}

} // namespace testsupport
