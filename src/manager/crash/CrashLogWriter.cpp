#include "manager/crash/CrashLogWriter.h"

#include "foundation/log/Logger.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kv::crash {

namespace {

std::size_t put(char *out, std::size_t n, std::size_t capacity, const char *text)
{
    while (*text && n + 1 < capacity)
        out[n++] = *text++;
    return n;
}

std::size_t putNumber(char *out, std::size_t n, std::size_t capacity, long value, int width)
{
    char digits[24];
    int d = 0;
    unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (d < width)
        digits[d++] = '0';
    if (value < 0 && n + 1 < capacity)
        out[n++] = '-';
    while (d && n + 1 < capacity)
        out[n++] = digits[--d];
    return n;
}

// Calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long days, long &year, int &month, int &day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

CrashLogWriter::CrashLogWriter()
{
    utils::Logger &logger = utils::Logger::instance();
    {
        std::lock_guard<std::mutex> guard(logger.lock());
        if (logger.isOpen())
            fd = open(logger.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    }
    ownsFd = fd >= 0;
    if (!ownsFd)
        fd = STDERR_FILENO;
    // localtime_r is not safe in a signal handler; the offset is taken now
    // (a daylight-saving change later shifts crash records by that hour).
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        utcOffsetSeconds = local.tm_gmtoff;
}

CrashLogWriter::~CrashLogWriter()
{
    if (ownsFd)
        close(fd);
}

void CrashLogWriter::write(int level, int line, const char *fileName, const char *fileStem,
                           const char *function, const char *message, const char *message2)
{
    // The lock only keeps this record from landing inside another writer's
    // one; it is never waited for.
    std::mutex &lock = utils::Logger::instance().lock();
    const bool locked = lock.try_lock();

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long seconds = static_cast<long>(now.tv_sec) + utcOffsetSeconds;
    long days = seconds / 86400;
    long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);

    const std::size_t cap = sizeof record;
    std::size_t n = 0;
    n = put(record, n, cap, "[");
    n = putNumber(record, n, cap, year, 4);
    n = put(record, n, cap, "-");
    n = putNumber(record, n, cap, month, 2);
    n = put(record, n, cap, "-");
    n = putNumber(record, n, cap, day, 2);
    n = put(record, n, cap, ".");
    n = putNumber(record, n, cap, secondOfDay / 3600, 2);
    n = put(record, n, cap, "-");
    n = putNumber(record, n, cap, secondOfDay / 60 % 60, 2);
    n = put(record, n, cap, "-");
    n = putNumber(record, n, cap, secondOfDay % 60, 2);
    n = put(record, n, cap, "] ");
    const std::size_t levelAt = n;
    n = put(record, n, cap, utils::Logger::levelName(level));
    while (n - levelAt < 20 && n + 1 < cap)
        record[n++] = ' ';
    n = put(record, n, cap, " ");
    n = put(record, n, cap, fileName);
    n = put(record, n, cap, ":");
    n = putNumber(record, n, cap, line, 1);
    n = put(record, n, cap, ": ");
    n = put(record, n, cap, fileStem);
    n = put(record, n, cap, "::");
    n = put(record, n, cap, function);
    n = put(record, n, cap, ": ");
    n = put(record, n, cap, message);
    n = put(record, n, cap, message2);
    record[n++] = '\n';

    for (std::size_t done = 0; done < n;) {
        ssize_t w = ::write(fd, record + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    if (locked)
        lock.unlock();
}

} // namespace kv::crash
