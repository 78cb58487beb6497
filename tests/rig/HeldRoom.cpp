#include "rig/HeldRoom.h"

#include "rig/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

HeldRoom::HeldRoom(const std::string &folder) : folder(folder)
{
    const std::string gate = folder + "/held-room-gate";
    if (::mkfifo(gate.c_str(), 0600) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo " + gate);
    const std::string path = folder + "/kestrova-room";
    std::filesystem::remove(path);
    // "exec -a" keeps the name the service started it by: the stand-in takes
    // its role and journal from it.
    writeFile(path, "#!/bin/bash\n"
                    "case \"${1-}\" in\n"
                    "--slave=*) ;;\n"
                    "*) echo $$ >>" + quoted(folder + "/held-rooms") + "\n"
                    "   read -r _ <" + quoted(gate) + " ;;\n"
                    "esac\n"
                    "exec -a \"$0\" " + quoted(fakesDir() + "/kestrova-fake-program") + " \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
}

pid_t HeldRoom::started(std::size_t index) const
{
    pid_t pid = 0;
    waitUntil([&] {
        const std::vector<std::string> lines = nonEmptyLines(readFile(folder + "/held-rooms"));
        if (lines.size() <= index)
            return false;
        pid = static_cast<pid_t>(std::atoi(lines[index].c_str()));
        return true;
    });
    return pid;
}

bool HeldRoom::release() const
{
    return letThrough(folder + "/held-room-gate");
}

bool letThrough(const std::string &path)
{
    // Opened without blocking: the open of a pipe that nobody reads fails,
    // and so it succeeds once the reader waits at the other end.
    int gate = -1;
    if (!waitUntil([&] {
            gate = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return gate >= 0;
        }))
        return false;
    const bool written = ::write(gate, "go\n", 3) == 3;
    ::close(gate);
    return written;
}

} // namespace testsupport
