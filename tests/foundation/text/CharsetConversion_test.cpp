// test-labels: tsan
#include "foundation/text/CharsetConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

using namespace zr;

namespace {

// Builds a byte string from integer values, each narrowed to char.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

std::string sanitize(const std::string &s) { return sanitizeUtf8(s.size(), s.data()); }
// The view returned by trimUtf8 is copied into a string before the argument goes away.
std::string trim(const std::string &s) { return std::string(trimUtf8(s.size(), s.data())); }
std::string lower(const std::string &s) { return utf8ToLower(s.size(), s.data()); }
std::string upper(const std::string &s) { return utf8ToUpper(s.size(), s.data()); }

} // namespace

TEST(CharsetConversion, AsciiTestsAtEveryLengthAndPosition)
{
    // Zero length with a null pointer counts as ASCII and reads nothing.
    EXPECT_TRUE(isAscii(0, nullptr));
    std::string s(31, 'a');
    // 31 plain bytes and then one high byte at index 31, the last of 32.
    s.push_back('\x80');
    EXPECT_FALSE(isAscii(s.size(), s.data()));
    // A high byte at each position of each length up to 40 is seen.
    for (std::size_t len = 1; len <= 40; ++len) {
        std::string text(len, 'x');
        EXPECT_TRUE(isAscii(len, text.data())) << len;
        for (std::size_t pos = 0; pos < len; ++pos) {
            std::string bad = text;
            bad[pos] = '\xC3';
            EXPECT_FALSE(isAscii(len, bad.data())) << len << " " << pos;
        }
    }
    const std::u16string u = u"abcdefghijk";
    EXPECT_TRUE(isAsciiUtf16(u.size(), u.data()));
    std::u16string v = u;
    v[9] = u'\u00e9';
    EXPECT_FALSE(isAsciiUtf16(v.size(), v.data()));
    // 0x7F is the highest ASCII unit, so it passes where U+00E9 failed.
    v[9] = 0x7F;
    EXPECT_TRUE(isAsciiUtf16(v.size(), v.data()));
}

TEST(CharsetConversion, WidenAndNarrowAscii)
{
    const std::string text = "Hello, 123";
    EXPECT_EQ(widenAsciiToUtf16(text.size(), text.data()), u"Hello, 123");
    EXPECT_EQ(widenAsciiToWide(text.size(), text.data()), L"Hello, 123");
    const std::u16string u = u"abc";
    EXPECT_EQ(narrowAscii(u.size(), u.data()), "abc");
    // Only the low byte of each unit is kept.
    const char16_t odd[] = {0x141, 0x42};
    EXPECT_EQ(narrowAscii(2, odd), "AB");
    EXPECT_EQ(widenAsciiToUtf16(0, nullptr), u"");
}

TEST(CharsetConversion, SanitizeTable)
{
    struct Row { std::string in, out; };
    // The UTF-8 encoding of U+FFFD, which replaces each rejected byte.
    const std::string fffd = bytes({0xEF, 0xBF, 0xBD});
    // Each byte that does not belong to a complete sequence becomes its own U+FFFD. E2 82 lacks
    // its third byte, so both bytes are replaced. In E0 80 41 the 41 breaks the sequence, so E0
    // and 80 are replaced and A is kept. A four-byte sequence cut to three bytes gives three
    // replacements.
    const Row rows[] = {
        {bytes({0x41, 0xC3, 0xA9, 0x42}), bytes({0x41, 0xC3, 0xA9, 0x42})},
        {bytes({0x41, 0x80, 0x42}), "A" + fffd + "B"},
        {bytes({0xE2, 0x82}), fffd + fffd},
        {bytes({0xE0, 0x80, 0x41}), fffd + fffd + "A"},
        {bytes({0xF8, 0x41}), fffd + "A"},
        {bytes({0xFF}), fffd},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), bytes({0xF0, 0x9F, 0x98, 0x80})},
        {bytes({0xF0, 0x9F, 0x98}), fffd + fffd + fffd},
        {bytes({0xC3, 0x41}), fffd + "A"},
        // Only structure is checked: an overlong form and a surrogate pass.
        {bytes({0xC0, 0x80}), bytes({0xC0, 0x80})},
        {bytes({0xED, 0xA0, 0x80}), bytes({0xED, 0xA0, 0x80})},
        {"", ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(sanitize(r.in), r.out) << testing::PrintToString(r.in);
}

TEST(CharsetConversion, TrimTable)
{
    struct Row { std::string in, out; };
    // Leading continuation bytes are dropped. So is a trailing lead byte whose sequence is cut
    // short, and a stray continuation byte after a complete character (41 C3 A9 A9 loses its last
    // A9). Complete sequences stay.
    const Row rows[] = {
        {bytes({0x80, 0x80, 0x41, 0xC3}), "A"},
        {bytes({0x41, 0xC3, 0xA9, 0xA9}), bytes({0x41, 0xC3, 0xA9})},
        {bytes({0x41, 0xE2, 0x82}), "A"},
        {bytes({0x41, 0x42, 0xA9}), "AB"},
        {bytes({0xE2, 0x82, 0xAC}), bytes({0xE2, 0x82, 0xAC})},
        {"abc", "abc"},
        {bytes({0xC3}), ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(trim(r.in), r.out) << testing::PrintToString(r.in);

    const std::string cont = bytes({0x80, 0x80});
    const std::string_view v = trimUtf8(cont.size(), cont.data());
    EXPECT_EQ(v.size(), 0u);
    // An empty result is a view with a null data pointer, whether every byte was dropped or the
    // input was empty.
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(trimUtf8(0, "").data(), nullptr);
    // The view points into the input.
    const std::string s = bytes({0x80, 0x41, 0x42});
    // The kept text starts at offset 1, after the lone 80, inside the caller's buffer rather than
    // in a copy.
    EXPECT_EQ(trimUtf8(s.size(), s.data()).data(), s.data() + 1);
}

TEST(CharsetConversion, CountChars)
{
    const std::string s = bytes({0xC3, 0xA9, 0x31});
    // C3 A9 is one character and 31 another: 3 bytes, 2 characters.
    EXPECT_EQ(countUtf8Chars(s.size(), s.data()), 2u);
    const std::string t = u8"\u20ac\U0001F600x";
    EXPECT_EQ(countUtf8Chars(t.size(), t.data()), 3u);
    EXPECT_EQ(countUtf8Chars(0, nullptr), 0u);
}

TEST(CharsetConversion, Utf16AndUtf32RoundTrips)
{
    const std::string texts[] = {"", "plain", u8"caf\u00e9", u8"\u041f\u0440\u0438\u0432\u0435\u0442",
                                 u8"\U0001F600 smile", std::string(1000, 'a') + u8"\u00fc"};
    for (const auto &t : texts) {
        const std::u16string u16 = utf8ToUtf16(t);
        EXPECT_EQ(utf16ToUtf8(u16), t);
        const std::u32string u32 = utf8ToUtf32(t);
        EXPECT_EQ(utf32ToUtf8(u32), t);
        const std::wstring w = utf8ToWide(t);
        EXPECT_EQ(wideToUtf8(w), t);
        // Each UTF-32 unit is one code point, so its length equals the UTF-8 character count.
        EXPECT_EQ(u32.size(), countUtf8Chars(t.size(), t.data()));
    }
    // Known code units, no byte-order mark.
    EXPECT_EQ(utf8ToUtf16(u8"\u00e9\U0001F600"), (std::u16string{0x00E9, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf8ToUtf32(u8"\u00e9\U0001F600"), (std::u32string{0xE9, 0x1F600}));
    EXPECT_EQ(utf8ToWide(u8"\u00e9"), std::wstring(1, wchar_t(0xE9)));
    EXPECT_EQ(utf16ToUtf8(std::u16string{0x00E9, 0xD83D, 0xDE00}), u8"\u00e9\U0001F600");
}

TEST(CharsetConversion, BadInputGivesEmptyResult)
{
    // Any invalid or truncated sequence makes the whole conversion return empty rather than a
    // partial result.
    EXPECT_EQ(utf8ToUtf16(bytes({0x41, 0xC3, 0x28})), u"");
    EXPECT_EQ(utf8ToWide(bytes({0xC3})), L"");
    EXPECT_EQ(utf8ToUtf32(bytes({0x41, 0xFF, 0xC3, 0xA9})), U"");
    // A lone surrogate is no UTF-16 text.
    EXPECT_EQ(utf16ToUtf8(std::u16string{0x41, 0xD800}), "");
    EXPECT_EQ(utf32ToUtf8(std::u32string{0x110000}), "");
    // An invalid handle fails every conversion.
    IconvHandle none;
    EXPECT_EQ(convertUtf8ToWide(none, 3, "abc"), L"");
    const char16_t u[] = {0x41};
    EXPECT_EQ(convertToUtf8(none, 1, u), "");
}

TEST(CharsetConversion, FailedConversionDoesNotPoisonPooledHandle)
{
    // An incomplete sequence leaves a handle mid-way; the next user of the
    // same (pooled) handle must still convert correctly.
    for (int i = 0; i < 4; ++i) {
        // E2 82 is a cut-short three-byte sequence. Right after it, the pooled handle must still
        // turn the full E2 82 AC into U+20AC.
        EXPECT_EQ(utf8ToUtf16(bytes({0xE2, 0x82})), u"");
        EXPECT_EQ(utf8ToUtf16(bytes({0xE2, 0x82, 0xAC})), std::u16string(1, char16_t(0x20AC)));
    }
    // A stateful encoding shows the reset: a handle that comes back from the
    // pool starts from its initial state and writes its byte-order mark again.
    IconvPool pool("UTF-16", "UTF-8");
    for (int i = 0; i < 2; ++i) {
        IconvHandle h = pool.acquire();
        // Plain UTF-16 output begins with a byte-order mark, so one input byte gives two units.
        // Seeing the mark again on the second pass shows the returned handle was reset.
        const std::u16string out = convertUtf8ToUtf16(h, 1, "B");
        ASSERT_EQ(out.size(), 2u) << i;
        EXPECT_TRUE(out[0] == 0xFEFF || out[0] == 0xFFFE) << i;
    }
    // Each pass releases its handle at the end and the next acquires it again, so only one is ever
    // cached.
    EXPECT_EQ(pool.cachedCount(), 1u);
}

TEST(CharsetConversion, CaseMapping)
{
    EXPECT_EQ(lower("ABC xyz 123"), "abc xyz 123");
    EXPECT_EQ(upper("abc XYZ @["), "ABC XYZ @[");
    EXPECT_EQ(lower(u8"\u00c0B"), u8"\u00e0b");
    EXPECT_EQ(upper(u8"\u00e0b"), u8"\u00c0B");
    EXPECT_EQ(lower(u8"\u041f\u0420\u0418"), u8"\u043f\u0440\u0438");
    EXPECT_EQ(lower(bytes({0xC3, 0x28})), "");
    EXPECT_EQ(upper(bytes({0xC3, 0x28})), "");
    EXPECT_EQ(lower(""), "");
}

TEST(CharsetConversion, PoolKeepsEightMostRecentFirst)
{
    IconvPool pool("UTF-16LE", "UTF-8");
    std::vector<IconvHandle> handles;
    // All nine are held at once, so each acquire must open a new converter, giving nine distinct
    // raw values.
    for (int i = 0; i < 9; ++i) {
        handles.push_back(pool.acquire());
        ASSERT_TRUE(handles.back().valid());
    }
    std::vector<iconv_t> raw;
    for (auto &h : handles)
        raw.push_back(h.get());
    EXPECT_EQ(std::set<iconv_t>(raw.begin(), raw.end()).size(), 9u);
    EXPECT_EQ(pool.cachedCount(), 0u);
    for (auto &h : handles) {
        // Moving out leaves h invalid, and gone hands the handle back to the pool at the end of
        // each pass, in order 1st to 9th.
        IconvHandle gone = std::move(h); // released at the end of this block
        EXPECT_FALSE(h.valid());
    }
    // At most eight stay cached; on the ninth release, the oldest cached handle is the one that
    // goes.
    EXPECT_EQ(pool.cachedCount(), 8u);
    // Most recently released first: 9th, 8th, ..., 2nd; the 1st was closed.
    std::vector<IconvHandle> again;
    for (int i = 8; i >= 1; --i) {
        again.push_back(pool.acquire());
        // Comparing with raw[8] down to raw[1] checks last-in, first-out reuse.
        EXPECT_EQ(again.back().get(), raw[i]) << i;
    }
    EXPECT_EQ(pool.cachedCount(), 0u);
}

TEST(CharsetConversion, BadOpenLeavesSentinel)
{
    // An unknown charset cannot be opened, so acquire yields an invalid handle instead of
    // throwing, and conversions through it give empty text.
    IconvPool pool("NO-SUCH-CHARSET", "UTF-8");
    IconvHandle h = pool.acquire();
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(convertUtf8ToUtf16(h, 2, "ab"), u"");
}

TEST(CharsetConversion, LocaleIsSetUp)
{
    // The case-mapping locale is built before main from a UTF-8 name when
    // the C library has one.
    const std::string name = charconvLocale().name();
    EXPECT_FALSE(name.empty());
}

TEST(CharsetConversion, BadEnvironmentLocaleFallsBackToClassic)
{
    const char *saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    // A bogus LC_ALL must not make locale construction throw.
    setenv("LC_ALL", "xx_NO.bogus-locale", 1);
    const char *const names[] = {"yy_NONE.none", "zz"};
    std::locale picked;
    // pickCaseLocale tries the names in order and falls back to the classic locale when none can
    // be built.
    EXPECT_NO_THROW(picked = pickCaseLocale(names, 2));
    EXPECT_EQ(picked.name(), std::locale::classic().name());
    const char *const good[] = {"nope", "C"};
    // "nope" fails and "C" is taken, so the first name that can be built wins.
    EXPECT_EQ(pickCaseLocale(good, 2).name(), "C");
    // Restores LC_ALL so later tests see the original environment.
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(CharsetConversion, ManyThreadsConvertAtOnce)
{
    const std::string text = u8"Gr\u00fc\u00dfe \u041f\u0420\u0418 \U0001F600";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Six threads converting 300 times each share the pooled handles and the case-mapping locale.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (utf16ToUtf8(utf8ToUtf16(text)) != text)
                    ++failures;
                if (utf32ToUtf8(utf8ToUtf32(text)) != text)
                    ++failures;
                if (upper(lower(u8"\u00c0")) != u8"\u00c0")
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Concurrent use must not push the shared pool past its cap of eight handles.
    EXPECT_LE(IconvPool::utf8ToUtf16le().cachedCount(), 8u);
}
