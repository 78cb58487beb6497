#include "foundation/process/ZR_PosixAPI.h"

#include "foundation/text/ArgumentSplitter.h"
#include "foundation/process/SyscallNumbers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>


namespace low_level {
namespace {

namespace fs = std::filesystem;

// Children started through SpawnProcess, by pid. The registry lives until the
// very end of the process (it is never destroyed), since children may still
// be reaped while static objects are torn down.
struct ChildRegistry {
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::weak_ptr<ChildRecord>> children;
    // Sessions led by programs started with SpawnProcessInOwnSession (their
    // pids): the stray sweep leaves their processes alone.
    std::set<pid_t> ownSessions;
    // Number of threads inside WaitAnyProcess. While one waits there, other
    // waits leave the reaping to it: a child reaped behind its back would never
    // wake it.
    std::atomic<int> groupWaiters{0};
};

ChildRegistry &registry()
{
    static ChildRegistry *instance = new ChildRegistry;
    return *instance;
}

// Lock order: a child record's mutex, then the registry's mutex.
void forgetChild(const ChildRecord &record)
{
    ChildRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    auto it = reg.children.find(record.pid);
    if (it == reg.children.end())
        return;
    auto current = it->second.lock();
    if (!current || current.get() == &record)
        reg.children.erase(it);
}

// Caller holds record.mutex.
void markReaped(ChildRecord &record, std::optional<int> status)
{
    record.reaped = true;
    record.waitStatus = status;
    forgetChild(record);
}

std::string errnoText(int error)
{
    char buffer[256];
    const char *text = strerror_r(error, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0')
        return "Unknown error code";
    return text;
}

std::string prefix(const char *operation)
{
    return std::string("ZR_PosixAPI::") + operation + ": ";
}

bool validPid(std::int64_t pid) { return pid > 0 && pid <= INT_MAX; }

// The wait status word that waitpid would have given for a waitid result.
int statusFromSiginfo(const siginfo_t &info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
        return info.si_status & 0x7f;
    case CLD_DUMPED:
        return (info.si_status & 0x7f) | 0x80;
    case CLD_STOPPED:
    case CLD_TRAPPED:
        return ((info.si_status & 0xff) << 8) | 0x7f;
    case CLD_CONTINUED:
        return 0xffff;
    default:
        return 0;
    }
}

enum class PeekResult { Running, Exited, NotChild, Error };

// Looks whether the child has ended, without reaping it. Caller holds the
// record's mutex (or the pid is not a recorded child).
PeekResult peekExit(std::int64_t pid, int *status, int *error)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *error = errno;
        return *error == ECHILD ? PeekResult::NotChild : PeekResult::Error;
    }
    if (info.si_pid == 0)
        return PeekResult::Running;
    *status = statusFromSiginfo(info);
    return PeekResult::Exited;
}

// Reaps the recorded child if it has ended. Caller holds record.mutex and the
// record is not reaped yet. True when the child is reaped now.
bool reapIfEnded(ChildRecord &record)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(record.pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == static_cast<pid_t>(record.pid)) {
        markReaped(record, status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Collected by someone else (or auto-reaped): the pid is free.
        markReaped(record, std::nullopt);
        return true;
    }
    return false;
}

ProcessStateInfo describeEnd(const std::optional<int> &status)
{
    if (status)
        return ZR_PosixAPI::describeWaitStatus(*status);
    return ProcessStateInfo{Undefined, "The process ended; its status was collected elsewhere", 0};
}

// Closes every descriptor from `from` up (async-signal-safe).
void closeDescriptorsFrom(int from, long openMax)
{
    if (syscall(SYS_close_range, static_cast<unsigned>(from), ~0u, 0u) == 0)
        return;
    for (long fd = from; fd < openMax; ++fd)
        close(static_cast<int>(fd));
}

// Closes the descriptors from `from` to `to` (async-signal-safe).
void closeDescriptorsBetween(int from, int to, long openMax)
{
    if (syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0u) == 0)
        return;
    for (long fd = from; fd <= to && fd < openMax; ++fd)
        close(static_cast<int>(fd));
}

// Opens /dev/null with the flags and puts it onto target (async-signal-safe).
void devNullOnto(int flags, int target)
{
    const int fd = open("/dev/null", flags);
    if (fd < 0)
        return;
    if (fd != target) {
        dup2(fd, target);
        if (fd > 2)
            close(fd);
    }
}

// The account a child takes before it execs, prepared for the child (which
// may not allocate).
struct ChildAccount {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t *groups = nullptr;
    std::size_t groupCount = 0;
};

// Everything the child needs, prepared before it starts.
struct ExecArgs {
    const char *path;
    char *const *argv;
    char *const *envp;
    long openMax;
    bool ownSession;
    ChildAccount account;
    // Where the child leaves the errno of an exec that failed: memory it
    // shares with us (a child on our memory), or a pipe that the exec closes.
    int *execError = nullptr;
    int errorPipe = -1;
};

// Gives the calling child the account's groups and ids; false when one of
// them could not be taken.
bool takeAccount(const ChildAccount &account)
{
    return syscall(KESTROVA_SYS_SETGROUPS, account.groupCount, account.groups) == 0 &&
           syscall(KESTROVA_SYS_SETRESGID, account.gid, account.gid, account.gid) == 0 &&
           syscall(KESTROVA_SYS_SETRESUID, account.uid, account.uid, account.uid) == 0;
}

// The child's part of SpawnProcess: only async-signal-safe calls.
[[noreturn]] void execChild(const ExecArgs &args)
{
    if (args.ownSession)
        setsid();
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    }
    if (args.errorPipe >= 3) {
        closeDescriptorsBetween(3, args.errorPipe - 1, args.openMax);
        closeDescriptorsFrom(args.errorPipe + 1, args.openMax);
    } else {
        closeDescriptorsFrom(3, args.openMax);
    }
    devNullOnto(O_RDONLY, 0);
    devNullOnto(O_WRONLY, 1);
    devNullOnto(O_WRONLY, 2);
    // Never the program with more rights than the account it was meant for.
    if (args.account.change && !takeAccount(args.account))
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (args.envp == nullptr)
        execv(args.path, args.argv);
    else
        execve(args.path, args.argv, args.envp);
    // Only the exit status would tell otherwise, and a program may end with
    // 127 of its own: the starter learns why the program could not be run.
    const int error = errno;
    if (args.execError)
        *args.execError = error;
    if (args.errorPipe >= 0) {
        const ssize_t ignored = write(args.errorPipe, &error, sizeof error);
        (void)ignored;
    }
    _exit(127);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROVA_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTROVA_SPAWN_BY_FORK 1
#endif
#endif

#ifndef KESTROVA_SPAWN_BY_FORK
int execChildEntry(void *data)
{
    execChild(*static_cast<const ExecArgs *>(data));
}
#endif

// Starts the child. A copy of the daemon's page tables (fork) costs more than
// the rest of a start, so the child shares this memory and runs on a stack of
// its own until it execs, while this thread waits (vfork-style clone). It only
// touches that stack and the prepared arguments. The sanitizers' run-time
// cannot follow a child that shares its memory: their builds fork. So does a
// child that takes another account: that account may stop it before it
// execs, which would hold this thread, and it must not share our memory.
pid_t startChild(const ExecArgs &args)
{
#ifndef KESTROVA_SPAWN_BY_FORK
    if (!args.account.change) {
        constexpr std::size_t stackSize = 64 * 1024;
        std::unique_ptr<char[]> stack(new (std::nothrow) char[stackSize]);
        if (!stack) {
            errno = ENOMEM;
            return -1;
        }
        // The child runs on our memory and we wait until it has exec'd or
        // ended: the errno it leaves through execError is there when clone
        // returns.
        ExecArgs copy = args;
        void *top = reinterpret_cast<void *>((reinterpret_cast<std::uintptr_t>(stack.get()) + stackSize) &
                                             ~static_cast<std::uintptr_t>(15));
        return clone(execChildEntry, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &copy);
    }
#endif
    const pid_t pid = fork();
    if (pid == 0)
        execChild(args);
    return pid;
}

// The errno of the child's failed exec through its pipe: 0 once the exec has
// closed it. Asked only of a child of our own account, which nobody else may
// stop before it execs.
int readExecError(int readEnd)
{
    int error = 0;
    std::size_t done = 0;
    while (done < sizeof error) {
        const ssize_t n = read(readEnd, reinterpret_cast<char *>(&error) + done, sizeof error - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done == sizeof error ? error : 0;
}

std::string procPath(std::int64_t pid, const char *rest)
{
    return "/proc/" + std::to_string(pid) + rest;
}

// The first line of a /proc file, read with plain calls: the stops and sweeps
// of the programs read several per process, and a stream costs more than the
// read itself (a restart of the programs waits for them). False when the file
// cannot be opened (the process or thread is gone).
bool readProcLine(const std::string &path, std::string &line)
{
    line.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const char *end = static_cast<const char *>(std::memchr(chunk, '\n', static_cast<std::size_t>(got)));
        line.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
        if (end)
            break;
    }
    ::close(fd);
    return true;
}

// Adds the pids of a /proc children list to `children`, each once; the piece
// that is no pid, if any.
std::optional<std::string> addChildren(const std::string &line, std::vector<ProcessInfo> &children)
{
    for (const std::string &piece : utils::SplitArguments(line, ' ')) {
        const int pid = static_cast<int>(std::strtol(piece.c_str(), nullptr, 10));
        if (pid == 0)
            return piece;
        if (std::none_of(children.begin(), children.end(),
                         [pid](const ProcessInfo &known) { return known.pid == pid; }))
            children.emplace_back(static_cast<std::int64_t>(pid));
    }
    return std::nullopt;
}

struct ProcStat {
    char state = 0;
    long parent = 0;
    long session = 0;
};

// From /proc/<pid>/stat: the state letter ('Z' for a zombie), the parent pid
// and the session id; zeros when the process is gone. The name may hold
// spaces and parentheses, so the fields are read after the last ")".
ProcStat procStat(std::int64_t pid)
{
    ProcStat stat;
    std::string text;
    if (!readProcLine(procPath(pid, "/stat"), text))
        return stat;
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return stat;
    char state = 0;
    long parent = 0, group = 0, session = 0;
    const int fields = std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session);
    if (fields >= 1)
        stat.state = state;
    if (fields == 4) {
        stat.parent = parent;
        stat.session = session;
    }
    return stat;
}

// Real and effective uid of a process from /proc/<pid>/status.
bool procUids(long pid, uid_t *real, uid_t *effective)
{
    std::ifstream in(procPath(pid, "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long r = 0, e = 0;
            if (!(fields >> r >> e))
                return false;
            *real = static_cast<uid_t>(r);
            *effective = static_cast<uid_t>(e);
            return true;
        }
    }
    return false;
}

struct GroupWaiter {
    GroupWaiter() { registry().groupWaiters.fetch_add(1); }
    ~GroupWaiter() { registry().groupWaiters.fetch_sub(1); }
    GroupWaiter(const GroupWaiter &) = delete;
    GroupWaiter &operator=(const GroupWaiter &) = delete;
};

Result<ProcessInfo> spawn(const std::filesystem::path &path, zr::span<const std::string> args,
                          zr::span<const std::string> envs, bool ownSession, const std::optional<Credentials> &as)
{
    // Everything the child needs is built here: after fork it may only make
    // async-signal-safe calls.
    std::string pathText = path.string();
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(pathText.data());
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    if (!envs.empty()) {
        envp.reserve(envs.size() + 1);
        for (const std::string &env : envs)
            envp.push_back(const_cast<char *>(env.c_str()));
        envp.push_back(nullptr);
    }
    long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax < 0)
        openMax = 1024;
    ChildAccount account;
    if (as) {
        account.change = true;
        account.uid = as->uid;
        account.gid = as->gid;
        account.groups = as->groups.data();
        account.groupCount = as->groups.size();
    }

    // No handler of this process may run in the child before it has reset
    // the dispositions: block everything around the fork.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);

    // A forked child of our own account reports a failed exec through a pipe
    // (one on our memory through execError; another account's is not waited
    // for, see startChild).
    int execError = 0;
    int errorPipe[2] = {-1, -1};
#ifdef KESTROVA_SPAWN_BY_FORK
    const bool forked = true;
#else
    const bool forked = account.change;
#endif
    if (forked && !account.change && pipe2(errorPipe, O_CLOEXEC) != 0)
        errorPipe[0] = errorPipe[1] = -1;

    ChildRegistry &reg = registry();
    std::unique_lock<std::mutex> guard(reg.mutex);
    // The registry stays locked until the child is recorded, so that a wait
    // that reaps it at once finds its record.
    ExecArgs exec{pathText.c_str(), argv.data(), envp.empty() ? nullptr : envp.data(), openMax, ownSession, account};
    exec.execError = forked ? nullptr : &execError;
    exec.errorPipe = errorPipe[1];
    const pid_t pid = startChild(exec);
    const int forkError = errno;
    std::shared_ptr<ChildRecord> record;
    if (pid > 0) {
        record = std::make_shared<ChildRecord>(pid);
        if (reg.children.size() >= 256) {
            for (auto it = reg.children.begin(); it != reg.children.end();)
                it = it->second.expired() ? reg.children.erase(it) : std::next(it);
        }
        reg.children[pid] = record;
        if (ownSession)
            reg.ownSessions.insert(pid);
    }
    guard.unlock();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (errorPipe[1] >= 0) {
        close(errorPipe[1]);
        if (pid > 0)
            execError = readExecError(errorPipe[0]);
        close(errorPipe[0]);
    }
    if (pid < 0)
        return Result<ProcessInfo>::failure(prefix("SpawnProcess") + "Sys call fork failed because: " +
                                            errnoText(forkError));
    if (execError != 0) {
        std::lock_guard<std::mutex> childGuard(record->mutex);
        record->execError = execError;
    }
    return ProcessInfo(pid, std::move(record));
}

} // namespace

Result<ProcessInfo> ZR_PosixAPI::SpawnProcess(const std::filesystem::path &path,
                                              zr::span<const std::string> args,
                                              zr::span<const std::string> envs)
{
    return spawn(path, args, envs, false, std::nullopt);
}

Result<ProcessInfo> ZR_PosixAPI::SpawnProcessInOwnSession(const std::filesystem::path &path,
                                                          zr::span<const std::string> args,
                                                          zr::span<const std::string> envs,
                                                          const std::optional<Credentials> &as)
{
    return spawn(path, args, envs, true, as);
}

Result<ProcessStateInfo> ZR_PosixAPI::WaitProcess(const ProcessInfo &process, bool noHang)
{
    using R = Result<ProcessStateInfo>;
    const std::string head = prefix("WaitProcess");
    auto decoded = [&head](int status) -> R {
        ProcessStateInfo info = describeWaitStatus(status);
        if (info.state == Undefined)
            return R::failure(head + "Couldn`t determine current process state(Undefined)");
        return info;
    };
    auto stillRunning = [&head]() { return R::failure(head + "The process is still running"); };
    auto waitFailed = [&head](int error) {
        return R::failure(head + "Syscall wait process failed because: " + errnoText(error));
    };

    if (!validPid(process.pid))
        return waitFailed(ECHILD);

    if (!process.child) {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(static_cast<pid_t>(process.pid), &status, noHang ? WNOHANG : 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return waitFailed(errno);
        if (r == 0)
            return stillRunning();
        return decoded(status);
    }

    ChildRecord &record = *process.child;
    for (;;) {
        if (!noHang) {
            // Sleep until the child has ended, without reaping it and without
            // holding its record (signals to it must stay possible).
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            int r;
            do {
                r = waitid(P_PID, static_cast<id_t>(record.pid), &info, WEXITED | WNOWAIT);
            } while (r < 0 && errno == EINTR);
            if (r < 0 && errno != ECHILD)
                return waitFailed(errno);
        }
        std::lock_guard<std::mutex> guard(record.mutex);
        if (record.reaped) {
            if (record.waitStatus)
                return decoded(*record.waitStatus);
            return waitFailed(ECHILD);
        }
        int status = 0, error = 0;
        switch (peekExit(record.pid, &status, &error)) {
        case PeekResult::Running:
            if (noHang)
                return stillRunning();
            continue;
        case PeekResult::NotChild:
            markReaped(record, std::nullopt);
            return waitFailed(error);
        case PeekResult::Error:
            return waitFailed(error);
        case PeekResult::Exited:
            break;
        }
        if (registry().groupWaiters.load() == 0)
            reapIfEnded(record);
        return decoded(status);
    }
}

Result<EndedProcess> ZR_PosixAPI::WaitAnyProcess(zr::span<const Handle> holders)
{
    using R = Result<EndedProcess>;
    GroupWaiter waiter;

    // A listed child that another wait has reaped already ended: report it.
    for (const Handle &holder : holders) {
        if (holder.isEmpty() || !holder.get().child)
            continue;
        const ProcessInfo &info = holder.get();
        std::lock_guard<std::mutex> guard(info.child->mutex);
        if (info.child->reaped)
            return EndedProcess{info, describeEnd(info.child->waitStatus)};
    }

    ChildRegistry &reg = registry();
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) < 0) {
            if (errno == EINTR)
                continue;
            return R::failure(prefix("WaitAnyProcess") + "Syscall wait process failed because: " +
                              errnoText(errno));
        }
        const std::int64_t pid = info.si_pid;
        if (pid <= 0)
            continue;
        std::optional<int> status = statusFromSiginfo(info);

        std::shared_ptr<ChildRecord> record;
        {
            std::lock_guard<std::mutex> guard(reg.mutex);
            auto it = reg.children.find(pid);
            if (it != reg.children.end()) {
                record = it->second.lock();
                if (!record)
                    reg.children.erase(it);
            }
            if (!record) {
                // Not started through this interface: reap and forget it.
                int raw = 0;
                pid_t r;
                do {
                    r = waitpid(static_cast<pid_t>(pid), &raw, WNOHANG);
                } while (r < 0 && errno == EINTR);
                if (r == static_cast<pid_t>(pid))
                    status = raw;
            }
        }
        if (record) {
            std::lock_guard<std::mutex> guard(record->mutex);
            if (!record->reaped && !reapIfEnded(*record))
                continue; // the pid is a newer child that still runs
            if (record->waitStatus)
                status = record->waitStatus;
        }

        for (const Handle &holder : holders) {
            if (holder.isEmpty())
                continue;
            const ProcessInfo &candidate = holder.get();
            if (candidate.pid != pid)
                continue;
            if (candidate.child && record && candidate.child != record)
                continue; // an older child that had the same pid
            return EndedProcess{candidate, describeEnd(status)};
        }
    }
}

std::optional<std::string> ZR_PosixAPI::SendSignal(const ProcessInfo &process, unsigned signalIndex)
{
    static const int signals[] = {SIGINT, SIGTERM, SIGKILL};
    const std::string head = prefix("SendSignal");
    if (signalIndex > 2)
        return head + "Unknow signal type";
    if (!validPid(process.pid))
        return head + "Invalid process id=" + std::to_string(process.pid);

    std::unique_lock<std::mutex> guard;
    if (process.child) {
        guard = std::unique_lock<std::mutex>(process.child->mutex);
        if (process.child->reaped)
            return head + "The process pid=" + std::to_string(process.pid) + " has already ended";
    }
    if (kill(static_cast<pid_t>(process.pid), signals[signalIndex]) < 0)
        return head + "send signal syscall failed because: " + errnoText(errno);
    return std::nullopt;
}

bool ZR_PosixAPI::isProcessAlive(const ProcessInfo &process)
{
    if (!validPid(process.pid))
        return false;
    std::unique_lock<std::mutex> guard;
    if (process.child) {
        guard = std::unique_lock<std::mutex>(process.child->mutex);
        if (process.child->reaped)
            return false;
    }
    return kill(static_cast<pid_t>(process.pid), 0) == 0;
}

bool ZR_PosixAPI::isProcessRunning(const ProcessInfo &process)
{
    if (!validPid(process.pid))
        return false;
    if (process.child) {
        std::lock_guard<std::mutex> guard(process.child->mutex);
        if (process.child->reaped)
            return false;
        int status = 0, error = 0;
        switch (peekExit(process.pid, &status, &error)) {
        case PeekResult::Running:
            return true;
        case PeekResult::Exited:
            return false;
        case PeekResult::NotChild:
            markReaped(*process.child, std::nullopt);
            return false;
        case PeekResult::Error:
            break;
        }
        return kill(static_cast<pid_t>(process.pid), 0) == 0;
    }
    if (kill(static_cast<pid_t>(process.pid), 0) != 0)
        return false;
    const char state = procStat(process.pid).state;
    return state != 'Z' && state != 'X';
}

bool ZR_PosixAPI::WaitForAnyExit(zr::span<const ProcessInfo> processes,
                                 std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<pollfd> fds;
    bool pollable = true;
    auto closeAll = [&fds]() {
        for (const pollfd &p : fds)
            close(p.fd);
        fds.clear();
    };

    for (const ProcessInfo &process : processes) {
        if (!isProcessRunning(process)) {
            closeAll();
            return true;
        }
        int fd;
        if (process.child) {
            // Opened under the record's lock: the pid cannot be reaped and
            // handed on meanwhile.
            std::lock_guard<std::mutex> guard(process.child->mutex);
            if (process.child->reaped) {
                closeAll();
                return true;
            }
            fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process.pid), 0u));
        } else {
            fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process.pid), 0u));
        }
        if (fd < 0) {
            if (errno == ESRCH) {
                closeAll();
                return true;
            }
            pollable = false;
            continue;
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    if (processes.empty())
        return true;

    bool ended = false;
    if (pollable) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int r = poll(fds.data(), fds.size(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (r < 0 && errno == EINTR)
                continue;
            ended = r != 0; // an error counts as an end: the caller looks again
            if (r == 0 && Clock::now() < deadline)
                continue;
            break;
        }
    } else {
        // No pidfd support: look every 2 ms.
        while (!ended && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (const ProcessInfo &process : processes) {
                if (!isProcessRunning(process)) {
                    ended = true;
                    break;
                }
            }
        }
    }
    closeAll();
    return ended;
}

Result<std::vector<ProcessInfo>> ZR_PosixAPI::GetChildsProcessInfo(const ProcessInfo &process)
{
    using R = Result<std::vector<ProcessInfo>>;
    const std::string head = prefix("GetChildsProcessInfo");
    const std::string mainFile =
        procPath(process.pid, "/task/") + std::to_string(process.pid) + "/children";

    // For a child of ours the record stays locked while its lists are read, so
    // that its pid cannot be reaped and reused meanwhile.
    std::unique_lock<std::mutex> guard;
    if (process.child) {
        guard = std::unique_lock<std::mutex>(process.child->mutex);
        if (process.child->reaped)
            return R::failure(head + "The process pid=" + std::to_string(process.pid) +
                              " has already ended");
    }
    if (!validPid(process.pid))
        return R::failure(head + "Can`t open file=" + mainFile + " to read childs pid");

    // Children belong to the thread that created them: read the list of every
    // thread, the main thread's first.
    std::vector<long> tids{static_cast<long>(process.pid)};
    if (DIR *dir = opendir(procPath(process.pid, "/task").c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const long tid = std::strtol(entry->d_name, nullptr, 10);
            if (tid > 0 && tid != process.pid)
                tids.push_back(tid);
        }
        closedir(dir);
        std::sort(tids.begin() + 1, tids.end());
    }

    std::vector<ProcessInfo> children;
    for (const long tid : tids) {
        const std::string file = procPath(process.pid, "/task/") + std::to_string(tid) + "/children";
        std::string line;
        if (!readProcLine(file, line)) {
            if (tid == process.pid)
                return R::failure(head + "Can`t open file=" + file + " to read childs pid");
            continue; // the thread ended meanwhile
        }
        if (std::optional<std::string> bad = addChildren(line, children))
            return R::failure(head + "Can`t convert child string pid=" + *bad + " to integer pid");
    }
    return children;
}

Result<std::set<ProcessInfo>> ZR_PosixAPI::SearchProcess(std::string_view programName)
{
    using R = Result<std::set<ProcessInfo>>;
    const auto slash = programName.find_last_of("/\\");
    const std::string_view name =
        slash == std::string_view::npos ? programName : programName.substr(slash + 1);
    if (name.empty())
        return R::failure(prefix("SearchProcess") + "Process name is empty");
    const fs::path wanted{std::string(name)};

    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return R::failure("Could not open proc fs because: " + errnoText(errno));

    const long self = static_cast<long>(getpid());
    const uid_t me = getuid();
    std::set<ProcessInfo> found;
    while (const dirent *entry = readdir(dir)) {
        const int pid = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == 0 || pid == self)
            continue;
        // Only processes of this user, never anybody else's.
        uid_t realUid = 0, effectiveUid = 0;
        if (!procUids(pid, &realUid, &effectiveUid) || realUid != me || effectiveUid != me)
            continue;
        std::ifstream in(procPath(pid, "/cmdline"), std::ios::binary);
        if (!in)
            continue;
        std::vector<std::string> pieces;
        std::string piece;
        while (std::getline(in, piece, '\0')) {
            if (!piece.empty())
                pieces.push_back(piece);
        }
        if (pieces.empty())
            continue;
        const std::string &candidate =
            (pieces.size() > 1 && (pieces[0] == "/bin/sh" || pieces[0] == "/bin/bash")) ? pieces[1]
                                                                                        : pieces[0];
        if (fs::path(candidate).filename() == wanted)
            found.insert(ProcessInfo(pid));
    }
    closedir(dir);
    return found;
}

int ZR_PosixAPI::DaemonizeThisProcess()
{
    return DaemonizeThisProcess(zr::span<const int>(), nullptr, nullptr);
}

int ZR_PosixAPI::DaemonizeThisProcess(zr::span<const int> keepOpen, int (*invokingProcessResult)(void *),
                                      void *context)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        exit(invokingProcessResult ? invokingProcessResult(context) : 0);
    // The intermediate processes end with _exit: a normal exit would flush the
    // caller's stdio buffers, already flushed by the original process, again.
    if (setsid() < 0)
        _exit(1);
    pid = fork();
    if (pid < 0)
        _exit(1);
    if (pid > 0)
        _exit(0);

    long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax < 0)
        openMax = 1024;
    std::vector<int> kept;
    for (int fd : keepOpen) {
        if (fd > 2)
            kept.push_back(fd);
    }
    std::sort(kept.begin(), kept.end());
    int from = 3;
    for (int fd : kept) {
        if (fd > from)
            closeDescriptorsBetween(from, fd - 1, openMax);
        from = std::max(from, fd + 1);
    }
    closeDescriptorsFrom(from, openMax);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0)
        _exit(1);
    if (in != 0)
        dup2(in, 0);
    if (out != 1)
        dup2(out, 1);
    if (out != 2)
        dup2(out, 2);
    if (in > 2)
        close(in);
    if (out > 2)
        close(out);
    umask(002);
    if (chdir("/") < 0)
        exit(1);
    return static_cast<int>(getpid());
}

std::optional<std::string> ZR_PosixAPI::BecomeChildSubreaper()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0)
        return prefix("BecomeChildSubreaper") + errnoText(errno);
    return std::nullopt;
}

namespace {

struct Stray {
    pid_t pid = 0;
    int pidfd = -1;
    // Started through SpawnProcess: its owner's waits reap it, never this one
    // (the child registry must see the end).
    bool owned = false;
};


// A process of a session led by a program started in a session of its own
// (or that program itself): what it left running is not ours to stop.
bool inOwnSession(long session)
{
    ChildRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return reg.ownSessions.count(static_cast<pid_t>(session)) != 0;
}

// The own sessions whose leader is gone (reaped).
std::set<pid_t> sessionsWithoutLeader()
{
    ChildRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    std::set<pid_t> gone;
    for (const pid_t leader : reg.ownSessions) {
        if (kill(leader, 0) != 0 && errno == ESRCH)
            gone.insert(leader);
    }
    return gone;
}

// Forgets the own sessions of leaderless (from sessionsWithoutLeader) that have
// no process left among our children: a later session of the same number is
// somebody else's. (While a session has a member, the kernel gives its number
// to no new process.) The leaders must have been found gone before the
// children were read: a leader hands its children to us before it can be
// reaped, so they are then in the list. A leader that ends after the list
// was read would take its children out of it unseen.
void forgetEndedSessions(const std::set<pid_t> &leaderless, const std::set<long> &childSessions)
{
    ChildRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    for (const pid_t leader : leaderless) {
        if (childSessions.count(leader) == 0)
            reg.ownSessions.erase(leader);
    }
}

bool startedThroughSpawn(long pid)
{
    ChildRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    auto it = reg.children.find(pid);
    return it != reg.children.end() && !it->second.expired();
}

// Reaps the process behind the descriptor if it has ended. True when it has.
bool reapStray(int pidfd)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = waitid(static_cast<idtype_t>(P_PIDFD_TYPE), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno == ECHILD; // reaped by another wait meanwhile
    return info.si_pid != 0;
}

void closeStrays(std::vector<Stray> &strays)
{
    for (const Stray &stray : strays)
        close(stray.pidfd);
    strays.clear();
}

// The current stray children, each pinned by a process descriptor (so that a
// pid cannot be reused behind our back while it is signalled or waited for).
std::vector<Stray> collectStrays(bool everyChild)
{
    std::vector<Stray> strays;
    const long self = static_cast<long>(getpid());
    const std::set<pid_t> leaderless = sessionsWithoutLeader();
    // The kernel hands a subreaper's orphans to its first thread that still
    // runs: the main thread, which in this program runs as long as the
    // program. So the strays are all on the main thread's list of children;
    // another thread's list holds what that thread started itself (through
    // SpawnProcess: owned), which only the sweep of every child looks at.
    // One list rather than one per thread: the sweep runs before every start
    // of the programs, and the program has a thread per CPU besides its own.
    std::optional<std::vector<ProcessInfo>> children;
    if (everyChild) {
        if (auto all = ZR_PosixAPI::GetChildsProcessInfo(ProcessInfo(self)))
            children = std::move(all.value());
    } else {
        std::string line;
        std::vector<ProcessInfo> found;
        if (readProcLine(procPath(self, "/task/") + std::to_string(self) + "/children", line) &&
            !addChildren(line, found))
            children = std::move(found);
    }
    if (!children)
        return strays;
    std::set<long> childSessions;
    // A child that is gone before its session could be read may have handed
    // session members to us after the list was read: no session is forgotten
    // on such a list.
    bool everySessionRead = true;
    for (const ProcessInfo &child : *children) {
        const pid_t pid = static_cast<pid_t>(child.pid);
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
        if (fd < 0) {
            everySessionRead = false;
            continue;
        }
        // Looked at after the descriptor pins the pid: still our child, not
        // one that a SpawnProcess caller owns (those are skipped before
        // anything is read about them) and not in a session of its own.
        const ProcStat lineage = procStat(pid);
        if (lineage.session == 0)
            everySessionRead = false;
        childSessions.insert(lineage.session);
        const bool owned = startedThroughSpawn(pid);
        if (owned && !everyChild) {
            close(fd);
            continue;
        }
        const bool ended = owned ? procStat(pid).state == 'Z' : reapStray(fd);
        if (lineage.parent != self || ended || inOwnSession(lineage.session)) {
            close(fd);
            continue;
        }
        strays.push_back(Stray{pid, fd, owned});
    }
    if (everySessionRead)
        forgetEndedSessions(leaderless, childSessions);
    return strays;
}

void signalDescendants(long pid, int signalNumber)
{
    auto children = ZR_PosixAPI::GetChildsProcessInfo(ProcessInfo(pid));
    if (!children)
        return;
    for (const ProcessInfo &child : children.value()) {
        if (inOwnSession(procStat(child.pid).session))
            continue;
        signalDescendants(child.pid, signalNumber);
        if (validPid(child.pid))
            kill(static_cast<pid_t>(child.pid), signalNumber);
    }
}

void signalStray(const Stray &stray, int signalNumber)
{
    // Descendants first, so that none is left behind without its parent.
    signalDescendants(stray.pid, signalNumber);
    syscall(SYS_pidfd_send_signal, stray.pidfd, signalNumber, nullptr, 0u);
}

} // namespace

bool ZR_PosixAPI::StopStrayChildren(unsigned firstSignalIndex, int passes, std::chrono::milliseconds passInterval,
                                    bool everyChild)
{
    static const int signals[] = {SIGINT, SIGTERM, SIGKILL};
    if (firstSignalIndex > 2)
        firstSignalIndex = Terminate;
    using Clock = std::chrono::steady_clock;
    bool found = false;
    for (int phase = 0; phase < 2; ++phase) {
        const int signalNumber = phase == 0 ? signals[firstSignalIndex] : SIGKILL;
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<Stray> strays = collectStrays(everyChild);
            if (strays.empty())
                return found;
            found = true;
            std::set<pid_t> signalled;
            for (const Stray &stray : strays) {
                signalStray(stray, signalNumber);
                signalled.insert(stray.pid);
            }
            const auto nextPass = Clock::now() + passInterval;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPass - Clock::now());
                if (left.count() <= 0)
                    break;
                std::vector<pollfd> fds;
                for (const Stray &stray : strays)
                    fds.push_back(pollfd{stray.pidfd, POLLIN, 0});
                int r;
                do {
                    r = poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
                } while (r < 0 && errno == EINTR);
                if (r <= 0)
                    break;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (fds[i].revents != 0 && !strays[i].owned)
                        reapStray(fds[i].fd);
                }
                // Ended ones are gone now; new ones (the children of an ended
                // stray, handed over to us) get the signal of this pass.
                closeStrays(strays);
                strays = collectStrays(everyChild);
                if (strays.empty())
                    return found;
                for (const Stray &stray : strays) {
                    if (signalled.insert(stray.pid).second)
                        signalStray(stray, signalNumber);
                }
            }
            closeStrays(strays);
        }
    }
    std::vector<Stray> last = collectStrays(everyChild);
    closeStrays(last);
    return found;
}

std::filesystem::path ZR_PosixAPI::GetProcessExecutablePath(std::int64_t pid)
{
    if (!validPid(pid))
        return {};
    std::error_code ec;
    fs::path target = fs::read_symlink(procPath(pid, "/exe"), ec);
    if (ec)
        return {};
    static const std::string deleted = " (deleted)";
    const std::string text = target.string();
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        !fs::exists(target, ec))
        return fs::path(text.substr(0, text.size() - deleted.size()));
    return target;
}

std::filesystem::path ZR_PosixAPI::getCurrentExecutablePath()
{
    const fs::path link = procPath(getpid(), "/exe");
    if (!fs::exists(link))
        return {};
    fs::path target = fs::read_symlink(link);
    // When the program file was replaced (an update) the kernel names the old
    // one "<path> (deleted)"; the folder is still the program's folder.
    static const std::string deleted = " (deleted)";
    const std::string text = target.string();
    if (text.size() > deleted.size() &&
        text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        !fs::exists(target)) {
        target = text.substr(0, text.size() - deleted.size());
        return fs::weakly_canonical(target);
    }
    return fs::canonical(target);
}

std::int64_t ZR_PosixAPI::getCurrentProcessId() { return static_cast<std::int64_t>(getpid()); }

void ZR_PosixAPI::releaseProcessHandle(const ProcessInfo &) {}

ProcessStateInfo ZR_PosixAPI::describeWaitStatus(int status)
{
    const int low = status & 0x7f;
    if (low == 0) {
        const int code = (status >> 8) & 0xff;
        return ProcessStateInfo{code == 0 ? Finished : Failed,
                                "The process exited with exit code=" + std::to_string(code), status};
    }
    if (low != 0x7f) {
        switch (low) {
        case SIGHUP:
        case SIGCONT:
            return ProcessStateInfo{Continued, "The process was continued", status};
        case SIGINT:
            return ProcessStateInfo{Failed, "The process was interrupted by signal(SIGINT)", status};
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGKILL:
        case SIGSEGV:
        case SIGTERM:
            return ProcessStateInfo{
                Failed, "The process was terminated by signal(Terminate, abort, bus error, segv and etc)",
                status};
        case SIGCHLD:
            return ProcessStateInfo{Finished, "The child process was stoped or terminated", status};
        case SIGSTOP:
            return ProcessStateInfo{Stopped, "The process was stopped", status};
        default:
            return ProcessStateInfo{Undefined, "Undefined process status", status};
        }
    }
    if ((status & 0xff) == 0x7f && status != 0xffff)
        return ProcessStateInfo{Stopped,
                                "The process stoped by signal with number=" +
                                    std::to_string((status >> 8) & 0xff),
                                status};
    if (status == 0xffff)
        return ProcessStateInfo{Continued, "The process was resumed by signal=SIGCONT", status};
    return ProcessStateInfo{Undefined, "Undefined process state", status};
}

std::string ZR_PosixAPI::getErrnoText() { return errnoText(errno); }

} // namespace low_level
