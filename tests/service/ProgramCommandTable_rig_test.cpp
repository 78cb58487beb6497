// test-labels: tsan
// KestrovaRoomService's command line: exit codes and standard-error texts.
#include "rig/DaemonStation.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace daemonstation;

namespace {

class ProgramCommandTable : public DaemonTest {
protected:
    std::string program() const { return testsupport::binDir() + "/KestrovaRoomService"; }
    // The program's dynamic section as readelf prints it (its NEEDED lines).
    std::string dynamicSection() const
    {
        int code = -1;
        const std::string text = testsupport::runShell("readelf -d " + program(), &code);
        EXPECT_EQ(code, 0);
        return text;
    }
    // The sanitizer run-time the program loads, if any (a sanitizer build).
    static const char *sanitizerRuntime(const std::string &needed)
    {
        for (const char *sanitizer : {"libasan", "libtsan", "libubsan"}) {
            if (needed.find(sanitizer) != std::string::npos)
                return sanitizer;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(ProgramCommandTable, NoCommandWordPrintsUsage)
{
    RunResult r = run(program(), {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Pass wrong args: <cmd> - {install, uninstall}\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(ProgramCommandTable, UnknownWordsAreRejectedWithoutTouchingSettings)
{
    const std::string before = testsupport::readFile(settingsPath);
    for (const std::string word : {"Install", "UNINSTALL", "install ", "installx", "stop", "--webengine-args=x", ""}) {
        SCOPED_TRACE("word '" + word + "'");
        RunResult r = run(program(), {word, "install"});
        EXPECT_EQ(r.exitCode, 255);   // -1
        EXPECT_EQ(r.err, "Undefined cmd=" + word + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(testsupport::readFile(settingsPath), before);
    EXPECT_TRUE(processesNamed("KestrovaRoomSer").empty());
}

TEST_F(ProgramCommandTable, UninstallWithoutServiceSaysSoAndSucceeds)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"uninstall"}, std::vector<std::string>{"uninstall", "now", "please"}}) {
        RunResult r = run(program(), args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "The KVRS is not available!!!\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProgramCommandTable, UninstallStopsTheRunningService)
{
    Station station;
    RunResult installed = station.install();
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.err, "");
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.running("kestrova-room").empty(); }));

    RunResult r = station.uninstall({"extra", "words"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(waitExit(daemon), 0);
    EXPECT_TRUE(station.running("kestrova-room").empty());
}

TEST_F(ProgramCommandTable, InstallWhileAServiceRunsStartsNothing)
{
    Station station;
    ASSERT_EQ(station.install().exitCode, 0);
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.running("kestrova-room").empty(); }));

    RunResult again = station.install({"--webengine-args=--second"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(settingsInt("KVRSpid"), daemon);
    EXPECT_EQ(settingsString("argForWebDebug"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(processesNamed("KestrovaRoomSer"), std::vector<pid_t>{daemon});
    EXPECT_EQ(station.journal("start", "kestrova-room").size(), 1u);

    ASSERT_EQ(station.uninstall().exitCode, 0);
    EXPECT_EQ(waitExit(daemon), 0);
}

// The command cannot be sent: "uninstall" says why and stops the service with
// its stop signal instead.
TEST_F(ProgramCommandTable, UninstallOfAServiceThatHoldsNoPortSaysWhyAndSignalsIt)
{
    // A process of the service's name that never bound its command port.
    testsupport::TempDir other;
    const std::string fake = other.file("KestrovaRoomService");
    std::filesystem::copy_file("/bin/sleep", fake);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(fake.c_str(), fake.c_str(), "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile("/proc/" + std::to_string(pid) + "/comm") == "KestrovaRoomSer\n"; }));
    writeSettings({{"KVRSpid", std::to_string(pid)}, {"kvrsPort", "12360"}});

    RunResult r = run(program(), {"uninstall"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Could not stop: ipc channel error: Port: 12360 is not available\nStopping the KVRS (pid=" +
                         std::to_string(pid) + ") with its stop signal instead\n");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST_F(ProgramCommandTable, ServiceOnTheNextPortWhenItsPortIsTakenIsStillReached)
{
    PortHolder taken(12345);
    ASSERT_TRUE(taken.held());
    Station station;
    ASSERT_EQ(station.install().exitCode, 0);
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return settingsInt("kvrsPort") == 12349; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.running("kestrova-room").empty(); }));

    RunResult r = station.uninstall();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(waitExit(daemon), 0);
}

TEST_F(ProgramCommandTable, UninstallIsDeliveredWhenTheControlClientPortIsTaken)
{
    PortHolder taken(5678);
    ASSERT_TRUE(taken.held());
    Station station;
    ASSERT_EQ(station.install().exitCode, 0);
    pid_t daemon = waitForDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.running("kestrova-room").empty(); }));

    RunResult r = station.uninstall();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(waitExit(daemon), 0);
}

// install and uninstall only read settings.json and talk to the daemon: the
// program must not pay at every start for loading libraries it never calls.
// The Unicode library: the monitor-id rule it runs needs the session type
// alone. The image library: the service never reads an image.
TEST_F(ProgramCommandTable, ProgramDoesNotLoadLibrariesItNeverCalls)
{
    const std::string needed = dynamicSection();
    EXPECT_NE(needed.find("NEEDED"), std::string::npos) << needed;
    for (const char *library : {"libicu", "libstb"})
        EXPECT_EQ(needed.find(library), std::string::npos) << library << "\n" << needed;
}

// Nor does it load a locale before it has anything to map: the case-mapping
// locale is made at its first use, and neither command uses it. Only the C
// run-time's own "C" locale is made (the notes library records every locale
// the program asks the C library for).
TEST_F(ProgramCommandTable, StartLoadsNoLocale)
{
    const std::string needed = dynamicSection();
    ASSERT_NE(needed.find("NEEDED"), std::string::npos) << needed;
    if (const char *sanitizer = sanitizerRuntime(needed))
        GTEST_SKIP() << "a sanitizer run-time must be the first library loaded: " << sanitizer;
    const std::string notesLibrary = testsupport::besideTestProgram("probe/libkestrova-locale-notes.so");
    ASSERT_TRUE(testsupport::fileExists(notesLibrary)) << notesLibrary;
    testsupport::TempDir dir;
    const std::string notes = dir.file("locales");
    const std::vector<std::string> env = {"LD_PRELOAD=" + notesLibrary, "KESTROVA_LOCALE_NOTES=" + notes,
                                          "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

    // The notes are taken: a program that makes a locale through either of
    // the C library's entry points is seen to.
    RunResult maker = run(testsupport::besideTestProgram("probe/kestrova-locale-maker"), {"C.UTF-8"}, env);
    ASSERT_EQ(maker.exitCode, 0) << maker.err;
    ASSERT_TRUE(testsupport::fileExists(notes));
    ASSERT_EQ(testsupport::readFile(notes), "C.UTF-8\nC.UTF-8\n");
    std::filesystem::remove(notes);

    RunResult usage = run(program(), {}, env);
    EXPECT_EQ(usage.exitCode, 1) << usage.err;
    RunResult stop = run(program(), {"uninstall"}, env);
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    const std::string made = testsupport::fileExists(notes) ? testsupport::readFile(notes) : std::string();
    for (std::size_t at = 0; at < made.size();) {
        const std::size_t end = made.find('\n', at);
        EXPECT_EQ(made.substr(at, end - at), "C") << made;
        at = end == std::string::npos ? made.size() : end + 1;
    }
}

// Every thread of the program starts with a copy of its static thread-local
// block, which the C library clears: large buffers are the heap's (made by the
// thread that uses them), not thread_local arrays that every thread of every
// program would carry and clear at its start.
TEST_F(ProgramCommandTable, ThreadLocalBlockStaysSmall)
{
    int code = -1;
    const std::string headers = testsupport::runShell("readelf -lW " + program(), &code);
    ASSERT_EQ(code, 0) << headers;
    const std::size_t tls = headers.find("\n  TLS ");
    ASSERT_NE(tls, std::string::npos) << headers;
    // TLS Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align
    std::istringstream fields(headers.substr(tls, headers.find('\n', tls + 1) - tls));
    std::string type, offset, virtualAddress, physicalAddress, fileSize, memorySize;
    fields >> type >> offset >> virtualAddress >> physicalAddress >> fileSize >> memorySize;
    ASSERT_EQ(memorySize.rfind("0x", 0), 0u) << headers;
    EXPECT_LE(std::stoul(memorySize, nullptr, 16), 4096u) << headers;
}

// A short "uninstall" is mostly the loading of shared libraries: the C++
// run-time is linked into the program (not in the sanitizer builds, whose
// run-times need the shared one).
TEST_F(ProgramCommandTable, ProgramCarriesItsOwnCppRuntime)
{
    const std::string needed = dynamicSection();
    ASSERT_NE(needed.find("NEEDED"), std::string::npos) << needed;
    if (const char *sanitizer = sanitizerRuntime(needed))
        GTEST_SKIP() << "built with a sanitizer run-time: " << sanitizer;
    EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libgcc_s"), std::string::npos) << needed;
}
