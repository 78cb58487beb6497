#include "foundation/process/Process.h"

namespace utils::sys {

Process::Process(const std::filesystem::path &executablePath, zr::span<const std::string> args,
                 zr::span<const std::string> envs)
    : executablePath(executablePath), args(args.begin(), args.end()), envs(envs.begin(), envs.end())
{
}

void Process::setArgs(zr::span<const std::string> newArgs)
{
    // Copy first: the view may look into this very list.
    std::vector<std::string> copy(newArgs.begin(), newArgs.end());
    args.swap(copy);
}

std::ostream &operator<<(std::ostream &out, const Process &process)
{
    // A filesystem path prints itself quoted, with '"' and '\' escaped.
    out << "Process {" << '\t' << "executable-path=" << process.getExecutablePath();
    out << '\t' << "args=";
    for (const std::string &arg : process.getArgs())
        out << arg << ' ';
    out << '\t' << "envs=";
    for (const std::string &env : process.getEnvs())
        out << env << ' ';
    out << "}";
    return out;
}

} // namespace utils::sys
