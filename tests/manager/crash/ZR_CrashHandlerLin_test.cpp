// The crash handler in a crashing program: dump file, folder and file modes,
// log records, how the process ends, handler chain and removal.
#include "manager/crash/CrashRun.h"
#include "manager/crash/ZR_CrashHandlerLin.h"

#include "foundation/log/Logger.h"
#include "rig/TestSupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <type_traits>

namespace fs = std::filesystem;
using crashtest::CrashRun;
using crashtest::runVictim;

namespace {

// A record's timestamp in brackets, such as "[YYYY-MM-DD.hh-mm-ss] ", followed by one space.
const std::string TimeStamp = R"(\[\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d\] )";

// Dump file name: lower-case hex groups of 8, 4, 4 (starting with 4), 8 (starting with 8, 9, a or
// b) and 8 digits, then ".dmp".
const std::string GuidName = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{7}-[0-9a-f]{8}\\.dmp";

std::string errorRecord(const std::string &message)
{
    // " {15}" matches fifteen spaces after the level; message is inserted as regex, so callers
    // pass literal text through escaped().
    return "^" + TimeStamp +
        "ERROR {15} ZR_CrashHandlerLin\\.cpp:\\d+: ZR_CrashHandlerLin::DumpCallback: " + message + "$";
}

std::string escaped(const std::string &text)
{
    // Puts a backslash before each regex metacharacter ("$&" is the whole match): "/tmp/a.b/"
    // becomes "/tmp/a\.b/".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    // Keeps the permission bits, including setuid, setgid and sticky; a failed stat is reported as
    // a test failure.
    return st.st_mode & 07777;
}

struct CrashCase {
    const char *mode;
    int signal;
    bool killFromOutside;
};

class CrashHandlerCrash : public ::testing::TestWithParam<CrashCase> {};

} // namespace

// A handler object is only ever destroyed whole.
static_assert(!std::is_destructible_v<CrashHandler>);
static_assert(std::is_destructible_v<ZR_CrashHandlerLin>);

TEST_P(CrashHandlerCrash, LeavesOneDumpAndTwoRecordsAndDiesByTheSignal)
{
    const CrashCase c = GetParam();
    // A plain run uses the default dump folder under the run's temporary root.
    const CrashRun run = runVictim(c.mode, c.killFromOutside);

    // The handler must let the original signal end the process; the exit code is printed only to
    // explain a mismatch.
    EXPECT_EQ(c.signal, run.result.termSignal) << "exit code " << run.result.exitCode;
    const auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    const std::string name = fs::path(dumps[0]).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(GuidName))) << name;
    // The dump is readable by its owner only, and the folder the handler created is open to its
    // owner only.
    EXPECT_EQ(0600u, modeOf(dumps[0]));
    EXPECT_EQ(0700u, modeOf(run.dumpFolder));
    // A minidump starts with the "MDMP" signature.
    EXPECT_EQ("MDMP", testsupport::readFile(dumps[0]).substr(0, 4));

    const auto lines = run.logLines();
    // The first record comes from the handler's constructor and the last two from the dump
    // callback; other records may come between.
    ASSERT_GE(lines.size(), 3u) << run.log();
    EXPECT_TRUE(
        std::regex_match(lines[0],
                         std::regex("^" + TimeStamp +
                                    "DEBUG {15} ZR_CrashHandler\\.cpp:\\d+: ZR_CrashHandler::CrashHandler: "
                                    "CrashHandler: will write crash dumps to " +
                                    escaped(run.dumpFolder) + "$")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                                 std::regex(errorRecord("DumpCallback called, success true"))))
        << lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_match(lines.back(),
                                 std::regex(errorRecord("dump name: " + escaped(run.dumpFolder + name)))))
        << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashHandlerCrash,
    ::testing::Values(CrashCase{"main", SIGSEGV, false}, CrashCase{"thread", SIGSEGV, false},
                      CrashCase{"kill", SIGSEGV, true}, CrashCase{"abort", SIGABRT, false},
                      CrashCase{"overflow", SIGSEGV, false}, CrashCase{"locked", SIGSEGV, false},
                      CrashCase{"both", SIGSEGV, false}),
    [](const auto &info) { return std::string(info.param.mode); });

TEST(CrashHandler, FolderTakenByAFileIsLoggedAndTheCrashGoesOn)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("roomManager"), "not a folder");
    const std::string folder = dir.file("roomManager") + "/";
    // The dump folder lies below a regular file, so the handler cannot create it.
    const CrashRun run = runVictim("main", false, folder);

    EXPECT_EQ(SIGSEGV, run.result.termSignal);
    EXPECT_TRUE(run.dumps().empty());
    const auto lines = run.logLines();
    // Exactly three records: the failed folder creation and the two callback records, with no dump
    // on disk.
    ASSERT_EQ(3u, lines.size()) << run.log();
    EXPECT_TRUE(
        std::regex_match(lines[0],
                         std::regex("^" + TimeStamp +
                                    "ERROR {15} ZR_CrashHandler\\.cpp:\\d+: ZR_CrashHandler::CrashHandler: "
                                    "CrashHandler: can't create folder for crashlogs " +
                                    escaped(folder) + "$")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(errorRecord("DumpCallback called, success false"))))
        << lines[1];
    // The callback still logs a dump name in the usual pattern, although no file was written.
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(errorRecord("dump name: " + escaped(folder) + GuidName))))
        << lines[2];
}

TEST(CrashHandler, FailedDumpHandsTheCrashToTheEarlierHandler)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("taken"), "x");
    // The "chain" victim installs an earlier handler that prints "chained" and exits with 42; a
    // dump that cannot be written hands the crash on to it.
    const CrashRun failed = runVictim("chain", false, dir.file("taken") + "/");
    EXPECT_EQ(42, failed.result.exitCode);
    EXPECT_EQ("chained\n", failed.result.out);

    // A written dump is a handled crash: the earlier handler does not run.
    const CrashRun written = runVictim("chain");
    EXPECT_EQ(SIGSEGV, written.result.termSignal);
    EXPECT_EQ("", written.result.out);
    EXPECT_EQ(1u, written.dumps().size());
}

TEST(CrashHandler, RemovedHandlerLeavesNoDump)
{
    // With the handler removed before the crash, the folder it created stays but no dump or
    // callback record appears.
    const CrashRun run = runVictim("uninstalled");
    EXPECT_EQ(SIGSEGV, run.result.termSignal);
    EXPECT_TRUE(fs::is_directory(run.dumpFolder));
    EXPECT_TRUE(run.dumps().empty());
    EXPECT_EQ(std::string::npos, run.log().find("DumpCallback"));
}

TEST(CrashHandler, InstallsAndRestoresTheSignalHandlers)
{
    testsupport::TempDir dir;
    struct sigaction before[6];
    const int signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
    for (int i = 0; i < 6; ++i)
        sigaction(signals[i], nullptr, &before[i]);
    {
        // Construction creates the dump folder with mode 0700 and replaces the handlers of all six
        // signals.
        ZR_CrashHandlerLin handler(dir.file("dumps/"));
        EXPECT_EQ(0700u, modeOf(dir.file("dumps")));
        for (int i = 0; i < 6; ++i) {
            struct sigaction now {};
            sigaction(signals[i], nullptr, &now);
            // Handlers run on an alternate stack of at least 64 KiB, so a stack overflow can still
            // be handled.
            EXPECT_TRUE(now.sa_flags & SA_ONSTACK) << signals[i];
            EXPECT_NE(reinterpret_cast<void *>(before[i].sa_sigaction),
                      reinterpret_cast<void *>(now.sa_sigaction));
        }
        stack_t alt{};
        sigaltstack(nullptr, &alt);
        EXPECT_FALSE(alt.ss_flags & SS_DISABLE);
        EXPECT_GE(alt.ss_size, 64u * 1024);
        // One handler per process.
        EXPECT_THROW(ZR_CrashHandlerLin second(dir.file("other/")), std::logic_error);
    }
    // Leaving the scope destroys the handler, which must put back each signal's earlier handler.
    for (int i = 0; i < 6; ++i) {
        struct sigaction now {};
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(reinterpret_cast<void *>(before[i].sa_sigaction),
                  reinterpret_cast<void *>(now.sa_sigaction));
    }
}
