#include "service/ZR_EarlyLog.h"

#include "foundation/log/Logger.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

int ZR_EarlyLog::openFile()
{
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is
    // rejected right after, like every other kind of file that is not regular.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // A second link would make the file an alias of another one, which the
    // truncation below would empty.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ZR_EarlyLog::write(const std::string &message)
{
    // Opened once per process, on the first entry; a file that cannot be used
    // loses every entry of this process silently.
    static const int fd = openFile();
    if (fd < 0)
        return;
    std::ostringstream entry;
    utils::Logger::writePrefix(entry, utils::Logger::Critical);
    entry << message << '\n';
    const std::string text = entry.str();
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}
