// A UDP socket of another account (uid 65534 unless the binding names
// another), in a child process of its own,
// that sends one datagram to 127.0.0.1:port (none when the datagram is empty:
// it only binds, e.g. to hold a port). It is bound at an address and port of
// the test's choice, with SO_REUSEADDR when asked (so that it can share the
// port of a socket that set it too). Fire-and-forget: the socket is closed and
// the child has ended before the constructor returns. Kept: the socket stays
// until the object is destroyed (also one that left its port).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace testsupport {

// Makes the message give `source` as its source address (IP_PKTINFO), whatever
// address its socket is bound to. `control` (CMSG_SPACE(sizeof(in_pktinfo))
// bytes, aligned for cmsghdr) holds the control message: it must live as long
// as the message.
void giveSource(msghdr &message, char *control, const in_addr &source);

class StrangerSocket {
public:
    struct Binding {
        Binding(std::string ip = "127.0.0.1", std::uint16_t port = 0, bool reuseAddress = false,
                std::string source = {})
            : ip(std::move(ip)), port(port), reuseAddress(reuseAddress), source(std::move(source))
        {
        }

        std::string ip = "127.0.0.1";
        std::uint16_t port = 0; // 0: any free port
        bool reuseAddress = false;
        // The source address the datagram gives (IP_PKTINFO), whatever the
        // bound one is: empty for the bound one.
        std::string source;
        // Bound to port 0 with the kernel's pick narrowed to this one port
        // (IP_LOCAL_PORT_RANGE), which it grants only inside the ephemeral
        // range (elsewhere it picks another); 0: no narrowing.
        std::uint16_t pick = 0;
        // After sending, the socket leaves its port without ending
        // (connect(AF_UNSPEC): a port the kernel picked is not held).
        bool leave = false;
        // An address on an on-link subnet that nobody answers: before its
        // datagram, the socket sends one there (from the address the route
        // chooses), which waits in the neighbour queue charged to the socket.
        // Closed, the socket then leaves every listing at once but ends only
        // when the kernel gives up resolving that address, seconds later.
        std::string stallAt;
        // The account whose socket it is.
        uid_t account = 65534;
    };

    StrangerSocket(std::uint16_t to, const std::string &datagram, const Binding &binding, bool keep);
    ~StrangerSocket();
    StrangerSocket(const StrangerSocket &) = delete;
    StrangerSocket &operator=(const StrangerSocket &) = delete;

    // Whether the socket was bound and the datagram (if any) sent.
    bool sent() const { return ok; }
    // The port it was bound at (0 when it was not).
    std::uint16_t boundPort() const { return bound; }
    // The errno of its datagram's send when the kernel refused it (0 when
    // sent, or when it came to no send).
    int sendError() const { return refusal; }

private:
    void finish();

    pid_t child = -1;
    int releaseFd = -1;
    bool ok = false;
    std::uint16_t bound = 0;
    int refusal = 0;
};

// Whether this kernel narrows its pick of a port to a range a socket gives
// (IP_LOCAL_PORT_RANGE, Linux 6.3 and later).
bool kernelNarrowsPortPicks();

} // namespace testsupport
