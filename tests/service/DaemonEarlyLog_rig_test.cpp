// The room service's fallback error file "/tmp/tmp_kvrs_log".
#include "rig/TestSupport.h"
#include "service/ZR_EarlyLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string logPath = "/tmp/tmp_kvrs_log";

// The file is opened once per process: every case writes from fresh children.
void inChild(const std::function<void()> &body)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

const std::string head = R"(\[\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d\] ERROR {16})";

class DaemonEarlyLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *p : {"/tmp/tmp_kvrs_log", "/tmp/precious", "/tmp/dangling", "/tmp/not-there"})
            unlink(p);
    }
};

} // namespace

TEST_F(DaemonEarlyLog, OneLinePerEntryAfterTheLevelFourRecordHead)
{
    inChild([] {
        ZR_EarlyLog::write("ZR_KVRS::start: the call `DaemonizeThisProcess` failed");
        ZR_EarlyLog::write("second");
    });
    const std::string text = testsupport::readFile(logPath);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(head + "ZR_KVRS::start: the call `DaemonizeThisProcess` failed\n" + head +
                         "second\n")))
        << text;
    struct stat st {};
    ASSERT_EQ(lstat(logPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DaemonEarlyLog, EachProcessStartsTheFileAfresh)
{
    inChild([] { ZR_EarlyLog::write("first run"); });
    inChild([] { ZR_EarlyLog::write("second run"); });
    const std::string text = testsupport::readFile(logPath);
    EXPECT_EQ(text.find("first run"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex(head + "second run\n"))) << text;
}

TEST_F(DaemonEarlyLog, SymbolicLinkIsNotFollowed)
{
    testsupport::writeFile("/tmp/precious", "keep me\n");
    ASSERT_EQ(symlink("/tmp/precious", logPath.c_str()), 0);
    ASSERT_EQ(symlink("/tmp/not-there", "/tmp/dangling"), 0);
    inChild([] { ZR_EarlyLog::write("must not land anywhere"); });
    EXPECT_EQ(testsupport::readFile("/tmp/precious"), "keep me\n");
    struct stat st {};
    ASSERT_EQ(lstat(logPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link does not make the write create its target either.
    ASSERT_EQ(unlink(logPath.c_str()), 0);
    ASSERT_EQ(rename("/tmp/dangling", logPath.c_str()), 0);
    inChild([] { ZR_EarlyLog::write("must not land anywhere"); });
    EXPECT_FALSE(testsupport::fileExists("/tmp/not-there"));
}

TEST_F(DaemonEarlyLog, FileOfAnotherUserIsLeftAlone)
{
    testsupport::writeFile(logPath, "someone else's\n");
    ASSERT_EQ(chown(logPath.c_str(), 65534, 65534), 0);
    inChild([] { ZR_EarlyLog::write("not here"); });
    EXPECT_EQ(testsupport::readFile(logPath), "someone else's\n");
}

TEST_F(DaemonEarlyLog, FifoAtThePathNeitherBlocksNorIsUsed)
{
    ASSERT_EQ(mkfifo(logPath.c_str(), 0600), 0);
    inChild([] { ZR_EarlyLog::write("nobody reads this"); });
    struct stat st {};
    ASSERT_EQ(lstat(logPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DaemonEarlyLog, HardLinkToAnotherFileIsLeftAlone)
{
    // The path as a second name of another file of ours: neither emptied nor written.
    testsupport::writeFile("/tmp/precious", "keep me\n");
    ASSERT_EQ(link("/tmp/precious", logPath.c_str()), 0);
    inChild([] { ZR_EarlyLog::write("not here either"); });
    EXPECT_EQ(testsupport::readFile("/tmp/precious"), "keep me\n");
    struct stat st {};
    ASSERT_EQ(stat("/tmp/precious", &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}
