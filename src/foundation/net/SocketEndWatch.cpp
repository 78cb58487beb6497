#include "foundation/net/SocketEndWatch.h"

#include "foundation/net/UdpSocketTable.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif
#ifndef SO_COOKIE
#define SO_COOKIE 57
#endif

namespace utils::net {

namespace {

// Room for many events: a burst of sockets that end while the listening
// thread is busy otherwise loses none.
constexpr int eventQueueBytes = 4 << 20;
// Reads per drain() call: the kernel sends each report as a datagram of its
// own, so that many reports at most.
constexpr int readsPerDrain = 32;
// The stack of a marker thread.
constexpr std::size_t placerStackSize = 256 * 1024;

// How long a marker thread waits after its last marker before it makes the
// next one ahead.
constexpr std::chrono::seconds markerMakingDelay{1};

// Offsets in an event as the filter sees it: the netlink header, then the
// inet_diag_msg.
constexpr std::uint32_t familyAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, idiag_family);
constexpr std::uint32_t sourceAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_src);
constexpr std::uint32_t portAt = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport);

// A classic BPF program with named jump targets ("" is the next step).
class FilterProgram {
public:
    void load(std::uint16_t size, std::uint32_t offset) { steps.push_back(BPF_STMT(BPF_LD | size | BPF_ABS, offset)); }
    void jump(std::uint16_t test, std::uint32_t value, const std::string &yes, const std::string &no)
    {
        jumps.push_back({steps.size(), yes, no});
        steps.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
    }
    void ret(std::uint32_t kept) { steps.push_back(BPF_STMT(BPF_RET | BPF_K, kept)); }
    void label(const std::string &name) { labels.push_back({name, steps.size()}); }
    // The steps with every jump resolved (targets lie ahead and near).
    std::vector<sock_filter> finish() const
    {
        std::vector<sock_filter> done = steps;
        auto offset = [this](std::size_t from, const std::string &to) -> std::uint8_t {
            if (to.empty())
                return 0;
            const auto found = std::find_if(labels.begin(), labels.end(),
                                            [&to](const Label &label) { return label.name == to; });
            return static_cast<std::uint8_t>(found->at - from - 1);
        };
        for (const Jump &j : jumps) {
            done[j.at].jt = offset(j.at, j.yes);
            done[j.at].jf = offset(j.at, j.no);
        }
        return done;
    }

private:
    struct Jump {
        std::size_t at;
        std::string yes, no;
    };
    struct Label {
        std::string name;
        std::size_t at;
    };
    std::vector<sock_filter> steps;
    std::vector<Jump> jumps;
    std::vector<Label> labels;
};

// Keeps the events of sockets bound to an address of their own, whichever
// (IPv4, IPv6, IPv4-mapped IPv6; also a connected socket, which the kernel
// binds to its source address), and of sockets bound to an any-address
// (0.0.0.0, ::, ::ffff:0.0.0.0) at a port outside [ephemeralLow,
// ephemeralHigh]. A socket that never had a port (created and closed) ends at
// port 0: dropped. Word and half-word loads read network byte order.
std::vector<sock_filter> endFilter(std::uint16_t ephemeralLow, std::uint16_t ephemeralHigh)
{
    FilterProgram p;
    p.load(BPF_B, familyAt);
    p.jump(BPF_JEQ, AF_INET, "", "ipv6");
    p.load(BPF_W, sourceAt);
    p.jump(BPF_JEQ, 0, "any", "bound");
    p.label("ipv6");
    p.jump(BPF_JEQ, AF_INET6, "", "drop");
    p.load(BPF_W, sourceAt);
    p.jump(BPF_JEQ, 0, "", "bound");
    p.load(BPF_W, sourceAt + 4);
    p.jump(BPF_JEQ, 0, "", "bound");
    p.load(BPF_W, sourceAt + 8);
    p.jump(BPF_JEQ, 0, "low", "");
    p.jump(BPF_JEQ, 0xffff, "low", "bound");
    p.label("low");
    // ::, ::ffff:0.0.0.0 (any-addresses) or ::1, ::ffff:127.0.0.1 and the like.
    p.load(BPF_W, sourceAt + 12);
    p.jump(BPF_JEQ, 0, "any", "bound");
    p.label("bound");
    p.load(BPF_H, portAt);
    p.jump(BPF_JEQ, 0, "drop", "keep");
    p.label("any");
    p.load(BPF_H, portAt);
    p.jump(BPF_JEQ, 0, "drop", "");
    p.jump(BPF_JGE, ephemeralLow, "", "keep");
    p.jump(BPF_JGT, ephemeralHigh, "keep", "drop");
    p.label("keep");
    p.ret(0xffffffff);
    p.label("drop");
    p.ret(0);
    return p.finish();
}

// The ports the kernel binds automatically. Where the range cannot be read,
// the whole range: no any-address socket is watched then, as before.
void ephemeralRange(std::uint16_t &low, std::uint16_t &high)
{
    const std::optional<PortRange> range = ephemeralPorts();
    low = range ? range->low : 1;
    high = range ? range->high : 65535;
}

std::uint64_t cookieOf(const inet_diag_msg &event)
{
    return static_cast<std::uint64_t>(event.id.idiag_cookie[0]) |
           static_cast<std::uint64_t>(event.id.idiag_cookie[1]) << 32;
}

} // namespace

void SocketEndWatch::Marker::reset()
{
    cookie.store(0);
    error.store(0);
    skipped.store(false);
    reported = false;
}

// A socket bound to 127.0.0.1 at a free port, with the kernel cookie that the
// report of its end carries. It may be kept open a while before it is placed:
// its receive queue is kept to the least, since anyone may send to it.
SocketEndWatch::MarkerSocket SocketEndWatch::makeMarkerSocket()
{
    MarkerSocket made;
    made.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made.fd == -1) {
        made.error = errno;
        return made;
    }
    const int least = 1;
    (void)::setsockopt(made.fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof made.cookie;
    if (::bind(made.fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::getsockopt(made.fd, SOL_SOCKET, SO_COOKIE, &made.cookie, &length) != 0 || made.cookie == 0) {
        made.error = errno != 0 ? errno : EINVAL;
        ::close(made.fd);
        made.fd = -1;
    }
    return made;
}

// The cookie published, then the socket closed on the calling thread's CPU.
void SocketEndWatch::placeMarker(Marker &marker, MarkerSocket made)
{
    if (made.fd == -1) {
        marker.error.store(made.error != 0 ? made.error : EINVAL);
        return;
    }
    marker.cookie.store(made.cookie);
    ::close(made.fd);
}

// Asleep until a catch-up asks for its CPU's marker; with the scheduling of
// the thread that started it (the first catch-up that needed the CPU). A
// placer that finds itself on another CPU (its CPU went offline, or an
// administrator moved it) places none and ends: that catch-up does not wait
// for the CPU, as one that starts no thread there, and the next starts a
// placer there anew if it can.
void *SocketEndWatch::placerBody(void *argument)
{
    Placer &self = *static_cast<Placer *>(argument);
    SocketEndWatch &watch = *self.watch;
    // Named for whoever looks at the program's threads (top -H, ps -L).
    (void)::pthread_setname_np(::pthread_self(), "end-marker");
    auto end = [&self] {
        if (self.ready.fd != -1)
            ::close(self.ready.fd);
        return nullptr;
    };
    // The catch-up that asked waits on placedSignal for this.
    auto answered = [&self, &watch](std::uint64_t asked) {
        self.done.store(asked);
        const std::uint64_t one = 1;
        (void)!::write(watch.placedSignal, &one, sizeof one);
    };
    for (;;) {
        std::uint64_t asked = 0;
        bool stopped = false;
        {
            std::unique_lock<std::mutex> lock(watch.placerMutex);
            const auto askedOrStopped = [&] { return watch.placersStop || self.wanted != self.done.load(); };
            // The next marker is made once nothing has asked for one a while,
            // not right after the last was placed: a catch-up comes when the
            // programs restart, where every CPU is wanted. One asked for
            // before that is made when it is asked for.
            if (self.ready.fd == -1 && self.ready.error == 0 &&
                !watch.placerWake.wait_for(lock, markerMakingDelay, askedOrStopped)) {
                lock.unlock();
                self.ready = makeMarkerSocket();
                continue;
            }
            watch.placerWake.wait(lock, askedOrStopped);
            stopped = watch.placersStop;
            asked = self.wanted;
        }
        // Ends with the lock let go: the placers all wake at once to end, and
        // one that closed its socket holding it kept the others waiting in
        // turn (on a busy machine, a time slice each).
        if (stopped) {
            // A catch-up that asked for a marker meanwhile waits no longer:
            // its marker is not placed.
            if (asked != self.done.load()) {
                self.marker.error.store(ECANCELED);
                answered(asked);
            }
            return end();
        }
        const bool moved = ::sched_getcpu() != self.cpu;
        if (moved) {
            self.marker.skipped.store(true);
            std::lock_guard<std::mutex> lock(watch.placerMutex);
            self.lost = true;
        } else {
            // One that could not be made ahead is tried again now.
            const MarkerSocket made = self.ready.fd != -1 ? self.ready : makeMarkerSocket();
            self.ready = {};
            placeMarker(self.marker, made);
        }
        answered(asked);
        if (moved)
            return end();
    }
}

// 0, or why no thread could be started on that CPU.
int SocketEndWatch::startPlacer(int cpu)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0)
        return error;
    auto placer = std::make_unique<Placer>();
    placer->watch = this;
    placer->cpu = cpu;
    // A plain pthread, so that its CPU is chosen before it runs (std::thread
    // takes no attributes); with every signal blocked, as it inherits the
    // mask: it lives as long as the watch, and a signal meant for the
    // program's own threads must not land on it.
    int error = ::pthread_attr_setaffinity_np(&attributes, sizeof only, &only);
    // A small stack: the thread only makes and closes sockets. With the
    // default (8 MiB each) one per CPU outgrows the C library's cache of
    // stacks, and the program's end unmapped them one by one as it joined the
    // threads, a good part of the stop of a whole station.
    if (error == 0)
        error = ::pthread_attr_setstacksize(&attributes, placerStackSize);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    if (error == 0)
        error = ::pthread_create(&placer->thread, &attributes, placerBody, placer.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return error;
    // Under the lock: beginEnd reads the list from another thread.
    std::lock_guard<std::mutex> lock(placerMutex);
    placers.push_back(std::move(placer));
    return 0;
}

void SocketEndWatch::beginEnd()
{
    {
        std::lock_guard<std::mutex> lock(placerMutex);
        if (placersStop)
            return;
        placersStop = true;
        // Each placer may run on its own CPU alone: woken there to end, it
        // waits for whatever runs on that CPU to give it a turn (a time
        // slice, a few milliseconds, on a busy machine each one's), and the
        // program's end waits for the last of them. Free to run anywhere,
        // each ends on a CPU that is idle or soonest free.
        cpu_set_t anywhere;
        CPU_ZERO(&anywhere);
        if (::sched_getaffinity(0, sizeof anywhere, &anywhere) == 0)
            for (const std::unique_ptr<Placer> &placer : placers)
                (void)::pthread_setaffinity_np(placer->thread, sizeof anywhere, &anywhere);
    }
    placerWake.notify_all();
}

void SocketEndWatch::stopPlacers()
{
    beginEnd();
    for (const std::unique_ptr<Placer> &placer : placers)
        (void)::pthread_join(placer->thread, nullptr);
    placers.clear();
}

// Those of the last catch-up place their markers, or find their CPU gone, at
// once: until then their markers are theirs.
void SocketEndWatch::waitForPlacers()
{
    for (;;) {
        bool placed = true;
        {
            std::lock_guard<std::mutex> lock(placerMutex);
            for (const std::unique_ptr<Placer> &placer : placers)
                placed = placed && placer->done.load() == placer->wanted;
        }
        if (placed)
            return;
        pollfd told{placedSignal, POLLIN, 0};
        (void)::poll(&told, 1, -1);
        clearPlacedSignal();
    }
}

void SocketEndWatch::clearPlacedSignal()
{
    std::uint64_t drop = 0;
    while (::read(placedSignal, &drop, sizeof drop) > 0) {
    }
}

SocketEndWatch::~SocketEndWatch()
{
    stopPlacers();
    if (placedSignal != -1)
        ::close(placedSignal);
    if (fd != -1)
        ::close(fd);
}

bool SocketEndWatch::open()
{
    if (fd != -1)
        return true;
    const int made = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (made == -1)
        return false;
    auto fail = [made] {
        const int error = errno;
        ::close(made);
        errno = error;
        return false;
    };
    // The filter first: nothing unfiltered is queued once the groups are joined.
    std::uint16_t low = 0, high = 0;
    ephemeralRange(low, high);
    std::vector<sock_filter> filter = endFilter(low, high);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::setsockopt(made, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return fail();
    if (::setsockopt(made, SOL_SOCKET, SO_RCVBUFFORCE, &eventQueueBytes, sizeof eventQueueBytes) != 0)
        (void)::setsockopt(made, SOL_SOCKET, SO_RCVBUF, &eventQueueBytes, sizeof eventQueueBytes);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(made, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        return fail();
    for (int group : {SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_UDP_DESTROY})
        if (::setsockopt(made, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            return fail();
    // Wakes a catch-up's wait when a marker has been placed (or could not be).
    placedSignal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (placedSignal == -1)
        return fail();
    fd = made;
    return true;
}

// Bounded: a queue that never runs empty must not keep the caller (and the
// lock it holds for the watch) for good.
bool SocketEndWatch::drain()
{
    if (fd == -1)
        return true;
    alignas(nlmsghdr) char buffer[8192];
    for (int reads = 0; reads < readsPerDrain; ++reads) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Events were lost: any port may have changed hands. A
                // catch-up under way need not wait for its own: the loss
                // counts for every end before it.
                lastLoss = Clock::now();
                for (Marker *marker : markers)
                    marker->reported = true;
                continue;
            }
            return true; // EAGAIN: all read
        }
        const Clock::time_point now = Clock::now();
        unsigned int left = static_cast<unsigned int>(got);
        for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *event = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            lastEnd[ntohs(event->id.idiag_sport)] = now;
            const std::uint64_t cookie = cookieOf(*event);
            for (Marker *marker : markers)
                if (marker->cookie.load() == cookie)
                    marker->reported = true;
        }
    }
    return false;
}

// The kernel queues the report of a socket's end on its "sock_diag_events"
// work queue from the CPU where the socket's last reference went (for a
// socket closed by its owner: the CPU the owner's close ran on), after the
// port was freed; a worker of that CPU sends it later. That queue is bound to
// CPUs (through Linux 6.18 at least, where it is marked so explicitly), and one
// CPU's workers start its items in the order they were queued. So a socket
// closed on each CPU after the call began queues a marker behind every report
// that CPU had queued before; once every marker's report has been read, so
// have those reports (a worker that sleeps while it makes its message, under
// memory pressure, may still let a later item pass it).
// Each marker is closed by a thread kept on its CPU for the purpose: the
// calling thread is not moved (a move from CPU to CPU costs more than the
// threads, and leaves the caller where it did not choose to run), the markers
// are placed side by side while the caller goes on, and a catch-up costs a
// wake-up per CPU rather than a thread's start and end (on a small machine a
// good part of a restart of the station's programs, which begins with one).
// The CPUs are those the calling thread may run on: CPUs its owner keeps it
// off (an administrator's pinning, isolated CPUs) are left alone, and a report
// queued on one of them is not waited for. A CPU no thread can be started on
// (gone offline meanwhile, no longer in the cpuset, or a thread whose CPUs may
// not be chosen) is skipped as well; when there is none, the catch-up cannot
// run.
SocketEndWatch::CatchUp SocketEndWatch::catchUp(std::chrono::milliseconds limit)
{
    const CatchUp begun = beginCatchUp();
    return begun == CatchUp::TimedOut ? continueCatchUp(limit) : begun;
}

SocketEndWatch::CatchUp SocketEndWatch::beginCatchUp()
{
    if (fd == -1)
        return CatchUp::Done;
    cpu_set_t callers;
    CPU_ZERO(&callers);
    if (::sched_getaffinity(0, sizeof callers, &callers) != 0)
        return CatchUp::CannotRun;
    waitForPlacers();
    markers.clear();
    markersPlaced = false;
    clearPlacedSignal();
    // A thread that may run on one CPU alone is there already.
    if (CPU_COUNT(&callers) == 1) {
        ownMarker.reset();
        markers.push_back(&ownMarker);
        placeMarker(ownMarker, makeMarkerSocket());
        markersPlaced = true;
        return CatchUp::TimedOut;
    }
    {
        // Placers that found their CPU gone have ended: a new one is tried.
        std::lock_guard<std::mutex> lock(placerMutex);
        if (placersStop) {
            // The watch is ending: no placer would place what it is asked.
            errno = ECANCELED;
            return CatchUp::Failed;
        }
        for (auto it = placers.begin(); it != placers.end();) {
            if ((*it)->lost) {
                (void)::pthread_join((*it)->thread, nullptr);
                it = placers.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Placer *> asked;
    int startError = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &callers))
            continue;
        auto found = std::find_if(placers.begin(), placers.end(),
                                  [cpu](const std::unique_ptr<Placer> &placer) { return placer->cpu == cpu; });
        if (found == placers.end()) {
            if (const int error = startPlacer(cpu); error != 0) {
                if (error != EPERM && error != EINVAL) {
                    // Out of threads or memory for now, not refused the CPU:
                    // the catch-up fails this time and may run the next.
                    errno = error;
                    return CatchUp::Failed;
                }
                startError = error;
                continue;
            }
            found = std::prev(placers.end());
        }
        asked.push_back(found->get());
    }
    if (asked.empty()) {
        // No thread could be started on any CPU (a system-call filter or a
        // cpuset that refuses it): nothing to wait for that would tell.
        errno = startError;
        return CatchUp::CannotRun;
    }
    {
        std::lock_guard<std::mutex> lock(placerMutex);
        if (placersStop) {
            errno = ECANCELED;
            return CatchUp::Failed;
        }
        const std::uint64_t catchUp = ++catchUps;
        for (Placer *placer : asked) {
            placer->marker.reset();
            placer->wanted = catchUp;
            markers.push_back(&placer->marker);
        }
    }
    placerWake.notify_all();
    markersPlaced = true;
    return CatchUp::TimedOut;
}

SocketEndWatch::CatchUp SocketEndWatch::continueCatchUp(std::chrono::milliseconds limit)
{
    if (fd == -1)
        return CatchUp::Done;
    if (!markersPlaced) {
        errno = ECANCELED;
        return CatchUp::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        clearPlacedSignal();
        const bool emptied = drain();
        bool done = true;
        for (Marker *marker : markers) {
            if (const int error = marker->error.load(); error != 0) {
                markersPlaced = false;
                errno = error;
                return CatchUp::Failed;
            }
            done = done && (marker->reported || marker->skipped.load());
        }
        if (done)
            return CatchUp::Done;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return CatchUp::TimedOut;
        }
        if (!emptied)
            continue; // more queued already: read on
        pollfd readable[2] = {{fd, POLLIN, 0}, {placedSignal, POLLIN, 0}};
        (void)::poll(readable, 2, static_cast<int>(left.count()));
    }
}

bool SocketEndWatch::endedAfter(std::uint16_t port, Clock::time_point moment) const
{
    if (lastLoss > moment)
        return true;
    const auto found = lastEnd.find(port);
    return found != lastEnd.end() && found->second > moment;
}

} // namespace utils::net
