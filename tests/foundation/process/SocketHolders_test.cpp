// What /proc tells of a process: its identity (pid and start), when it had
// surely started on the system clock, and which program it runs, for real
// child processes (a program itself, through a link, shell scripts).
#include "foundation/process/SocketHolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/TestSupport.h"

namespace fs = std::filesystem;
using utils::sys::ProcessIdentity;

namespace {

// A child that runs until the object goes (it reads its standard input, a
// pipe the object closes), started in `folder`; what it writes goes nowhere.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::string &folder)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        input = ends[1];
    }
    ~Child()
    {
        end();
    }
    void end()
    {
        if (input >= 0)
            ::close(input);
        input = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Until the program it runs has taken over (a script's shell has read
    // its first line and waits on its input).
    bool waitReady() const
    {
        return testsupport::waitUntil([&] {
            const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
            const auto close = stat.rfind(')');
            return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        });
    }

    pid_t pid = -1;

private:
    int input = -1;
};

} // namespace

TEST(SocketHolders, TheIdentityOfAProcessIsItsPidAndStartAndReadsBackFromItsText)
{
    const std::optional<ProcessIdentity> self = utils::sys::identityOf(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_GT(self->startTicks, 0u);
    EXPECT_EQ(utils::sys::parseIdentity(utils::sys::identityText(*self)), self);
    EXPECT_TRUE(utils::sys::stillThere(*self));
    EXPECT_FALSE(utils::sys::stillThere(ProcessIdentity{self->pid, self->startTicks + 1}));
    for (const char *text : {"", "1", ":1", "1:", "a:1", "1:b", "1:2:3", "-1:2", "0:5", " 1:2", "1:2 ",
                             "1:123456789012345678901", "1234567890:1"})
        EXPECT_FALSE(utils::sys::parseIdentity(text)) << text;
    EXPECT_FALSE(utils::sys::identityOf(0));
}

TEST(SocketHolders, AProcessHadSurelyStartedByTheEndOfItsStartsTick)
{
    const auto before = std::chrono::system_clock::now();
    testsupport::TempDir folder;
    Child child({"/bin/cat"}, folder.path());
    ASSERT_GT(child.pid, 0);
    const auto after = std::chrono::system_clock::now();
    const std::optional<ProcessIdentity> started = utils::sys::identityOf(child.pid);
    ASSERT_TRUE(started);
    const auto by = utils::sys::startedBy(*started);
    // Never before the start; at most one tick (and the reading of the
    // clocks) after it.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    EXPECT_GE(by, before);
    EXPECT_LE(by, after + std::chrono::milliseconds(1000 / ticks) + std::chrono::milliseconds(5));
    EXPECT_FALSE(utils::sys::surelyAfterStart(before, *started));
    EXPECT_TRUE(utils::sys::surelyAfterStart(by + std::chrono::microseconds(1), *started));
    child.end();
    EXPECT_FALSE(utils::sys::stillThere(*started));
}

// The program itself (also named through a link), and a script run by its
// shell as the kernel starts it (by its full path); not a script named by
// a relative path, nor another script of the same shell, nor another program
// handed the file's full path as its first word (a viewer's command line
// looks like a script's run but for the program it runs).
TEST(SocketHolders, RunsProgramKnowsAProgramAndAShellScriptByItsFile)
{
    testsupport::TempDir folder;
    const std::string cat = fs::canonical("/bin/cat").string();
    const std::string sleep = fs::canonical("/bin/sleep").string();
    const std::string link = folder.file("cat-link");
    fs::create_symlink(cat, link);
    const std::string other = folder.file("other.sh");
    testsupport::writeFile(other, "#!/bin/sh\nread line\n");
    struct Row {
        const char *what;
        std::vector<std::string> argv;
        std::string program;
        bool runs;
    };
    const std::string sh = folder.file("room-sh");
    const std::string bash = folder.file("room-bash");
    testsupport::writeFile(sh, "#!/bin/sh\nread line\n");
    testsupport::writeFile(bash, "#!/bin/bash\nread line\n");
    for (const std::string &script : {sh, bash, other})
        fs::permissions(script, fs::perms::owner_all);
    const Row rows[] = {
        {"the program", {cat}, cat, true},
        {"the program through a link", {cat}, link, true},
        {"another program", {cat}, sh, false},
        {"a script of /bin/sh", {sh}, sh, true},
        {"a script of /bin/bash", {bash}, bash, true},
        {"the shell itself", {"/bin/sh", "-c", "read line"}, "/bin/sh", true},
        // From the folder both processes are in: the same file for either.
        {"a script named by a relative path", {"/bin/sh", fs::relative(sh).string()}, sh, false},
        {"another script of the shell", {other}, sh, false},
        // It reads the file, then its input until the object goes.
        {"another program handed a script's path", {cat, sh, "-"}, sh, false},
        {"another program handed a program's path", {cat, sleep, "-"}, sleep, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Child child(row.argv, fs::current_path().string());
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(child.waitReady());
        EXPECT_EQ(utils::sys::runsProgram(child.pid, row.program), row.runs);
    }
}
