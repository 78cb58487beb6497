// Time helpers: 100-ns file-time ticks, strftime-based formatting in fixed
// formats, parsing of UTC texts, and the mapping between the steady and the
// system clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Offset between 1601-01-01 and 1970-01-01 in 100-nanosecond ticks.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

// Time values are nanoseconds since 1970-01-01 00:00:00 UTC.
int64_t toFileTime(int64_t timeNs);
int64_t fromFileTime(int64_t ticks);

// strftime of the time value into the buffer; the number of characters
// written, 0 on any failure (missing buffer or format, result too long).
size_t formatTimeToBuffer(int64_t timeNs, const char *format, char *buffer, size_t size,
                          bool localTime);
// The same as text; with a locale name the time names come from that locale.
// Empty on any failure.
std::string formatTime(int64_t timeNs, const char *format, bool localTime,
                       const char *localeName = nullptr);

size_t formatGmtSlashTime(int64_t timeNs, char *buffer, size_t size);
std::string formatGmtSlashTime(int64_t timeNs);
size_t formatDottedDayTime(int64_t timeNs, char *buffer, size_t size);
std::string formatDottedDayTime(int64_t timeNs, bool localTime);
size_t formatGmtYearTime(int64_t timeNs, char *buffer, size_t size);
std::string formatGmtYearTime(int64_t timeNs);
size_t formatLocalYearTime(int64_t timeNs, char *buffer, size_t size);
std::string formatLocalYearTime(int64_t timeNs);
size_t formatLogTime(int64_t timeNs, char *buffer, size_t size);
std::string formatLogTime(int64_t timeNs);
size_t formatIsoUtcTime(int64_t timeNs, char *buffer, size_t size);
std::string formatIsoUtcTime(int64_t timeNs);

// Scans year, month, day, hour, minute and second (in that order) with the
// scan format, which must end in "%n" and consume the whole text; the fields
// are read as UTC (out-of-range fields roll over). Seconds since 1970, or -1.
int64_t parseTime(const char *text, const char *scanFormat);
int64_t parseIsoUtcTime(const char *text);   // "2024-05-01T12:00:00Z"
int64_t parseGmtSlashTime(const char *text); // "2024/05/01 12.00.00 GMT"

// Mapping between the clocks, by a pair of readings taken once per process.
std::chrono::system_clock::time_point steadyToSystem(std::chrono::steady_clock::time_point t);
std::chrono::steady_clock::time_point systemToSteady(std::chrono::system_clock::time_point t);
