// The kernel's reports of ended UDP sockets in this network, unfiltered, as
// every listener gets them at once (a program's watch of socket ends among
// them): a test waits here until the end of a socket at some port has been
// reported. Open it before that socket ends. And whether a process has read
// every report queued for it. Header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif

namespace testsupport {

class EndReports {
public:
    EndReports()
    {
        fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Room for a burst of thousands of reports (the rig's root may exceed
        // the system's limit).
        const int queueBytes = 8 << 20;
        if (fd != -1)
            (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes);
        joined = fd != -1 && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0;
        for (const int group : {SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_UDP_DESTROY})
            joined = joined && ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    ~EndReports()
    {
        if (fd != -1)
            ::close(fd);
    }
    EndReports(const EndReports &) = delete;
    EndReports &operator=(const EndReports &) = delete;

    bool ok() const { return joined; }
    enum class Waiting { sleeping, spinning };
    // Until the end of a socket at this port is reported (bounded). Spinning,
    // the calling thread never sleeps meanwhile: a thread at the idle
    // priority on the same CPUs gets no turn.
    bool waitForEndAt(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(60),
                      Waiting waiting = Waiting::sleeping)
    {
        return waitForEndsAt({port}, limit, waiting);
    }
    // The same for the ends at every one of these ports.
    bool waitForEndsAt(std::set<std::uint16_t> ports, std::chrono::seconds limit = std::chrono::seconds(60),
                       Waiting waiting = Waiting::sleeping)
    {
        if (ports.empty())
            return true;
        return readUntil(limit, waiting, [&](const inet_diag_msg &event) {
            ports.erase(ntohs(event.id.idiag_sport));
            return ports.empty();
        });
    }
    // An ended socket as reported: its port and its kernel cookie (SO_COOKIE).
    struct Ended {
        std::uint16_t port = 0;
        std::uint64_t cookie = 0;
    };
    // Every end reported from now until that of a socket at this port, that
    // one included; nothing when it did not come in time.
    std::optional<std::vector<Ended>> reportsUntilEndAt(std::uint16_t port,
                                                        std::chrono::seconds limit = std::chrono::seconds(60),
                                                        Waiting waiting = Waiting::sleeping)
    {
        std::vector<Ended> read;
        const bool came = readUntil(limit, waiting, [&](const inet_diag_msg &event) {
            const std::uint64_t cookie = static_cast<std::uint64_t>(event.id.idiag_cookie[0]) |
                                         static_cast<std::uint64_t>(event.id.idiag_cookie[1]) << 32;
            read.push_back({ntohs(event.id.idiag_sport), cookie});
            return read.back().port == port;
        });
        return came ? std::optional<std::vector<Ended>>(std::move(read)) : std::nullopt;
    }

private:
    // Reads the reports, each handed to `done`, until it says so (true) or
    // the limit has passed (false).
    template <typename Done>
    bool readUntil(std::chrono::seconds limit, Waiting waiting, Done &&done)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waiting == Waiting::spinning ? 0 : 1000) <= 0)
                continue;
            alignas(nlmsghdr) char buffer[8192];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            int left = static_cast<int>(got);
            for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
                    done(*static_cast<const inet_diag_msg *>(NLMSG_DATA(h))))
                    return true;
        }
        return false;
    }

    int fd = -1;
    bool joined = false;
};

// Whether the process has read every report of ended sockets sent to it so
// far: the receive queues of its socket diagnostics sockets are empty (from
// /proc/PID/net/netlink). A program stamps an end with the time it reads it,
// so a report it has not read yet counts as an end after whatever it reads
// meanwhile.
inline bool endReportsReadBy(pid_t pid)
{
    namespace fs = std::filesystem;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> own;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(proc + "/fd", ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0)
            own.insert(target.substr(8, target.size() - 9));
    }
    if (ec)
        return false;
    std::ifstream table(proc + "/net/netlink");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
        std::istringstream fields(line);
        std::string sk, groups, inode;
        int protocol = -1;
        long long portId = 0, queued = 0, wmem = 0, dump = 0, locks = 0, drops = 0;
        fields >> sk >> protocol >> portId >> groups >> queued >> wmem >> dump >> locks >> drops >> inode;
        if (protocol == NETLINK_SOCK_DIAG && own.count(inode) != 0 && queued != 0)
            return false;
    }
    return true;
}

} // namespace testsupport
