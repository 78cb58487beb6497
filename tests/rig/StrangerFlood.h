// A flood of datagrams from another account (uid 65534) at a loopback port,
// and the wait until a port's receive queue is empty. The flood keeps the
// receiver's queue below a quarter of its size (it reads the queue's fill from
// the kernel's UDP table between batches), so that every datagram is received
// and none is lost to a full queue: what the receiver makes of them is judged
// by their number. And what a flood may leave in the receiver's log: the
// records of each kind, against the rate that the program's record limiter
// allows. Header-only, like LogCapture.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "rig/TestSupport.h"

namespace testsupport {

// The bytes queued at 127.0.0.1:port (all sockets there), from /proc/net/udp.
inline std::uint64_t udpReceiveQueue(std::uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::uint64_t total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local)
            total += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return total;
}

inline bool waitForEmptyReceiveQueue(std::uint16_t port)
{
    return waitUntil([port] { return udpReceiveQueue(port) == 0; }, std::chrono::seconds(60));
}

// Sends the datagram count times to 127.0.0.1:port as uid 65534: each from a
// socket of its own that is closed at once (keepSocket false), or all from one
// bound socket. Returns whether the sender ran to its end.
inline bool floodAsStranger(std::uint16_t port, const std::string &datagram, int count, bool keepSocket)
{
    TempDir dir;
    {
        std::ofstream bytes(dir.file("datagram"), std::ios::binary);
        bytes << datagram;
    }
    std::ofstream(dir.file("flood.py"))
        << "import socket, sys, time\n"
           "port, count, keep = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == '1'\n"
           "data = open(sys.argv[4], 'rb').read()\n"
           "local = '0100007F:%04X' % port\n"
           "def queued():\n"
           "    with open('/proc/net/udp') as table:\n"
           "        return sum(int(f[4].split(':')[1], 16) for f in (l.split() for l in table.readlines()[1:])\n"
           "                   if f[1] == local)\n"
           "kept = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
           "kept.bind(('127.0.0.1', 0))\n"
           "for i in range(count):\n"
           "    if i % 32 == 0:\n"
           "        while queued() > 48 * 1024:\n"
           "            time.sleep(0.0005)\n"
           "    if keep:\n"
           "        kept.sendto(data, ('127.0.0.1', port))\n"
           "    else:\n"
           "        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
           "        s.sendto(data, ('127.0.0.1', port))\n"
           "        s.close()\n";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir.file("datagram"), std::filesystem::perms::all);
    std::filesystem::permissions(dir.file("flood.py"), std::filesystem::perms::all);
    int rc = -1;
    runShell("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " + dir.file("flood.py") + " " +
                 std::to_string(port) + " " + std::to_string(count) + " " + (keepSocket ? "1" : "0") + " " +
                 dir.file("datagram") + " 2>&1",
             &rc);
    return rc == 0;
}

// The records of a log's text by kind. Records that differ only in their
// numbers (sizes, ports, counts) are of one kind, and records of one limiter
// are of one kind or of a few: the kind is a record's text after its time stamp
// without the count of those left out before it, with every digit dropped.
inline std::map<std::string, std::size_t> recordsByKind(const std::string &logText)
{
    static const std::regex leftOut(R"( \(\d+ similar records left out\)$)");
    std::map<std::string, std::size_t> kinds;
    std::istringstream lines(logText);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t stamped = line.find("] ");
        if (line.empty() || line[0] != '[' || stamped == std::string::npos)
            continue;
        std::string kind;
        for (char c : std::regex_replace(line.substr(stamped + 2), leftOut, ""))
            if (c < '0' || c > '9')
                kind += c;
        ++kinds[kind];
    }
    return kinds;
}

// The most records of one kind that the program's limiter admits within a
// span of this length, measured around the records: 5 in each window of 10 s.
// A window starts with the first record admitted at least 10 s after the
// previous window's start, so the windows that hold records of the span
// started at most 10 s before it, 10 s or more apart: span / 10 s + 2 of them.
inline std::size_t mostRecordsOfOneKindWithin(std::chrono::steady_clock::duration span)
{
    return 5 * static_cast<std::size_t>(span / std::chrono::seconds(10) + 2);
}

} // namespace testsupport
