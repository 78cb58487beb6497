// test-labels: tsan
#include "foundation/log/ZRLog.h"
#include "foundation/log/ZRLock.h"
#include "rig/ChildProcess.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports ThreadSanitizer through __has_feature, while GCC defines __SANITIZE_THREAD__,
// which LockFailureLines checks separately.
#define ZRLOG_TEST_TSAN 1
#endif
#endif
#ifndef ZRLOG_TEST_TSAN
// This gives the macro the value 0 when no sanitizer was detected, so that LockFailureLines can
// test it in an #if together with __SANITIZE_THREAD__.
#define ZRLOG_TEST_TSAN 0
#endif

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::TempDir;

// Defined at the end of the file, under other source names.
void logFromLongFileName();
// Both functions log from code placed under #line directives, so their __FILE__ and __LINE__
// differ from this file's.
void logFromShortFileName();

namespace {

std::string expectedRaw(const char *file, int line, const std::string &message)
{
    char head[64];
    std::snprintf(head, sizeof head, "%25.25s:%4d ", file, line);
    return head + message + "\n";
}

// This is the module form of expectedRaw. After the number comes the tag, right-aligned and cut to
// 8 columns, then " | ". For example, "PRTCL" becomes "   PRTCL | ".
std::string expectedModule(const char *file, int line, const char *tag, const std::string &message)
{
    char head[64];
    std::snprintf(head, sizeof head, "%25.25s:%4d %8.8s | ", file, line, tag);
    return head + message + "\n";
}

// Collects the lines handed to the callback.
struct Collector {
    // Guards lines, because the logger may call the callback from several threads at once in
    // ConcurrentWritersKeepLinesWhole. The tests read lines without the lock only once no writer
    // is running.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function captures this, so the Collector must outlive every call the logger
    // makes through it. Each test keeps its Collector alive for the whole child-process lambda.
    std::function<void(const char *)> callback()
    {
        return [this](const char *line) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(line);
        };
    }
};

// Lists only entries whose extension is exactly ".log" (case-sensitive), without descending into
// subfolders. The sort orders them by name, which for the timestamp names the logger uses is also
// the order of creation time.
std::vector<fs::path> logFiles(const std::string &dir)
{
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".log")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Splits text at '\n' and drops the newlines. A trailing newline adds no empty last element, and
// empty text yields an empty vector.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Backdates the modification time by age, so that the cleanup done in init sees the file as that
// old.
void setAge(const fs::path &p, std::chrono::seconds age)
{
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Formats t in local time the way the logger names its files (without ".log").
// RotationAtTenMegabytesKeepsEveryFile uses it to occupy the names the logger might choose.
std::string localStamp(time_t t)
{
    struct tm fields;
    localtime_r(&t, &fields);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &fields);
    return buf;
}

// A file line is 8 uppercase hex digits of thread hash, " | ", a date and time with milliseconds,
// then " | ", for 8+3+23+3 = 37 characters. The captured rest is the same text that standard
// output and the callback get, minus the newline.
const std::regex kFileLine(R"(^[0-9A-F]{8} \| \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| (.*)$)");

} // namespace

TEST(ZRLog, LinesBeforeInitArePrintedAndKeptForTheFile)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        testsupport::captureStdout();
        // __LINE__ sits on the same source line as the macro, so it equals the line number the
        // logger prints.
        ZR_LOG_RAW("first %d", 1); const int line1 = __LINE__;
        ZR_LOG_RAW("second"); const int line2 = __LINE__;
        const std::string out = testsupport::capturedStdout();
        const std::string l1 = expectedRaw("ZRLog_test.cpp", line1, "first 1");
        const std::string l2 = expectedRaw("ZRLog_test.cpp", line2, "second");
        EXPECT_EQ(out, l1 + l2);

        // Every file-writing init here passes the directory with a trailing slash. Init must write
        // the lines kept before it into the new file.
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        // The file name follows the localStamp format with ".log" appended.
        EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                     std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
        const auto lines = linesOf(readFile(files[0]));
        ASSERT_EQ(lines.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kFileLine)) << lines[0];
        // The file line carries the same text as standard output after its 37-character prefix;
        // the newline was cut off by linesOf.
        EXPECT_EQ(m[1].str() + "\n", l1);
        ASSERT_TRUE(std::regex_match(lines[1], m, kFileLine)) << lines[1];
        EXPECT_EQ(m[1].str() + "\n", l2);

        // The kept lines went into the file once; a second file gets none.
        TempDir other;
        // The kept lines were handed over at the first init, so the file this second init opens
        // must stay empty.
        ZRLog::init(true, (other.path() + "/").c_str(), {});
        files = logFiles(other.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(readFile(files[0]), "");
    }));
}

TEST(ZRLog, InitWithoutFileDropsKeptLinesAndKeepsNoMore)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        testsupport::captureStdout();
        ZR_LOG_RAW("dropped");
        Collector collected;
        // Initialising without a file discards the pending "dropped" line. The callback sees only
        // what is logged after this call, while standard output still gets everything.
        ZRLog::init(false, "", collected.callback());
        ZR_LOG_RAW("printed, not kept");
        const std::string out = testsupport::capturedStdout();
        EXPECT_NE(out.find("dropped"), std::string::npos);
        EXPECT_NE(out.find("printed, not kept"), std::string::npos);
        ASSERT_EQ(collected.lines.size(), 1u);
        EXPECT_NE(collected.lines[0].find("printed, not kept"), std::string::npos);

        // The file is empty because nothing was kept after the init without a file.
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        const auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(readFile(files[0]), "");
        // With a file open, lines go to it and no longer to standard output.
        testsupport::captureStdout();
        ZR_LOG_RAW("into the file");
        EXPECT_EQ(testsupport::capturedStdout(), "");
        EXPECT_NE(readFile(files[0]).find("into the file"), std::string::npos);
    }));
}

TEST(ZRLog, KeptLinesAreBounded)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        const int total = static_cast<int>(ZRLog::kMaxPendingLines) + 500;
        testsupport::captureStdout();
        for (int i = 1; i <= total; ++i)
            ZR_LOG_RAW("line %d", i);
        // The call ends the capture; the printed text is not checked here.
        testsupport::capturedStdout();
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        const auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const auto lines = linesOf(readFile(files[0]));
        ASSERT_EQ(lines.size(), ZRLog::kMaxPendingLines);
        // The newest lines are kept, in order.
        EXPECT_NE(lines.front().find(" line 501"), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find(" line " + std::to_string(total)), std::string::npos);
    }));
}

TEST(ZRLog, ModuleLinesFollowTheMask)
{
    EXPECT_TRUE(runInChild([] {
        Collector c;
        ZRLog::init(false, "", c.callback());
        testsupport::captureStdout();
        // In a fresh child process the mask starts at 0, so every module line is filtered out
        // while raw lines always pass.
        EXPECT_EQ(getLogModulesMask(), 0u);
        ZR_LOG(DESKCORE, "off %d", 1);
        ZR_LOG(PLATFORM, "off");
        EXPECT_TRUE(c.lines.empty());
        ZR_LOG_RAW("raw %s", "always"); const int rawLine = __LINE__;
        ASSERT_EQ(c.lines.size(), 1u);
        EXPECT_EQ(c.lines[0], expectedRaw("ZRLog_test.cpp", rawLine, "raw always"));

        // getLogModulesMask returns a reference, so assigning to it changes the filter for all
        // later module lines.
        getLogModulesMask() = static_cast<uint64_t>(ZRLogModule::DESKCORE) |
                              static_cast<uint64_t>(ZRLogModule::PLATFORM);
        c.lines.clear();
        ZR_LOG(DESKCORE, "on %d", 2); const int l1 = __LINE__;
        ZR_LOG(QTCORE, "still off");
        ZR_LOG(PLATFORM, "on"); const int l2 = __LINE__;
        // NONE has the value 0 (see ModuleNames), and no mask bit can match 0.
        ZR_LOG(NONE, "module 0 never prints");
        ASSERT_EQ(c.lines.size(), 2u);
        EXPECT_EQ(c.lines[0], expectedModule("ZRLog_test.cpp", l1, "DESKCORE", "on 2"));
        EXPECT_EQ(c.lines[1], expectedModule("ZRLog_test.cpp", l2, "PLATFORM", "on"));
        // Standard output got the same lines (no directory is set).
        const std::string out = testsupport::capturedStdout();
        // With no directory set, standard output receives every line the callback got, in the same
        // order.
        EXPECT_EQ(out, expectedRaw("ZRLog_test.cpp", rawLine, "raw always") + c.lines[0] + c.lines[1]);
    }));
}

TEST(ZRLog, SourceFileColumnIsCutOrPadded)
{
    EXPECT_TRUE(runInChild([] {
        Collector c;
        ZRLog::init(false, "", c.callback());
        getLogModulesMask() = static_cast<uint64_t>(ZRLogModule::PRTCL);
        testsupport::captureStdout();
        logFromLongFileName();
        logFromShortFileName();
        testsupport::capturedStdout();
        ASSERT_EQ(c.lines.size(), 2u);
        // 33 characters cut to their first 25; the line number padded to 4.
        EXPECT_EQ(c.lines[0], "AVeryLongSourceFileNameFo:  12 long\n");
        // "short.c" (7 characters) gets 18 spaces of padding. 12345 is wider than 4 columns and is
        // printed whole, and "PRTCL" is padded to 8 columns.
        EXPECT_EQ(c.lines[1], "                  short.c:12345    PRTCL | a|1\n");
    }));
}

TEST(ZRLog, InitReplacesOrClearsTheCallback)
{
    EXPECT_TRUE(runInChild([] {
        Collector first, second;
        testsupport::captureStdout();
        ZRLog::init(false, "", first.callback());
        ZR_LOG_RAW("one");
        ZRLog::init(false, "", second.callback());
        ZR_LOG_RAW("two");
        // An empty function clears the callback, so "three" reaches only standard output.
        ZRLog::init(false, "", {});
        ZR_LOG_RAW("three");
        const std::string out = testsupport::capturedStdout();
        ASSERT_EQ(first.lines.size(), 1u);
        EXPECT_NE(first.lines[0].find(" one\n"), std::string::npos);
        ASSERT_EQ(second.lines.size(), 1u);
        EXPECT_NE(second.lines[0].find(" two\n"), std::string::npos);
        // Standard output had all three: no directory is set.
        EXPECT_EQ(linesOf(out).size(), 3u);
    }));
}

TEST(ZRLog, DirectoryWithoutAFileWritesNowhereButTheCallback)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        Collector c;
        const std::string missing = dir.path() + "/missing/";
        // The file flag is set, but the directory does not exist. Init creates neither the
        // directory nor a file, and lines then reach only the callback, not standard output.
        ZRLog::init(true, missing.c_str(), c.callback());
        testsupport::captureStdout();
        ZR_LOG_RAW("lost");
        EXPECT_EQ(testsupport::capturedStdout(), "");
        ASSERT_EQ(c.lines.size(), 1u);
        EXPECT_FALSE(fs::exists(missing));
    }));
}

TEST(ZRLog, ModuleNames)
{
    struct Row { uint64_t value; const char *tag; };
    // Each single bit maps to its tag and 0 maps to "None". A value with two bits set (0x3), a bit
    // past DESKCORE, or all bits set gives "unknown".
    const Row rows[] = {
        {0, "None"}, {0x1, "AUDIO"}, {0x2, "PRTCL"}, {0x4, "VRND"}, {0x8, "THCL"},
        {0x10, "PROC"}, {0x20, "BTRC"}, {0x40, "AVIW"}, {0x80, "ECHO"}, {0x100, "AGCIN"},
        {0x200, "VIDEO"}, {0x400, "NHPAUDIO"}, {0x800, "NHPVIDEO"}, {0x1000, "NHPSTAT"},
        {0x2000, "NHPOTHER"}, {0x4000, "NHPSND"}, {0x8000, "VCAPTURE"}, {0x10000, "MIXER"},
        {0x20000, "VCODEC"}, {0x40000, "NETWORK"}, {0x80000, "QTCORE"}, {0x100000, "QTGUI"},
        {0x200000, "DB"}, {0x400000, "GLRENDER"}, {0x800000, "WINBASED"},
        {0x1000000, "PLATFORM"}, {0x2000000, "PRODUCT"}, {0x4000000, "CHAT"},
        {0x8000000, "CHATFORM"}, {0x10000000, "FILETR"}, {0x20000000, "RenderV"},
        {0x40000000, "STREAMS"}, {0x80000000, "SECURE"}, {0x100000000, "NDI"},
        {0x200000000, "RTC"}, {0x400000000, "DESKCORE"},
        {0x3, "unknown"}, {0x800000000, "unknown"}, {~0ull, "unknown"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(getLogModuleName(r.value), r.tag) << std::hex << r.value;
    EXPECT_EQ(static_cast<uint64_t>(ZRLogModule::DESKCORE), 0x400000000u);
    EXPECT_EQ(static_cast<uint64_t>(ZRLogModule::RenderV), 0x20000000u);
    char field[16];
    // "unknown" has 7 characters, so the 8-column tag field pads it with one leading space.
    std::snprintf(field, sizeof field, "%8.8s", getLogModuleName(0x3));
    EXPECT_STREQ(field, " unknown");
}

TEST(ZRLog, FormatBufferGrowsAndIsReused)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        // The format buffer belongs to the logger and is used under its lock, so the test holds
        // the lock while it calls getFormatBuffer and write directly.
        ZRLog::lock();
        EXPECT_EQ(ZRLog::formatCapacity(), 1024u);
        char *first = ZRLog::getFormatBuffer(1024);
        // A request no larger than the capacity returns the same buffer. A request of 1500 grows
        // it to 1976, and later requests up to 1976 keep the grown pointer.
        EXPECT_EQ(ZRLog::getFormatBuffer(10), first);
        char *grown = ZRLog::getFormatBuffer(1500);
        EXPECT_EQ(ZRLog::formatCapacity(), 1976u);
        EXPECT_EQ(ZRLog::getFormatBuffer(1000), grown);
        EXPECT_EQ(ZRLog::getFormatBuffer(1976), grown);
        // A line as long as the grown buffer allows reaches the file whole:
        // the line buffer grew with it.
        const std::string message = std::string(1974, 'm') + "\n";
        std::snprintf(grown, 1976, "%s", message.c_str());
        ZRLog::write(grown);
        ZRLog::unlock();
        const auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string text = readFile(files[0]);
        // write puts the 37-character thread-hash and time prefix in front, so the file holds 37 +
        // 1975 bytes.
        EXPECT_EQ(text.size(), 37u + message.size());
        EXPECT_EQ(text.substr(37), message);
    }));
}

TEST(ZRLog, LongMessagesThroughTheMacro)
{
    EXPECT_TRUE(runInChild([] {
        Collector c;
        ZRLog::init(false, "", c.callback());
        testsupport::captureStdout();
        const std::string big(5000, 'z');
        ZR_LOG_RAW("%s", big.c_str()); const int line = __LINE__;
        testsupport::capturedStdout();
        ASSERT_EQ(c.lines.size(), 1u);
        EXPECT_EQ(c.lines[0], expectedRaw("ZRLog_test.cpp", line, big));
        // Growing through the macro leaves room for the whole formatted line plus its terminating
        // zero.
        EXPECT_GE(ZRLog::formatCapacity(), c.lines[0].size() + 1);
    }));
}

TEST(ZRLog, FileLineCarriesThreadHashAndTime)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        ZR_LOG_RAW("hello"); const int line = __LINE__;
        const auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string text = readFile(files[0]);
        char hash[16];
        // The hash column is the low 32 bits of std::hash of the thread id, printed as 8 uppercase
        // hex digits.
        std::snprintf(hash, sizeof hash, "%08X",
                      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xFFFFFFFFu));
        EXPECT_EQ(text.substr(0, 11), std::string(hash) + " | ");
        // Offset 34 skips the hash, the first " | " and the 23-character time, leaving the second
        // " | " and the raw line.
        EXPECT_EQ(text.substr(34), " | " + expectedRaw("ZRLog_test.cpp", line, "hello"));
        // The trailing newline is removed because '.' in the pattern does not match a line break.
        EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - 1), kFileLine)) << text;
    }));
}

TEST(ZRLog, RotationAtTenMegabytesKeepsEveryFile)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        // Files named by this second and the next ones exist already: they must
        // survive the first open and the rotation untouched.
        const time_t now = time(nullptr);
        std::vector<std::string> existing;
        for (int i = 0; i < 6; ++i) {
            existing.push_back(dir.file(localStamp(now + i) + ".log"));
            testsupport::writeFile(existing.back(), "keep\n");
        }
        ZRLog::init(true, (dir.path() + "/").c_str(), {});
        auto files = logFiles(dir.path());
        // Init opened a new file without overwriting any of the six prepared names, giving 6 + 1
        // files.
        ASSERT_EQ(files.size(), 7u);

        // 20 lines of 512 KiB (37 characters of thread hash and time each)
        // make exactly 10 MiB: that file is kept.
        ZRLog::lock();
        // The buffer is sized to hold each 524251-byte line below.
        char *buffer = ZRLog::getFormatBuffer(600000);
        // 524250 'x' characters plus a newline make 524251 bytes. With the 37-byte prefix, each
        // write adds 524288 bytes, and 20 writes add 10485760.
        const std::string big = std::string(524288 - 37 - 1, 'x') + "\n";
        for (int i = 0; i < 20; ++i) {
            std::snprintf(buffer, 600000, "%s", big.c_str());
            ZRLog::write(buffer);
        }
        ZRLog::unlock();
        files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 7u);
        fs::path current;
        for (const auto &f : files)
            if (fs::file_size(f) == 10485760u)
                current = f;
        ASSERT_FALSE(current.empty());

        // A file at exactly 10 MiB is not yet over the limit, so this line is still appended to
        // it. The next write finds it over the limit and rotates first.
        ZR_LOG_RAW("tip");     // crosses the limit: stays in the old file
        ZR_LOG_RAW("after");   // the first line of the new file
        files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 8u);
        const std::string old = readFile(current);
        EXPECT_GT(old.size(), 10485760u);
        EXPECT_NE(old.substr(10485760).find("tip\n"), std::string::npos);
        // Counts files that are neither the full file nor one of the prepared ones. The only such
        // file must hold just "after".
        int fresh = 0;
        for (const auto &f : files) {
            if (f == current || std::find(existing.begin(), existing.end(), f.string()) != existing.end())
                continue;
            ++fresh;
            const auto lines = linesOf(readFile(f));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(" after"), std::string::npos);
        }
        EXPECT_EQ(fresh, 1);
        for (const auto &f : existing)
            EXPECT_EQ(readFile(f), "keep\n") << f;
    }));
}

TEST(ZRLog, CleanupRemovesAgedLogFilesOnly)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        using std::chrono::hours;
        using std::chrono::seconds;
        struct Row { const char *name; seconds age; bool kept; };
        // Only regular files ending exactly in ".log" and older than a limit between 673 hours
        // minus 120 s and 673 hours plus 30 s are removed. Other extensions, "a.LOG", "a.log.1"
        // and younger files remain.
        const Row rows[] = {
            {"a.log", hours(700), false},
            {"edge.log", hours(673) + seconds(30), false},
            {"young.log", hours(673) - seconds(120), true},
            {"a.txt", hours(700), true},
            {"a.LOG", hours(700), true},
            {"a.log.1", hours(700), true},
            {"new.log", seconds(0), true},
        };
        for (const auto &r : rows) {
            testsupport::writeFile(dir.file(r.name), "x");
            setAge(dir.file(r.name), r.age);
        }
        fs::create_directory(dir.file("folder.log"));
        setAge(dir.file("folder.log"), hours(700));
        // Cleanup runs even though no file is opened. This directory is passed without a trailing
        // slash.
        ZRLog::init(false, dir.path().c_str(), {});
        for (const auto &r : rows)
            EXPECT_EQ(fs::exists(dir.file(r.name)), r.kept) << r.name;
        EXPECT_TRUE(fs::is_directory(dir.file("folder.log")));
    }));
}

TEST(ZRLog, CleanupCutsTheFolderToTwoHundredFiftyMegabytes)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        using std::chrono::hours;
        constexpr uintmax_t MiB = 1024 * 1024;
        // Sparse files: large sizes without the disk space.
        struct Row { const char *name; uintmax_t size; int ageHours; bool kept; };
        const Row rows[] = {
            {"f1.log", 50 * MiB, 10, false}, {"f2.log", 30 * MiB, 9, false},
            {"f3.log", 60 * MiB, 8, true},   {"f4.log", 60 * MiB, 7, true},
            {"f5.log", 60 * MiB, 6, true},   {"f6.log", 60 * MiB, 5, true},
            {"big.txt", 900 * MiB, 20, true},  // not a log file, not counted
        };
        for (const auto &r : rows) {
            testsupport::writeFile(dir.file(r.name), "");
            // resize_file extends the empty file to the size given, so the folder reaches hundreds
            // of MiB without writing data.
            fs::resize_file(dir.file(r.name), r.size);
            setAge(dir.file(r.name), hours(r.ageHours));
        }
        // 320 MiB of log files: the oldest go until 250 MiB or less remain
        // (f1 leaves 270, f2 then 240).
        ZRLog::init(false, dir.path().c_str(), {});
        for (const auto &r : rows)
            EXPECT_EQ(fs::exists(dir.file(r.name)), r.kept) << r.name;

        // Exactly 250 MiB stays as it is.
        TempDir exact;
        for (int i = 0; i < 5; ++i) {
            const std::string f = exact.file("e" + std::to_string(i) + ".log");
            testsupport::writeFile(f, "");
            fs::resize_file(f, 50 * MiB);
        }
        // Exactly 250 MiB is not over the limit, so none of the five files is removed.
        ZRLog::init(false, exact.path().c_str(), {});
        EXPECT_EQ(logFiles(exact.path()).size(), 5u);
    }));
}

TEST(ZRLog, CleanupOfMissingOrPlainPathDoesNothing)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        testsupport::writeFile(dir.file("plain.log"), "x");
        setAge(dir.file("plain.log"), std::chrono::hours(800));
        // A plain file, a missing path and a null pointer are each passed as the directory. None
        // of them may lead to deleting the 800-hour-old file.
        ZRLog::init(false, dir.file("plain.log").c_str(), {});
        ZRLog::init(false, dir.file("missing").c_str(), {});
        ZRLog::init(false, nullptr, {});
        EXPECT_TRUE(fs::exists(dir.file("plain.log")));
    }));
}

TEST(ZRLog, LockFailureLines)
{
#if defined(__SANITIZE_THREAD__) || ZRLOG_TEST_TSAN
    GTEST_SKIP() << "unlocking a free mutex on purpose is reported by ThreadSanitizer";
#endif
    EXPECT_TRUE(runInChild([] {
        Collector c;
        ZRLog::init(false, "", c.callback());
        testsupport::captureStdout();
        testsupport::captureStderr();
        {
            ZRLock lock;
            // The failed unlock is reported through the log itself, so it reaches the callback;
            // the captured standard output is discarded. Err = 1 is EPERM.
            lock.unlock();  // not held: EPERM from the recursive mutex
        }
        // The facility's own lock reports on standard error only.
        ZRLog::unlock();
        const std::string err = testsupport::capturedStderr();
        testsupport::capturedStdout();
        ASSERT_EQ(c.lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(c.lines[0],
                                     std::regex(R"( {15}ZRLock\.cpp: *\d+ Cannot unlock mutex, Err = 1\n)")))
            << c.lines[0];
        EXPECT_TRUE(std::regex_match(err, std::regex(R"( {15}ZRLock\.cpp: *\d+ Cannot unlock mutex, Err = 1\n)")))
            << err;
    }));
}

TEST(ZRLog, ConcurrentWritersKeepLinesWhole)
{
    EXPECT_TRUE(runInChild([] {
        TempDir dir;
        Collector c;
        ZRLog::init(true, (dir.path() + "/").c_str(), c.callback());
        getLogModulesMask() = static_cast<uint64_t>(ZRLogModule::PRODUCT);
        constexpr int kThreads = 4, kLines = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 2)
                        ZR_LOG(PRODUCT, "thread %d line %d %s", t, i, std::string(t * 300, 'p').c_str());
                    else
                        ZR_LOG_RAW("thread %d line %d", t, i);
                }
            });
        // Another thread keeps installing the same callback meanwhile.
        std::thread swapper([&] {
            for (int i = 0; i < 50; ++i)
                ZRLog::init(false, "", c.callback());
        });
        for (auto &t : threads)
            t.join();
        swapper.join();
        // 4 threads times 200 lines must give 800 callback calls and 800 file lines, each matching
        // whole.
        EXPECT_EQ(c.lines.size(), static_cast<size_t>(kThreads * kLines));
        const auto files = logFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const auto lines = linesOf(readFile(files[0]));
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        // Thread 0 adds no 'p' characters, and raw lines lack the " PRODUCT | " part, so both
        // parts are optional in the pattern.
        const std::regex whole(R"(.*ZRLog_test\.cpp: *\d+ ( PRODUCT \| )?thread \d line \d+ ?p*)");
        for (const auto &l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, kFileLine)) << l;
            ASSERT_TRUE(std::regex_match(m[1].str(), whole)) << l;
        }
    }));
}

// Lines from other source names, for the file-name column.
#line 12 "/src/deep/folder/AVeryLongSourceFileNameForZRLog.cpp"
void logFromLongFileName() { ZR_LOG_RAW("long"); }
#line 12345 "short.c"
void logFromShortFileName() { ZR_LOG(PRTCL, "%s|%d", "a", 1); }
