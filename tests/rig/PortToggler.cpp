#include "rig/PortToggler.h"

#include "rig/TestSupport.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <new>
#include <signal.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {

// These atomics are shared between processes through the mapping, where only lock-free atomics can
// be used.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "shared with the child processes");

namespace {

void sleepFor(long microseconds)
{
    // The count is split into seconds and nanoseconds, e.g. 1,500,000 microseconds gives 1 s and
    // 500,000,000 ns; nanosleep writes back what is left, so an interrupted sleep resumes for the
    // remainder.
    timespec left{static_cast<time_t>(microseconds / 1000000), (microseconds % 1000000) * 1000};
    while (::nanosleep(&left, &left) != 0) {
    }
}

} // namespace

PortToggler::PortToggler(std::uint16_t base, int count, std::chrono::microseconds hold,
                         std::chrono::microseconds gap)
    : PortToggler(base, count, hold, gap, 0, std::string())
{
}

PortToggler::PortToggler(std::uint16_t base, int count, std::chrono::microseconds hold,
                         std::chrono::microseconds gap, std::uint16_t to, const std::string &datagram,
                         Priority priority)
{
    if (count < 1 || count > maxPorts)
        throw std::invalid_argument("PortToggler: 1 to 16 ports");
    if (datagram.size() > maxDatagram)
        throw std::invalid_argument("PortToggler: datagram too long");
    void *memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("PortToggler: mmap");
    // Placement new starts the atomics' lifetimes inside the mapping; state 0 means starting, and
    // length 0 means no datagram to send.
    shared = new (memory) Shared{{base}, {false}, {0}, {0}, to, datagram.size(), {}};
    datagram.copy(shared->datagram, datagram.size());
    const pid_t parent = ::getpid();
    for (int index = 0; index < count; ++index) {
        const pid_t child = ::fork();
        if (child < 0) {
            // On a failed fork the children already started are stopped and reaped before the
            // throw.
            stop();
            ::munmap(shared, sizeof(Shared));
            throw std::runtime_error("PortToggler: fork");
        }
        if (child > 0) {
            children[childCount++] = child;
            continue;
        }
        // Only system calls from here on: the test has threads. No descriptor
        // of the test stays open here (a socket of the test would be held by
        // this child as well).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is set first and the parent checked after, so a parent that ended
        // between fork and prctl is still noticed and the child leaves.
        if (::getppid() != parent)
            ::_exit(0);
        // Closes descriptors 3 to 1023 inherited from the test.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // Groups, then gid, then uid: once the uid is 65534 there is no right left to change
        // groups or gid. Any failure sets state to -1.
        if ((priority == Priority::lowest && ::setpriority(PRIO_PROCESS, 0, 19) != 0) ||
            ::setgroups(0, nullptr) != 0 ||
            ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            shared->state.store(-1);
            ::_exit(1);
        }
        // Sleeps as short as asked: the default slack would stretch them by
        // up to 50 microseconds. (At the lowest priority, unless asked
        // otherwise, on an idle machine the children still run as often as
        // they ask.)
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        // Each round rereads base, so moveTo takes effect at the next bind. A port of 65535 or
        // more gets no socket: with base 65530 and 8 ports, children 5 to 7 only pause.
        while (!shared->stop.load()) {
            const std::uint32_t port = shared->base.load() + static_cast<std::uint32_t>(index);
            const int s = port < 65535 ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
            sockaddr_in own{};
            own.sin_family = AF_INET;
            own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            own.sin_port = htons(static_cast<std::uint16_t>(port));
            if (s >= 0 && ::bind(s, reinterpret_cast<const sockaddr *>(&own), sizeof own) == 0) {
                // Any child's successful bind sets state to 1; waitRunning returns once state
                // leaves 0 and reports true only if it is 1 then.
                shared->state.store(1);
                if (shared->length > 0) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons(shared->to);
                    // Only whole datagrams sent from a successful bind are counted.
                    if (::sendto(s, shared->datagram, shared->length, 0, reinterpret_cast<const sockaddr *>(&to),
                                 sizeof to) == static_cast<ssize_t>(shared->length))
                        shared->sent.fetch_add(1);
                }
                sleepFor(hold.count());
            }
            if (s >= 0)
                ::close(s);
            sleepFor(gap.count());
        }
        ::_exit(0);
    }
}

PortToggler::~PortToggler()
{
    stop();
    ::munmap(shared, sizeof(Shared));
}

bool PortToggler::waitRunning() const
{
    return waitUntil([this] { return shared->state.load() != 0; }) && shared->state.load() == 1;
}

void PortToggler::moveTo(std::uint16_t base)
{
    // A child that holds a port keeps it until its hold ends; the new base applies from its next
    // round.
    shared->base.store(base);
}

void PortToggler::stop()
{
    shared->stop.store(true);
    // The flag is set before any wait; each child gets up to 30 s of WNOHANG polls, then is killed
    // and reaped.
    for (int i = 0; i < childCount; ++i) {
        const pid_t child = children[i];
        // Each looks at the flag every round (a hold and a pause).
        if (!waitUntil([child] { return ::waitpid(child, nullptr, WNOHANG) != 0; }, std::chrono::seconds(30))) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    // Resetting the count lets a later stop, e.g. from the destructor after an explicit call, skip
    // the waits.
    childCount = 0;
}

} // namespace testsupport
