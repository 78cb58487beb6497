// ZRLog: the printf-style line log of the foundation library. Call sites use
// ZR_LOG (a line for one module, printed only when the module's bit is set in
// the process-wide mask) or ZR_LOG_RAW (always printed). Lines go to an
// optional callback and to standard output, or, after ZRLog::init with a
// directory, to a log file that is rotated at 10 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class ZRContainer;

// One bit per module; the names are the modules' tags.
enum class ZRLogModule : uint64_t {
    NONE = 0,
    AUDIO = 0x1,
    PRTCL = 0x2,
    VRND = 0x4,
    THCL = 0x8,
    PROC = 0x10,
    BTRC = 0x20,
    AVIW = 0x40,
    ECHO = 0x80,
    AGCIN = 0x100,
    VIDEO = 0x200,
    NHPAUDIO = 0x400,
    NHPVIDEO = 0x800,
    NHPSTAT = 0x1000,
    NHPOTHER = 0x2000,
    NHPSND = 0x4000,
    VCAPTURE = 0x8000,
    MIXER = 0x10000,
    VCODEC = 0x20000,
    NETWORK = 0x40000,
    QTCORE = 0x80000,
    QTGUI = 0x100000,
    DB = 0x200000,
    GLRENDER = 0x400000,
    WINBASED = 0x800000,
    PLATFORM = 0x1000000,
    PRODUCT = 0x2000000,
    CHAT = 0x4000000,
    CHATFORM = 0x8000000,
    FILETR = 0x10000000,
    RenderV = 0x20000000,
    STREAMS = 0x40000000,
    SECURE = 0x80000000,
    NDI = 0x100000000,
    RTC = 0x200000000,
    DESKCORE = 0x400000000,
};

// The process-wide module mask (0 at start).
uint64_t &getLogModulesMask();
// The tag of one module bit; "unknown" for anything else.
const char *getLogModuleName(uint64_t module);

class ZRLog {
public:
    // Lines kept for the log file while ZRLog::init has not run yet; older
    // ones are dropped beyond this count.
    static constexpr size_t kMaxPendingLines = 1024;
    // A log file is closed and a new one opened once it holds more than this.
    static constexpr long kMaxFileSize = 0xA00000;

    static void lock();
    static void unlock();
    // The shared format buffer with room for at least size bytes (its contents
    // are not kept when it grows). The caller holds the lock.
    static char *getFormatBuffer(size_t size);
    static size_t formatCapacity();
    // Delivers one line (callback, then standard output or the log file). The
    // caller holds the lock.
    static void write(const char *message);
    // Installs the callback, cleans the directory up and, with openFile, opens
    // a log file there (the directory is a plain prefix of the file name, so
    // it ends with "/") and writes the lines kept so far into it.
    static void init(bool openFile, const char *directory,
                     const std::function<void(const char *)> &callback);
    // One PRTCL module line listing the container's entries, one per line
    // (defined with the container).
    static void logContainer(const ZRContainer &container);

private:
    static void formatTimestamp(unsigned flags, const char *format, char *out);
    static void openLogFile();
    static void writeFileLine(const char *message);
    static void cleanupDirectory(const char *directory);
};

namespace zrlog_detail {

constexpr const char *baseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

// Measures, formats into the shared buffer and writes one line under the lock.
// (Not named emit: Qt defines that word as a macro.)
void emitLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zrlog_detail

#define ZR_LOG_STRINGIFY_(x) #x
#define ZR_LOG_STRINGIFY(x) ZR_LOG_STRINGIFY_(x)

// ZR_LOG(DESKCORE, "format %d", value): a line of one module (its tag name).
#define ZR_LOG(module, format, ...)                                                        \
    do {                                                                                   \
        const uint64_t zrLogModule_ = static_cast<uint64_t>(::ZRLogModule::module);        \
        const char *zrLogTag_ = ::getLogModuleName(zrLogModule_);                          \
        if ((::getLogModulesMask() & zrLogModule_) != 0)                                   \
            ::zrlog_detail::emitLine("%25.25s:%4s %8.8s | " format "\n",                   \
                                 ::zrlog_detail::baseName(__FILE__),                       \
                                 ZR_LOG_STRINGIFY(__LINE__), zrLogTag_, ##__VA_ARGS__);    \
    } while (0)

// ZR_LOG_RAW("format %d", value): an untagged line, whatever the mask.
#define ZR_LOG_RAW(format, ...)                                                            \
    ::zrlog_detail::emitLine("%25.25s:%4s " format "\n", ::zrlog_detail::baseName(__FILE__), \
                         ZR_LOG_STRINGIFY(__LINE__), ##__VA_ARGS__)
