/*
 * Runs a fanotify permission group over one folder on a thread of its own. The constructor sets up
 * the group, the mark and a stop pipe, and starts the thread only when all three succeed, so a
 * failure leaves no thread running. The thread waits on the group and the pipe together, runs the
 * hook for each open and then answers FAN_ALLOW. The destructor wakes it through the pipe, joins
 * it and closes the descriptors.
 */
#include "rig/OpenGate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace testsupport {

OpenGate::OpenGate(const std::string &folder, Hook hook) : hook(std::move(hook))
{
    // FAN_NONBLOCK lets the read below return at once when poll woke for nothing; O_RDWR gives the
    // hook an event descriptor it can write through.
    notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDWR | O_LARGEFILE | O_CLOEXEC);
    if (notify < 0) {
        error = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(notify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
        error = "fanotify_mark " + folder + ": " + std::strerror(errno);
        return;
    }
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    thread = std::thread([this] { run(); });
}

OpenGate::~OpenGate()
{
    if (thread.joinable()) {
        const char stop = 's';
        (void)!::write(stopPipe[1], &stop, 1);
        thread.join();
    }
    for (int fd : stopPipe)
        if (fd >= 0)
            ::close(fd);
    // Whatever still waits passes once the group is gone.
    if (notify >= 0)
        ::close(notify);
}

void OpenGate::run()
{
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        pollfd ready[] = {{notify, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // EINTR just polls again; any other poll error ends the thread.
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A byte on the stop pipe ends the loop even when events are pending as well.
        if (ready[1].revents)
            return;
        const ssize_t length = ::read(notify, buffer, sizeof buffer);
        if (length <= 0)
            continue;
        ssize_t left = length;
        // FAN_EVENT_OK and FAN_EVENT_NEXT walk the events packed into one read, using each event's
        // length and what is left of the buffer.
        for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, left);
             event = FAN_EVENT_NEXT(event, left)) {
            if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0)
                continue;
            if (event->mask & FAN_OPEN_PERM) {
                char path[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                // The path comes from the event descriptor's /proc link; only the part after the
                // last '/' reaches the hook, and an unreadable link gives an empty name.
                const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
                const std::string name = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
                try {
                    hook(event->pid, name.substr(name.find_last_of('/') + 1), event->fd);
                } catch (...) {
                    // The open passes in any case.
                }
                // Each permission event is answered with FAN_ALLOW after the hook, whether or not
                // it threw; the event's descriptor is then closed.
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(notify, &allow, sizeof allow);
            }
            ::close(event->fd);
        }
    }
}

} // namespace testsupport
