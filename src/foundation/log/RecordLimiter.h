// Records that outside input causes (a datagram from any local account, a
// signal) must not let a sender fill the disk: every such record goes through a
// RecordLimiter, which admits a few records of one kind per interval and counts
// the rest; the count is written with the next record admitted, or by
// logLeftOutRecords() when the program stops listening. A text that the sender
// chose goes into a record only through peerText(): cut to a short prefix, with
// control characters escaped, so that it cannot forge a line of the log.
//
// LOG_LIMITED_DEBUG/WARNING/ERROR(message) are the log statement with a limiter
// of their own for the place where they stand (one kind of record each); the
// message is composed only when the record is admitted. Nothing here throws
// but std::system_error from a failing lock and exhausted memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/log/Logger.h"

namespace utils {

class RecordLimiter {
public:
    static constexpr std::chrono::seconds window{10};
    static constexpr unsigned recordsPerWindow = 5;

    RecordLimiter() = default;
    // A limiter that stands for one place of the code: it is listed for
    // logLeftOutRecords() until it is destroyed.
    RecordLimiter(std::string_view file, int line, std::string_view function);
    ~RecordLimiter();
    RecordLimiter(const RecordLimiter &) = delete;
    RecordLimiter &operator=(const RecordLimiter &) = delete;

    // Whether one more record of this kind may be written now; when it may,
    // leftOutBefore receives how many were left out since the last one.
    bool allow(unsigned &leftOutBefore);
    // The record to write (with the number left out before it), or nothing
    // when this one is left out.
    std::optional<std::string> admit(const std::string &record);
    // How many are left out and not yet reported; resets the count.
    unsigned takeLeftOut();

    // Writes, for every place-bound limiter with records left out and not yet
    // reported, one record with their number under that place's name.
    static void logLeftOutRecords();

    // "<record> (N similar records left out)", or the record alone when N is 0.
    static std::string withLeftOut(std::string record, unsigned leftOut);

private:
    std::mutex mutex;
    std::chrono::steady_clock::time_point windowStart{};
    unsigned written = 0;
    unsigned leftOut = 0;

    // The place a place-bound limiter stands for (empty otherwise).
    std::string_view file;
    int line = 0;
    std::string_view function;
    bool listed = false;
};

// A text that came from outside, fit for a record: at most maxBytes of it,
// every byte below 0x20, 0x7f, every byte from 0x80 and the backslash written
// as an escape (\n, \r, \t, \\, \xHH), and when it was longer, "..." and its
// length in bytes.
std::string peerText(std::string_view text, std::size_t maxBytes = 64);

namespace logging_detail {

template <typename Compose>
void logLimited(RecordLimiter &limiter, int level, Compose &&compose, std::string_view file, int line,
                std::string_view function)
{
    unsigned leftOut = 0;
    if (!limiter.allow(leftOut))
        return;
    log(level, RecordLimiter::withLeftOut(compose(), leftOut), file, line, function);
}

} // namespace logging_detail
} // namespace utils

#define KV_LOG_LIMITED(level, message)                                                                         \
    do {                                                                                                       \
        static ::utils::RecordLimiter kvPlaceLimiter_(__FILE__, __LINE__, __func__);                           \
        ::utils::logging_detail::logLimited(                                                                   \
            kvPlaceLimiter_, (level), [&]() -> std::string { return (message); }, __FILE__, __LINE__, __func__); \
    } while (0)
#define LOG_LIMITED_DEBUG(message) KV_LOG_LIMITED(::utils::Logger::Debug, message)
#define LOG_LIMITED_WARNING(message) KV_LOG_LIMITED(::utils::Logger::Warning, message)
#define LOG_LIMITED_ERROR(message) KV_LOG_LIMITED(::utils::Logger::Error, message)
