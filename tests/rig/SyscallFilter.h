// A seccomp filter for a test that makes a system call fail as a service
// manager's filter or a locked-down container would. Header-only.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

#if defined(__x86_64__)
inline constexpr std::uint32_t auditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t auditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// Installs `rules` behind a check of the architecture (a call of another
// one is allowed), after PR_SET_NO_NEW_PRIVS; `flags` as seccomp takes them
// (SECCOMP_FILTER_FLAG_TSYNC: every thread of the process, else the calling
// thread and what it starts). seccomp's result (the listener's descriptor
// with SECCOMP_FILTER_FLAG_NEW_LISTENER, else 0), or -1 with what failed in
// `error`.
inline int installFilter(const std::vector<sock_filter> &rules, unsigned flags, std::string &error)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    program.insert(program.end(), rules.begin(), rules.end());
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + std::strerror(errno);
        return -1;
    }
    const long result = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
    if (result < 0) {
        error = std::string("seccomp(SECCOMP_SET_MODE_FILTER): ") + std::strerror(errno);
        return -1;
    }
    return static_cast<int>(result);
}

// Installs `rules` (see installFilter). Empty on success, otherwise what failed.
inline std::string installSyscallFilter(const std::vector<sock_filter> &rules, unsigned flags)
{
    std::string error;
    return installFilter(rules, flags, error) < 0 ? error : std::string();
}

// On the calling thread (and what it starts): a call that `rules` answer
// with SECCOMP_RET_USER_NOTIF waits until the holder of the returned
// descriptor answers it (SECCOMP_IOCTL_NOTIF_RECV, SECCOMP_IOCTL_NOTIF_SEND).
// -1 on failure, with what failed in `error`.
inline int installSyscallFilterWithListener(const std::vector<sock_filter> &rules, std::string &error)
{
    return installFilter(rules, SECCOMP_FILTER_FLAG_NEW_LISTENER, error);
}

// Every call numbered NR of the calling thread, and of the threads it starts
// from then on, waits for the answer of the returned listener; -1 on failure
// (what failed in `error`).
inline int holdCallsOf(std::uint32_t nr, std::string &error)
{
    return installSyscallFilterWithListener(
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        },
        error);
}

// Answers the calls waiting at a listener of installSyscallFilterWithListener
// on a thread of its own: `look` sees each call first (the caller still
// waits), then the call goes on. The listener is closed when the answerer
// goes; stop() ends the answering before that.
class HeldCallAnswerer {
public:
    HeldCallAnswerer(int listener, std::function<void(const seccomp_notif &)> look)
        : listener(listener), wake(::eventfd(0, EFD_CLOEXEC)), look(std::move(look))
    {
        thread = std::thread([this] { run(); });
    }
    ~HeldCallAnswerer()
    {
        stop();
        ::close(wake);
        ::close(listener);
    }
    HeldCallAnswerer(const HeldCallAnswerer &) = delete;
    HeldCallAnswerer &operator=(const HeldCallAnswerer &) = delete;

    void stop()
    {
        if (!thread.joinable())
            return;
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
        thread.join();
    }

private:
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            seccomp_notif request{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
                continue;
            look(request);
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }

    const int listener;
    const int wake;
    const std::function<void(const seccomp_notif &)> look;
    std::thread thread;
};

// Makes socket(AF_NETLINK, any type, NETLINK_SOCK_DIAG) fail with
// EPROTONOSUPPORT in every thread of this process and in the children it
// starts, as where the kernel lacks the socket diagnostics; everything else
// passes. Installed before main, before anything has asked the kernel (the
// look-ups probe once per process). Empty on success, otherwise what failed.
inline std::string refuseSocketDiagnostics()
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads the low halves of the arguments");
    const auto argument = [](unsigned i) {
        return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + i * sizeof(std::uint64_t));
    };
    return installSyscallFilter(
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(0)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NETLINK_SOCK_DIAG, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPROTONOSUPPORT & SECCOMP_RET_DATA)),
        },
        SECCOMP_FILTER_FLAG_TSYNC);
}

} // namespace testsupport
