// ZR_PosixAPI: the thin layer over Linux process control: spawn a program,
// wait for one child or for the first of a set of children, send signals,
// list the children of a process, find processes by program name, detach as a
// daemon and name the own executable. Failed system calls come back as error
// texts "ZR_PosixAPI::<operation>: <detail>"; nothing throws except
// getCurrentExecutablePath (file-system errors).
//
// A supervisor can make itself the subreaper of its descendants and stop the
// "stray" children that the kernel hands to it (orphans of the programs it
// started): see BecomeChildSubreaper and StopStrayChildren.
//
// A program can be started as another account (SpawnProcessInOwnSession with
// credentials): the child takes that account's ids before it execs.
//
// Children started by SpawnProcess are remembered process-wide. Whichever
// wait reaps one marks it ended in its handle (every copy shares the mark), and
// from then on no operation signals, inspects or reaps that pid again: the
// kernel gives a reaped pid to the next new process.
#pragma once

#include "foundation/process/LazyConstructedObject.h"
#include "foundation/process/ProcessInfo.h"
#include "foundation/text/Span.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace low_level {

// The account a program is started as: its user id, group id and
// supplementary groups.
struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

class ZR_PosixAPI {
public:
    using Handle = utils::LazyConstructedObject<ProcessInfo>;

    // Signal indexes: 0 SIGINT, 1 SIGTERM, 2 SIGKILL.
    enum SignalIndex : unsigned { Interrupt = 0, Terminate = 1, Kill = 2 };

    // Starts the program at path (used as given, PATH is not searched) with the
    // arguments (argv[0] is the path itself). An empty environment list lets
    // the child inherit this process's environment; otherwise the child's
    // environment is exactly the given "name=value" strings. The child gets
    // default signal dispositions and an empty signal mask, standard streams
    // on /dev/null and no other descriptor. Only a failed fork is an error: a
    // program that cannot be executed shows up as a child that ended at once.
    static Result<ProcessInfo> SpawnProcess(const std::filesystem::path &path,
                                            zr::span<const std::string> args,
                                            zr::span<const std::string> envs);

    // The same, but the child leads a session of its own (setsid before the
    // program starts), like an operator's script: what the program and its
    // descendants leave running is theirs, and StopStrayChildren never signals
    // a process of that session, not even after it was handed to a subreaper.
    // A descendant that makes a session of its own leaves the program's.
    // With credentials the child takes the account's supplementary groups,
    // group id and user id (real, effective and saved) before the program
    // starts; a child that cannot ends at once with status 127, without
    // running the program. Such a child never shares this process's memory
    // (its new account may stop it before it execs).
    static Result<ProcessInfo> SpawnProcessInOwnSession(const std::filesystem::path &path,
                                                        zr::span<const std::string> args,
                                                        zr::span<const std::string> envs,
                                                        const std::optional<Credentials> &as = std::nullopt);

    // Waits for the process (a child) to end and decodes its status. With
    // noHang it only looks: a child that still runs gives an error. A child
    // that has already been reaped reports the status it ended with.
    static Result<ProcessStateInfo> WaitProcess(const ProcessInfo &process, bool noHang);

    // Blocks until a child of this process ends and reaps it; children that
    // are not among the holders are reaped and forgotten, and the wait goes
    // on. Returns the first holder of the ended child with the decoded status.
    // A listed child that has already been reaped by another wait is reported
    // at once.
    static Result<EndedProcess> WaitAnyProcess(zr::span<const Handle> holders);

    // Sends the signal selected by the index. Never signals a child that has
    // been reaped, nor a pid below 1 (which kill(2) would take as a group).
    static std::optional<std::string> SendSignal(const ProcessInfo &process, unsigned signalIndex);

    // True when the process exists and may be signalled; an ended child that
    // is not reaped yet counts as alive, a reaped one never does.
    static bool isProcessAlive(const ProcessInfo &process);

    // True when the process exists and has not ended (a zombie does not run).
    static bool isProcessRunning(const ProcessInfo &process);

    // Waits until one of the processes ends (or is gone) or the time is up.
    // Returns false when the time ran out first.
    static bool WaitForAnyExit(zr::span<const ProcessInfo> processes,
                               std::chrono::milliseconds timeout);

    // The children of the process: those of every one of its threads.
    static Result<std::vector<ProcessInfo>> GetChildsProcessInfo(const ProcessInfo &process);

    // The processes of this user whose program has the file name of
    // programName (a script run as "/bin/sh script" or "/bin/bash script" is
    // found by the script's name). Never finds the calling process.
    static Result<std::set<ProcessInfo>> SearchProcess(std::string_view programName);

    // Double fork, new session, descriptors 0-2 on /dev/null and no others,
    // umask 002, working folder "/". Returns the daemon's pid, or -1 when the
    // first fork failed; the parents and failed later steps end the process.
    static int DaemonizeThisProcess();
    // The same, but the descriptors in keepOpen stay open in the daemon, and
    // the invoking process, instead of ending with 0 at once, ends with what
    // invokingProcessResult returns (it may wait for the daemon's report).
    static int DaemonizeThisProcess(zr::span<const int> keepOpen, int (*invokingProcessResult)(void *context),
                                    void *context);

    // Makes this process the reaper of its orphaned descendants
    // (PR_SET_CHILD_SUBREAPER): a program's children that lose their parent
    // become children of this process instead of going to init.
    static std::optional<std::string> BecomeChildSubreaper();

    // Stops the stray children of this process: children that were not started
    // through SpawnProcess (or whose handles are all gone), such as orphans
    // handed over to a subreaper; with everyChild, every child. Processes of a
    // session started by SpawnProcessInOwnSession are never strays (nor
    // signalled as part of a stray's tree). Each stray's
    // process tree gets the signal of firstSignalIndex, pass after pass at most
    // passInterval apart (passes times), then SIGKILL as many times; children
    // that turn up meanwhile are included. Returns as soon as no stray runs; the
    // ended ones are reaped. Waits on process descriptors, never polls.
    // Whether there was any stray to stop.
    static bool StopStrayChildren(unsigned firstSignalIndex, int passes, std::chrono::milliseconds passInterval,
                                  bool everyChild);

    // The program file that the process runs ("/proc/<pid>/exe", with the
    // " (deleted)" of a replaced file taken off), or an empty path.
    static std::filesystem::path GetProcessExecutablePath(std::int64_t pid);

    static std::filesystem::path getCurrentExecutablePath();
    static std::int64_t getCurrentProcessId();
    static void releaseProcessHandle(const ProcessInfo &process);
    static ProcessStateInfo describeWaitStatus(int status);
    static std::string getErrnoText();
};

using PlatformApi = ZR_PosixAPI;

} // namespace low_level
