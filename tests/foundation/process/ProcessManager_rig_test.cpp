// The process manager with real process groups, inside the rig: orphans go to
// the rig's reaper, so "nothing left" can be checked over the whole namespace.
// test-labels: tsan
#include "foundation/process/ProcessManager.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "rig/PidStranger.h"
#include "rig/ProcFiles.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <future>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using low_level::ProcessInfo;
using low_level::ZR_PosixAPI;
using utils::sys::BadProcessManager;
using utils::sys::Process;
using utils::sys::ProcessManager;
using testsupport::readFile;
using testsupport::waitUntil;
using testsupport::writeFile;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

Process make(const std::string &path, const Strings &args, int stopSignal = 1)
{
    Process p(path, args, {});
    p.stopSignal = stopSignal;
    return p;
}

ProcessManager::HandleList started(ProcessManager &manager)
{
    auto result = manager.startAll();
    if (!std::holds_alternative<ProcessManager::HandleList>(result))
        throw std::runtime_error("start failed");
    return std::get<ProcessManager::HandleList>(std::move(result));
}

// Every process of the rig's pid namespace but the reaper and this test.
std::set<long> otherProcesses()
{
    std::set<long> out;
    DIR *dir = opendir("/proc");
    while (const dirent *e = readdir(dir)) {
        const long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid > 1 && pid != getpid())
            out.insert(pid);
    }
    closedir(dir);
    return out;
}

// All descendants of a process, read through the child lists.
void collectTree(const ProcessInfo &p, std::set<long> &out)
{
    auto kids = ZR_PosixAPI::GetChildsProcessInfo(p);
    if (!kids)
        return;
    for (const auto &kid : kids.value()) {
        out.insert(kid.pid);
        collectTree(kid, out);
    }
}

long milliseconds(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

} // namespace

TEST(ProcessManager, EmptyListStartsNothingAndStopsAtOnce)
{
    ProcessManager manager({});
    auto result = manager.startAll();
    ASSERT_TRUE(std::holds_alternative<ProcessManager::HandleList>(result));
    EXPECT_TRUE(std::get<ProcessManager::HandleList>(result).empty());
    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 400);
}

TEST(ProcessManager, NeverStartedProcessesStopAtOnce)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}));
    ProcessManager manager(std::move(list));
    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 400);
}

TEST(ProcessManager, StartsInOrderAndReportsTheFirstToEnd)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}));
    list.push_back(make("/bin/sh", {"-c", "exit 3"}));
    list.push_back(make("/bin/sleep", {"31"}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_EQ(handles.size(), 3u);

    const auto copies = manager.getProcesses();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(copies[i].getProcessInfo().has_value());
        EXPECT_EQ(copies[i].getProcessInfo()->pid, handles[i].get().pid);
    }
    EXPECT_LT(handles[0].get().pid, handles[2].get().pid);

    const auto ended = manager.waitAnyProcess(handles);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->getArgs()[1], "exit 3");
    ASSERT_TRUE(ended->getProcessInfo()->endStatus().has_value());
    EXPECT_EQ(WEXITSTATUS(*ended->getProcessInfo()->endStatus()), 3);

    manager.stopAll();
    for (const auto &h : handles)
        EXPECT_TRUE(h.get().hasEnded());
}

TEST(ProcessManager, MissingProgramCountsAsStartedAndEndsAtOnce)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}));
    list.push_back(make("/no/such/program", {}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_EQ(handles.size(), 2u);
    const auto ended = manager.waitAnyProcess(handles);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->getExecutablePath(), "/no/such/program");
    manager.stopAll();
}

TEST(ProcessManager, RefusedForkStopsTheStartAtThatProcess)
{
    // A user of its own with room for exactly one more process: the second
    // fork is refused. Run in a child so that the limits stay there.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t tester = fork();
    if (tester == 0) {
        close(report[0]);
        auto say = [&](const std::string &text) {
            (void)!write(report[1], text.data(), text.size());
            _exit(0);
        };
        const uid_t uid = 54321;
        if (setgid(uid) != 0 || setuid(uid) != 0)
            say("setuid failed");
        // Threads count too (a sanitizer may run one of its own).
        rlim_t threads = 1;
        {
            std::istringstream status(readFile("/proc/self/status"));
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Threads:", 0) == 0)
                    threads = std::stoul(line.substr(8));
            }
        }
        const rlimit limit{threads + 1, threads + 1};
        setrlimit(RLIMIT_NPROC, &limit);
        std::vector<Process> list;
        list.push_back(make("/bin/sleep", {"30"}));
        list.push_back(make("/bin/sleep", {"31"}));
        list.push_back(make("/bin/sleep", {"32"}));
        ProcessManager manager(std::move(list));
        auto result = manager.startAll();
        if (!std::holds_alternative<Process>(result))
            say("all started");
        const Process failed = std::get<Process>(result);
        const auto now = manager.getProcesses();
        std::ostringstream text;
        text << "failed=" << failed.getArgs()[0] << " failedHandle=" << failed.getProcessInfo().has_value()
             << " first=" << (now[0].getProcessInfo() && ZR_PosixAPI::isProcessRunning(*now[0].getProcessInfo()))
             << " third=" << now[2].getProcessInfo().has_value();
        manager.stopAll();
        say(text.str());
    }
    close(report[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    waitpid(tester, nullptr, 0);
    EXPECT_EQ(text, "failed=31 failedHandle=0 first=1 third=0");
}

TEST(ProcessManager, WaitAfterTheListWasReplacedFindsNothing)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sh", {"-c", "exit 0"}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    std::vector<Process> other;
    other.push_back(make("/bin/true", {}));
    manager.setProcesses(std::move(other));
    EXPECT_FALSE(manager.waitAnyProcess(handles).has_value());
}

TEST(ProcessManager, WaitWithNoChildLeftThrows)
{
    std::vector<Process> list;
    list.push_back(make("/bin/true", {}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    // Reaped behind the process layer's back.
    waitpid(static_cast<pid_t>(handles[0].get().pid), nullptr, 0);
    try {
        manager.waitAnyProcess(handles);
        FAIL() << "expected BadProcessManager";
    } catch (const BadProcessManager &e) {
        EXPECT_EQ(std::string(e.what()),
                  "PlatformApi::waitProceses failed: ZR_PosixAPI::WaitAnyProcess: Syscall wait process "
                  "failed because: No child processes");
    }
}

TEST(ProcessManager, ObedientGroupIsDownWellWithinOnePass)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}));
    list.push_back(make("/bin/sleep", {"31"}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_TRUE(waitUntil([&] { return readFile("/proc/" + std::to_string(handles[1].get().pid) + "/cmdline").rfind("/bin/sleep", 0) == 0; }));

    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 450); // no blind 500 ms sleep
    for (const auto &h : handles) {
        ASSERT_TRUE(h.get().endStatus().has_value());
        EXPECT_EQ(WTERMSIG(*h.get().endStatus()), SIGTERM);
    }
}

TEST(ProcessManager, StopSignalIndexOfEachProcessIsUsed)
{
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}, 0));
    list.push_back(make("/bin/sleep", {"31"}, 2));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_TRUE(waitUntil([&] { return readFile("/proc/" + std::to_string(handles[0].get().pid) + "/cmdline").rfind("/bin/sleep", 0) == 0; }));
    manager.stopAll();
    EXPECT_EQ(WTERMSIG(*handles[0].get().endStatus()), SIGINT);
    EXPECT_EQ(WTERMSIG(*handles[1].get().endStatus()), SIGKILL);
}

TEST(ProcessManager, TreeStopLeavesNoOrphans)
{
    testsupport::TempDir dir;
    const std::string script = dir.file("tree.sh");
    writeFile(script,
              "sh -c 'sleep 30 & sleep 30 & wait' &\n"
              "sh -c 'sh -c \"sleep 30 & wait\" & wait' &\n"
              "wait\n");
    std::vector<Process> list;
    list.push_back(make("/bin/sh", {script}));
    list.push_back(make("/bin/sh", {"-c", "sleep 30 & wait"}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);

    // Script, two children, three grandchildren and a great-grandchild; the
    // second entry with one child.
    std::set<long> tree;
    ASSERT_TRUE(waitUntil([&] {
        tree.clear();
        collectTree(handles[0].get(), tree);
        collectTree(handles[1].get(), tree);
        return tree.size() == 7;
    })) << tree.size();
    ASSERT_EQ(otherProcesses().size(), 9u);

    manager.stopAll();
    EXPECT_TRUE(waitUntil([] { return otherProcesses().empty(); }, std::chrono::seconds(5)))
        << otherProcesses().size() << " processes left";
}

TEST(ProcessManager, TermIgnoringScriptGetsTwentyPassesThenSigkill)
{
    testsupport::TempDir dir;
    const std::string log = dir.file("term.log");
    const std::string script = dir.file("stubborn.sh");
    writeFile(script, "trap 'date +%s%N >> " + log + "' TERM\n"
                      "echo ready > " + log + ".ready\n"
                      "while :; do sleep 1 & wait $!; done\n");
    std::vector<Process> list;
    list.push_back(make("/bin/sh", {script}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_TRUE(waitUntil([&] { return testsupport::fileExists(log + ".ready"); }));

    manager.stopAll();

    const ProcessInfo &p = handles[0].get();
    ASSERT_TRUE(p.endStatus().has_value());
    EXPECT_TRUE(WIFSIGNALED(*p.endStatus()));
    EXPECT_EQ(WTERMSIG(*p.endStatus()), SIGKILL);
    std::istringstream lines(readFile(log));
    std::vector<long long> stamps;
    long long ns;
    while (lines >> ns)
        stamps.push_back(ns);
    // Twenty passes about 500 ms apart (counted where they are sent in
    // ProcessManagerStopOrder). The shell runs its trap late when the machine
    // is busy: single gaps jitter, and two passes that come while it has not
    // run yet are one pending signal to it. The run of the passes it noted
    // cannot shrink much below its number of gaps x 500 ms (7 s for 19).
    ASSERT_GE(stamps.size(), 2u);
    ASSERT_LE(stamps.size(), 20u);
    EXPECT_GE(stamps.back() - stamps.front(),
              static_cast<long long>(stamps.size() - 1) * 7'000'000'000ll / 19);
    EXPECT_TRUE(waitUntil([] { return otherProcesses().empty(); }, std::chrono::seconds(5)));
}

TEST(ProcessManager, RecycledPidIsNeverSignalled)
{
    testsupport::TempDir dir;
    std::vector<Process> list;
    list.push_back(make("/bin/true", {}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    ASSERT_TRUE(manager.waitAnyProcess(handles).has_value());
    const std::int64_t oldPid = handles[0].get().pid;

    const std::string log = dir.file("stranger.log");
    const pid_t stranger = testsupport::startStrangerAt(oldPid, log);
    ASSERT_GT(stranger, 0);
    if (stranger != oldPid) {
        kill(stranger, SIGKILL);
        waitpid(stranger, nullptr, 0);
        GTEST_SKIP() << "could not steer the pid";
    }
    ASSERT_TRUE(waitUntil([&] { return readFile(log) == "ready\n"; }));

    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(readFile(log), "ready\n");
    EXPECT_EQ(kill(stranger, 0), 0);
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

TEST(ProcessManager, StopFromAnotherThreadWakesTheWaiter)
{
    // The service's shape: the main thread waits for the group, a command
    // thread stops it; the waiter must come back with the first one to end.
    std::vector<Process> list;
    list.push_back(make("/bin/sleep", {"30"}));
    list.push_back(make("/bin/sleep", {"31"}));
    ProcessManager manager(std::move(list));
    const auto handles = started(manager);
    auto waiter = std::async(std::launch::async, [&] { return manager.waitAnyProcess(handles); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 450);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto ended = waiter.get();
    ASSERT_TRUE(ended.has_value());
    ASSERT_TRUE(ended->getProcessInfo()->endStatus().has_value());
    EXPECT_EQ(WTERMSIG(*ended->getProcessInfo()->endStatus()), SIGTERM);
    // The other one was reaped by the stop pass or is reaped by a next wait.
    EXPECT_TRUE(waitUntil([&] {
        return !ZR_PosixAPI::isProcessRunning(handles[0].get()) && !ZR_PosixAPI::isProcessRunning(handles[1].get());
    }));
}

TEST(ProcessManager, FindByPidAndDestructorLeaveProcessesRunning)
{
    ProcessInfo survivor;
    {
        std::vector<Process> list;
        list.push_back(make("/bin/sleep", {"30"}));
        ProcessManager manager(std::move(list));
        const auto handles = started(manager);
        survivor = handles[0].get();
        const auto found = manager.findByPid(low_level::EndedProcess{survivor, {}});
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->getArgs()[0], "30");
        EXPECT_FALSE(manager.findByPid(low_level::EndedProcess{ProcessInfo(survivor.pid + 1000), {}}).has_value());
    }
    EXPECT_TRUE(ZR_PosixAPI::isProcessRunning(survivor));
    ZR_PosixAPI::SendSignal(survivor, ZR_PosixAPI::Kill);
    ZR_PosixAPI::WaitProcess(survivor, false);
}

TEST(ProcessManager, StopsProcessesThatAreNotItsChildren)
{
    // Processes found by name (running room managers at the service's start)
    // are no children of the manager: they cannot be reaped here, but they
    // are stopped and the stop returns once they are gone.
    testsupport::TempDir dir;
    const std::string script = dir.file("orphan-maker.sh");
    writeFile(script, "sleep 30 &\necho $! > " + dir.file("pid") + "\n");
    auto maker = ZR_PosixAPI::SpawnProcess("/bin/sh", Strings{script}, Strings{});
    ASSERT_TRUE(maker.hasValue());
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(maker.value(), false).hasValue());
    ASSERT_TRUE(waitUntil([&] { return !readFile(dir.file("pid")).empty(); }));
    const long orphan = std::stol(readFile(dir.file("pid")));
    ASSERT_TRUE(waitUntil([&] { return readFile("/proc/" + std::to_string(orphan) + "/cmdline").rfind("sleep", 0) == 0; }));

    auto found = ZR_PosixAPI::SearchProcess("/usr/bin/sleep");
    ASSERT_TRUE(found.hasValue()) << found.error();
    ASSERT_EQ(found.value().size(), 1u);
    EXPECT_EQ(found.value().begin()->pid, orphan);

    std::vector<Process> list;
    for (const ProcessInfo &p : found.value()) {
        Process description("/usr/bin/sleep", {}, {});
        description.getProcessInfo() = p;
        description.stopSignal = 1;
        list.push_back(std::move(description));
    }
    ProcessManager manager(std::move(list));
    const auto begin = Clock::now();
    manager.stopAll();
    EXPECT_LT(milliseconds(Clock::now() - begin), 450);
    EXPECT_TRUE(waitUntil([] { return otherProcesses().empty(); }, std::chrono::seconds(5)));
}

// A subreaper gets the orphans of the programs it started; stopping the strays
// ends them and their descendants and leaves the children it started itself
// alone (unless every child is asked for).
TEST(ProcessManager, StrayChildrenOfASubreaperAreStopped)
{
    ASSERT_FALSE(ZR_PosixAPI::BecomeChildSubreaper().has_value());
    testsupport::TempDir dir;
    const std::string ready = dir.file("ready");
    // A program that leaves a child (with two of its own) behind and ends.
    auto leaver = ZR_PosixAPI::SpawnProcess(
        "/bin/sh", Strings{"-c", "sh -c 'sleep 30 & sleep 30 & touch " + ready + "; wait' & exit 0"}, {});
    ASSERT_TRUE(leaver);
    auto own = ZR_PosixAPI::SpawnProcess("/bin/sleep", Strings{"30"}, {});
    ASSERT_TRUE(own);
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(leaver.value(), false));
    ASSERT_TRUE(waitUntil([&] { return testsupport::fileExists(ready) && otherProcesses().size() == 4; }))
        << otherProcesses().size();

    // Each sweep says whether it found a stray to stop: the service goes by
    // that to know whether what it started left anything that has now ended.
    EXPECT_TRUE(ProcessManager::stopStrayChildren());
    EXPECT_EQ(otherProcesses(), (std::set<long>{static_cast<long>(own.value().pid)}));
    EXPECT_TRUE(ZR_PosixAPI::isProcessRunning(own.value()));
    EXPECT_FALSE(ProcessManager::stopStrayChildren());

    EXPECT_TRUE(ProcessManager::stopStrayChildren(true));
    EXPECT_FALSE(ZR_PosixAPI::isProcessRunning(own.value()));
    // Its owner still reaps it and learns how it ended.
    auto ended = ZR_PosixAPI::WaitProcess(own.value(), false);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(ended.value().waitStatus));
    EXPECT_TRUE(otherProcesses().empty());
}

// The orphans of a program that another thread started are strays all the
// same, and that thread's own sweep finds them: the kernel hands them to the
// subreaper's main thread, whose list the sweep reads.
TEST(ProcessManager, StraysOfAProgramStartedOnAnotherThreadAreStopped)
{
    ASSERT_FALSE(ZR_PosixAPI::BecomeChildSubreaper().has_value());
    testsupport::TempDir dir;
    const std::string ready = dir.file("ready");
    std::string error;
    bool left = false, found = false;
    std::thread([&] {
        auto leaver = ZR_PosixAPI::SpawnProcess(
            "/bin/sh", Strings{"-c", "sh -c 'sleep 30 & touch " + ready + "; wait' & exit 0"}, {});
        if (!leaver || !ZR_PosixAPI::WaitProcess(leaver.value(), false)) {
            error = leaver ? "the program was not reaped" : leaver.error();
            return;
        }
        left = waitUntil([&] { return testsupport::fileExists(ready) && otherProcesses().size() == 2; });
        found = left && ProcessManager::stopStrayChildren();
    }).join();
    ASSERT_EQ(error, "");
    ASSERT_TRUE(left) << otherProcesses().size();
    EXPECT_TRUE(found);
    EXPECT_TRUE(otherProcesses().empty()) << otherProcesses().size();
}

// What a program started in a session of its own leaves behind (an operator's
// script and its helpers) is that program's: no stray sweep signals it, not
// even the one for every child; the leftovers of a program in our session go.
TEST(ProcessManager, WhatAProgramInASessionOfItsOwnLeavesIsNoStray)
{
    ASSERT_FALSE(ZR_PosixAPI::BecomeChildSubreaper().has_value());
    testsupport::TempDir dir;
    const std::string theirs = dir.file("theirs");
    const std::string ours = dir.file("ours");
    auto script = ZR_PosixAPI::SpawnProcessInOwnSession(
        "/bin/sh", Strings{"-c", "sh -c 'sleep 30 & touch " + theirs + "; wait' & exit 0"}, {});
    auto program = ZR_PosixAPI::SpawnProcess(
        "/bin/sh", Strings{"-c", "sh -c 'sleep 30 & touch " + ours + "; wait' & exit 0"}, {});
    ASSERT_TRUE(script);
    ASSERT_TRUE(program);
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(script.value(), false));
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(program.value(), false));
    ASSERT_TRUE(waitUntil([&] {
        return testsupport::fileExists(theirs) && testsupport::fileExists(ours) && otherProcesses().size() == 4;
    })) << otherProcesses().size();
    std::set<long> scriptsSession;
    for (long pid : otherProcesses()) {
        if (getsid(static_cast<pid_t>(pid)) == static_cast<pid_t>(script.value().pid))
            scriptsSession.insert(pid);
    }
    ASSERT_EQ(scriptsSession.size(), 2u);

    EXPECT_TRUE(ProcessManager::stopStrayChildren());
    EXPECT_EQ(otherProcesses(), scriptsSession);
    EXPECT_FALSE(ProcessManager::stopStrayChildren(true));
    EXPECT_EQ(otherProcesses(), scriptsSession);

    for (long pid : scriptsSession)
        kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(waitUntil([] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return otherProcesses().empty();
    }));
}

// A program in a session of its own that ends while a sweep looks at our
// children hands what it leaves to us in the middle of that look; the sweep
// must not take its session for one that has ended, or the next sweep stops
// the leftovers. The moment is the kernel's to choose, so many programs end
// while sweeps run back to back; every leftover must still run afterwards.
TEST(ProcessManager, WhatAProgramInASessionOfItsOwnLeavesDuringASweepIsNoStray)
{
    ASSERT_FALSE(ZR_PosixAPI::BecomeChildSubreaper().has_value());
    std::atomic<bool> sweeping{true};
    std::thread sweeper([&] {
        while (sweeping.load())
            ProcessManager::stopStrayChildren();
    });
    constexpr int programs = 100;
    std::set<long> sessions;
    for (int i = 0; i < programs; ++i) {
        auto script = ZR_PosixAPI::SpawnProcessInOwnSession("/bin/sh", Strings{"-c", "sleep 30 & exit 0"}, {});
        ASSERT_TRUE(script) << script.error();
        sessions.insert(static_cast<long>(script.value().pid));
        ASSERT_TRUE(ZR_PosixAPI::WaitProcess(script.value(), false));
    }
    sweeping.store(false);
    sweeper.join();

    std::set<long> leftovers;
    for (long pid : otherProcesses()) {
        if (sessions.count(static_cast<long>(getsid(static_cast<pid_t>(pid)))) != 0 &&
            testsupport::processRunning(static_cast<pid_t>(pid)))
            leftovers.insert(pid);
    }
    EXPECT_EQ(leftovers.size(), static_cast<std::size_t>(programs));

    for (long pid : otherProcesses())
        kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(waitUntil([] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return otherProcesses().empty();
    }));
}

TEST(ProcessManager, StrayThatIgnoresItsStopSignalIsKilledAfterThePasses)
{
    ASSERT_FALSE(ZR_PosixAPI::BecomeChildSubreaper().has_value());
    testsupport::TempDir dir;
    const std::string log = dir.file("term.log");
    auto leaver = ZR_PosixAPI::SpawnProcess(
        "/bin/sh",
        Strings{"-c", "sh -c \"trap 'echo t >> " + log + "' TERM; echo ready > " + log +
                          ".ready; while :; do sleep 1 & wait \\$!; done\" & exit 0"},
        {});
    ASSERT_TRUE(leaver);
    ASSERT_TRUE(ZR_PosixAPI::WaitProcess(leaver.value(), false));
    ASSERT_TRUE(waitUntil([&] { return testsupport::fileExists(log + ".ready"); }));

    ZR_PosixAPI::StopStrayChildren(ZR_PosixAPI::Terminate, 3, std::chrono::milliseconds(200), false);
    EXPECT_TRUE(otherProcesses().empty()) << otherProcesses().size();
    // Three passes of SIGTERM, then SIGKILL. The shell notes the TERMs it got
    // round to (a busy machine may merge two or cut the last one short).
    const std::string noted = readFile(log);
    EXPECT_GE(noted.size(), 2u) << noted;
    EXPECT_LE(noted.size(), 6u) << noted;
}
