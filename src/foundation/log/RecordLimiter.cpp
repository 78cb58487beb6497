/*
 * Implements the per-place rate limit and the escaping of outside text. Each limiter counts the
 * records it admits in a window that a record arriving after the window starts again, and counts
 * the ones it refuses. Place-bound limiters sit on a process-wide list guarded by its own mutex.
 * logLeftOutRecords() walks that list, taking each limiter's mutex inside the list mutex, and
 * writes the counts only after letting both go.
 */
#include "foundation/log/RecordLimiter.h"

#include <algorithm>
#include <vector>

namespace utils {

namespace {

// The place-bound limiters alive in the process.
struct Places {
    std::mutex mutex;
    std::vector<RecordLimiter *> limiters;
};

Places &places()
{
    // Never destroyed: limiters that are function-local statics end after it
    // otherwise, and take themselves off the list on the way.
    static Places *all = new Places;
    return *all;
}

} // namespace

RecordLimiter::RecordLimiter(std::string_view file, int line, std::string_view function)
    : file(file), line(line), function(function), listed(true)
{
    Places &all = places();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.limiters.push_back(this);
}

RecordLimiter::~RecordLimiter()
{
    // A default-built limiter never joined the list, so it has nothing to remove.
    if (!listed)
        return;
    Places &all = places();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.limiters.erase(std::remove(all.limiters.begin(), all.limiters.end(), this), all.limiters.end());
}

bool RecordLimiter::allow(unsigned &leftOutBefore)
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The first record, and the first one after 10 seconds have passed, opens a new window that
    // starts at its own time.
    if (written == 0 || now - windowStart >= window) {
        windowStart = now;
        written = 0;
    }
    // With 5 per window, a 6th and 7th record within the same 10 seconds each add one to leftOut
    // and are refused.
    if (written >= recordsPerWindow) {
        ++leftOut;
        return false;
    }
    ++written;
    // leftOutBefore is set only on success: the first record admitted after those two refusals
    // carries 2, and the count starts again from 0.
    leftOutBefore = leftOut;
    leftOut = 0;
    return true;
}

std::optional<std::string> RecordLimiter::admit(const std::string &record)
{
    unsigned leftOutBefore = 0;
    if (!allow(leftOutBefore))
        return std::nullopt;
    return withLeftOut(record, leftOutBefore);
}

unsigned RecordLimiter::takeLeftOut()
{
    std::lock_guard<std::mutex> guard(mutex);
    const unsigned count = leftOut;
    leftOut = 0;
    return count;
}

std::string RecordLimiter::withLeftOut(std::string record, unsigned leftOut)
{
    if (leftOut)
        record += " (" + std::to_string(leftOut) + " similar records left out)";
    return record;
}

void RecordLimiter::logLeftOutRecords()
{
    struct Report {
        std::string_view file;
        int line;
        std::string_view function;
        unsigned count;
    };
    std::vector<Report> reports;
    {
        Places &all = places();
        std::lock_guard<std::mutex> guard(all.mutex);
        for (RecordLimiter *limiter : all.limiters)
            if (const unsigned count = limiter->takeLeftOut())
                reports.push_back({limiter->file, limiter->line, limiter->function, count});
    }
    // Written after the list is let go: writing a record takes the logger's lock.
    for (const Report &report : reports)
        logging_detail::log(Logger::Warning,
                            "Left out " + std::to_string(report.count) + " more records of this kind",
                            report.file, report.line, report.function);
}

std::string peerText(std::string_view text, std::size_t maxBytes)
{
    static const char hex[] = "0123456789abcdef";
    // The cut is made in input bytes before escaping, so the output can be up to four times
    // maxBytes plus the length note.
    const std::size_t kept = std::min(text.size(), maxBytes);
    std::string out;
    out.reserve(kept + 16);
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        // Every other byte below 0x20, and DEL and every byte from 0x80, becomes \xHH in lowercase
        // hex, e.g. 0xC3 gives "\xc3".
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    // For a 100-byte text and the default of 64, the first 64 bytes are kept, followed by "...
    // (100 bytes)".
    if (kept < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace utils
