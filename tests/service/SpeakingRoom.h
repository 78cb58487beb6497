// The room application as the room service starts it on a station in
// master-slave mode, told to say what the test gives it: each word goes to
// its file and a SIGUSR2 makes it send that file to the service. Shared by
// the cases of another account that speaks as the room. Header-only.
#pragma once

#include "foundation/process/SocketHolders.h"
#include "rig/ServiceStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

#include <sys/types.h>

namespace servicetest {

struct SpeakingRoom {
    std::string said; // the file the room sends
    pid_t pid = 0;
    std::size_t spoken = 0;

    // Starts STATION's service with a room told DIRECTIVES besides, and waits
    // until its start lies surely in the past. Call it with
    // ASSERT_NO_FATAL_FAILURE.
    void start(ServiceStation &station, const std::string &directives)
    {
        ServiceStation::writeSettings("\"isMasterSlaveModeEnabled\": true");
        said = station.path("announcement");
        station.controlOnce("kestrova-room", directives + "send-file-on-usr2 kvrs " + said + "\n");
        station.startHost();
        ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
        ASSERT_TRUE(station.waitStarts("kestrova-room", 1));
        pid = station.starts("kestrova-room").at(0).pid;
        // What the room says within the clock tick of its start counts as said
        // before it.
        const std::optional<utils::sys::ProcessIdentity> roomStart = utils::sys::identityOf(pid);
        ASSERT_TRUE(roomStart);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *roomStart); }));
    }

    // The room announces SERVER and the service's journal shows it sent.
    // Call it with ASSERT_NO_FATAL_FAILURE.
    void says(ServiceStation &station, const std::string &server)
    {
        testsupport::writeFile(said, frame("ROOM_MASTER_SERVER_CREATED", lengthPrefixed(server)));
        ASSERT_EQ(kill(pid, SIGUSR2), 0);
        ++spoken;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::size_t sent = 0;
            for (const JournalEntry &entry : station.journal())
                sent += entry.event == "sent" && entry.pid == pid;
            return sent >= spoken;
        }));
    }
};

} // namespace servicetest
