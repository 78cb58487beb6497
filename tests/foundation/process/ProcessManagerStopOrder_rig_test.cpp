// The order in which a stop signals a group, inside the rig: every signal the
// process manager sends goes through kill(2), which this program takes over
// to note each one (and then sends it), so the order is the sending order
// itself, not the order in which the signalled processes happen to run.
#include "foundation/process/ProcessManager.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::mutex sentMutex;
bool noting = false;
struct Sent {
    pid_t pid;
    int signalNumber;
    std::chrono::steady_clock::time_point at;
};
std::vector<Sent> sent;

} // namespace

extern "C" int kill(pid_t pid, int signalNumber) noexcept
{
    if (signalNumber != 0) {
        std::lock_guard<std::mutex> guard(sentMutex);
        if (noting)
            sent.push_back(Sent{pid, signalNumber, std::chrono::steady_clock::now()});
    }
    return static_cast<int>(syscall(SYS_kill, pid, signalNumber));
}

namespace {

using low_level::ProcessInfo;
using low_level::ZR_PosixAPI;
using utils::sys::Process;
using utils::sys::ProcessManager;
using testsupport::waitUntil;

// Each program: a shell with two subshells, each of which runs a sleep; so a
// tree of three levels with two branches.
Process program()
{
    const std::vector<std::string> args{"-c", "(sleep 1000 & wait) & (sleep 1000 & wait) & wait"};
    Process p("/bin/sh", args, {});
    p.stopSignal = 1;
    return p;
}

// The process's descendants, each with its parent.
void readTree(pid_t pid, std::map<pid_t, pid_t> &parents)
{
    auto children = ZR_PosixAPI::GetChildsProcessInfo(ProcessInfo(pid));
    if (!children)
        return;
    for (const ProcessInfo &child : children.value()) {
        parents[static_cast<pid_t>(child.pid)] = pid;
        readTree(static_cast<pid_t>(child.pid), parents);
    }
}

TEST(ProcessManagerStopOrder, DescendantsBeforeTheirParentAndProgramsInListOrder)
{
    ASSERT_TRUE(testsupport::insideRig());
    std::vector<Process> list{program(), program(), program()};
    ProcessManager manager(std::move(list));
    auto started = manager.startAll();
    ASSERT_TRUE(std::holds_alternative<ProcessManager::HandleList>(started));
    std::vector<pid_t> roots;
    for (const auto &handle : std::get<ProcessManager::HandleList>(started))
        roots.push_back(static_cast<pid_t>(handle.get().pid));

    // Every tree complete: a shell, two subshells, two sleeps.
    std::vector<std::map<pid_t, pid_t>> trees(roots.size());
    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t i = 0; i < roots.size(); ++i) {
            trees[i].clear();
            readTree(roots[i], trees[i]);
            if (trees[i].size() != 4)
                return false;
        }
        return true;
    }));

    {
        std::lock_guard<std::mutex> guard(sentMutex);
        noting = true;
    }
    manager.stopAll();
    std::vector<Sent> order;
    {
        std::lock_guard<std::mutex> guard(sentMutex);
        noting = false;
        order.swap(sent);
    }

    // The first pass: one SIGTERM for each of the 15 processes, program after
    // program in list order, each program's tree from its leaves up.
    ASSERT_GE(order.size(), 15u);
    std::map<pid_t, std::size_t> position;
    for (std::size_t at = 0; at < 15; ++at) {
        EXPECT_EQ(order[at].signalNumber, SIGTERM);
        EXPECT_TRUE(position.emplace(order[at].pid, at).second) << "pid " << order[at].pid << " twice";
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE("program " + std::to_string(i));
        ASSERT_EQ(position.count(roots[i]), 1u);
        std::set<std::size_t> slots{position[roots[i]]};
        for (const auto &[pid, parent] : trees[i]) {
            ASSERT_EQ(position.count(pid), 1u) << "pid " << pid << " got no signal";
            ASSERT_EQ(position.count(parent), 1u);
            EXPECT_LT(position[pid], position[parent]) << "pid " << pid << " after its parent " << parent;
            slots.insert(position[pid]);
        }
        // Its five signals are the (i + 1)th five, its own last.
        EXPECT_EQ(*slots.begin(), 5 * i);
        EXPECT_EQ(*slots.rbegin(), 5 * i + 4);
        EXPECT_EQ(position[roots[i]], 5 * i + 4);
    }
}

} // namespace

namespace {

// A program that ignores its stop signal gets it in twenty passes about half a
// second apart, then SIGKILL (counted where they are sent: the program itself
// may miss some of them on a busy machine, as standard signals do not queue).
TEST(ProcessManagerStopOrder, TermIgnoringProgramGetsTwentyPassesThenSigkill)
{
    ASSERT_TRUE(testsupport::insideRig());
    testsupport::TempDir dir;
    const std::string ready = dir.file("ready");
    const std::vector<std::string> args{"-c", "trap '' TERM; : > " + ready + "; while :; do sleep 1; done"};
    Process stubborn("/bin/sh", args, {});
    stubborn.stopSignal = 1;
    std::vector<Process> list{stubborn};
    ProcessManager manager(std::move(list));
    auto started = manager.startAll();
    ASSERT_TRUE(std::holds_alternative<ProcessManager::HandleList>(started));
    const pid_t pid = static_cast<pid_t>(std::get<ProcessManager::HandleList>(started).at(0).get().pid);
    ASSERT_TRUE(waitUntil([&] { return testsupport::fileExists(ready); }));

    {
        std::lock_guard<std::mutex> guard(sentMutex);
        noting = true;
    }
    manager.stopAll();
    std::vector<Sent> toIt;
    {
        std::lock_guard<std::mutex> guard(sentMutex);
        noting = false;
        for (const Sent &s : sent) {
            if (s.pid == pid)
                toIt.push_back(s);
        }
        sent.clear();
    }
    ASSERT_GE(toIt.size(), 21u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(toIt[i].signalNumber, SIGTERM) << i;
    EXPECT_EQ(toIt[20].signalNumber, SIGKILL);
    // Nineteen gaps of at least (nearly) the pass interval between the passes.
    EXPECT_GE(toIt[19].at - toIt[0].at, 19 * (ProcessManager::passInterval - std::chrono::milliseconds(5)));
}

} // namespace
