#include "foundation/process/ProcessManager.h"

#include "foundation/log/Logger.h"
#include "foundation/process/ZR_PosixAPI.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace utils::sys {

using low_level::PlatformApi;
using low_level::ProcessInfo;

namespace {

// A program that could not be run ends at once with status 127 and is handled
// as any program that ended; the record says why, at the start.
void logExecFailure(const std::filesystem::path &program, int error)
{
    std::error_code ec;
    const bool missing = error == ENOENT && !std::filesystem::exists(std::filesystem::symlink_status(program, ec));
    const std::string why = std::system_category().message(error);
    if (missing)
        LOG_ERROR("The program " + program.string() + " is not there (" + why + "): it could not be started");
    else
        LOG_ERROR("The program " + program.string() + " could not be run: " + why);
}

} // namespace

ProcessManager::ProcessManager(std::vector<Process> &&processes) : processes(std::move(processes)) {}

ProcessManager::~ProcessManager()
{
    std::lock_guard<std::mutex> guard(mutex);
    releaseHandles();
}

void ProcessManager::releaseHandles()
{
    for (const Process &process : processes) {
        if (process.getProcessInfo())
            PlatformApi::releaseProcessHandle(*process.getProcessInfo());
    }
}

ProcessManager::StartResult ProcessManager::startAll(const EnvironmentAtStart &environmentAtStart)
{
    std::lock_guard<std::mutex> guard(mutex);
    releaseHandles();
    HandleList handles;
    handles.reserve(processes.size());
    for (std::size_t index = 0; index < processes.size(); ++index) {
        Process &process = processes[index];
        std::vector<std::string> environment;
        if (environmentAtStart)
            environment = environmentAtStart(process, zr::span<const Process>(processes.data(), index));
        auto started = PlatformApi::SpawnProcess(
            process.getExecutablePath(), process.getArgs(),
            environment.empty() ? process.getEnvs()
                                : zr::span<const std::string>(environment.data(), environment.size()));
        if (!started)
            return process; // a copy, with whatever handle it held before
        process.getProcessInfo() = started.value();
        if (const int error = started.value().execError())
            logExecFailure(process.getExecutablePath(), error);
        handles.emplace_back(started.value());
    }
    return handles;
}

std::optional<Process> ProcessManager::waitAnyProcess(zr::span<const Handle> handles)
{
    auto ended = PlatformApi::WaitAnyProcess(handles);
    if (!ended)
        throw BadProcessManager("PlatformApi::waitProceses failed: " + ended.error());
    return findByPid(ended.value());
}

std::optional<Process> ProcessManager::findByPid(const low_level::EndedProcess &ended) const
{
    std::lock_guard<std::mutex> guard(mutex);
    for (const Process &process : processes) {
        const auto &info = process.getProcessInfo();
        if (!info || info->pid != ended.process.pid)
            continue;
        // A description from an older start whose pid was handed on is not it.
        if (info->child && ended.process.child && info->child != ended.process.child)
            continue;
        return process;
    }
    return std::nullopt;
}

void ProcessManager::collectProcessTree(const ProcessInfo &process, std::vector<ProcessInfo> &tree)
{
    auto children = PlatformApi::GetChildsProcessInfo(process);
    if (children) {
        for (const ProcessInfo &child : children.value())
            collectProcessTree(child, tree);
    }
    tree.push_back(process);
}

void ProcessManager::reapEnded()
{
    // Results are of no interest (a process that is not a child of this one,
    // or is already reaped, simply gives an error).
    for (const Process &process : processes) {
        if (process.getProcessInfo())
            PlatformApi::WaitProcess(*process.getProcessInfo(), true);
    }
}

std::vector<ProcessInfo> ProcessManager::runningProcesses() const
{
    std::vector<ProcessInfo> running;
    for (const Process &process : processes) {
        const auto &info = process.getProcessInfo();
        if (info && PlatformApi::isProcessRunning(*info))
            running.push_back(*info);
    }
    return running;
}

void ProcessManager::stopAll()
{
    std::lock_guard<std::mutex> guard(mutex);
    stopPasses();
    // A process seen ended by the last check may not be reaped yet: every
    // handle must read as ended once the stop returns.
    reapEnded();
}

void ProcessManager::stopPasses()
{
    for (int phase = 0; phase < 2; ++phase) {
        for (int pass = 0; pass < passesPerPhase; ++pass) {
            if (processes.empty())
                return;
            // Every tree is read before the first signal goes out: a signalled
            // program that starts to end takes the CPU, and the reading for
            // the next one would hold its signal back. So the whole group gets
            // its signals at once and ends side by side.
            std::vector<std::pair<std::vector<ProcessInfo>, unsigned>> trees;
            for (const Process &process : processes) {
                const auto &info = process.getProcessInfo();
                if (!info || !PlatformApi::isProcessRunning(*info))
                    continue;
                const unsigned signalIndex =
                    phase == 0 ? static_cast<unsigned>(process.stopSignal) : PlatformApi::Kill;
                trees.emplace_back(std::vector<ProcessInfo>{}, signalIndex);
                collectProcessTree(*info, trees.back().first);
            }
            if (trees.empty())
                return;
            for (const auto &[tree, signalIndex] : trees) {
                for (const ProcessInfo &member : tree)
                    PlatformApi::SendSignal(member, signalIndex);
            }

            // Until the next pass is due, wait for the processes to go and
            // return as soon as none runs.
            const auto nextPass = std::chrono::steady_clock::now() + passInterval;
            for (;;) {
                reapEnded();
                const auto running = runningProcesses();
                if (running.empty())
                    return;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    nextPass - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                PlatformApi::WaitForAnyExit(running, left);
            }
        }
    }
}

bool ProcessManager::stopStrayChildren(bool everyChild)
{
    return PlatformApi::StopStrayChildren(PlatformApi::Terminate, passesPerPhase, passInterval, everyChild);
}

void ProcessManager::setProcesses(std::vector<Process> &&newProcesses)
{
    std::vector<Process> old;
    {
        std::lock_guard<std::mutex> guard(mutex);
        old.swap(processes);
        processes = std::move(newProcesses);
    }
}

std::vector<Process> ProcessManager::getProcesses() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return processes;
}

} // namespace utils::sys

