// utils::sys::ProcessManager: supervises a list of programs as one group:
// starts them in order, waits for the first one to end, stops the whole group
// (every descendant included) in escalating signal passes, replaces the list
// and finds a list entry by pid.
#pragma once

#include "foundation/process/LazyConstructedObject.h"
#include "foundation/process/Process.h"
#include "foundation/process/ProcessInfo.h"
#include "foundation/text/Span.h"

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace utils::sys {

class BadProcessManager : public std::exception {
public:
    explicit BadProcessManager(std::string message) : message(std::move(message)) {}
    ~BadProcessManager() override = default;
    const char *what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

class ProcessManager {
public:
    using Handle = utils::LazyConstructedObject<low_level::ProcessInfo>;
    using HandleList = std::vector<Handle>;
    // Every process started (their handles, in list order), or a copy of the
    // description whose start failed (those before it keep running).
    using StartResult = std::variant<HandleList, Process>;

    // Stop rhythm: passes of each process's own stop signal at most this far
    // apart, then as many passes of SIGKILL.
    static constexpr int passesPerPhase = 20;
    static constexpr std::chrono::milliseconds passInterval{500};

    explicit ProcessManager(std::vector<Process> &&processes);
    // Releases the handles; the processes are not stopped.
    ~ProcessManager();
    ProcessManager(const ProcessManager &) = delete;
    ProcessManager &operator=(const ProcessManager &) = delete;

    // The environment one program of the list starts with, decided right
    // before its start, when those before it in the list have been started
    // (`before`, with their handles): an empty list leaves it the program's
    // own. Called under the manager's lock: it must not call the manager.
    using EnvironmentAtStart =
        std::function<std::vector<std::string>(const Process &next, zr::span<const Process> before)>;

    StartResult startAll(const EnvironmentAtStart &environmentAtStart = {});

    // Blocks (without holding the manager's lock) until one of the processes
    // ends; returns a copy of its description, or nothing when no list entry
    // matches (the list was replaced meanwhile). The description's handle
    // tells how the process ended. Throws BadProcessManager when the wait
    // fails (for example when no child is left).
    std::optional<Process> waitAnyProcess(zr::span<const Handle> handles);

    // Signals every running process tree with the process's own stop signal,
    // pass after pass, then with SIGKILL, and returns as soon as none of the
    // processes runs any more (or the passes are used up). Never fails.
    void stopAll();

    // Stops the stray children of this process (orphans of the programs it
    // started that the kernel handed to it as their subreaper; with
    // everyChild, every child) in the rhythm of stopAll: SIGTERM passes, then
    // SIGKILL passes. Processes of the sessions of programs started in a
    // session of their own are left alone. Returns as soon as none runs,
    // with whether there was any. Never fails.
    static bool stopStrayChildren(bool everyChild = false);

    // Replaces the list; the old processes are neither signalled nor waited for.
    void setProcesses(std::vector<Process> &&processes);
    std::vector<Process> getProcesses() const;
    std::optional<Process> findByPid(const low_level::EndedProcess &ended) const;

private:
    // Appends the process and every descendant to the tree, descendants
    // first (so that none is signalled after its parent and left behind
    // without it).
    static void collectProcessTree(const low_level::ProcessInfo &process,
                                   std::vector<low_level::ProcessInfo> &tree);
    // Caller holds the mutex.
    void releaseHandles();
    void reapEnded();
    void stopPasses();
    std::vector<low_level::ProcessInfo> runningProcesses() const;

    std::vector<Process> processes;
    mutable std::mutex mutex;
};

} // namespace utils::sys
