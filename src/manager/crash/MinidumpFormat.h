// On-disk records of the minidump format (little-endian, packed) as the
// standard readers (Breakpad's processor, lldb) expect them for a Linux AMD64
// process: header and stream directory, thread, module and memory lists, the
// exception and system-information streams, the AMD64 thread context and the
// ELF build-id CodeView record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::crash::minidump {

constexpr std::uint32_t Signature = 0x504d444d; // "MDMP"
constexpr std::uint32_t Version = 0xa793;

enum StreamType : std::uint32_t {
    ThreadListStream = 3,
    ModuleListStream = 4,
    MemoryListStream = 5,
    ExceptionStream = 6,
    SystemInfoStream = 7,
    // Breakpad's extensions for Linux.
    BreakpadInfoStream = 0x47670001,
    LinuxCpuInfoStream = 0x47670003,
    LinuxProcStatusStream = 0x47670004,
    LinuxLsbReleaseStream = 0x47670005,
    LinuxCmdLineStream = 0x47670006,
    LinuxEnvironStream = 0x47670007,
    LinuxAuxvStream = 0x47670008,
    LinuxMapsStream = 0x47670009,
};

#pragma pack(push, 1)

struct LocationDescriptor {
    std::uint32_t dataSize;
    std::uint32_t rva;
};

struct MemoryDescriptor {
    std::uint64_t startOfMemoryRange;
    LocationDescriptor memory;
};

struct Header {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t streamCount;
    std::uint32_t streamDirectoryRva;
    std::uint32_t checksum;
    std::uint32_t timeDateStamp;
    std::uint64_t flags;
};

struct Directory {
    std::uint32_t streamType;
    LocationDescriptor location;
};

struct Thread {
    std::uint32_t threadId;
    std::uint32_t suspendCount;
    std::uint32_t priorityClass;
    std::uint32_t priority;
    std::uint64_t teb;
    MemoryDescriptor stack;
    LocationDescriptor threadContext;
};

struct FixedFileInfo {
    std::uint32_t fields[13];
};

struct Module {
    std::uint64_t baseOfImage;
    std::uint32_t sizeOfImage;
    std::uint32_t checksum;
    std::uint32_t timeDateStamp;
    std::uint32_t moduleNameRva;
    FixedFileInfo versionInfo;
    LocationDescriptor cvRecord;
    LocationDescriptor miscRecord;
    std::uint32_t reserved0[2];
    std::uint32_t reserved1[2];
};

// CodeView record of an ELF module: the signature "BpEL" and the GNU build id.
constexpr std::uint32_t CvElfSignature = 0x4270454c;

struct Exception {
    std::uint32_t exceptionCode; // signal number
    std::uint32_t exceptionFlags; // si_code
    std::uint64_t exceptionRecord;
    std::uint64_t exceptionAddress; // si_addr
    std::uint32_t numberParameters;
    std::uint32_t align;
    std::uint64_t exceptionInformation[15];
};

struct ExceptionStreamRecord {
    std::uint32_t threadId;
    std::uint32_t align;
    Exception exceptionRecord;
    LocationDescriptor threadContext;
};

constexpr std::uint16_t ArchitectureAmd64 = 9;
constexpr std::uint32_t PlatformLinux = 0x8201;

struct SystemInfo {
    std::uint16_t processorArchitecture;
    std::uint16_t processorLevel;
    std::uint16_t processorRevision;
    std::uint8_t numberOfProcessors;
    std::uint8_t productType;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    std::uint32_t csdVersionRva;
    std::uint16_t suiteMask;
    std::uint16_t reserved2;
    std::uint32_t vendorId[3];
    std::uint32_t versionInformation;
    std::uint32_t featureInformation;
    std::uint32_t amdExtendedCpuFeatures;
};

struct BreakpadInfo {
    std::uint32_t validity; // 1: dump thread id valid, 2: requesting thread id valid
    std::uint32_t dumpThreadId;
    std::uint32_t requestingThreadId;
};

// AMD64 context flags: the CPU bit and the register groups present.
constexpr std::uint32_t ContextAmd64 = 0x00100000;
constexpr std::uint32_t ContextControl = ContextAmd64 | 0x1;
constexpr std::uint32_t ContextInteger = ContextAmd64 | 0x2;
constexpr std::uint32_t ContextSegments = ContextAmd64 | 0x4;
constexpr std::uint32_t ContextFloatingPoint = ContextAmd64 | 0x8;
constexpr std::uint32_t ContextFull = ContextControl | ContextInteger | ContextFloatingPoint;

struct ContextAmd64Record {
    std::uint64_t pHome[6];
    std::uint32_t contextFlags;
    std::uint32_t mxCsr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t eflags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t fltSave[512]; // the FXSAVE area
    std::uint8_t vectorRegister[26][16];
    std::uint64_t vectorControl;
    std::uint64_t debugControl;
    std::uint64_t lastBranchToRip;
    std::uint64_t lastBranchFromRip;
    std::uint64_t lastExceptionToRip;
    std::uint64_t lastExceptionFromRip;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionStreamRecord) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(ContextAmd64Record) == 0x4d0);
static_assert(offsetof(ContextAmd64Record, rip) == 0xf8);
static_assert(offsetof(ContextAmd64Record, fltSave) == 0x100);

} // namespace kv::crash::minidump
