/*
 * Implements the ZRLog facility, a process-wide line log whose state lives in one heap object that
 * is never freed. emitLine() formats a message into a shared buffer under the facility's recursive
 * lock and hands it to write(). write() passes the message to the callback, then prints it when no
 * directory is set and keeps it for init(), or adds it to the open file. init() sets the callback,
 * prunes the directory, opens a fresh file and replays the kept lines. writeFileLine() starts a
 * new file when the current one grows past kMaxFileSize, and both file openings are preceded by
 * cleanupDirectory(), which removes old .log files and then the oldest until the folder fits.
 */
#include "foundation/log/ZRLog.h"

#include "foundation/log/ZRLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kInitialCapacity = 1024;
constexpr size_t kLineExtra = 100;
// Log files older than four weeks and a day are removed.
constexpr auto kMaxFileAge = std::chrono::hours(673);
// The folder is cut down to this many bytes of log files, oldest first.
constexpr uintmax_t kMaxFolderBytes = 0xFA00000;

// The facility's state. It is made once and never destroyed: threads that
// still log while the program exits keep finding it intact. Every line is
// flushed as it is written, so nothing waits for a destructor.
struct State {
    ZRLock lock{ZRLock::ErrorReport::StandardError};
    FILE *file = nullptr;
    std::string directory;
    std::vector<char> formatBuffer = std::vector<char>(kInitialCapacity);
    std::vector<char> lineBuffer = std::vector<char>(kInitialCapacity + kLineExtra);
    bool initialised = false;
    std::deque<std::string> pending;
    std::function<void(const char *)> callback;
};

State &state()
{
    // Allocated once and never deleted, so the state outlives other static objects that may still
    // log during exit.
    static State *const s = new State;
    return *s;
}

// Built before main, like the rest of the foundation's static state.
[[maybe_unused]] const bool stateBuilt = (state(), true);

} // namespace

uint64_t &getLogModulesMask()
{
    // A reference to one static mask, starting at 0, that callers read and change in place.
    static uint64_t mask = 0;
    return mask;
}

const char *getLogModuleName(uint64_t module)
{
    // Each single bit has its own name and 0 gives "None"; a value with several bits set matches
    // no case and gives "unknown".
    switch (module) {
    case 0: return "None";
    case 0x1: return "AUDIO";
    case 0x2: return "PRTCL";
    case 0x4: return "VRND";
    case 0x8: return "THCL";
    case 0x10: return "PROC";
    case 0x20: return "BTRC";
    case 0x40: return "AVIW";
    case 0x80: return "ECHO";
    case 0x100: return "AGCIN";
    case 0x200: return "VIDEO";
    case 0x400: return "NHPAUDIO";
    case 0x800: return "NHPVIDEO";
    case 0x1000: return "NHPSTAT";
    case 0x2000: return "NHPOTHER";
    case 0x4000: return "NHPSND";
    case 0x8000: return "VCAPTURE";
    case 0x10000: return "MIXER";
    case 0x20000: return "VCODEC";
    case 0x40000: return "NETWORK";
    case 0x80000: return "QTCORE";
    case 0x100000: return "QTGUI";
    case 0x200000: return "DB";
    case 0x400000: return "GLRENDER";
    case 0x800000: return "WINBASED";
    case 0x1000000: return "PLATFORM";
    case 0x2000000: return "PRODUCT";
    case 0x4000000: return "CHAT";
    case 0x8000000: return "CHATFORM";
    case 0x10000000: return "FILETR";
    case 0x20000000: return "RenderV";
    case 0x40000000: return "STREAMS";
    case 0x80000000: return "SECURE";
    case 0x100000000: return "NDI";
    case 0x200000000: return "RTC";
    case 0x400000000: return "DESKCORE";
    default: return "unknown";
    }
}

void ZRLog::lock()
{
    state().lock.lock();
}

void ZRLog::unlock()
{
    state().lock.unlock();
}

char *ZRLog::getFormatBuffer(size_t size)
{
    State &s = state();
    const size_t capacity = s.formatBuffer.size();
    if (capacity >= size)
        return s.formatBuffer.data();
    // Grows past the request by the shortfall: a capacity of 1024 asked for 1500 becomes 1976, and
    // the line buffer 2076.
    const size_t grown = 2 * size - capacity;
    // Swapping with an empty vector frees the old storage before resizing, so earlier contents are
    // gone and earlier pointers into either buffer are invalid.
    std::vector<char>().swap(s.formatBuffer);
    s.formatBuffer.resize(grown);
    std::vector<char>().swap(s.lineBuffer);
    s.lineBuffer.resize(grown + kLineExtra);
    return s.formatBuffer.data();
}

size_t ZRLog::formatCapacity()
{
    return state().formatBuffer.size();
}

void ZRLog::write(const char *message)
{
    if (!message)
        return;
    State &s = state();
    // The callback sees every non-null message, whether or not a file takes it.
    if (s.callback)
        s.callback(message);
    if (s.directory.empty()) {
        std::printf("%s", message);
        // Messages are kept only until init() has run, with the oldest dropped beyond
        // kMaxPendingLines, so they can be replayed into the first file.
        if (!s.initialised) {
            s.pending.emplace_back(message);
            while (s.pending.size() > kMaxPendingLines)
                s.pending.pop_front();
        }
    } else if (s.file) {
        writeFileLine(message);
    }
}

void ZRLog::init(bool openFile, const char *directory,
                 const std::function<void(const char *)> &callback)
{
    State &s = state();
    ZRLockGuard guard(s.lock);
    s.callback = callback;
    s.initialised = true;
    const std::string dir = directory ? directory : "";
    // The directory is pruned even when no file is opened; a null directory becomes an empty
    // string, which cleanupDirectory() finds does not exist and so leaves alone.
    cleanupDirectory(dir.c_str());
    if (openFile) {
        if (s.file) {
            std::fclose(s.file);
            s.file = nullptr;
        }
        // An empty directory here leaves openLogFile() without work, so later messages go to
        // standard output.
        s.directory = dir;
        openLogFile();
        for (const std::string &line : s.pending) {
            if (!s.file)
                break;
            // Replayed lines get the time of the replay, not the time they were logged.
            writeFileLine(line.c_str());
        }
    }
    // Kept messages are dropped whether or not they reached a file.
    s.pending.clear();
}

void ZRLog::formatTimestamp(unsigned flags, const char *format, char *out)
{
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    struct tm fields;
    if (!localtime_r(&seconds, &fields)) {
        std::strcpy(out, " <localtime_err> ");
        return;
    }
    char text[80];
    const size_t n = std::strftime(text, sizeof text, format, &fields);
    // strftime returns 0 when the text does not fit, leaving an empty stamp rather than
    // unterminated text.
    text[n] = '\0';
    if (flags & 1u) {
        // Milliseconds are the part of the time below the second: 5,123,456,789 ns gives 5 seconds
        // and 123 ms.
        const unsigned ms = static_cast<unsigned>(ns / 1000000LL - static_cast<int64_t>(seconds) * 1000);
        std::snprintf(out, 84, "%s.%03u", text, ms);
    } else {
        std::snprintf(out, 84, "%s", text);
    }
}

void ZRLog::openLogFile()
{
    State &s = state();
    if (s.directory.empty())
        return;
    char stamp[84];
    formatTimestamp(0, "%Y-%m-%d_%H-%M-%S", stamp);
    // The directory is joined to the stamp with no separator, so it has to end in one for the file
    // to land inside it.
    const std::string base = s.directory + stamp;
    // A file of the same name (a rotation, or another start, within the same
    // second) is never truncated: the next free name gets a counter.
    for (int n = 0; n < 1000 && !s.file; ++n) {
        const std::string name = n == 0 ? base + ".log" : base + "_" + std::to_string(n) + ".log";
        // "wx" creates the file only if it does not exist; EEXIST tries the next counter, and any
        // other error ends the search, leaving no file.
        s.file = std::fopen(name.c_str(), "wx");
        if (!s.file && errno != EEXIST)
            break;
    }
}

void ZRLog::writeFileLine(const char *message)
{
    State &s = state();
    if (!s.file)
        return;
    char stamp[84];
    formatTimestamp(1, "%Y-%m-%d %H:%M:%S", stamp);
    // The thread's id hash, cut to 32 bits, becomes the eight-digit hex column that tells threads
    // apart.
    const size_t hash = std::hash<std::thread::id>()(std::this_thread::get_id());
    // The line buffer is 100 bytes larger than the format buffer to make room for this prefix; a
    // longer line is cut by snprintf.
    std::snprintf(s.lineBuffer.data(), s.lineBuffer.size(), "%08X | %s | %s",
                  static_cast<unsigned>(hash & 0xFFFFFFFFu), stamp, message);
    std::fputs(s.lineBuffer.data(), s.file);
    std::fflush(s.file);
    // Rotation happens after the line is flushed, so the line that crosses the limit stays in the
    // old file. If no new file can be opened, later lines are dropped.
    if (std::ftell(s.file) > kMaxFileSize) {
        std::fclose(s.file);
        s.file = nullptr;
        cleanupDirectory(s.directory.c_str());
        openLogFile();
    }
}

void ZRLog::cleanupDirectory(const char *directory)
{
    if (!directory)
        return;
    std::error_code ec;
    const fs::path dir(directory);
    if (!fs::exists(dir, ec) || !fs::is_directory(dir, ec))
        return;

    struct Entry {
        fs::path path;
        fs::file_time_type written;
        uintmax_t size;
    };
    std::vector<Entry> kept;
    uintmax_t total = 0;
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const fs::path path = it->path();
        // Only regular files ending in .log are considered; entries whose type, time or size
        // cannot be read are skipped.
        if (!it->is_regular_file(e) || e || path.extension() != ".log")
            continue;
        const fs::file_time_type written = fs::last_write_time(path, e);
        if (e)
            continue;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written);
        // A file that is too old but cannot be removed is still counted toward the folder total.
        if (age >= kMaxFileAge && fs::remove(path, e))
            continue;
        std::error_code sizeError;
        const uintmax_t size = fs::file_size(path, sizeError);
        if (sizeError)
            continue;
        kept.push_back({path, written, size});
        total += size;
    }
    if (total <= kMaxFolderBytes)
        return;
    // Sorting by last write time puts the oldest files first, so they are removed first.
    std::sort(kept.begin(), kept.end(),
              [](const Entry &a, const Entry &b) { return a.written < b.written; });
    for (const Entry &entry : kept) {
        if (total <= kMaxFolderBytes)
            break;
        std::error_code e;
        // The size is read again because the file may have grown since the scan; std::min keeps
        // the total from wrapping below zero.
        const uintmax_t size = fs::file_size(entry.path, e);
        if (e)
            continue;
        if (fs::remove(entry.path, e))
            total -= std::min(total, size);
    }
}

namespace zrlog_detail {

void emitLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // vsnprintf uses up a va_list, so the length is measured on a copy and the original is saved
    // for the real formatting.
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A format error returns before the lock is taken, so nothing is written.
    if (n < 0) {
        va_end(args);
        return;
    }
    ZRLog::lock();
    // The lock is released by a destructor, so it is freed even if write() or its callback throws.
    struct Unlock {
        ~Unlock() { ZRLog::unlock(); }
    } unlockAtEnd;
    // The size includes room for the terminating null.
    char *buffer = ZRLog::getFormatBuffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    ZRLog::write(buffer);
}

} // namespace zrlog_detail
