// high_level::v2::BadKestrovaRoomService: the room service object's own failure
// (the channel could not be bound, too many crash restarts, an unexpected state
// of the run loop).
#pragma once

#include <exception>
#include <string>

namespace high_level::v2 {

class BadKestrovaRoomService : public std::exception {
public:
    explicit BadKestrovaRoomService(std::string message) : message(std::move(message)) {}
    ~BadKestrovaRoomService() override = default;
    const char *what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

} // namespace high_level::v2
