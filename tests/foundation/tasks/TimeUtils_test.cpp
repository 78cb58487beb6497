/*
 * Tests conversions between nanoseconds since the Unix epoch and 100-ns file-time ticks. It also
 * covers the UTC and local text formats, with and without a caller's buffer, the matching parsers,
 * and the mapping between steady and system clocks. InZone sets TZ for the length of a scope, so
 * each zone-sensitive check runs under every zone in kZones and then leaves the environment as it
 * found it. Buffer forms must return the written length without the terminator, and 0 on any
 * failure.
 */
#include "foundation/tasks/TimeUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>
#include <string>

namespace {

// One second in nanoseconds; the times below are written as whole seconds times kSec.
constexpr int64_t kSec = 1000000000LL;

// Sets TZ for the test and puts the previous value back afterwards.
class InZone {
public:
    // Calls tzset right after setenv so the C library rereads the zone at once; otherwise local
    // formatting could keep using the previous zone.
    explicit InZone(const char *zone)
    {
        const char *old = std::getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld)
            previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone()
    {
        if (hadOld)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ apart from a set one, so the destructor can unset it rather than leave a
    // value behind.
    bool hadOld = false;
    std::string previous;
};

// Zones with and without daylight saving, with half- and quarter-hour
// offsets, and with offsets that changed over the years (Moscow, Kathmandu
// was +5:30 until 1986, Apia skipped a day in 2011).
const char *const kZones[] = {
    "UTC0", "<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0", "<-0930>9:30",
    "Europe/Moscow", "Asia/Kathmandu", "Pacific/Apia", "America/Sao_Paulo",
};

} // namespace

TEST(TimeUtils, FileTimeConversions)
{
    struct Row { int64_t ns; int64_t ticks; };
    // Ticks are ns divided by 100 with truncation toward zero, plus the tick count for ns 0. So
    // -150 gives -1 tick, -99 gives 0 and 199 gives 1. One day of 86400 s adds 86400 times 10^7,
    // that is 864000000000 ticks.
    const Row to[] = {
        {0, 116444736000000000LL},
        {-150, 116444736000000000LL - 1},  // rounds toward zero
        {-99, 116444736000000000LL},
        {199, 116444736000000001LL},
        {86400 * kSec, 116444736000000000LL + 864000000000LL},
    };
    for (const auto &r : to)
        EXPECT_EQ(toFileTime(r.ns), r.ticks) << r.ns;

    struct Back { int64_t ticks; int64_t ns; };
    // Going back, zero and negative ticks give 0. A result that does not fit int64 nanoseconds
    // saturates at the type's minimum or maximum instead of wrapping, while -9e18 ns, still in
    // range, survives the round trip.
    const Back from[] = {
        {116444736000000000LL, 0},
        {0, 0},
        {-5, 0},
        {1, std::numeric_limits<int64_t>::min()},  // before 1678: saturates
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
        {toFileTime(-9000000000000000000LL), -9000000000000000000LL},
        {116444736000000000LL + 864000000000LL, 86400 * kSec},
    };
    for (const auto &r : from)
        EXPECT_EQ(fromFileTime(r.ticks), r.ns) << r.ticks;

    // A round trip keeps whole 100-ns units.
    const int64_t now = 1714564800123456700LL;
    // now ends in 00, so the division by 100 loses nothing and the round trip restores it exactly.
    EXPECT_EQ(fromFileTime(toFileTime(now)), now);
}

TEST(TimeUtils, UtcFormatsAndParsingAreTheSameInEveryZone)
{
    // 2024-05-01 12:34:56 UTC and a moment before the first leap day.
    const int64_t may = 1714566896LL * kSec + 789000000LL;
    // Every UTC format and parser must give the same answer whatever TZ is, including zones whose
    // offsets changed over time.
    for (const char *zone : kZones) {
        InZone z(zone);
        SCOPED_TRACE(zone);
        EXPECT_EQ(formatIsoUtcTime(0), "1970-01-01T00:00:00Z");
        EXPECT_EQ(formatGmtSlashTime(86400 * kSec), "1970/01/02 00.00.00 GMT");
        EXPECT_EQ(formatIsoUtcTime(may), "2024-05-01T12:34:56Z");
        EXPECT_EQ(formatGmtSlashTime(may), "2024/05/01 12.34.56 GMT");
        EXPECT_EQ(formatGmtYearTime(may), "2024 05/01 12:34:56 GMT");
        EXPECT_EQ(formatDottedDayTime(may, false), "01.05.2024 12:34:56");

        char buf[64];
        // The returned count excludes the terminator: 20 for the ISO form, 19 for the dotted form
        // and 23 for each GMT form.
        EXPECT_EQ(formatIsoUtcTime(may, buf, sizeof buf), 20u);
        EXPECT_STREQ(buf, "2024-05-01T12:34:56Z");
        EXPECT_EQ(formatDottedDayTime(may, buf, sizeof buf), 19u);
        EXPECT_STREQ(buf, "01.05.2024 12:34:56");
        EXPECT_EQ(formatGmtYearTime(may, buf, sizeof buf), 23u);
        EXPECT_STREQ(buf, "2024 05/01 12:34:56 GMT");
        EXPECT_EQ(formatGmtSlashTime(may, buf, sizeof buf), 23u);
        EXPECT_STREQ(buf, "2024/05/01 12.34.56 GMT");

        struct Parse { const char *text; int64_t iso; int64_t slash; };
        // iso and slash are the results expected from parseIsoUtcTime and parseGmtSlashTime in
        // seconds, with -1 meaning the text is refused. Out-of-range fields are normalised:
        // 2024/02/30 is one day past 29 February, so 1 March 10:00 = 1709287200, and month 13 of
        // 2023 is 1 January 2024 = 1704067200.
        const Parse rows[] = {
            {"1970-01-02T00:00:00Z", 86400, -1},
            {"1970-1-2T0:0:0Z", 86400, -1},           // widths are maxima
            {"1970-01-02T00:00:00Z ", -1, -1},        // not all consumed
            {"1970-01-02T00:00Z", -1, -1},            // five fields
            {"", -1, -1},
            {"2024-05-01T12:34:56Z", 1714566896, -1},
            {"1980-07-01T06:00:00Z", 331279200, -1},  // Kathmandu still +5:30 then
            {"2011-12-30T10:00:00Z", 1325239200, -1}, // the day Apia skipped
            {"2024/02/30 10.00.00 GMT", -1, 1709287200}, // rolls into 1 March
            {"2024/05/01 12.34.56 GMT", -1, 1714566896},
            {"2023/13/01 00.00.00 GMT", -1, 1704067200}, // month 13: next year
            {"2024/05/01 12.34.56 GMT!", -1, -1},
            {"2024/05/01 12:34:56 GMT", -1, -1},
        };
        for (const auto &r : rows) {
            EXPECT_EQ(parseIsoUtcTime(r.text), r.iso) << r.text;
            EXPECT_EQ(parseGmtSlashTime(r.text), r.slash) << r.text;
        }
        // A null text or null format makes parseTime return -1 rather than read through the
        // pointer.
        EXPECT_EQ(parseTime(nullptr, "%d"), -1);
        EXPECT_EQ(parseTime("1", nullptr), -1);
        EXPECT_EQ(parseIsoUtcTime(nullptr), -1);
        // Whatever is parsed formats back to the same text.
        EXPECT_EQ(formatIsoUtcTime(parseIsoUtcTime("1999-12-31T23:59:59Z") * kSec),
                  "1999-12-31T23:59:59Z");
    }
}

TEST(TimeUtils, LocalFormatsFollowTheZone)
{
    struct Row { const char *zone; int64_t t; const char *year; const char *log; const char *dotted; };
    // POSIX TZ offsets count west as positive. So "<+0530>-5:30" puts local time 5:30 ahead of
    // UTC, and "<-0930>9:30" puts it 9:30 behind, turning epoch 0 into 14:30 on 31 December 1969.
    // The log form prints the offset as a signed hhmm, -0400 in July and -0500 in January under
    // the EST5EDT rule.
    const Row rows[] = {
        {"UTC0", 0, "1970 01/01 00:00:00", "01/01/1970:00:00:00 +0000", "01.01.1970 00:00:00"},
        {"<+0530>-5:30", 0, "1970 01/01 05:30:00", "01/01/1970:05:30:00 +0530", "01.01.1970 05:30:00"},
        {"<-0930>9:30", 0, "1969 12/31 14:30:00", "31/12/1969:14:30:00 -0930", "31.12.1969 14:30:00"},
        // 2024-07-01 12:00:00 UTC, in summer time and in winter time.
        {"EST5EDT,M3.2.0,M11.1.0", 1719835200LL * kSec, "2024 07/01 08:00:00",
         "01/07/2024:08:00:00 -0400", "01.07.2024 08:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1704110400LL * kSec, "2024 01/01 07:00:00",
         "01/01/2024:07:00:00 -0500", "01.01.2024 07:00:00"},
    };
    for (const auto &r : rows) {
        InZone z(r.zone);
        SCOPED_TRACE(r.zone);
        EXPECT_EQ(formatLocalYearTime(r.t), r.year);
        EXPECT_EQ(formatLogTime(r.t), r.log);
        EXPECT_EQ(formatDottedDayTime(r.t, true), r.dotted);
        char buf[64];
        // The buffer forms return exactly the length of the text the string forms produce.
        EXPECT_EQ(formatLocalYearTime(r.t, buf, sizeof buf), std::string(r.year).size());
        EXPECT_STREQ(buf, r.year);
        EXPECT_EQ(formatLogTime(r.t, buf, sizeof buf), std::string(r.log).size());
        EXPECT_STREQ(buf, r.log);
        // The buffer form of the dotted format is always UTC.
        EXPECT_EQ(formatDottedDayTime(r.t, buf, sizeof buf), 19u);
        EXPECT_EQ(std::string(buf), formatDottedDayTime(r.t, false));
    }
}

TEST(TimeUtils, BufferFormsFailWithZero)
{
    char buf[64] = "untouched";
    // A null buffer, a null format, a buffer one byte too small and an empty format each give 0,
    // not a partial string.
    EXPECT_EQ(formatTimeToBuffer(0, "%Y", nullptr, sizeof buf, false), 0u);
    EXPECT_EQ(formatTimeToBuffer(0, nullptr, buf, sizeof buf, false), 0u);
    EXPECT_EQ(formatIsoUtcTime(0, nullptr, 64), 0u);
    // "1970-01-01T00:00:00Z" needs 21 bytes with its terminator.
    EXPECT_EQ(formatIsoUtcTime(0, buf, 20), 0u);
    EXPECT_EQ(formatIsoUtcTime(0, buf, 21), 20u);
    EXPECT_STREQ(buf, "1970-01-01T00:00:00Z");
    // An empty format produces no characters, and that is reported the same way as a failure.
    EXPECT_EQ(formatTimeToBuffer(0, "", buf, sizeof buf, false), 0u);
}

TEST(TimeUtils, TextFormWithLocale)
{
    // A null format, or a locale name that cannot be built, gives an empty string.
    EXPECT_EQ(formatTime(0, nullptr, false), "");
    EXPECT_EQ(formatTime(0, "%A %B", false), "Thursday January");
    EXPECT_EQ(formatTime(0, "%A %B", false, "C"), "Thursday January");
    EXPECT_EQ(formatTime(0, "%A", false, "no_SUCH.locale"), "");
    // The text has room for the format plus 48 characters only.
    EXPECT_EQ(formatTime(0, "%Y", false), "1970");
    // The room is the format's length plus 48. "%c%c%c" plus 20 x's is 26 characters, giving room
    // for 74, but three 24-character %c expansions plus the x's need 92, so the result is empty.
    // "%c" plus 20 x's has room for 70 and needs only 44.
    const std::string many(20, 'x');
    EXPECT_EQ(formatTime(0, ("%c%c%c" + many).c_str(), false).size(), 0u);
    EXPECT_EQ(formatTime(0, ("%c" + many).c_str(), false), "Thu Jan  1 00:00:00 1970" + many);
}

TEST(TimeUtils, ClockMapping)
{
    using namespace std::chrono;
    // The two clocks are read back to back, so the mapped steady time must land within a second of
    // the system time.
    const auto steadyNow = steady_clock::now();
    const auto systemNow = system_clock::now();
    const auto mapped = steadyToSystem(steadyNow);
    EXPECT_LT(std::llabs(duration_cast<milliseconds>(mapped - systemNow).count()), 1000);
    // The pair is fixed: mapping there and back is exact, and differences keep.
    EXPECT_EQ(systemToSteady(steadyToSystem(steadyNow)), steadyNow);
    EXPECT_EQ(steadyToSystem(steadyNow + seconds(5)) - steadyToSystem(steadyNow), seconds(5));
    EXPECT_EQ(systemToSteady(systemNow) - systemToSteady(systemNow - hours(1)), hours(1));
}
