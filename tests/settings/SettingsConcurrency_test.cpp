// Concurrent updates of one settings file lose nothing: each update holds the
// file's lock from its read to the end of its write.
// test-labels: tsan
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "SettingsTestData.h"

using settings::RoomManagerSettings;
using settings::WebManagerSettings;

// Two probe processes each make 100 updates of their own key. If one update read before the
// other's write and wrote after it, increments would be lost and the totals would fall short.
TEST(SettingsConcurrency, TwoProcessesUpdatingDifferentMembers)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    testsupport::writeFile(path, settingstest::defaultFileText);
    const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
    const auto env = testsupport::environmentWith({});
    constexpr int count = 100;
    testsupport::SpawnedProgram first(probe, {"update", path, "KVRSpid", std::to_string(count)}, env);
    testsupport::SpawnedProgram second(probe, {"update", path, "SleepModeTimeoutS", std::to_string(count)}, env);
    const auto a = first.finish();
    const auto b = second.finish();
    EXPECT_EQ(a.exitCode, 0) << a.out;
    EXPECT_EQ(b.exitCode, 0) << b.out;

    RoomManagerSettings room;
    WebManagerSettings web;
    DeserializeSettings(path, room, web);
    // Each key ends at its default plus count: -1 + 100 and 300 + 100.
    EXPECT_EQ(room.KVRSpid, -1 + count);
    EXPECT_EQ(room.SleepModeTimeoutS, 300 + count);
    // The file equals a fresh serialization of what it holds, so no stray or leftover bytes
    // remain.
    EXPECT_EQ(testsupport::readFile(path), SettingsToText(room, web));
}

// The service's own writes (its process id and port) race the manager's
// saves: every key of both survives.
TEST(SettingsConcurrency, ServiceWritesRacingManagerSaves)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    testsupport::writeFile(path, settingstest::defaultFileText);
    const std::string probe = testsupport::besideTestProgram("probe/settings-probe");
    const auto env = testsupport::environmentWith({});
    constexpr int count = 1000;
    // The "service" mode's 1000 updates raise KVRSpid and kvrsPort by count / 2 each, 500 apiece,
    // while the saves raise SleepModeTimeoutS by 1000 and set the URL's last number to count.
    testsupport::SpawnedProgram service(probe, {"update", path, "service", std::to_string(count)}, env);
    testsupport::SpawnedProgram manager(probe, {"save", path, std::to_string(count)}, env);
    const auto a = service.finish();
    const auto b = manager.finish();
    EXPECT_EQ(a.exitCode, 0) << a.out;
    EXPECT_EQ(b.exitCode, 0) << b.out;

    RoomManagerSettings room;
    WebManagerSettings web;
    DeserializeSettings(path, room, web);
    EXPECT_EQ(room.KVRSpid, -1 + count / 2);
    EXPECT_EQ(room.kvrsPort, 12345 + count / 2);
    EXPECT_EQ(room.SleepModeTimeoutS, 300 + count);
    EXPECT_EQ(web.webMgrUrl, "http://10.0.0.1/" + std::to_string(count));
}

TEST(SettingsConcurrency, ThreadsUpdatingAndLoading)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    testsupport::writeFile(path, settingstest::defaultFileText);
    constexpr int perThread = 40;
    std::vector<std::thread> threads;
    // One slot per thread, and each thread writes only its own index, so no lock is needed. A slot
    // keeps only the last error.
    std::vector<std::string> errors(4);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // t is captured by value, so each updater increments only its own key.
                const auto error = UpdateSettings(path, [t](RoomManagerSettings &room, WebManagerSettings &) {
                    if (t == 0)
                        ++room.KVRSpid;
                    else if (t == 1)
                        ++room.SleepModeTimeoutS;
                    else
                        ++room.kvrsPort;
                });
                if (error)
                    errors[t] = *error;
            }
        });
    }
    threads.emplace_back([&] {
        // loads in between never see a torn or empty file
        for (int i = 0; i < perThread; ++i) {
            const auto result = LoadSettingsOrDefaults(path);
            // A load error here would mean the loader met a partial or empty file during another
            // thread's write.
            if (result.error)
                errors[3] = *result.error;
        }
    });
    for (auto &thread : threads)
        thread.join();
    for (const auto &error : errors)
        EXPECT_EQ(error, "");
    RoomManagerSettings room;
    WebManagerSettings web;
    DeserializeSettings(path, room, web);
    // All 40 increments of each thread survive, so every key is its default plus perThread.
    EXPECT_EQ(room.KVRSpid, -1 + perThread);
    EXPECT_EQ(room.SleepModeTimeoutS, 300 + perThread);
    EXPECT_EQ(room.kvrsPort, 12345 + perThread);
}
