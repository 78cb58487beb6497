#include "rig/StandInRoom.h"

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/StandInJournal.h"
#include "foundation/process/SocketHolders.h"

namespace testsupport {

namespace fs = std::filesystem;

StandInRoom::StandInRoom(const std::string &port, const std::string &roomDirectives, uid_t account)
{
    // Another account must write its journal into the folder, hence 0777.
    if (account != ::getuid() && ::chmod(folder.path().c_str(), 0777) != 0)
        throw std::runtime_error("could not open the stand-in room's folder");
    const std::string program = fakesDir() + "/kestrova-fake-program";
    fs::copy_file(program, folder.file("KestrovaRoomService"));
    fs::create_symlink(program, folder.file("kestrova-room"));
    writeFile(folder.file("KestrovaRoomService.ctl"), "start kestrova-room\n");
    // The datagram file is written anew before each signal.
    writeFile(folder.file("kestrova-room.ctl"),
              "send-file-on-usr2 " + port + " " + folder.file("datagram") + "\nsend-from 12346\n" + roomDirectives);
    const std::string daemonPath = folder.file("KestrovaRoomService");
    char *const args[] = {const_cast<char *>(daemonPath.c_str()), nullptr};
    // The same account needs no credential change, so posix_spawn suffices. Otherwise the forked
    // child drops its supplementary groups, then its group, then its user, because after the user
    // change it could no longer change its group. It exits 127 if any step or execve fails.
    if (account == ::getuid()) {
        if (posix_spawn(&daemonPid, daemonPath.c_str(), nullptr, nullptr, args, environ) != 0)
            throw std::runtime_error("could not start the stand-in daemon");
    } else {
        daemonPid = ::fork();
        if (daemonPid == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
                ::setresuid(account, account, account) == 0)
                ::execve(daemonPath.c_str(), args, environ);
            ::_exit(127);
        }
        if (daemonPid < 0)
            throw std::runtime_error("could not start the stand-in daemon");
    }
    const std::string journal = folder.file("journal.txt");
    if (!waitUntil([&] { return !readJournal(journal, "start", "kestrova-room").empty(); }))
        throw std::runtime_error("the stand-in room did not start");
    // The room's first start line gives its pid; the room is the daemon's child, not this
    // process's.
    roomPid = readJournal(journal, "start", "kestrova-room").at(0).pid;
    const std::optional<utils::sys::ProcessIdentity> started = utils::sys::identityOf(roomPid);
    if (!started || !waitUntil([&] { return utils::sys::surelyAfterStart(std::chrono::system_clock::now(), *started); }))
        throw std::runtime_error("the stand-in room's start is not known");
}

StandInRoom::~StandInRoom()
{
    // Only the daemon is reaped, as only it is this process's child.
    for (pid_t pid : {roomPid, daemonPid})
        if (pid > 0)
            ::kill(pid, SIGKILL);
    if (daemonPid > 0)
        ::waitpid(daemonPid, nullptr, 0);
}

bool StandInRoom::send(const std::string &datagram)
{
    writeFile(folder.file("datagram"), datagram);
    if (::kill(roomPid, SIGUSR2) != 0)
        return false;
    // sent counts only delivered signals, and each send waits until the journal holds that many
    // send lines: the third send waits for a third line.
    ++sent;
    return waitUntil([&] { return readJournal(folder.file("journal.txt"), "sent", "kestrova-room").size() >= sent; });
}

} // namespace testsupport
