/*
 * Reads /proc text and directories into plain values for the tests: process states, the pid list,
 * status fields, command lines, thread names and a process's UDP sockets on 127.0.0.1. Each call
 * rereads what it needs and keeps nothing, so every result reflects the moment of the call.
 */
#include "rig/ProcFiles.h"

#include "rig/TestSupport.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>

namespace testsupport {

char statState(const std::string &statText)
{
    // The name may hold ')' itself: the last one closes it.
    const auto close = statText.rfind(')');
    // For "12 (a) b) S 1" the last ')' is at index 8 and the letter is at 10; text ending right
    // after the ')' gives 0.
    if (close == std::string::npos || close + 2 >= statText.size())
        return 0;
    return statText[close + 2];
}

char processState(pid_t pid)
{
    return statState(readFile("/proc/" + std::to_string(pid) + "/stat"));
}

bool processRunning(pid_t pid)
{
    const char state = processState(pid);
    // 'Z' and 'X' are the ended states; 0 means no letter was found.
    return state != 0 && state != 'Z' && state != 'X';
}

std::vector<pid_t> procPids()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        // Only names that are whole decimal numbers, such as "412", count; "self" gives 0 and
        // "412x" leaves end short of the terminator.
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

std::string statusField(std::int64_t pid, const std::string &field)
{
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        // The name must be followed by ':' at the start of the line, so "Pid" does not match
        // "PPid:" or "TracerPid:".
        if (line.rfind(field + ":", 0) == 0) {
            auto value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

bool execed(std::int64_t pid, const std::string &program)
{
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline separates arguments with NUL bytes, so requiring program followed by '\0' matches
    // the whole first argument; "/bin/sh" does not match "/bin/shx".
    return cmdline.rfind(program + '\0', 0) == 0;
}

std::vector<pid_t> threadsNamed(pid_t pid, const std::string &name)
{
    std::vector<pid_t> found;
    std::error_code ec;
    // comm ends with a newline, so the name is compared with one appended.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        if (readFile(task.path().string() + "/comm") == name + "\n")
            found.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    return found;
}

std::map<unsigned long, std::uint16_t> loopbackUdpSockets(pid_t pid)
{
    std::set<unsigned long> own;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        // Socket links read like "socket:[12345]"; the number after the 8-character prefix is the
        // inode.
        if (!linkError && target.rfind("socket:[", 0) == 0)
            own.insert(std::stoul(target.substr(8)));
    }
    std::map<unsigned long, std::uint16_t> found;
    std::istringstream in(readFile("/proc/net/udp"));
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout;
        // The inode is the tenth whitespace-separated field, after the nine read as strings.
        fields >> inode;
        if (local.rfind("0100007F:", 0) == 0 && own.count(inode) != 0)
            found[inode] = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    }
    return found;
}

} // namespace testsupport
