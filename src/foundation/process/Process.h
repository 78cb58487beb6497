// utils::sys::Process: one program that the room service starts and
// supervises: executable, arguments, environment, how it is stopped and, once
// started, the handle of its last start. A plain value type; whoever owns it
// guards it (normally the list of a process manager).
#pragma once

#include "foundation/process/ProcessInfo.h"
#include "foundation/text/Span.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace utils::sys {

class Process {
public:
    Process() = default;
    // The arguments come without the program name; an empty environment list
    // means the program inherits the environment of its starter.
    Process(const std::filesystem::path &executablePath, zr::span<const std::string> args,
            zr::span<const std::string> envs);

    const std::filesystem::path &getExecutablePath() const { return executablePath; }
    zr::span<const std::string> getArgs() const { return args; }
    zr::span<const std::string> getEnvs() const { return envs; }
    std::optional<low_level::ProcessInfo> &getProcessInfo() { return processInfo; }
    const std::optional<low_level::ProcessInfo> &getProcessInfo() const { return processInfo; }

    // Replaces the whole argument list; handle and stop signal stay.
    void setArgs(zr::span<const std::string> newArgs);

    // Signal index the process manager stops the program with:
    // 0 SIGINT, 1 SIGTERM, 2 SIGKILL. Assigned by the creator.
    int stopSignal = 0;

private:
    std::filesystem::path executablePath;
    std::vector<std::string> args;
    std::vector<std::string> envs;
    std::optional<low_level::ProcessInfo> processInfo;
};

// Prints "Process {\texecutable-path=\"...\"\targs=a b \tenvs=x }"; neither
// the handle nor the stop signal is printed.
std::ostream &operator<<(std::ostream &out, const Process &process);

} // namespace utils::sys
