#include "manager/crash/MinidumpWriter.h"

#include "manager/crash/MinidumpFormat.h"

#include <cerrno>
#include <cpuid.h>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

// Everything below the constructor runs in a crashing process: only system
// calls and code of this file, no allocation, no locks, no stdio.

namespace kv::crash {

namespace md = minidump;

namespace {

constexpr std::size_t PageSize = 4096;
constexpr std::size_t RedZone = 128; // below the stack pointer, still in use

struct Mapping {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t offset;
    std::uint64_t inode;
    bool readable;
    bool executable;
    const char *name; // inside the arena's copy of the maps text, NUL-ended
};

struct ThreadState {
    pid_t tid;
    bool attached;
    int stopSignal; // signal to hand back when detaching
    bool hasRegisters; // registers read through ptrace
    bool hasStackPointer; // at least sp and pc known (from /proc/.../syscall)
    user_regs_struct regs;
    user_fpregs_struct fpregs;
    bool hasFpregs;
};

} // namespace

struct MinidumpWriter::Arena {
    static constexpr std::size_t MapsBytes = 2u << 20;
    static constexpr std::size_t MaxMappings = 16384;
    static constexpr std::size_t MaxModules = 4096;
    static constexpr std::size_t IoBytes = 64 * 1024;
    static constexpr std::size_t MaxNameUnits = 4096;

    char maps[MapsBytes];
    std::size_t mapsLength;
    Mapping mappings[MaxMappings];
    std::size_t mappingCount;

    ThreadState threads[MaxThreads];
    std::size_t threadCount;
    md::Thread threadRecords[MaxThreads];
    md::MemoryDescriptor memory[MaxThreads + 1];
    std::size_t memoryCount;
    md::Module modules[MaxModules];
    std::size_t moduleCount;

    md::ContextAmd64Record context;
    std::uint8_t out[IoBytes];
    std::size_t outUsed;
    std::uint64_t outSize;
    bool outFailed;
    std::uint8_t io[IoBytes];
    std::uint16_t nameUnits[MaxNameUnits + 1];
    char path[256];
};

namespace {

using Arena = MinidumpWriter::Arena;

// ---- small helpers that only use the stack --------------------------------

// Appends the decimal form of value at out[n]; returns the new length.
std::size_t appendDecimal(char *out, std::size_t n, std::uint64_t value)
{
    char digits[24];
    std::size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (d)
        out[n++] = digits[--d];
    out[n] = '\0';
    return n;
}

std::size_t appendText(char *out, std::size_t n, const char *text)
{
    while (*text)
        out[n++] = *text++;
    out[n] = '\0';
    return n;
}

// "/proc/<pid>" followed by suffix, into the arena's path buffer.
const char *procPath(Arena &a, pid_t pid, const char *suffix)
{
    std::size_t n = appendText(a.path, 0, "/proc/");
    n = appendDecimal(a.path, n, static_cast<std::uint64_t>(pid));
    appendText(a.path, n, suffix);
    return a.path;
}

bool readRemote(pid_t pid, std::uint64_t address, void *to, std::size_t length)
{
    iovec local{to, length};
    iovec remote{reinterpret_cast<void *>(address), length};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- the output file: buffered appends, patches at known offsets -----------

void flushOut(Arena &a, int fd)
{
    if (a.outUsed && !writeAll(fd, a.out, a.outUsed))
        a.outFailed = true;
    a.outUsed = 0;
}

std::uint32_t append(Arena &a, int fd, const void *data, std::size_t length)
{
    const std::uint64_t at = a.outSize;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (length) {
        std::size_t take = sizeof a.out - a.outUsed;
        if (take > length)
            take = length;
        if (bytes)
            std::memcpy(a.out + a.outUsed, bytes, take);
        else
            std::memset(a.out + a.outUsed, 0, take);
        a.outUsed += take;
        a.outSize += take;
        length -= take;
        if (bytes)
            bytes += take;
        if (a.outUsed == sizeof a.out)
            flushOut(a, fd);
    }
    if (a.outSize > 0xffffffffu)
        a.outFailed = true; // offsets are 32 bits wide
    return static_cast<std::uint32_t>(at);
}

void alignOut(Arena &a, int fd)
{
    if (a.outSize % 8)
        append(a, fd, nullptr, 8 - a.outSize % 8);
}

void patch(Arena &a, int fd, std::uint32_t at, const void *data, std::size_t length)
{
    flushOut(a, fd);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    off_t offset = at;
    while (length) {
        ssize_t n = pwrite(fd, bytes, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            a.outFailed = true;
            return;
        }
        bytes += n;
        offset += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Copies [address, address + length) of the process into the file; pages that
// cannot be read are written as zeros.
md::LocationDescriptor appendRemote(Arena &a, int fd, pid_t pid, std::uint64_t address, std::size_t length)
{
    alignOut(a, fd);
    md::LocationDescriptor where{static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(a.outSize)};
    while (length) {
        std::size_t take = length < sizeof a.io ? length : sizeof a.io;
        if (!readRemote(pid, address, a.io, take)) {
            // Read page by page; one unreadable page does not spoil the rest.
            for (std::size_t done = 0; done < take;) {
                std::size_t piece = PageSize - (address + done) % PageSize;
                if (piece > take - done)
                    piece = take - done;
                if (!readRemote(pid, address + done, a.io + done, piece))
                    std::memset(a.io + done, 0, piece);
                done += piece;
            }
        }
        append(a, fd, a.io, take);
        address += take;
        length -= take;
    }
    return where;
}

// Appends a minidump string (UTF-16 with a 32-bit byte count) made from UTF-8.
std::uint32_t appendString(Arena &a, int fd, const char *utf8)
{
    std::size_t units = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
    while (*s && units + 2 <= Arena::MaxNameUnits) {
        std::uint32_t cp = *s++;
        int more = 0;
        if (cp >= 0xf0 && cp < 0xf8) {
            cp &= 0x07;
            more = 3;
        } else if (cp >= 0xe0) {
            cp &= 0x0f;
            more = 2;
        } else if (cp >= 0xc0) {
            cp &= 0x1f;
            more = 1;
        } else if (cp >= 0x80) {
            cp = 0xfffd;
        }
        for (; more > 0; --more) {
            if ((*s & 0xc0) != 0x80) {
                cp = 0xfffd;
                break;
            }
            cp = (cp << 6) | (*s++ & 0x3f);
        }
        if (cp > 0x10ffff)
            cp = 0xfffd;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            a.nameUnits[units++] = static_cast<std::uint16_t>(0xd800 + (cp >> 10));
            a.nameUnits[units++] = static_cast<std::uint16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            a.nameUnits[units++] = static_cast<std::uint16_t>(cp);
        }
    }
    a.nameUnits[units] = 0;
    alignOut(a, fd);
    const std::uint32_t bytes = static_cast<std::uint32_t>(units * 2);
    const std::uint32_t at = append(a, fd, &bytes, sizeof bytes);
    append(a, fd, a.nameUnits, (units + 1) * 2);
    return at;
}

// Appends a whole file (a /proc file has no size to ask for in advance).
md::LocationDescriptor appendFile(Arena &a, int fd, const char *path)
{
    alignOut(a, fd);
    md::LocationDescriptor where{0, static_cast<std::uint32_t>(a.outSize)};
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return where;
    for (;;) {
        ssize_t n = read(in, a.io, sizeof a.io);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        append(a, fd, a.io, static_cast<std::size_t>(n));
        where.dataSize += static_cast<std::uint32_t>(n);
    }
    close(in);
    return where;
}

// ---- /proc/<pid>/maps --------------------------------------------------------

std::uint64_t parseHex(const char *&p)
{
    std::uint64_t v = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + static_cast<unsigned>(c - 'A' + 10);
        else
            return v;
    }
}

std::uint64_t parseDecimal(const char *&p)
{
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}

void readMappings(Arena &a, pid_t pid)
{
    a.mapsLength = 0;
    a.mappingCount = 0;
    int in = open(procPath(a, pid, "/maps"), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    for (;;) {
        ssize_t n = read(in, a.maps + a.mapsLength, sizeof a.maps - 1 - a.mapsLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        a.mapsLength += static_cast<std::size_t>(n);
    }
    close(in);
    a.maps[a.mapsLength] = '\0';

    // "start-end perms offset dev inode   path"
    char *line = a.maps;
    while (*line && a.mappingCount < Arena::MaxMappings) {
        char *eol = line;
        while (*eol && *eol != '\n')
            ++eol;
        const bool last = *eol == '\0';
        *eol = '\0';
        const char *p = line;
        Mapping m{};
        m.start = parseHex(p);
        if (*p == '-') {
            ++p;
            m.end = parseHex(p);
            while (*p == ' ')
                ++p;
            m.readable = p[0] == 'r';
            m.executable = p[0] && p[1] && p[2] == 'x';
            while (*p && *p != ' ')
                ++p;
            while (*p == ' ')
                ++p;
            m.offset = parseHex(p);
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ') // device
                ++p;
            while (*p == ' ')
                ++p;
            m.inode = parseDecimal(p);
            while (*p == ' ')
                ++p;
            m.name = p;
            if (m.end > m.start)
                a.mappings[a.mappingCount++] = m;
        }
        if (last)
            break;
        line = eol + 1;
    }
}

const Mapping *mappingAt(const Arena &a, std::uint64_t address)
{
    for (std::size_t i = 0; i < a.mappingCount; ++i)
        if (address >= a.mappings[i].start && address < a.mappings[i].end)
            return &a.mappings[i];
    return nullptr;
}

// The part of a thread's stack that goes into the dump: from just below the
// stack pointer (red zone included) up to the end of its mapping.
bool stackRange(const Arena &a, std::uint64_t sp, std::uint64_t &start, std::uint64_t &length)
{
    const Mapping *m = mappingAt(a, sp);
    if (!m) {
        // A stack overflow leaves sp at (or just under) the lowest page of
        // the stack mapping: take the mapping right above it.
        for (std::size_t i = 0; i < a.mappingCount && !m; ++i)
            if (a.mappings[i].start > sp && a.mappings[i].start - sp <= 64 * 1024)
                m = &a.mappings[i];
        if (!m)
            return false;
    }
    std::uint64_t from = sp > RedZone ? sp - RedZone : 0;
    from &= ~static_cast<std::uint64_t>(PageSize - 1);
    if (from < m->start)
        from = m->start;
    std::uint64_t to = m->end;
    if (to - from > MinidumpWriter::MaxStackBytes)
        to = from + MinidumpWriter::MaxStackBytes;
    start = from;
    length = to - from;
    return true;
}

// ---- threads -----------------------------------------------------------------

struct LinuxDirent64 {
    ino64_t ino;
    off64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

// sp and pc of a thread blocked in a system call, from /proc/<pid>/task/<tid>/syscall
// ("nr a1 a2 a3 a4 a5 a6 sp pc"); a running thread has none.
bool syscallStackPointer(Arena &a, pid_t pid, pid_t tid, user_regs_struct &regs)
{
    std::size_t n = appendText(a.path, 0, "/proc/");
    n = appendDecimal(a.path, n, static_cast<std::uint64_t>(pid));
    n = appendText(a.path, n, "/task/");
    n = appendDecimal(a.path, n, static_cast<std::uint64_t>(tid));
    appendText(a.path, n, "/syscall");
    int in = open(a.path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char text[256];
    ssize_t got = read(in, text, sizeof text - 1);
    close(in);
    if (got <= 0)
        return false;
    text[got] = '\0';
    std::uint64_t values[9];
    int count = 0;
    const char *p = text;
    if (*p == '-' || *p < '0' || *p > '9')
        return false; // "running" or "-1 sp pc" (not in a system call)
    while (*p && count < 9) {
        while (*p == ' ')
            ++p;
        if (p[0] == '0' && p[1] == 'x') {
            p += 2;
            values[count++] = parseHex(p);
        } else if (*p >= '0' && *p <= '9') {
            values[count++] = parseDecimal(p);
        } else {
            break;
        }
    }
    if (count != 9)
        return false;
    regs.rsp = values[7];
    regs.rip = values[8];
    return true;
}

void collectThreads(Arena &a, pid_t pid, pid_t crashingTid)
{
    a.threadCount = 0;
    int dir = open(procPath(a, pid, "/task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        a.threads[a.threadCount++] = ThreadState{crashingTid, false, 0, false, false, {}, {}, false};
        return;
    }
    alignas(8) char buffer[4096];
    bool sawCrashing = false;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            auto *entry = reinterpret_cast<LinuxDirent64 *>(buffer + off);
            off += entry->reclen;
            const char *p = entry->name;
            if (*p < '0' || *p > '9')
                continue;
            const pid_t tid = static_cast<pid_t>(parseDecimal(p));
            if (a.threadCount == MinidumpWriter::MaxThreads)
                continue;
            ThreadState &t = a.threads[a.threadCount];
            t = ThreadState{tid, false, 0, false, false, {}, {}, false};
            if (tid == crashingTid) {
                sawCrashing = true;
                ++a.threadCount;
                continue;
            }
            // Seize and interrupt: no SIGSTOP is sent, so nothing is left
            // behind for the process when the helper lets go.
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0) {
                t.attached = true;
                if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) {
                    int status = 0;
                    pid_t w;
                    do {
                        w = waitpid(tid, &status, __WALL);
                    } while (w < 0 && errno == EINTR);
                    if (w == tid && WIFSTOPPED(status)) {
                        // A stop for a real signal hands the signal back on detach.
                        if ((status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP)
                            t.stopSignal = WSTOPSIG(status);
                        t.hasRegisters = ptrace(PTRACE_GETREGS, tid, nullptr, &t.regs) == 0;
                        t.hasFpregs = ptrace(PTRACE_GETFPREGS, tid, nullptr, &t.fpregs) == 0;
                    } else if (w == tid) {
                        t.attached = false; // it ended meanwhile
                        continue;
                    }
                }
            }
            if (!t.hasRegisters)
                t.hasStackPointer = syscallStackPointer(a, pid, tid, t.regs);
            ++a.threadCount;
        }
    }
    close(dir);
    if (!sawCrashing && a.threadCount < MinidumpWriter::MaxThreads)
        a.threads[a.threadCount++] = ThreadState{crashingTid, false, 0, false, false, {}, {}, false};
}

void releaseThreads(Arena &a)
{
    for (std::size_t i = 0; i < a.threadCount; ++i) {
        ThreadState &t = a.threads[i];
        if (t.attached)
            ptrace(PTRACE_DETACH, t.tid, nullptr, reinterpret_cast<void *>(static_cast<long>(t.stopSignal)));
        t.attached = false;
    }
}

void contextFromSignal(md::ContextAmd64Record &c, const CrashContext &crash)
{
    std::memset(&c, 0, sizeof c);
    const greg_t *g = crash.context.uc_mcontext.gregs;
    c.contextFlags = md::ContextFull;
    c.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    c.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    c.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    c.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    c.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    c.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    c.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    c.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    c.r8 = static_cast<std::uint64_t>(g[REG_R8]);
    c.r9 = static_cast<std::uint64_t>(g[REG_R9]);
    c.r10 = static_cast<std::uint64_t>(g[REG_R10]);
    c.r11 = static_cast<std::uint64_t>(g[REG_R11]);
    c.r12 = static_cast<std::uint64_t>(g[REG_R12]);
    c.r13 = static_cast<std::uint64_t>(g[REG_R13]);
    c.r14 = static_cast<std::uint64_t>(g[REG_R14]);
    c.r15 = static_cast<std::uint64_t>(g[REG_R15]);
    c.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    c.eflags = static_cast<std::uint32_t>(g[REG_EFL]);
    const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    c.cs = static_cast<std::uint16_t>(csgsfs);
    c.gs = static_cast<std::uint16_t>(csgsfs >> 16);
    c.fs = static_cast<std::uint16_t>(csgsfs >> 32);
    c.ss = static_cast<std::uint16_t>(csgsfs >> 48);
    if (crash.hasFloatState) {
        std::memcpy(c.fltSave, crash.floatState, sizeof c.fltSave);
        std::memcpy(&c.mxCsr, crash.floatState + 24, sizeof c.mxCsr);
    }
}

void contextFromThread(md::ContextAmd64Record &c, const ThreadState &t)
{
    std::memset(&c, 0, sizeof c);
    const user_regs_struct &r = t.regs;
    c.rsp = r.rsp;
    c.rip = r.rip;
    if (!t.hasRegisters) {
        c.contextFlags = md::ContextControl;
        return;
    }
    c.contextFlags = md::ContextFull | md::ContextSegments;
    c.rax = r.rax;
    c.rbx = r.rbx;
    c.rcx = r.rcx;
    c.rdx = r.rdx;
    c.rsi = r.rsi;
    c.rdi = r.rdi;
    c.rbp = r.rbp;
    c.r8 = r.r8;
    c.r9 = r.r9;
    c.r10 = r.r10;
    c.r11 = r.r11;
    c.r12 = r.r12;
    c.r13 = r.r13;
    c.r14 = r.r14;
    c.r15 = r.r15;
    c.eflags = static_cast<std::uint32_t>(r.eflags);
    c.cs = static_cast<std::uint16_t>(r.cs);
    c.ds = static_cast<std::uint16_t>(r.ds);
    c.es = static_cast<std::uint16_t>(r.es);
    c.fs = static_cast<std::uint16_t>(r.fs);
    c.gs = static_cast<std::uint16_t>(r.gs);
    c.ss = static_cast<std::uint16_t>(r.ss);
    if (t.hasFpregs) {
        static_assert(sizeof(user_fpregs_struct) == 512);
        std::memcpy(c.fltSave, &t.fpregs, sizeof c.fltSave);
        c.mxCsr = t.fpregs.mxcsr;
    }
}

// ---- modules -------------------------------------------------------------------

// The GNU build id of the ELF image loaded at base; its length, 0 when none.
std::size_t readBuildId(Arena &a, pid_t pid, std::uint64_t base, std::uint8_t *id, std::size_t capacity)
{
    Elf64_Ehdr header;
    if (!readRemote(pid, base, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phnum > 128)
        return 0;
    Elf64_Phdr phdrs[128];
    if (!readRemote(pid, base + header.e_phoff, phdrs, header.e_phnum * sizeof(Elf64_Phdr)))
        return 0;
    // The image's first loaded segment starts at file offset 0 and at base.
    std::uint64_t bias = base;
    for (int i = 0; i < header.e_phnum; ++i)
        if (phdrs[i].p_type == PT_LOAD) {
            bias = base - (phdrs[i].p_vaddr & ~static_cast<std::uint64_t>(PageSize - 1));
            break;
        }
    for (int i = 0; i < header.e_phnum; ++i) {
        if (phdrs[i].p_type != PT_NOTE)
            continue;
        std::size_t size = phdrs[i].p_memsz < sizeof a.io ? phdrs[i].p_memsz : sizeof a.io;
        if (!readRemote(pid, bias + phdrs[i].p_vaddr, a.io, size))
            continue;
        for (std::size_t off = 0; off + sizeof(Elf64_Nhdr) <= size;) {
            Elf64_Nhdr note;
            std::memcpy(&note, a.io + off, sizeof note);
            const std::size_t nameAt = off + sizeof note;
            const std::size_t descAt = nameAt + ((note.n_namesz + 3) & ~3u);
            const std::size_t next = descAt + ((note.n_descsz + 3) & ~3u);
            if (next > size || next <= off)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(a.io + nameAt, "GNU", 4) == 0 && note.n_descsz > 0) {
                std::size_t n = note.n_descsz < capacity ? note.n_descsz : capacity;
                std::memcpy(id, a.io + descAt, n);
                return n;
            }
            off = next;
        }
    }
    return 0;
}

// One module per file mapped from offset 0 that has executable code; its
// extent covers the following mappings of the same file.
void writeModules(Arena &a, int fd, pid_t pid, md::LocationDescriptor &stream)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.mappingCount; ++i) {
        const Mapping &m = a.mappings[i];
        if (m.offset == 0 && m.inode != 0 && m.name[0] == '/')
            ++count;
    }
    if (count > Arena::MaxModules)
        count = Arena::MaxModules;
    alignOut(a, fd);
    const std::uint32_t listAt = append(a, fd, nullptr, 4 + count * sizeof(md::Module));
    a.moduleCount = 0;
    for (std::size_t i = 0; i < a.mappingCount && a.moduleCount < count; ++i) {
        const Mapping &first = a.mappings[i];
        if (first.offset != 0 || first.inode == 0 || first.name[0] != '/')
            continue;
        std::uint64_t end = first.end;
        bool executable = first.executable;
        for (std::size_t j = i + 1; j < a.mappingCount; ++j) {
            const Mapping &m = a.mappings[j];
            if (m.inode != first.inode || m.offset == 0 || std::strcmp(m.name, first.name) != 0)
                break;
            end = m.end;
            executable = executable || m.executable;
        }
        if (!executable)
            continue;
        md::Module &module = a.modules[a.moduleCount++];
        std::memset(&module, 0, sizeof module);
        module.baseOfImage = first.start;
        module.sizeOfImage = static_cast<std::uint32_t>(end - first.start);
        module.moduleNameRva = appendString(a, fd, first.name);
        std::uint8_t record[4 + 64];
        const std::uint32_t signature = md::CvElfSignature;
        std::memcpy(record, &signature, 4);
        std::size_t idLength = readBuildId(a, pid, first.start, record + 4, 64);
        if (idLength == 0) {
            std::memset(record + 4, 0, 16);
            idLength = 16;
        }
        alignOut(a, fd);
        module.cvRecord.rva = append(a, fd, record, 4 + idLength);
        module.cvRecord.dataSize = static_cast<std::uint32_t>(4 + idLength);
    }
    const std::uint32_t written = static_cast<std::uint32_t>(a.moduleCount);
    patch(a, fd, listAt, &written, 4);
    patch(a, fd, listAt + 4, a.modules, a.moduleCount * sizeof(md::Module));
    stream = {static_cast<std::uint32_t>(4 + a.moduleCount * sizeof(md::Module)), listAt};
}

// ---- system information ------------------------------------------------------

void writeSystemInfo(Arena &a, int fd, md::LocationDescriptor &stream)
{
    md::SystemInfo info{};
    info.processorArchitecture = md::ArchitectureAmd64;
    info.platformId = md::PlatformLinux;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        info.vendorId[0] = ebx;
        info.vendorId[1] = edx;
        info.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf)
            family += (eax >> 20) & 0xff;
        if (family >= 6)
            model += ((eax >> 16) & 0xf) << 4;
        info.processorLevel = static_cast<std::uint16_t>(family);
        info.processorRevision = static_cast<std::uint16_t>((model << 8) | (eax & 0xf));
        info.versionInformation = eax;
        info.featureInformation = edx;
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        info.amdExtendedCpuFeatures = edx;

    // "0-7" or "0,2-5": the highest number plus one.
    int in = open("/sys/devices/system/cpu/present", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char text[128];
        ssize_t n = read(in, text, sizeof text - 1);
        close(in);
        if (n > 0) {
            text[n] = '\0';
            std::uint64_t highest = 0;
            for (const char *p = text; *p;) {
                if (*p >= '0' && *p <= '9') {
                    std::uint64_t v = parseDecimal(p);
                    if (v > highest)
                        highest = v;
                } else {
                    ++p;
                }
            }
            info.numberOfProcessors = static_cast<std::uint8_t>(highest + 1 > 255 ? 255 : highest + 1);
        }
    }

    struct utsname names;
    char csd[4 * sizeof names.release];
    csd[0] = '\0';
    if (uname(&names) == 0) {
        const char *p = names.release;
        std::uint32_t *parts[3] = {&info.majorVersion, &info.minorVersion, &info.buildNumber};
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
            *parts[i] = static_cast<std::uint32_t>(parseDecimal(p));
            if (*p == '.')
                ++p;
        }
        std::size_t n = appendText(csd, 0, names.sysname);
        n = appendText(csd, n, " ");
        n = appendText(csd, n, names.release);
        n = appendText(csd, n, " ");
        n = appendText(csd, n, names.version);
        n = appendText(csd, n, " ");
        appendText(csd, n, names.machine);
    }
    info.csdVersionRva = appendString(a, fd, csd);
    alignOut(a, fd);
    stream = {sizeof info, append(a, fd, &info, sizeof info)};
}

} // namespace

// ---- the writer -------------------------------------------------------------------

MinidumpWriter::MinidumpWriter()
{
    arenaBytes = (sizeof(Arena) + PageSize - 1) & ~(PageSize - 1);
    helperStackBytes = 256 * 1024;
    void *memory = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::system_error(errno, std::generic_category(), "minidump work memory");
    arena = static_cast<Arena *>(memory);
    // The helper's stack, with an inaccessible page at its low end.
    memory = mmap(nullptr, helperStackBytes + PageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                  -1, 0);
    if (memory == MAP_FAILED) {
        const int error = errno;
        munmap(arena, arenaBytes);
        throw std::system_error(error, std::generic_category(), "minidump helper stack");
    }
    mprotect(memory, PageSize, PROT_NONE);
    helperStack = memory;
    if (pipe2(goPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        munmap(arena, arenaBytes);
        munmap(helperStack, helperStackBytes + PageSize);
        throw std::system_error(error, std::generic_category(), "minidump helper pipe");
    }
}

MinidumpWriter::~MinidumpWriter()
{
    close(goPipe[0]);
    close(goPipe[1]);
    munmap(helperStack, helperStackBytes + PageSize);
    munmap(arena, arenaBytes);
}

void MinidumpWriter::capture(CrashContext &crash, siginfo_t *info, void *ucontext)
{
    crash.pid = static_cast<pid_t>(syscall(SYS_getpid));
    crash.tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::memcpy(&crash.info, info, sizeof crash.info);
    const auto *uc = static_cast<const ucontext_t *>(ucontext);
    std::memcpy(&crash.context, uc, sizeof crash.context);
    // The float state lives outside the ucontext proper; the copy's pointer
    // would still name the signal frame.
    crash.hasFloatState = uc->uc_mcontext.fpregs != nullptr;
    if (crash.hasFloatState)
        std::memcpy(crash.floatState, uc->uc_mcontext.fpregs, sizeof crash.floatState);
    crash.context.uc_mcontext.fpregs = nullptr;
}

bool MinidumpWriter::writeDump(int fd, const CrashContext &crashed)
{
    dumpFd = fd;
    crash = &crashed;
    // A process of its own (copy of this one, not sharing the memory): it can
    // stop and read this process's threads while the crashing thread waits.
    // No exit signal, so the program's SIGCHLD handling never sees it.
    char *stackTop = static_cast<char *>(helperStack) + PageSize + helperStackBytes;
    const pid_t helper = clone(&MinidumpWriter::helperMain, stackTop, CLONE_FS | CLONE_UNTRACED, this);
    if (helper < 0)
        return false;
    // Where Yama restricts ptrace to descendants, allow the helper explicitly.
    prctl(PR_SET_PTRACER, helper, 0, 0, 0);
    const char go = 1;
    while (write(goPipe[1], &go, 1) < 0 && errno == EINTR) {}
    int status = 0;
    pid_t w;
    do {
        w = waitpid(helper, &status, __WALL);
    } while (w < 0 && errno == EINTR);
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    return w == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int MinidumpWriter::helperMain(void *self)
{
    // The helper inherited the crashing process's signal handlers and mask: a
    // fault of its own must end it (the crashing thread then sees a failed
    // dump), and a helper that hangs is ended by the alarm.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP, SIGALRM})
        sigaction(signal, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    alarm(HelperTimeLimitSeconds);

    auto *writer = static_cast<MinidumpWriter *>(self);
    char go = 0;
    ssize_t n;
    do {
        n = read(writer->goPipe[0], &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1)
        return 2;
    return writer->runHelper() ? 0 : 1;
}

bool MinidumpWriter::runHelper()
{
    Arena &a = *arena;
    const CrashContext &c = *crash;
    const int fd = dumpFd;
    const pid_t pid = c.pid;
    a.outUsed = 0;
    a.outSize = 0;
    a.outFailed = false;
    a.memoryCount = 0;

    readMappings(a, pid);
    collectThreads(a, pid, c.tid);

    constexpr std::uint32_t StreamCount = 13;
    md::Directory directory[StreamCount] = {};
    const std::uint32_t directoryAt = sizeof(md::Header);
    append(a, fd, nullptr, sizeof(md::Header) + sizeof directory);
    std::uint32_t s = 0;

    // Threads, with their contexts and stacks.
    alignOut(a, fd);
    const std::uint32_t threadListAt = append(a, fd, nullptr, 4 + a.threadCount * sizeof(md::Thread));
    std::uint32_t crashContextAt = 0;
    for (std::size_t i = 0; i < a.threadCount; ++i) {
        const ThreadState &t = a.threads[i];
        md::Thread &record = a.threadRecords[i];
        std::memset(&record, 0, sizeof record);
        record.threadId = static_cast<std::uint32_t>(t.tid);
        const bool crashing = t.tid == c.tid;
        if (crashing)
            contextFromSignal(a.context, c);
        else
            contextFromThread(a.context, t);
        alignOut(a, fd);
        record.threadContext = {sizeof a.context, append(a, fd, &a.context, sizeof a.context)};
        if (crashing)
            crashContextAt = record.threadContext.rva;
        std::uint64_t start = 0, length = 0;
        if ((crashing || t.hasRegisters || t.hasStackPointer) &&
            stackRange(a, a.context.rsp, start, length)) {
            record.stack.startOfMemoryRange = start;
            record.stack.memory = appendRemote(a, fd, pid, start, length);
            a.memory[a.memoryCount++] = record.stack;
        }
    }
    const std::uint32_t threadCount = static_cast<std::uint32_t>(a.threadCount);
    patch(a, fd, threadListAt, &threadCount, 4);
    patch(a, fd, threadListAt + 4, a.threadRecords, a.threadCount * sizeof(md::Thread));
    directory[s++] = {md::ThreadListStream,
                      {static_cast<std::uint32_t>(4 + a.threadCount * sizeof(md::Thread)), threadListAt}};

    // The code around the crashing instruction, for disassembly.
    const std::uint64_t ip = static_cast<std::uint64_t>(c.context.uc_mcontext.gregs[REG_RIP]);
    if (const Mapping *m = mappingAt(a, ip)) {
        std::uint64_t from = ip - m->start > 256 ? ip - 256 : m->start;
        std::uint64_t to = m->end - ip > 256 ? ip + 256 : m->end;
        md::MemoryDescriptor code{from, appendRemote(a, fd, pid, from, to - from)};
        a.memory[a.memoryCount++] = code;
    }

    md::LocationDescriptor where{};
    writeModules(a, fd, pid, where);
    directory[s++] = {md::ModuleListStream, where};

    alignOut(a, fd);
    const std::uint32_t memoryCount = static_cast<std::uint32_t>(a.memoryCount);
    const std::uint32_t memoryAt = append(a, fd, &memoryCount, 4);
    append(a, fd, a.memory, a.memoryCount * sizeof(md::MemoryDescriptor));
    directory[s++] = {
        md::MemoryListStream,
        {static_cast<std::uint32_t>(4 + a.memoryCount * sizeof(md::MemoryDescriptor)), memoryAt}};

    md::ExceptionStreamRecord exception{};
    exception.threadId = static_cast<std::uint32_t>(c.tid);
    exception.exceptionRecord.exceptionCode = static_cast<std::uint32_t>(c.info.si_signo);
    exception.exceptionRecord.exceptionFlags = static_cast<std::uint32_t>(c.info.si_code);
    // si_addr holds the fault address only for faults the kernel raised.
    if (c.info.si_code > 0)
        exception.exceptionRecord.exceptionAddress = reinterpret_cast<std::uint64_t>(c.info.si_addr);
    exception.threadContext = {sizeof(md::ContextAmd64Record), crashContextAt};
    alignOut(a, fd);
    directory[s++] = {md::ExceptionStream, {sizeof exception, append(a, fd, &exception, sizeof exception)}};

    writeSystemInfo(a, fd, where);
    directory[s++] = {md::SystemInfoStream, where};

    md::BreakpadInfo breakpad{3, static_cast<std::uint32_t>(syscall(SYS_gettid)),
                              static_cast<std::uint32_t>(c.tid)};
    alignOut(a, fd);
    directory[s++] = {md::BreakpadInfoStream, {sizeof breakpad, append(a, fd, &breakpad, sizeof breakpad)}};

    directory[s++] = {md::LinuxCpuInfoStream, appendFile(a, fd, "/proc/cpuinfo")};
    directory[s++] = {md::LinuxProcStatusStream, appendFile(a, fd, procPath(a, pid, "/status"))};
    where = appendFile(a, fd, "/etc/lsb-release");
    if (where.dataSize == 0)
        where = appendFile(a, fd, "/etc/os-release");
    directory[s++] = {md::LinuxLsbReleaseStream, where};
    directory[s++] = {md::LinuxCmdLineStream, appendFile(a, fd, procPath(a, pid, "/cmdline"))};
    directory[s++] = {md::LinuxEnvironStream, appendFile(a, fd, procPath(a, pid, "/environ"))};
    directory[s++] = {md::LinuxAuxvStream, appendFile(a, fd, procPath(a, pid, "/auxv"))};
    directory[s++] = {md::LinuxMapsStream, appendFile(a, fd, procPath(a, pid, "/maps"))};

    releaseThreads(a);

    md::Header header{};
    header.signature = md::Signature;
    header.version = md::Version;
    header.streamCount = s;
    header.streamDirectoryRva = directoryAt;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    header.timeDateStamp = static_cast<std::uint32_t>(now.tv_sec);
    patch(a, fd, directoryAt, directory, sizeof directory);
    patch(a, fd, 0, &header, sizeof header);
    flushOut(a, fd);
    return !a.outFailed;
}

} // namespace kv::crash
