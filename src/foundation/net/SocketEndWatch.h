// SocketEndWatch: hears from the kernel's socket diagnostics when a UDP socket
// that may have sent to 127.0.0.1 ends, and remembers per port when it last
// heard of one. The loopback channel asks it whether the socket that holds a
// sender's port now may have taken that port over after the datagram came
// (SocketEndWatch is read on the channel's listening thread).
//
// A filter in the kernel keeps the ends of sockets bound to an address of
// their own, whichever (loopback or not, IPv4 or IPv6: a socket bound to any
// local address may send with 127.0.0.1 as its source, IP_PKTINFO), and of
// sockets bound to an any-address (0.0.0.0, ::, ::ffff:0.0.0.0) at a port
// outside the local ephemeral range. A socket bound to a port automatically
// (by its first send) gets an any-address and a port inside that range, so a
// flood of sockets that send from such a port and close costs the watch
// nothing, while a port chosen in advance (a program's known port) is watched
// on every address. Left out: an any-address socket at a port of the
// ephemeral range that a program chose itself. The kernel refuses it a port
// that a socket on 127.0.0.1 holds, unless both sockets allow sharing it
// (SO_REUSEADDR); a datagram it sent and closed before another socket bound
// that port, or beside a socket that allows sharing, goes unseen.
//
// The kernel sends each report from a work queue, after the port is free
// again: a report may still be on its way when the port's new socket is looked
// up. catchUp() waits until every report queued before the call has been read.
//
// Errors: open() returns false when the kernel refuses (errno set); the times
// are then never updated and the owner must not rely on them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace utils::net {

class SocketEndWatch {
public:
    using Clock = std::chrono::system_clock;

    SocketEndWatch() = default;
    ~SocketEndWatch();
    SocketEndWatch(const SocketEndWatch &) = delete;
    SocketEndWatch &operator=(const SocketEndWatch &) = delete;

    // Joins the UDP socket end events of IPv4 and IPv6; false when the kernel
    // refuses (errno set). The ephemeral range is read here: a later change of
    // it (by root) is not followed.
    bool open();
    bool isOpen() const { return fd != -1; }
    // Non-blocking, to be polled for input; -1 when not open.
    int descriptor() const { return fd; }
    // Reads the events queued, a bounded batch per call: each stamps its port
    // with now; when events were lost (the queue overflowed) every port is
    // stamped. True when the queue was read empty; false when the batch ended
    // first (ends come as fast as they are read, e.g. another account binds
    // and closes sockets without pause): the caller drains again after what
    // else waits for it.
    bool drain();
    enum class CatchUp {
        Done, // every end queued before the call has been read
        TimedOut, // not yet: continueCatchUp waits on for the same ends
        CannotRun, // no thread may be started on any of the caller's CPUs
                   // (errno set): none ever will, as far as this watch can tell
        Failed, // a marker socket could not be made (errno set)
    };
    // Reads until every end the kernel had queued for reporting before the
    // call has been read and stamped (Done), or `limit` has passed (TimedOut).
    // Unless Done, those ends may not all have been read. It costs a socket
    // per CPU, placed by a thread kept on that CPU (started by the first
    // catch-up that needs it, asleep in between, which makes its next socket
    // ahead once it has not been asked for a second), and a wait for the kernel's
    // workers: only for what is about to be believed, never per datagram.
    // Done at once when not open.
    CatchUp catchUp(std::chrono::milliseconds limit);
    // The first half of catchUp: places the markers and returns at once,
    // reading nothing (TimedOut once placed; Done when not open). Their
    // reports come meanwhile, read by whoever drains the watch.
    CatchUp beginCatchUp();
    // After TimedOut: waits up to `limit` more for the ends the last catchUp
    // or beginCatchUp waits for (TimedOut again when they have still not all
    // come). Failed when that one could not place its markers (nothing to
    // wait for that would tell).
    CatchUp continueCatchUp(std::chrono::milliseconds limit);
    // Whether an end event of a socket at this port (or a loss of events) was
    // drained after `moment`.
    bool endedAfter(std::uint16_t port, Clock::time_point moment) const;
    // The first half of the watch's end, for an owner that ends other
    // threads too and lets them all wake at once: the marker threads are told
    // to end, and the destructor waits for them. May be called from another
    // thread while a catch-up runs: that one and any later one fail
    // (ECANCELED).
    void beginEnd();

private:
    int fd = -1;
    std::unordered_map<std::uint16_t, Clock::time_point> lastEnd;
    Clock::time_point lastLoss{};
    // A catch-up's own socket on one CPU: its kernel cookie once placed (0
    // before), or why it could not be, or that its CPU was no longer there to
    // place it on (skipped); whether its end has been read.
    struct Marker {
        std::atomic<std::uint64_t> cookie{0};
        std::atomic<int> error{0};
        std::atomic<bool> skipped{false};
        bool reported = false;
        void reset();
    };
    // A marker's socket, bound and its cookie read, not yet closed (or why it
    // could not be made): made ahead, so that placing it is its close alone.
    struct MarkerSocket {
        int fd = -1;
        std::uint64_t cookie = 0;
        int error = 0;
    };
    static MarkerSocket makeMarkerSocket();
    static void placeMarker(Marker &marker, MarkerSocket made);
    // A thread kept on one CPU that places that CPU's marker of each
    // catch-up (see beginCatchUp); `wanted` and `lost` under placerMutex.
    struct Placer {
        SocketEndWatch *watch = nullptr;
        int cpu = -1;
        pthread_t thread{};
        Marker marker;
        std::uint64_t wanted = 0; // the last catch-up it was asked for
        std::atomic<std::uint64_t> done{0}; // the last one it has placed for
        bool lost = false; // ended: its CPU was no longer there
        MarkerSocket ready; // the next marker, made ahead (its thread's alone)
    };
    static void *placerBody(void *argument);
    int startPlacer(int cpu);
    void stopPlacers();
    // Waits until every placer has placed the markers it was asked for.
    void waitForPlacers();
    // Reads placedSignal empty.
    void clearPlacedSignal();

    // Changed under placerMutex by the owner's thread alone (beginEnd reads
    // it from another).
    std::vector<std::unique_ptr<Placer>> placers;
    std::mutex placerMutex;
    std::condition_variable placerWake;
    std::uint64_t catchUps = 0;
    bool placersStop = false;
    // The marker of a caller that may run on one CPU alone, placed by itself.
    Marker ownMarker;
    // The last catch-up's markers.
    std::vector<Marker *> markers;
    // Told when a placer has placed a marker (or could not).
    int placedSignal = -1;
    // Whether the last catchUp started a placement on every CPU it could
    // (and so whether markers that have all been read tell).
    bool markersPlaced = false;
};

} // namespace utils::net
