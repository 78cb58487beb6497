// The process layer against real processes, inside the rig (own pid
// namespace: orphans end up with the rig's reaper, pids can be steered).
// test-labels: tsan
#include "foundation/process/ZR_PosixAPI.h"
#include "rig/PidStranger.h"
#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using low_level::ProcessInfo;
using low_level::ZR_PosixAPI;
using Handle = low_level::ZR_PosixAPI::Handle;
using testsupport::execed;
using testsupport::readFile;
using testsupport::statusField;
using testsupport::waitUntil;
using testsupport::writeFile;
using Strings = std::vector<std::string>;

namespace {

// Wraps SpawnProcess so a test gets a ProcessInfo or an exception. An exception leaving a TEST
// body is reported by gtest as a failure of that test, so callers need no check of their own. An
// empty envs list makes the child inherit this process's environment, as
// EmptyEnvironmentListInheritsOurs shows.
ProcessInfo spawn(const std::string &path, const Strings &args = {}, const Strings &envs = {})
{
    auto result = ZR_PosixAPI::SpawnProcess(path, args, envs);
    if (!result)
        throw std::runtime_error(result.error());
    return result.value();
}

// Gives a child that keeps running for 30 seconds, long enough to be inspected through /proc. Each
// test that starts one ends it itself, by a signal followed by a wait.
ProcessInfo spawnSleep() { return spawn("/bin/sleep", {"30"}); }

// Kill followed by a blocking WaitProcess, so no zombie is left behind and the handle is marked
// ended. The results of both calls are not checked.
void killAndReap(const ProcessInfo &p)
{
    ZR_PosixAPI::SendSignal(p, ZR_PosixAPI::Kill);
    ZR_PosixAPI::WaitProcess(p, false);
}

// Reads one file of a process's /proc folder; pid 42 with "cmdline" reads "/proc/42/cmdline".
std::string procText(std::int64_t pid, const std::string &file)
{
    return readFile("/proc/" + std::to_string(pid) + "/" + file);
}

// Splits NUL-terminated /proc text such as cmdline or environ. getline yields nothing after the
// final NUL, so "a\0b\0" gives {"a","b"}. An empty argument in the middle survives: "a\0\0b\0"
// gives {"a","","b"}.
Strings nulSeparated(const std::string &text)
{
    Strings pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, '\0'))
        pieces.push_back(piece);
    return pieces;
}

// Counts a pid as gone when processState gives 0 or 'Z'. 'Z' is the state a child stays in after
// it exits and before it is reaped.
bool gone(std::int64_t pid)
{
    const char state = testsupport::processState(static_cast<pid_t>(pid));
    return state == 0 || state == 'Z';
}

// Compares the whole argv. Until the child has exec'd, /proc still shows the command line it
// forked with, so waitUntil on this is also a wait for the exec.
bool cmdlineIs(std::int64_t pid, const Strings &args)
{
    return nulSeparated(procText(pid, "cmdline")) == args;
}

// A set, so the order in which GetChildsProcessInfo lists processes does not matter to the checks.
std::set<std::int64_t> pids(const std::vector<ProcessInfo> &list)
{
    std::set<std::int64_t> out;
    for (const auto &p : list)
        out.insert(p.pid);
    return out;
}

} // namespace

// ---- SpawnProcess -----------------------------------------------------------

TEST(PosixSpawn, ArgumentsArePassedExactlyWithThePathFirst)
{
    // Holds an argument with a space and an empty one, to show that neither is split nor dropped.
    // The shell loops forever, so the child stays around to be inspected.
    const Strings args{"-c", "while :; do sleep 1; done", "with blank", "", "last"};
    const ProcessInfo p = spawn("/bin/sh", args);
    // Before the exec, /proc shows the test binary's command line, not the shell's.
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sh"); }));
    // The expected argv is the path followed by the given arguments unchanged.
    EXPECT_EQ(nulSeparated(procText(p.pid, "cmdline")),
              (Strings{"/bin/sh", "-c", "while :; do sleep 1; done", "with blank", "", "last"}));
    killAndReap(p);
}

TEST(PosixSpawn, EmptyEnvironmentListInheritsOurs)
{
    // Set before the spawn so the child can only have it by inheritance; the third argument 1
    // overwrites any earlier value.
    setenv("KESTROVA_SPAWN_MARK", "inherited", 1);
    const ProcessInfo p = spawnSleep();
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    const Strings env = nulSeparated(procText(p.pid, "environ"));
    EXPECT_NE(std::find(env.begin(), env.end(), "KESTROVA_SPAWN_MARK=inherited"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), std::string("PATH=") + getenv("PATH")), env.end());
    killAndReap(p);
    // Removed afterwards so that later tests inherit an environment without the mark.
    unsetenv("KESTROVA_SPAWN_MARK");
}

TEST(PosixSpawn, GivenEnvironmentIsExact)
{
    // With a non-empty list the child's environ is exactly that list: nothing is inherited, not
    // even PATH.
    const ProcessInfo p = spawn("/bin/sleep", {"30"}, {"A=1"});
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    EXPECT_EQ(nulSeparated(procText(p.pid, "environ")), (Strings{"A=1"}));
    killAndReap(p);

    // A value with a space must arrive as one entry.
    const ProcessInfo q = spawn("/bin/sleep", {"30"}, {"A=1", "B=two words"});
    ASSERT_TRUE(waitUntil([&] { return execed(q.pid, "/bin/sleep"); }));
    EXPECT_EQ(nulSeparated(procText(q.pid, "environ")), (Strings{"A=1", "B=two words"}));
    killAndReap(q);
}

namespace {
// fd -> link target, and fd -> access mode, of a process.
std::map<int, std::string> descriptors(std::int64_t pid)
{
    // Maps each descriptor number to its link target, e.g. entry "3" pointing at /dev/null gives
    // {3, "/dev/null"}.
    std::map<int, std::string> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::error_code ec; // a descriptor may close while the folder is read
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec)
            fds[std::stoi(entry.path().filename().string())] = target.string();
    }
    return fds;
}

// Reads the "flags:" line of /proc/<pid>/fdinfo/<fd>, which is octal, and keeps only the access
// bits. For example, flags 0100001 & O_ACCMODE gives 1, i.e. O_WRONLY.
int accessMode(std::int64_t pid, int fd)
{
    std::istringstream in(procText(pid, "fdinfo/" + std::to_string(fd)));
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8) & O_ACCMODE);
        }
    }
    // No flags line gives -1, which matches no O_ access mode, so the expectation fails.
    return -1;
}

void expectOnlyDevNull(std::int64_t pid)
{
    // The program (sleep) opens locale data of its own at start-up; once it
    // sleeps, every descriptor it still has is one it was given.
    waitUntil([&] { return procText(pid, "wchan").find("nanosleep") != std::string::npos; },
              std::chrono::seconds(5));
    // Read only after sleep has settled, so a descriptor it opened for itself cannot be taken for
    // one it was given.
    const auto fds = descriptors(pid);
    // Exactly three entries: descriptors above 2 that the caller left open must not reach the
    // child, and 0-2 must be /dev/null.
    EXPECT_EQ(fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    // Standard input is opened for reading only, and standard output and error for writing only.
    EXPECT_EQ(accessMode(pid, 0), O_RDONLY);
    EXPECT_EQ(accessMode(pid, 1), O_WRONLY);
    EXPECT_EQ(accessMode(pid, 2), O_WRONLY);
}
} // namespace

TEST(PosixSpawn, ChildGetsDevNullAndNoInheritedDescriptors)
{
    const int leaked = open("/dev/zero", O_RDONLY); // deliberately without O_CLOEXEC
    // A plain pipe() also lacks close-on-exec, so both ends would reach the child unless spawning
    // closes them.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_GE(leaked, 0);
    const ProcessInfo p = spawnSleep();
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    expectOnlyDevNull(p.pid);
    killAndReap(p);
    // Closed only after the child's descriptors have been checked.
    close(leaked);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(PosixSpawn, StandardStreamsClosedInTheCaller)
{
    // With 0-2 closed here, the child's /dev/null opens land on 0-2 directly
    // and none of them is left over above 2.
    const int saved[3] = {dup(0), dup(1), dup(2)};
    // With 0-2 free in the caller, any descriptor the spawn code opens would land on them.
    close(0);
    close(1);
    close(2);
    // Called directly rather than through spawn() so that nothing is reported while 0-2 are
    // closed.
    auto result = ZR_PosixAPI::SpawnProcess("/bin/sleep", Strings{"30"}, Strings{});
    // The streams are restored before any ASSERT, so that gtest's failure output reaches the real
    // stdout and stderr.
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    ASSERT_TRUE(result.hasValue()) << result.error();
    const ProcessInfo p = result.value();
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    expectOnlyDevNull(p.pid);
    killAndReap(p);
}

TEST(PosixSpawn, SignalMaskAndIgnoredSignalsAreReset)
{
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    // A blocked mask survives fork and exec, so the child would inherit SIGUSR1 and SIGTERM
    // blocked unless spawning clears the mask.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    // Ignored dispositions also survive exec, which is why SIGUSR2 and SIGHUP are set to SIG_IGN
    // here.
    auto oldUsr2 = signal(SIGUSR2, SIG_IGN);
    auto oldHup = signal(SIGHUP, SIG_IGN);

    const ProcessInfo p = spawnSleep();

    // Restored straight after the spawn so the rest of the test process runs as before.
    signal(SIGUSR2, oldUsr2);
    signal(SIGHUP, oldHup);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    // SigBlk and SigIgn are hex bitmasks in /proc status; all zeros means no signal is blocked or
    // ignored.
    EXPECT_EQ(statusField(p.pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(statusField(p.pid, "SigIgn"), "0000000000000000");
    // SIGTERM was blocked here; the child dies of it.
    EXPECT_FALSE(ZR_PosixAPI::SendSignal(p, ZR_PosixAPI::Terminate).has_value());
    const auto end = ZR_PosixAPI::WaitProcess(p, false);
    ASSERT_TRUE(end.hasValue()) << end.error();
    // The end is checked through the wait status: it must be a death by SIGTERM, not a normal
    // exit.
    EXPECT_TRUE(WIFSIGNALED(end.value().waitStatus));
    EXPECT_EQ(WTERMSIG(end.value().waitStatus), SIGTERM);
}

TEST(PosixSpawn, MissingProgramIsAChildThatEndsAtOnce)
{
    // A missing program does not make SpawnProcess fail. It gives a real child that ends at once
    // with a non-zero exit, and that end is reported as Failed.
    const ProcessInfo p = spawn("/no/such/program");
    EXPECT_GT(p.pid, 0);
    const auto end = ZR_PosixAPI::WaitProcess(p, false);
    ASSERT_TRUE(end.hasValue()) << end.error();
    EXPECT_EQ(end.value().state, low_level::Failed);
    EXPECT_TRUE(WIFEXITED(end.value().waitStatus));
    EXPECT_NE(WEXITSTATUS(end.value().waitStatus), 0);
}

// A child whose exec fails ends with 127; its handle tells why, whichever way
// it was started (on our memory, or forked as in the sanitizer builds). A child
// of another account is not waited for: its handle knows nothing.
TEST(PosixSpawn, ProgramThatCannotBeRunLeavesTheReasonOnItsHandle)
{
    testsupport::TempDir dir;
    const std::string plain = dir.file("plain");
    // A script with a shebang but mode 0644, so exec refuses it with EACCES.
    writeFile(plain, "#!/bin/sh\n");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    const std::string garbage = dir.file("garbage");
    // Marked executable, but with content no loader accepts, so exec gives ENOEXEC.
    writeFile(garbage, "\x7f" "ELF, or not\n");
    ASSERT_EQ(chmod(garbage.c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string path;
        std::optional<low_level::Credentials> as; // another account to take
        bool ownSession;
        int error;
    };
    const low_level::Credentials stranger{65534, 65534, {65534}};
    // error is what execError() must report. It is 0 for the program that runs, and also 0 for the
    // case run as another account, since that child is not waited for.
    const Case cases[] = {
        {"missing", "/no/such/program", std::nullopt, false, ENOENT},
        {"missing, in a session of its own", "/no/such/program", std::nullopt, true, ENOENT},
        {"not executable", plain, std::nullopt, false, EACCES},
        {"not a program", garbage, std::nullopt, false, ENOEXEC},
        {"a folder", dir.path(), std::nullopt, false, EACCES},
        {"a program", "/bin/true", std::nullopt, false, 0},
        {"missing, as another account", "/no/such/program", stranger, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only cases that run in their own session pass credentials; the plain SpawnProcess path
        // takes none.
        auto started = c.ownSession ? ZR_PosixAPI::SpawnProcessInOwnSession(c.path, Strings{}, Strings{}, c.as)
                                    : ZR_PosixAPI::SpawnProcess(c.path, Strings{}, Strings{});
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started.value().execError(), c.error);
        const auto end = ZR_PosixAPI::WaitProcess(started.value(), false);
        ASSERT_TRUE(end.hasValue()) << end.error();
        EXPECT_TRUE(WIFEXITED(end.value().waitStatus));
        // Every case but /bin/true ends with 127, including the one run as another account.
        EXPECT_EQ(WEXITSTATUS(end.value().waitStatus), c.path == "/bin/true" ? 0 : 127);
    }
}

// A program started as another account runs with that account's ids and
// groups only, in a session of its own; a child that cannot take the account
// ends with 127 and never runs the program.
TEST(PosixSpawn, AnotherAccountIsTakenBeforeTheProgramStartsOrItNeverRuns)
{
    // Taking another account's ids needs privilege, so the whole test relies on running as root.
    ASSERT_EQ(getuid(), 0u) << "the rig runs as root";
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all); // the stranger leaves its mark too
    const std::string marker = dir.file("ran");
    struct Case {
        const char *name;
        std::optional<low_level::Credentials> as;
        const char *ids;           // the Uid: and Gid: value, "" when the program must not run
        std::set<gid_t> groups;
    };
    const Case cases[] = {
        {"this process's account", std::nullopt, "0\t0\t0\t0", {}},
        {"the stranger with two groups", low_level::Credentials{65534, 65534, {65534, 4242}},
         "65534\t65534\t65534\t65534", {65534, 4242}},
        // More groups than the kernel takes.
        {"an account that cannot be taken",
         low_level::Credentials{65534, 65534, std::vector<gid_t>(70000, 65534)}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto started = ZR_PosixAPI::SpawnProcessInOwnSession(
            "/bin/sh", Strings{"-c", "touch '" + marker + "' && exec sleep 30"}, {}, c.as);
        ASSERT_TRUE(started) << started.error();
        const ProcessInfo p = started.value();
        // An empty ids string marks the case in which the child must end without running the
        // program.
        if (*c.ids == '\0') {
            const auto end = ZR_PosixAPI::WaitProcess(p, false);
            ASSERT_TRUE(end.hasValue()) << end.error();
            EXPECT_TRUE(WIFEXITED(end.value().waitStatus));
            EXPECT_EQ(WEXITSTATUS(end.value().waitStatus), 127);
            // No marker means the shell never ran, not just that it failed later.
            EXPECT_FALSE(fs::exists(marker));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "sleep"); }));
        // The Uid and Gid lines hold four tab-separated ids: real, effective, saved and
        // filesystem. All four must be the expected one.
        EXPECT_EQ(statusField(p.pid, "Uid"), c.ids);
        EXPECT_EQ(statusField(p.pid, "Gid"), c.ids);
        // Groups are compared only when credentials were given. With this process's own account,
        // the list is whatever root already has.
        if (c.as) {
            std::set<gid_t> groups;
            std::istringstream in(statusField(p.pid, "Groups"));
            // Read into a set, so neither order nor a repeated gid changes the comparison.
            for (gid_t g; in >> g;)
                groups.insert(g);
            EXPECT_EQ(groups, c.groups);
        }
        // getsid equal to the pid means the child leads a session of its own.
        EXPECT_EQ(getsid(static_cast<pid_t>(p.pid)), static_cast<pid_t>(p.pid));
        killAndReap(p);
        fs::remove(marker);
    }
}

TEST(PosixSpawn, PathIsNotSearched)
{
    // A bare name is not searched along PATH, so the exec is expected to fail and the child to
    // exit. Only the fact that it exited is checked.
    const ProcessInfo p = spawn("sleep", {"30"}); // relative: no PATH lookup
    const auto end = ZR_PosixAPI::WaitProcess(p, false);
    ASSERT_TRUE(end.hasValue()) << end.error();
    EXPECT_TRUE(WIFEXITED(end.value().waitStatus));
}

// ---- WaitProcess / WaitAnyProcess ------------------------------------------

TEST(PosixWait, ExitCodesAndSignalsAreReportedAsTheyHappened)
{
    const ProcessInfo ok = spawn("/bin/sh", {"-c", "exit 0"});
    const ProcessInfo three = spawn("/bin/sh", {"-c", "exit 3"});
    const ProcessInfo killed = spawnSleep();
    // Killed right after the spawn, possibly before its exec. The wait must still report SIGKILL.
    ZR_PosixAPI::SendSignal(killed, ZR_PosixAPI::Kill);

    auto a = ZR_PosixAPI::WaitProcess(ok, false);
    ASSERT_TRUE(a.hasValue());
    // An exit code of 0 maps to Finished, while any other code and any signal map to Failed.
    EXPECT_EQ(a.value().state, low_level::Finished);
    EXPECT_EQ(a.value().description, "The process exited with exit code=0");

    auto b = ZR_PosixAPI::WaitProcess(three, false);
    ASSERT_TRUE(b.hasValue());
    EXPECT_EQ(b.value().state, low_level::Failed);
    EXPECT_EQ(b.value().description, "The process exited with exit code=3");

    auto c = ZR_PosixAPI::WaitProcess(killed, false);
    ASSERT_TRUE(c.hasValue());
    EXPECT_EQ(c.value().state, low_level::Failed);
    EXPECT_EQ(WTERMSIG(c.value().waitStatus), SIGKILL);

    // Reaped: the handle knows, and asking again gives the same outcome.
    EXPECT_TRUE(three.hasEnded());
    ASSERT_TRUE(three.endStatus().has_value());
    EXPECT_EQ(WEXITSTATUS(*three.endStatus()), 3);
    // On a handle that is already reaped, a non-blocking wait returns the stored outcome instead
    // of an error or "still running".
    auto again = ZR_PosixAPI::WaitProcess(three, true);
    ASSERT_TRUE(again.hasValue());
    EXPECT_EQ(again.value().description, "The process exited with exit code=3");
}

TEST(PosixWait, NoHangOnARunningChildIsNotAnExit)
{
    const ProcessInfo p = spawnSleep();
    // A no-hang wait on a live child is an error, not an outcome, and leaves the handle not ended.
    const auto r = ZR_PosixAPI::WaitProcess(p, true);
    ASSERT_FALSE(r.hasValue());
    EXPECT_EQ(r.error(), "ZR_PosixAPI::WaitProcess: The process is still running");
    EXPECT_FALSE(p.hasEnded());
    killAndReap(p);
}

TEST(PosixWait, WaitOnANonChildFails)
{
    // pid 1 is the rig's reaper, never a child of this process, so waitpid fails with ECHILD and
    // its text is passed on.
    const auto r = ZR_PosixAPI::WaitProcess(ProcessInfo(1), false); // the rig's reaper
    ASSERT_FALSE(r.hasValue());
    EXPECT_EQ(r.error(), "ZR_PosixAPI::WaitProcess: Syscall wait process failed because: No child processes");
}

TEST(PosixWait, AnyReportsTheListedChildWithItsRealEnd)
{
    // This child ends first but is in no holder, so WaitAnyProcess must reap it without reporting
    // it.
    const ProcessInfo unlisted = spawn("/bin/true");
    const ProcessInfo three = spawn("/bin/sh", {"-c", "sleep 0.2; exit 3"});
    const ProcessInfo sleeper = spawnSleep();
    // Three holders with the first left empty, to show that empty holders are skipped.
    std::vector<Handle> holders(3);
    holders[1].construct(three);
    holders[2].construct(sleeper);

    // Returns only once a listed child ends: three ends after 0.2 s while sleeper keeps running.
    auto first = ZR_PosixAPI::WaitAnyProcess(holders);
    ASSERT_TRUE(first.hasValue()) << first.error();
    EXPECT_EQ(first.value().process.pid, three.pid);
    EXPECT_EQ(first.value().state.state, low_level::Failed);
    EXPECT_EQ(first.value().state.description, "The process exited with exit code=3");
    EXPECT_TRUE(unlisted.hasEnded()); // reaped on the way and forgotten

    // The remaining child is killed so that a second WaitAnyProcess, over a list holding only it,
    // returns.
    ZR_PosixAPI::SendSignal(sleeper, ZR_PosixAPI::Kill);
    std::vector<Handle> rest(1);
    rest[0].construct(sleeper);
    auto second = ZR_PosixAPI::WaitAnyProcess(rest);
    ASSERT_TRUE(second.hasValue()) << second.error();
    EXPECT_EQ(second.value().process.pid, sleeper.pid);
    EXPECT_EQ(second.value().state.state, low_level::Failed);
    // A kill is described with the generic termination text, while WTERMSIG still gives the exact
    // signal.
    EXPECT_EQ(second.value().state.description,
              "The process was terminated by signal(Terminate, abort, bus error, segv and etc)");
    EXPECT_EQ(WTERMSIG(second.value().state.waitStatus), SIGKILL);
}

TEST(PosixWait, AnyOverEmptyHoldersReapsEverythingThenFails)
{
    const ProcessInfo a = spawn("/bin/true");
    const ProcessInfo b = spawn("/bin/sh", {"-c", "exit 4"});
    std::vector<Handle> holders(2); // both empty
    // With no listed child, WaitAnyProcess reaps children until waitpid gives ECHILD, and then
    // reports that as an error.
    auto r = ZR_PosixAPI::WaitAnyProcess(holders);
    ASSERT_FALSE(r.hasValue());
    EXPECT_EQ(r.error(), "ZR_PosixAPI::WaitAnyProcess: Syscall wait process failed because: No child processes");
    // The handles held here learn the end and exit status of children that were reaped without
    // being listed.
    EXPECT_TRUE(a.hasEnded());
    EXPECT_TRUE(b.hasEnded());
    EXPECT_EQ(WEXITSTATUS(*b.endStatus()), 4);
}

TEST(PosixWait, AnyReportsAListedChildThatAnotherWaitReaped)
{
    const ProcessInfo p = spawn("/bin/sh", {"-c", "exit 5"});
    // Reaped here first, so the child no longer exists for waitpid when WaitAnyProcess runs.
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(p, false).hasValue());
    std::vector<Handle> holders(1);
    holders[0].construct(p);
    // A listed handle that is already ended is reported from its stored outcome instead of
    // blocking or failing with ECHILD.
    auto r = ZR_PosixAPI::WaitAnyProcess(holders);
    ASSERT_TRUE(r.hasValue()) << r.error();
    EXPECT_EQ(r.value().state.description, "The process exited with exit code=5");
}

TEST(PosixWait, ConcurrentLookingDoesNotStealTheEndFromAWaiter)
{
    // One thread blocks in WaitAnyProcess while another polls and signals the
    // same child (the service's run loop against a stop command): the waiter
    // must still learn of the end.
    const ProcessInfo p = spawnSleep();
    // A second child that keeps running, so a waiter that missed p's end keeps blocking instead of
    // failing with ECHILD. A miss therefore shows up as the timeout below.
    const ProcessInfo sentinel = spawnSleep();
    std::vector<Handle> holders(2);
    holders[0].construct(p);
    holders[1].construct(sentinel);
    // Runs on its own thread and may block until one of the two children ends.
    auto waiter = std::async(std::launch::async, [&] { return ZR_PosixAPI::WaitAnyProcess(holders); });
    // Gives the waiter time to block before p ends; the delay makes this likely but does not
    // guarantee it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ZR_PosixAPI::SendSignal(p, ZR_PosixAPI::Terminate);
    // isProcessRunning turns false once p has ended, even before anyone reaps it.
    ASSERT_TRUE(waitUntil([&] { return !ZR_PosixAPI::isProcessRunning(p); }));
    // Repeated non-blocking waits race the waiter to reap p. Whichever thread reaps it, the waiter
    // must still report p's end.
    for (int i = 0; i < 20; ++i)
        ZR_PosixAPI::WaitProcess(p, true);

    // Ten seconds bounds the wait, so a missed end fails the test instead of hanging it.
    if (waiter.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        killAndReap(sentinel); // unblock the waiter before failing
        FAIL() << "the waiter missed the end of its child";
    }
    auto r = waiter.get();
    ASSERT_TRUE(r.hasValue()) << r.error();
    EXPECT_EQ(r.value().process.pid, p.pid);
    EXPECT_EQ(WTERMSIG(r.value().state.waitStatus), SIGTERM);
    EXPECT_TRUE(p.hasEnded());
    killAndReap(sentinel);
}

// ---- SendSignal / isProcessAlive / reaped handles ---------------------------

TEST(PosixSignal, IndexZeroSendsSigintAndThreeNothing)
{
    const ProcessInfo p = spawnSleep();
    ASSERT_TRUE(waitUntil([&] { return execed(p.pid, "/bin/sleep"); }));
    // Signal index 3 is refused with an error, and nothing is sent.
    EXPECT_EQ(ZR_PosixAPI::SendSignal(p, 3), std::optional<std::string>("ZR_PosixAPI::SendSignal: Unknow signal type"));
    // The pause gives any signal that had been sent time to act before liveness is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ZR_PosixAPI::isProcessRunning(p));

    // The Interrupt index sends SIGINT, and the outcome of the wait is described as an
    // interruption.
    EXPECT_FALSE(ZR_PosixAPI::SendSignal(p, ZR_PosixAPI::Interrupt).has_value());
    const auto end = ZR_PosixAPI::WaitProcess(p, false);
    ASSERT_TRUE(end.hasValue());
    EXPECT_EQ(end.value().description, "The process was interrupted by signal(SIGINT)");
}

TEST(PosixSignal, EndedButUnreapedChildIsAliveNotRunning)
{
    const ProcessInfo p = spawn("/bin/true");
    // Waits until the child has exited but has not been reaped.
    ASSERT_TRUE(waitUntil([&] { return gone(p.pid); }));
    // A zombie still counts as alive but not as running; once it is reaped it is neither.
    EXPECT_TRUE(ZR_PosixAPI::isProcessAlive(p));
    EXPECT_FALSE(ZR_PosixAPI::isProcessRunning(p));
    ZR_PosixAPI::WaitProcess(p, false);
    EXPECT_FALSE(ZR_PosixAPI::isProcessAlive(p));
}

TEST(PosixSignal, ReapedChildIsNeverTouchedAgain)
{
    const ProcessInfo p = spawn("/bin/true");
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(p, false).hasValue());
    const ProcessInfo copy = p; // every copy shares the mark
    EXPECT_TRUE(copy.hasEnded());
    EXPECT_FALSE(ZR_PosixAPI::isProcessAlive(copy));
    EXPECT_FALSE(ZR_PosixAPI::isProcessRunning(copy));
    // A reaped handle is refused with an error naming its pid, however many copies of it exist.
    const auto sent = ZR_PosixAPI::SendSignal(copy, ZR_PosixAPI::Kill);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, "ZR_PosixAPI::SendSignal: The process pid=" + std::to_string(p.pid) + " has already ended");
    // Listing the children of a reaped handle gives an error, not an empty list.
    EXPECT_FALSE(ZR_PosixAPI::GetChildsProcessInfo(copy).hasValue());
}

TEST(PosixSignal, RecycledPidIsNeverSignalled)
{
    testsupport::TempDir dir;
    const ProcessInfo old = spawn("/bin/true");
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(old, false).hasValue());

    // Make the next process of this pid namespace get the old pid.
    const std::string log = dir.file("stranger.log");
    // The helper is asked to start a process that gets old.pid. If it lands elsewhere, that
    // process is killed and reaped, and the test is skipped.
    const pid_t stranger = testsupport::startStrangerAt(old.pid, log);
    ASSERT_GT(stranger, 0);
    if (stranger != old.pid) {
        kill(stranger, SIGKILL);
        waitpid(stranger, nullptr, 0);
        GTEST_SKIP() << "could not steer the pid";
    }
    // The stranger has written "ready\n" once it is set up and running.
    ASSERT_TRUE(waitUntil([&] { return readFile(log) == "ready\n"; }));

    // Both signals return errors, because the handle was reaped before its pid was reused.
    EXPECT_TRUE(ZR_PosixAPI::SendSignal(old, ZR_PosixAPI::Terminate).has_value());
    EXPECT_TRUE(ZR_PosixAPI::SendSignal(old, ZR_PosixAPI::Interrupt).has_value());
    EXPECT_FALSE(ZR_PosixAPI::isProcessAlive(old));
    EXPECT_FALSE(ZR_PosixAPI::isProcessRunning(old));
    EXPECT_FALSE(ZR_PosixAPI::GetChildsProcessInfo(old).hasValue());
    // After a pause, the log still holding only "ready\n" is taken as the sign that nothing
    // reached the stranger.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(readFile(log), "ready\n");
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

// ---- GetChildsProcessInfo ---------------------------------------------------

TEST(PosixChildren, ListsChildrenOrNothing)
{
    const ProcessInfo lonely = spawnSleep();
    ASSERT_TRUE(waitUntil([&] { return execed(lonely.pid, "/bin/sleep"); }));
    // A child without children gives an empty list as a value, not an error.
    auto none = ZR_PosixAPI::GetChildsProcessInfo(lonely);
    ASSERT_TRUE(none.hasValue()) << none.error();
    EXPECT_TRUE(none.value().empty());

    // The shell starts two background sleeps, and its wait keeps it alive as their parent.
    const ProcessInfo parent = spawn("/bin/sh", {"-c", "sleep 30 & sleep 30 & wait"});
    std::vector<ProcessInfo> kids;
    // Polled because the children appear only after the shell forks them and they exec. Checking
    // their cmdline makes sure both already run sleep.
    ASSERT_TRUE(waitUntil([&] {
        auto r = ZR_PosixAPI::GetChildsProcessInfo(parent);
        kids = r.hasValue() ? r.value() : std::vector<ProcessInfo>{};
        return kids.size() == 2 && cmdlineIs(kids[0].pid, {"sleep", "30"}) &&
               cmdlineIs(kids[1].pid, {"sleep", "30"});
    }));
    // The sleeps are not this process's children, so they are only killed here. Once their shell
    // is killed too, the rig's reaper collects them.
    for (const auto &kid : kids)
        ZR_PosixAPI::SendSignal(kid, ZR_PosixAPI::Kill);
    killAndReap(parent);
    killAndReap(lonely);
}

TEST(PosixChildren, ChildrenOfEveryThreadAreListed)
{
    // A child started from a second thread is that thread's child for the
    // kernel; it must still be found among the process's children.
    const ProcessInfo fromMain = spawnSleep();
    std::mutex m;
    std::condition_variable cv;
    bool listed = false;
    // A default handle has pid 0, which the main thread reads as "not yet started".
    ProcessInfo fromThread;
    std::thread worker([&] {
        const ProcessInfo mine = spawnSleep();
        std::unique_lock<std::mutex> lock(m);
        fromThread = mine;
        cv.notify_all();
        // The worker thread stays alive until the list has been taken, so its child is listed
        // while the thread that started it still exists.
        cv.wait(lock, [&] { return listed; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return fromThread.pid != 0; });
    }
    // The list is taken for this test process itself, which must include children of both threads.
    auto r = ZR_PosixAPI::GetChildsProcessInfo(ProcessInfo(getpid()));
    {
        std::lock_guard<std::mutex> lock(m);
        listed = true;
    }
    cv.notify_all();
    worker.join();
    ASSERT_TRUE(r.hasValue()) << r.error();
    const auto found = pids(r.value());
    EXPECT_TRUE(found.count(fromMain.pid));
    EXPECT_TRUE(found.count(fromThread.pid));
    killAndReap(fromMain);
    killAndReap(fromThread);
}

// ---- SearchProcess ----------------------------------------------------------

namespace {
// Starts /bin/sh with its standard input on a pipe that stays open, so that a
// bare shell keeps running. argv is used as given.
struct RawChild {
    pid_t pid = -1;
    int input = -1;
    // argv is passed to exec unchanged, so argv[0] may differ from program. A non-zero uid is also
    // used as the gid, and the child exits with 126 if it cannot take them.
    RawChild(const Strings &argv, const std::string &program, uid_t uid = 0)
    {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            // The shell reads from the pipe, and the parent never writes to it.
            dup2(ends[0], 0);
            close(ends[0]);
            close(ends[1]);
            // setgid comes before setuid, because after setuid the child would no longer be
            // allowed to change its group.
            if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(program.c_str(), args.data());
            _exit(127);
        }
        // The parent keeps the write end open, so the shell never sees end of input and keeps
        // running.
        close(ends[0]);
        input = ends[1];
    }
    // Kills, closes the pipe and reaps, so no zombie outlives the object.
    ~RawChild()
    {
        kill(pid, SIGKILL);
        close(input);
        waitpid(pid, nullptr, 0);
    }
};

// A script that blocks without ever forking (a forked child would carry the
// script's command line until it execs): it reads from a fifo nobody opens.
std::string blockingScript(const testsupport::TempDir &dir)
{
    const std::string fifo = dir.file("fifo");
    // One fifo per folder, shared by every script written there; it is created only on the first
    // call.
    if (!testsupport::fileExists(fifo)) {
        mkfifo(fifo.c_str(), 0666);
        // chmod after mkfifo gives mode 0666 whatever the umask removed, so a child of another
        // account can open it too.
        chmod(fifo.c_str(), 0666);
    }
    // Opening a fifo for reading blocks until a writer opens it. Since none ever does, the shell
    // waits there without forking.
    return "read line < " + fifo + "\n";
}

std::set<std::int64_t> search(const std::string &name)
{
    // Throws on a failed search so a test can compare the pid sets directly.
    auto r = ZR_PosixAPI::SearchProcess(name);
    if (!r)
        throw std::runtime_error(r.error());
    std::set<std::int64_t> out;
    for (const auto &p : r.value())
        out.insert(p.pid);
    return out;
}

} // namespace

TEST(PosixSearch, ScriptsRunThroughAShellAreFoundByTheirName)
{
    testsupport::TempDir dir;
    const std::string script = dir.file("run.sh");
    writeFile(script, blockingScript(dir));
    const ProcessInfo viaSh = spawn("/bin/sh", {script});
    const ProcessInfo viaBash = spawn("/bin/bash", {script});
    // Waits until both shells show the script on their command line before searching.
    ASSERT_TRUE(waitUntil([&] {
        return cmdlineIs(viaSh.pid, {"/bin/sh", script}) && cmdlineIs(viaBash.pid, {"/bin/bash", script});
    }));
    const std::set<std::int64_t> both{viaSh.pid, viaBash.pid};
    EXPECT_EQ(search("run.sh"), both);
    EXPECT_EQ(search("/elsewhere/run.sh"), both); // only the file name counts
    // Backslash-separated paths are also reduced to their file name, here "run.sh".
    EXPECT_EQ(search("C:\\dir\\run.sh"), both);
    // Matching is case-sensitive and whole-name: neither "RUN.SH" nor "run" matches.
    EXPECT_TRUE(search("RUN.SH").empty());
    EXPECT_TRUE(search("run").empty());
    killAndReap(viaSh);
    killAndReap(viaBash);
}

TEST(PosixSearch, ShellRuleAppliesOnlyToBinShAndBinBash)
{
    RawChild bare({"/bin/sh"}, "/bin/sh");
    RawChild env({"/usr/bin/env", "-s", "tool"}, "/bin/sh"); // looks like "/usr/bin/env -s tool"
    RawChild direct({"/bin/sleep", "30"}, "/bin/sleep");
    ASSERT_TRUE(waitUntil([&] {
        return cmdlineIs(bare.pid, {"/bin/sh"}) && cmdlineIs(env.pid, {"/usr/bin/env", "-s", "tool"}) &&
               cmdlineIs(direct.pid, {"/bin/sleep", "30"});
    }));
    // A shell without a script is found under its own name.
    EXPECT_TRUE(search("sh").count(bare.pid));
    // Only /bin/sh and /bin/bash have their first argument taken as a script, so this process is
    // found as env and not as tool.
    EXPECT_EQ(search("env"), (std::set<std::int64_t>{env.pid}));
    EXPECT_TRUE(search("tool").empty());
    // Only the file name is compared, so /usr/bin/sleep finds the process run as /bin/sleep.
    EXPECT_EQ(search("/usr/bin/sleep"), (std::set<std::int64_t>{direct.pid}));
}

TEST(PosixSearch, NeverFindsTheCallerNorOtherUsers)
{
    // Searching for this test's own executable finds nothing, not even the test itself.
    EXPECT_TRUE(search(ZR_PosixAPI::getCurrentExecutablePath().string()).empty());

    testsupport::TempDir dir;
    // The folder is made 0755 so that the other account can reach the script.
    chmod(dir.path().c_str(), 0755);
    const std::string script = dir.file("other.sh");
    writeFile(script, blockingScript(dir));
    chmod(script.c_str(), 0755);
    RawChild mine({"/bin/sh", script}, "/bin/sh");
    RawChild theirs({"/bin/sh", script}, "/bin/sh", 65534);
    // The Uid line starting with 65534 confirms that the second child took that account before the
    // search runs.
    ASSERT_TRUE(waitUntil([&] {
        return cmdlineIs(mine.pid, {"/bin/sh", script}) && cmdlineIs(theirs.pid, {"/bin/sh", script}) &&
               statusField(theirs.pid, "Uid").rfind("65534", 0) == 0;
    }));
    // Both shells run the same script, but only the one running under this process's account is
    // found.
    EXPECT_EQ(search("other.sh"), (std::set<std::int64_t>{mine.pid}));
}

// ---- DaemonizeThisProcess / getCurrentExecutablePath ------------------------

namespace {
// Splits each line at its first '=': "a=b=c" gives key "a" with value "b=c". Lines without '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string &text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}
// A helper program from the rig's fakes folder; its first argument selects what it does.
std::string probe() { return testsupport::fakesDir() + "/process_probe"; }
} // namespace

TEST(PosixDaemon, DetachesOntoDevNullRootFolderAndMask002)
{
    testsupport::TempDir dir;
    const std::string out = dir.file("daemon.txt");
    // The probe daemonizes and writes what it finds about itself into out, one key=value per line.
    const ProcessInfo starter = spawn(probe(), {"daemonize", out});
    const auto end = ZR_PosixAPI::WaitProcess(starter, false);
    ASSERT_TRUE(end.hasValue()) << end.error();
    // The starting process exits with 0 once the daemon is detached.
    EXPECT_EQ(end.value().description, "The process exited with exit code=0");
    // Polled because the daemon writes its file after the starter has already ended.
    ASSERT_TRUE(waitUntil([&] { return testsupport::fileExists(out); }));

    auto info = keyValues(readFile(out));
    EXPECT_EQ(info["pid"], info["getpid"]);
    EXPECT_NE(info["pid"], std::to_string(starter.pid));
    // A session id different from this test's means the daemon started a new session.
    EXPECT_NE(info["sid"], std::to_string(getsid(0)));
    EXPECT_EQ(info["cwd"], "/");
    // umask 002 is written in octal without leading zeros, as "2".
    EXPECT_EQ(info["umask"], "2");
    EXPECT_EQ(info["fd0"], "/dev/null");
    EXPECT_EQ(info["fd1"], "/dev/null");
    EXPECT_EQ(info["fd2"], "/dev/null");
    // No fd key other than fd0 to fd2 may appear, so every other descriptor must have been closed.
    for (const auto &[key, value] : info) {
        if (key.rfind("fd", 0) == 0) {
            EXPECT_TRUE(key == "fd0" || key == "fd1" || key == "fd2") << key << "=" << value;
        }
    }
}

TEST(PosixExecutable, ReplacedProgramStillNamesItsFolder)
{
    testsupport::TempDir dir;
    const std::string copy = dir.file("KestrovaRoomService");
    fs::copy_file(probe(), copy);
    const std::string out = dir.file("exe.txt");
    const std::string go = dir.file("go");

    // Running copy: its own path.
    const ProcessInfo plain = spawn(copy, {"exe-path", out});
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(plain, false).hasValue());
    // Compared with the canonical path, since the path the process reports has its links resolved.
    EXPECT_EQ(readFile(out), fs::canonical(copy).string() + "\n");

    // The file is removed while it runs (an update): still the same path.
    fs::remove(out);
    // The probe is given the go file as a third argument. That file is created only after the copy
    // has been deleted.
    const ProcessInfo deleted = spawn(copy, {"exe-path", out, go});
    ASSERT_TRUE(waitUntil([&] { return execed(deleted.pid, copy); }));
    // The executable is removed while it runs, as happens when it is replaced.
    fs::remove(copy);
    writeFile(go, "");
    const auto end = ZR_PosixAPI::WaitProcess(deleted, false);
    ASSERT_TRUE(end.hasValue());
    EXPECT_EQ(end.value().description, "The process exited with exit code=0");
    // The reported path is the plain original path, without the " (deleted)" suffix that the
    // kernel adds to /proc/<pid>/exe once the file is gone.
    EXPECT_EQ(readFile(out), fs::canonical(dir.path()).string() + "/KestrovaRoomService\n");
}
