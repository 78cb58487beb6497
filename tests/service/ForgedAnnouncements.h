// The room service's cases of another account that speaks as the room (see
// RoomSpokenForByAnotherSocket_rig_test.cpp), shared with the program that
// runs them where the kernel gives no socket diagnostics. Header-only.
#pragma once

#include "foundation/process/SocketHolders.h"
#include "rig/EndReports.h"
#include "rig/EndReportsTaken.h"
#include "rig/FrozenThread.h"
#include "rig/LocalAddresses.h"
#include "rig/ServiceStation.h"
#include "rig/StrangerSocket.h"
#include "SpeakingRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/syscall.h>

namespace forgedroom {

using namespace servicetest;
using namespace std::chrono_literals;
using testsupport::StrangerSocket;
using testsupport::waitUntil;

struct RoomShape {
    const char *directives; // the room's own, besides what it says
    std::uint16_t port; // 0: one the kernel chose
    bool heard; // its port lies outside the kernel's ephemeral range
};

// How a case of the room's shape is named.
inline std::string shapeName(const RoomShape &room)
{
    return room.port == 0 ? std::string("KernelChosenPort") : "Port" + std::to_string(room.port);
}
inline void PrintTo(const RoomShape &room, std::ostream *out)
{
    *out << shapeName(room);
}

struct Stranger {
    const char *address;
    bool reuseAddress;
    bool keep; // until the service has refused it, else closed at once
    // Bound to port 0 with the kernel's pick narrowed to the room's port; it
    // leaves the port after sending.
    bool pick = false;
};

inline const std::string refusal = ": not the room application's socket";

// The room's shape, then each stranger in turn, each followed by the room's
// own word when the room is heard. Without reports of ended sockets
// (endsReported false) the service says so, and the room speaks once the
// stranger's datagram is judged.
inline void forgedAnnouncementsAreNeverTaken(const RoomShape &room, const std::vector<Stranger> &strangers,
                                             bool endsReported = true)
{
    if (!testsupport::insideRig())
        GTEST_SKIP() << "needs the test rig";
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    ServiceStation station;
    SpeakingRoom speaker;
    ASSERT_NO_FATAL_FAILURE(speaker.start(station, room.directives));
    const pid_t roomPid = speaker.pid;
    const auto roomSays = [&](const std::string &server) { speaker.says(station, server); };
    const auto slaveOf = [&](const std::string &server) {
        return waitUntil(
            [&] {
                const auto starts = station.starts("kestrova-room");
                return std::any_of(starts.begin(), starts.end(), [&](const Start &s) {
                    return !s.args.empty() && s.args[0] == "--slave=" + server;
                });
            },
            30s);
    };
    const auto strangerTaken = [&] {
        const auto starts = station.starts("kestrova-room");
        return std::any_of(starts.begin(), starts.end(), [](const Start &s) {
            return !s.args.empty() && s.args[0] == "--slave=srv-stranger";
        });
    };
    // The room's socket is there from its first announcement on.
    ASSERT_NO_FATAL_FAILURE(roomSays("srv-room-first"));
    const std::uint16_t port = testsupport::loopbackUdpPortOf(roomPid);
    ASSERT_NE(port, 0);
    if (room.port != 0) {
        ASSERT_EQ(port, room.port);
    }
    // Every refusal, of the room's words and the strangers'.
    std::size_t refusals = 0;
    if (room.heard) {
        ASSERT_TRUE(slaveOf("srv-room-first")) << station.log();
    } else {
        ++refusals;
        // One warning, with the reason and what the room must do.
        const std::string record = "Ignored the master server announcement from 127.0.0.1:" + std::to_string(port) +
                                   refusal + ": port " + std::to_string(port) + " lies in the kernel's ephemeral "
                                   "port range 32768-60999 (net.ipv4.ip_local_port_range) and is not reserved, so the "
                                   "kernel may hand it to another socket: the room must bind its port (roomPort) or "
                                   "any fixed port outside that range\n";
        EXPECT_TRUE(station.waitLog(record)) << station.log();
        const std::string log = station.log();
        const std::size_t at = log.find(record);
        if (at != std::string::npos) {
            const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            EXPECT_NE(log.substr(lineStart, at - lineStart).find(" WARNING "), std::string::npos) << log;
        }
        EXPECT_EQ(station.countInLog("the room must bind its port"), 1u) << log;
    }

    std::size_t commands = 0;
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        const Stranger &s = strangers[i];
        SCOPED_TRACE(std::string(s.address) + (s.pick ? ", the kernel's pick" : "") +
                     (s.keep ? ", kept" : ", closed at once"));
        const std::string forged = frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed("srv-stranger"));
        std::optional<testsupport::EndReports> ends;
        if (endsReported) {
            ends.emplace();
            ASSERT_TRUE(ends->ok());
        }
        {
            // One closed at once is gone before the service reads its datagram:
            // the listener waits meanwhile.
            std::unique_ptr<testsupport::FrozenThread> listener;
            if (!s.keep) {
                listener = std::make_unique<testsupport::FrozenThread>(
                    station.hostPid(), std::initializer_list<long>{SYS_recvmsg, SYS_recvmmsg, SYS_recvfrom});
                ASSERT_TRUE(listener->stopped);
            }
            StrangerSocket::Binding binding{s.address, s.pick ? std::uint16_t{0} : port, s.reuseAddress,
                                            "127.0.0.1"};
            binding.pick = s.pick ? port : 0;
            binding.leave = s.pick;
            StrangerSocket stranger(12345, forged, binding, s.keep);
            ASSERT_TRUE(stranger.sent());
            // The kernel hands out the room's port only from its ephemeral
            // range: to a room outside it, the stranger comes from another.
            if (s.pick && room.heard) {
                EXPECT_NE(stranger.boundPort(), port);
            } else {
                EXPECT_EQ(stranger.boundPort(), port);
            }
            listener.reset();
            ++refusals;
            // Refused, or (wrongly) taken.
            EXPECT_TRUE(waitUntil(
                [&] {
                    return station.countInLog(refusal) >= refusals || strangerTaken();
                },
                60s))
                << station.log();
        }
        if (!room.heard)
            continue;
        if (!s.pick && endsReported) {
            // A socket at the room's port that ended after the room spoke
            // would refuse the room's word (it may have sent it): the room
            // speaks once the service has read the end of the stranger's
            // socket (that of one closed at once was read before its datagram
            // was refused). The service stamps an end when its reader takes
            // the report, which may be after the listener has read a later
            // datagram: the room speaks once every report has been taken and
            // stamped, and this user's undefined command came after it.
            ASSERT_TRUE(ends->waitForEndAt(port));
            ASSERT_TRUE(waitUntil([&] { return testsupport::endReportsTakenBy(station.hostPid()); }));
            if (s.keep) {
                ++commands;
                station.commandUnanswered("\x04");
                ASSERT_TRUE(station.waitLog("Undefined room service control", commands)) << station.log();
            }
        }
        // Each word of the room's is carried out (once the service's interval
        // between slaves allows) before the next stranger comes: a stranger's
        // socket at the port that ends before the room's word is judged
        // refuses it (the safe side).
        ASSERT_NO_FATAL_FAILURE(roomSays("srv-room-" + std::to_string(i)));
        ASSERT_TRUE(slaveOf("srv-room-" + std::to_string(i))) << station.log();
    }
    // Nothing of the strangers' was ever carried out, nor anything of a room
    // the kernel may lend its port; nothing else of the room's was refused.
    EXPECT_FALSE(strangerTaken()) << station.log();
    if (!room.heard) {
        EXPECT_EQ(station.starts("kestrova-room").size(), 1u) << station.log();
    }
    EXPECT_EQ(station.countInLog(refusal), refusals) << station.log();
    EXPECT_EQ(station.countInLog("The kernel does not report the ends of sockets"), endsReported ? 0u : 1u)
        << station.log();

    station.command(std::string(1, '\x02'));
    EXPECT_EQ(station.waitHostExit(30s), 0) << station.log() << station.hostOutput();
}

// Sockets the kernel hands the room's port on 127.0.0.2 (where it may), which
// leave it after sending.
inline const std::vector<Stranger> pickingTheRoomsPort = {
    {"127.0.0.2", false, true, true},
    {"127.0.0.2", false, false, true},
};

inline const std::vector<Stranger> onOtherAddresses = {
    {"127.0.0.2", false, true},
    {"127.0.0.2", false, false},
    {"192.0.2.10", false, true},
    {"192.0.2.10", false, false},
};

} // namespace forgedroom
