/*
 * Fills the buffer through getrandom and calls again after a short read or an EINTR interruption.
 * Any other error ends the loop with its message; nullopt means every byte was filled.
 */
#include "foundation/tasks/SystemRandom.h"

#include <cerrno>
#include <system_error>

#include <sys/random.h>

namespace zr {

std::optional<std::string> fillFromSystemRandom(void *out, std::size_t size)
{
    char *bytes = static_cast<char *>(out);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t r = ::getrandom(bytes + got, size - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return "getrandom failed: " + std::system_category().message(errno);
        }
        got += static_cast<std::size_t>(r);
    }
    return std::nullopt;
}

} // namespace zr
