// io::Descriptor: a file descriptor that is closed when its object goes, and
// io::ReadLinkAt: the target of a symbolic link read through a descriptor of
// that very link (opened with O_PATH | O_NOFOLLOW), never by its name again.
// Used where a path is walked one entry at a time so that no rename on the
// way can send the walk elsewhere.
//
// Errors: ReadLinkAt gives no value and leaves errno set when the link cannot
// be read (ENAMETOOLONG for a target of PATH_MAX bytes or more).
#pragma once

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace io {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd, -1));
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void reset(int next = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = next;
    }

private:
    int fd = -1;
};

inline std::optional<std::string> ReadLinkAt(int link)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        if (length >= 0)
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

} // namespace io
