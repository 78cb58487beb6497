// The dumps as the standard readers see them: Breakpad's minidump_stackwalk
// (with symbols from dump_syms) and lldb find the crash reason and address and
// the crashing thread's calls in order; the other threads have readable stacks.
#include "manager/crash/CrashRun.h"

#include "rig/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace crashtest;

namespace {

const std::vector<std::string> ThreeCalls = {"crashLevelThree", "crashLevelTwo", "crashLevelOne"};

class MinidumpTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        symbols = std::make_unique<testsupport::TempDir>();
        ASSERT_TRUE(fs::exists(toolsDir() + "/minidump_stackwalk"))
            << "minidump tools missing in " << toolsDir() << ": run scripts/install-deps --tests";
        ASSERT_TRUE(makeSymbols(victimPath(), symbols->path()));
        // The call-frame information of the C and C++ libraries lets the walk
        // leave abort(), thread joins and the waits of idle threads exactly.
        for (const char *library : {"/libc.so", "/libstdc++.so"})
            ASSERT_TRUE(makeSymbols(libraryPath(library), symbols->path())) << library;
    }
    static void TearDownTestSuite() { symbols.reset(); }

    static std::unique_ptr<testsupport::TempDir> symbols;
};
std::unique_ptr<testsupport::TempDir> MinidumpTools::symbols;

std::string threadFrames(const Stackwalk &walk)
{
    std::string text;
    for (std::size_t t = 0; t < walk.frames.size(); ++t) {
        text += "thread " + std::to_string(t) + ":";
        for (const auto &f : walk.frames[t])
            text += " [" + f + "]";
        text += "\n";
    }
    return text;
}

// True when a thread other than except has function among its first frames.
// Read by call-frame information from exact registers, an idle thread's wait
// in the C library unwinds straight into its caller; a walk that had to scan
// the stack for return addresses would show stray frames first.
bool anyThreadHasNear(const Stackwalk &walk, const std::string &function, int except, std::size_t within)
{
    for (std::size_t t = 0; t < walk.frames.size(); ++t) {
        if (static_cast<int>(t) == except)
            continue;
        for (std::size_t f = 0; f < walk.frames[t].size() && f < within; ++f)
            if (walk.frames[t][f].find(function) != std::string::npos)
                return true;
    }
    return false;
}

struct WalkCase {
    const char *mode;
    bool killFromOutside;
    const char *reason; // start of the crash reason
    const char *address; // crash address, empty: not checked
    std::vector<std::string> calls; // on the crashing thread, innermost first
};

class MinidumpWalk : public MinidumpTools, public ::testing::WithParamInterface<WalkCase> {};

} // namespace

TEST_P(MinidumpWalk, StackwalkShowsReasonAndCallsOfTheCrashingThread)
{
    const WalkCase c = GetParam();
    const CrashRun run = runVictim(c.mode, c.killFromOutside);
    const auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    const Stackwalk walk = stackwalk(dumps[0], symbols->path());

    EXPECT_EQ(0u, walk.crashReason.rfind(c.reason, 0)) << walk.crashReason;
    if (*c.address) {
        EXPECT_EQ(c.address, walk.crashAddress);
    }
    ASSERT_GE(walk.crashThread, 0) << walk.raw;
    ASSERT_LT(static_cast<std::size_t>(walk.crashThread), walk.frames.size()) << walk.raw;
    EXPECT_TRUE(inOrder(walk.frames[walk.crashThread], c.calls)) << threadFrames(walk);
    // The idle thread, stopped in the C library, walks back into the program.
    EXPECT_TRUE(anyThreadHasNear(walk, "idleWorker", walk.crashThread, 4)) << threadFrames(walk);
    // Modules carry build ids that match the program's symbols (names resolved
    // above) and include the C library.
    EXPECT_TRUE(std::any_of(walk.modules.begin(), walk.modules.end(), [](const std::string &m) {
        return m.find("libc.so") != std::string::npos;
    })) << walk.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MinidumpWalk,
    ::testing::Values(WalkCase{"main", false, "SIGSEGV", "0x40", ThreeCalls},
                      WalkCase{"thread", false, "SIGSEGV", "0x40", ThreeCalls},
                      WalkCase{"kill", true, "SIGSEGV", "", ThreeCalls},
                      WalkCase{"abort", false, "SIGABRT", "", ThreeCalls},
                      // Only the innermost part of an overflowed stack is kept.
                      WalkCase{"overflow", false, "SIGSEGV", "", {"overflow", "overflow", "overflow"}}),
    [](const auto &info) { return std::string(info.param.mode); });

TEST_F(MinidumpTools, ThreadCrashNamesTheThreadThatCrashed)
{
    const CrashRun run = runVictim("thread");
    const auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    const Stackwalk walk = stackwalk(dumps[0], symbols->path());
    // Thread 0 is the main thread, waiting for the crashing one in join().
    ASSERT_GT(walk.crashThread, 0) << walk.raw;
    EXPECT_FALSE(inOrder(walk.frames[0], {"crashLevelThree"})) << threadFrames(walk);
    bool mainNear = false;
    for (std::size_t f = 0; f < walk.frames[0].size() && f < 8; ++f)
        mainNear = mainNear || walk.frames[0][f] == "main";
    EXPECT_TRUE(mainNear) << threadFrames(walk);
}

TEST_F(MinidumpTools, LldbShowsTheSameCalls)
{
    for (const char *mode : {"main", "thread"}) {
        const CrashRun run = runVictim(mode);
        const auto dumps = run.dumps();
        ASSERT_EQ(1u, dumps.size());
        int code = -1;
        const std::string out = runTool(
            {"lldb", "--no-lldbinit", "-b", "-c", dumps[0], victimPath(), "-o", "bt"}, &code);
        EXPECT_EQ(0, code) << out;
        std::vector<std::string> frames;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find("frame #") != std::string::npos)
                frames.push_back(line);
        EXPECT_TRUE(inOrder(frames, ThreeCalls)) << mode << "\n" << out;
        EXPECT_NE(std::string::npos, out.find("SIGSEGV")) << out;
    }
}

TEST_F(MinidumpTools, LinuxStreamsAreThere)
{
    const CrashRun run = runVictim("main");
    const auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    const std::string out = runTool({toolsDir() + "/minidump_dump", dumps[0]});
    for (const char *expected :
         {"MD_LINUX_MAPS", "MD_LINUX_CPU_INFO", "MD_LINUX_PROC_STATUS", "MD_LINUX_CMD_LINE",
          "MD_LINUX_ENVIRON", "MD_LINUX_AUXV", "MD_SYSTEM_INFO_STREAM", "MD_EXCEPTION_STREAM"})
        EXPECT_NE(std::string::npos, out.find(expected)) << expected;
    // The maps stream is the process's own /proc/<pid>/maps.
    EXPECT_NE(std::string::npos, out.find(victimPath())) << out.substr(0, 4000);
}
