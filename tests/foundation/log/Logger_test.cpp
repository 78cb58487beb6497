#include "foundation/log/Logger.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>
#include <regex>

using utils::Logger;

namespace {

// Arguments go to write in its own order: message, level, line, file, stem, function.
std::string record(Logger &log, int level, const std::string &msg, int line = 68,
                   const std::string &file = "main.cpp", const std::string &stem = "main",
                   const std::string &fn = "main")
{
    log.write(msg, level, line, file, stem, fn);
    return msg;
}

} // namespace

TEST(Logger, LevelNamesArePaddedToTwentyColumns)
{
    // Each level's expected name padded to 20 columns; levels 3 and 4 both give ERROR, and 0, -1
    // and 5 all give UNDEFINED.
    struct Row { int level; const char *head; };
    const Row rows[] = {
        {1, "DEBUG               "}, {2, "WARNING             "}, {3, "ERROR               "},
        {4, "ERROR               "}, {0, "UNDEFINED           "}, {-1, "UNDEFINED           "},
        {5, "UNDEFINED           "},
    };
    for (const auto &r : rows) {
        std::ostringstream out;
        Logger::writePrefix(out, r.level);
        const std::string s = out.str();
        // 22 columns of bracketed timestamp and space, then the 20-column name, then one space;
        // DEBUG is 5 letters plus 15 spaces of padding.
        ASSERT_EQ(s.size(), 22u + 20u + 1u) << r.level;
        EXPECT_EQ(s.substr(22), std::string(r.head) + " ") << r.level;
    }
}

TEST(Logger, RecordFormatAndFileNameColumn)
{
    testsupport::TempDir dir;
    Logger log;
    log.open(dir.path(), std::ios_base::out);
    ASSERT_TRUE(log.isOpen());
    // The embedded newline is written as-is, so the record's text continues on a second line with
    // no prefix.
    record(log, 1, "hello\nworld");
    // Empty file, stem and function still keep their separators, giving ":7: ::: x".
    record(log, 3, "x", 7, "", "", "");
    const std::string text = testsupport::readFile(log.path());
    std::regex re(R"(^\[\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d\] DEBUG {16}main\.cpp:68: main::main: hello
world
\[[^\]]{19}\] ERROR {16}:7: ::: x
$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
    // 22 timestamp columns plus 21 for the padded name and its space put the file name at offset
    // 43.
    EXPECT_EQ(text.find("main.cpp"), 43u); // column 44 counted from 1
}

TEST(Logger, FileNameFormAndTrailingSlash)
{
    testsupport::TempDir dir;
    // A trailing slash is kept, so the path holds a double slash before the timestamp-logs.txt
    // name, and opening it still works.
    const std::string p = Logger::makeLogFilePath(dir.path() + "/");
    EXPECT_TRUE(std::regex_match(p, std::regex(".*//\\d{4}-\\d\\d-\\d\\d\\.\\d\\d-\\d\\d-\\d\\d-logs\\.txt")));
    Logger log;
    log.open(dir.path() + "/", std::ios_base::out);
    EXPECT_TRUE(log.isOpen());
}

TEST(Logger, RecordsBeforeOpenAreWrittenFirstInOrder)
{
    testsupport::TempDir dir;
    Logger log;
    record(log, 1, "first");
    record(log, 2, "second");
    // Opening into a folder that does not exist fails, and records keep being held until a later
    // open succeeds.
    log.open(dir.path() + "/missing-folder", std::ios_base::out);
    EXPECT_FALSE(log.isOpen());
    record(log, 1, "third");
    log.reopen(dir.path(), std::ios_base::out);
    ASSERT_TRUE(log.isOpen());
    record(log, 1, "fourth");
    // All four records appear in the file in the order they were written, the held ones first.
    const std::string text = testsupport::readFile(log.path());
    auto a = text.find("first"), b = text.find("second"), c = text.find("third"), d = text.find("fourth");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
}

TEST(Logger, TwoOpensInOneSecondKeepBothLogs)
{
    testsupport::TempDir dir;
    Logger one, two;
    // The file name has one-second resolution, so this retries until both paths match; both
    // records then have to be in the one file.
    for (;;) { // both opens must fall in the same second
        one.open(dir.path(), std::ios_base::out);
        two.open(dir.path(), std::ios_base::out);
        if (one.path() == two.path())
            break;
    }
    record(one, 1, "from-one");
    record(two, 1, "from-two");
    const std::string text = testsupport::readFile(one.path());
    EXPECT_NE(text.find("from-one"), std::string::npos);
    EXPECT_NE(text.find("from-two"), std::string::npos);
}

TEST(Logger, PendingTextIsBounded)
{
    Logger log;
    // 200 records of 64 KiB make about 12.5 MiB of pending text, far above the cap.
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i)
        record(log, 1, big);
    testsupport::TempDir dir;
    log.open(dir.path(), std::ios_base::out);
    record(log, 1, "last");
    const std::string text = testsupport::readFile(log.path());
    // The file may hold the capped pending text plus two records of slack, and the record written
    // after open must still arrive.
    EXPECT_LE(text.size(), Logger::maxPendingBytes + 2 * big.size());
    EXPECT_NE(text.find("last"), std::string::npos);
}

TEST(Logger, MacroNamesFunctionAndLambda)
{
    testsupport::TempDir dir;
    Logger &log = Logger::instance();
    {
        std::lock_guard<std::mutex> g(log.lock());
        log.open(dir.path(), std::ios_base::out);
    }
    LOG_WARNING("plain");
    [] { LOG_DEBUG("in lambda"); }();
    const std::string text = testsupport::readFile(log.path());
    EXPECT_NE(text.find("Logger_test.cpp:"), std::string::npos);
    // The macro writes the test file's stem and the enclosing function; inside a lambda that
    // function is operator().
    EXPECT_NE(text.find(": Logger_test::TestBody: plain"), std::string::npos) << text;
    EXPECT_NE(text.find(": Logger_test::operator(): in lambda"), std::string::npos) << text;
    std::lock_guard<std::mutex> g(log.lock());
    log.close();
}
