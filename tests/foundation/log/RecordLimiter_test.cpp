// Records caused by outside input: a few per interval with the rest counted,
// and a sender's text cut and escaped so that it stays on its record's line.
#include "foundation/log/RecordLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "rig/LogCapture.h"

namespace {

TEST(PeerText, CutsAndEscapes)
{
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"ROOM_MANAGER_SHOW", 64, "ROOM_MANAGER_SHOW"},
        {"a\nb\rc\td", 64, "a\\nb\\rc\\td"},
        {"back\\slash", 64, "back\\\\slash"},
        {std::string("nul\0esc\x1b" "del\x7f", 12), 64, "nul\\x00esc\\x1bdel\\x7f"},
        {"caf\xc3\xa9", 64, "caf\\xc3\\xa9"},
        {"abcdef", 3, "abc... (6 bytes)"},
        {std::string(1000, 'x'), 64, std::string(64, 'x') + "... (1000 bytes)"},
        {"", 64, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utils::peerText(c.in, c.max), c.out) << c.in;
    // Nothing of a record's line break survives.
    EXPECT_EQ(utils::peerText("x\n[2026-01-01.00-00-00] ERROR forged").find('\n'), std::string::npos);
}

TEST(RecordLimiter, AdmitsAFewAndCountsTheRest)
{
    utils::RecordLimiter limiter;
    for (unsigned i = 0; i < utils::RecordLimiter::recordsPerWindow; ++i)
        EXPECT_EQ(limiter.admit("r"), std::optional<std::string>("r")) << i;
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(limiter.admit("r").has_value());
    EXPECT_EQ(limiter.takeLeftOut(), 1000u);
    EXPECT_EQ(limiter.takeLeftOut(), 0u);
    EXPECT_EQ(utils::RecordLimiter::withLeftOut("r", 7), "r (7 similar records left out)");
}

// However long a flood lasts: 5 records in each window of 10 s, the windows
// counted on the test's own clock. The flood lasts long enough for a window a
// good deal shorter than 10 s to have opened several times over.
TEST(RecordLimiter, HoldsItsRateWhileAFloodLasts)
{
    using namespace std::chrono_literals;
    utils::RecordLimiter limiter;
    const auto began = std::chrono::steady_clock::now();
    unsigned offered = 0;
    unsigned admitted = 0;
    while (std::chrono::steady_clock::now() - began < 200ms) {
        ++offered;
        if (limiter.admit("r"))
            ++admitted;
    }
    const auto span = std::chrono::steady_clock::now() - began;
    // A fresh limiter's first window opens with the flood.
    EXPECT_LE(admitted, 5 * static_cast<unsigned>(span / 10s + 1)) << offered << " offered";
    EXPECT_GE(admitted, 5u);
}

TEST(RecordLimiter, StatementWritesAFewRecordsAndTheCountOfTheRest)
{
    testsupport::LogCapture log;
    int composed = 0;
    for (int i = 0; i < 1000; ++i)
        LOG_LIMITED_WARNING("flooded " + std::to_string(++composed));
    // The message is composed only for the records written.
    EXPECT_EQ(composed, static_cast<int>(utils::RecordLimiter::recordsPerWindow));
    utils::RecordLimiter::logLeftOutRecords();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), utils::RecordLimiter::recordsPerWindow + 1) << log.text();
    EXPECT_NE(lines.back().find("WARNING"), std::string::npos);
    EXPECT_NE(lines.back().find("RecordLimiter_test.cpp:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("Left out 995 more records of this kind"), std::string::npos) << lines.back();
    // Reported once.
    utils::RecordLimiter::logLeftOutRecords();
    EXPECT_EQ(log.lines().size(), lines.size());
}

} // namespace
