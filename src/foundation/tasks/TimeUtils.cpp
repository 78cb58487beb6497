/*
 * Converts nanosecond times since 1970 to and from 100-ns file-time ticks. It formats them with
 * strftime after breaking them into UTC or local calendar fields, and parses fixed UTC texts back
 * with sscanf and timegm. It also maps between the steady and the system clock by one pair of
 * readings. Each fixed-format helper only fixes a format string and the choice of zone.
 */
#include "foundation/tasks/TimeUtils.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale.h>
#include <vector>

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;

bool breakDown(int64_t timeNs, bool localTime, struct tm &out)
{
    // Division truncates toward zero, so -1.5 s breaks down as 23:59:59 rather than 23:59:58 on
    // the last day of 1969.
    const time_t seconds = static_cast<time_t>(timeNs / kNsPerSecond);
    std::memset(&out, 0, sizeof out);
    return localTime ? localtime_r(&seconds, &out) != nullptr
                     : gmtime_r(&seconds, &out) != nullptr;
}

struct ClockOrigins {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point system;
};

const ClockOrigins &clockOrigins()
{
    // Both readings are taken on the first call, once per process; any drift between the two
    // clocks after that is not followed.
    static const ClockOrigins origins{std::chrono::steady_clock::now(),
                                      std::chrono::system_clock::now()};
    return origins;
}

constexpr const char kGmtSlash[] = "%Y/%m/%d %H.%M.%S GMT";
constexpr const char kDottedDay[] = "%d.%m.%Y %H:%M:%S";
constexpr const char kGmtYear[] = "%Y %m/%d %H:%M:%S GMT";
constexpr const char kLocalYear[] = "%Y %m/%d %H:%M:%S";
constexpr const char kLogTime[] = "%d/%m/%Y:%H:%M:%S %z";
constexpr const char kIsoUtc[] = "%Y-%m-%dT%H:%M:%SZ";

} // namespace

int64_t toFileTime(int64_t timeNs)
{
    // For example, 0 ns gives 116444736000000000, the 1970 epoch in ticks; any part below 100 ns
    // is cut off.
    return timeNs / 100 + kFileTimeEpochOffset;
}

int64_t fromFileTime(int64_t ticks)
{
    if (ticks <= 0)
        return 0;
    // Ticks before 1678 or after 2262 lie outside the nanosecond range: they
    // saturate instead of overflowing.
    const int64_t units = ticks - kFileTimeEpochOffset;
    if (units > std::numeric_limits<int64_t>::max() / 100)
        return std::numeric_limits<int64_t>::max();
    if (units < std::numeric_limits<int64_t>::min() / 100)
        return std::numeric_limits<int64_t>::min();
    return units * 100;
}

size_t formatTimeToBuffer(int64_t timeNs, const char *format, char *buffer, size_t size,
                          bool localTime)
{
    if (!buffer || !format)
        return 0;
    struct tm fields;
    if (!breakDown(timeNs, localTime, fields))
        return 0;
    // strftime returns 0 when the text plus its terminator does not fit, and also for a format
    // whose output is empty.
    return std::strftime(buffer, size, format, &fields);
}

std::string formatTime(int64_t timeNs, const char *format, bool localTime, const char *localeName)
{
    if (!format)
        return {};
    struct tm fields;
    if (!breakDown(timeNs, localTime, fields))
        return {};
    // The buffer holds the format's length plus 48 characters, so the 18-character ISO format gets
    // 66 bytes; longer output makes strftime return 0 and the result empty.
    std::vector<char> buf(std::strlen(format) + 48);
    size_t n = 0;
    if (localeName) {
        // Only the time category is taken from the named locale; an unknown name gives an empty
        // result.
        locale_t loc = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(nullptr));
        if (!loc)
            return {};
        n = strftime_l(buf.data(), buf.size(), format, &fields, loc);
        freelocale(loc);
    } else {
        n = std::strftime(buf.data(), buf.size(), format, &fields);
    }
    return std::string(buf.data(), n);
}

size_t formatGmtSlashTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kGmtSlash, b, s, false); }
std::string formatGmtSlashTime(int64_t t) { return formatTime(t, kGmtSlash, false); }
size_t formatDottedDayTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kDottedDay, b, s, false); }
std::string formatDottedDayTime(int64_t t, bool local) { return formatTime(t, kDottedDay, local); }
size_t formatGmtYearTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kGmtYear, b, s, false); }
std::string formatGmtYearTime(int64_t t) { return formatTime(t, kGmtYear, false); }
size_t formatLocalYearTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kLocalYear, b, s, true); }
std::string formatLocalYearTime(int64_t t) { return formatTime(t, kLocalYear, true); }
size_t formatLogTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kLogTime, b, s, true); }
std::string formatLogTime(int64_t t) { return formatTime(t, kLogTime, true); }
size_t formatIsoUtcTime(int64_t t, char *b, size_t s) { return formatTimeToBuffer(t, kIsoUtc, b, s, false); }
std::string formatIsoUtcTime(int64_t t) { return formatTime(t, kIsoUtc, false); }

int64_t parseTime(const char *text, const char *scanFormat)
{
    if (!text || !scanFormat)
        return -1;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = -1;
    // %n stores the number of characters consumed without counting as a field, so 6 fields and a
    // count equal to the text's length prove that the whole text matched. consumed stays -1 if
    // scanning stopped before %n.
    const int fields = std::sscanf(text, scanFormat, &year, &month, &day, &hour, &minute, &second,
                                   &consumed);
    if (fields != 6 || consumed < 0 || static_cast<size_t>(consumed) != std::strlen(text))
        return -1;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = 0;
    // The fields are UTC: convert without the local zone at all, so zones whose
    // offset changed over the years give the same result as any other.
    const time_t result = timegm(&tm);
    if (result == static_cast<time_t>(-1))
        return -1;
    return static_cast<int64_t>(result);
}

int64_t parseIsoUtcTime(const char *text)
{
    // For "2024-05-01T12:00:00Z", all six fields scan and consumed is 20, the text's length, which
    // gives 1714564800.
    return parseTime(text, "%4d-%2d-%2dT%2d:%2d:%2dZ%n");
}

int64_t parseGmtSlashTime(const char *text)
{
    return parseTime(text, "%4d/%2d/%2d %2d.%2d.%2d GMT%n");
}

std::chrono::system_clock::time_point steadyToSystem(std::chrono::steady_clock::time_point t)
{
    const ClockOrigins &o = clockOrigins();
    // The steady distance from the first reading is added to the system reading; a steady time 5 s
    // after that reading maps to 5 s after the system reading.
    return o.system + std::chrono::duration_cast<std::chrono::system_clock::duration>(t - o.steady);
}

std::chrono::steady_clock::time_point systemToSteady(std::chrono::system_clock::time_point t)
{
    const ClockOrigins &o = clockOrigins();
    return o.steady + std::chrono::duration_cast<std::chrono::steady_clock::duration>(t - o.system);
}
