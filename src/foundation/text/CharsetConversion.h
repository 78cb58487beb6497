// Character-set conversion: ASCII tests and fast paths, UTF-8 sanitising,
// trimming and counting, iconv conversions between UTF-8 and UTF-16LE, the
// platform's wchar_t and UTF-32LE over small lock-free handle pools, and
// locale-aware case mapping of UTF-8 text.
//
// Nothing here throws for bad text: a conversion that iconv refuses gives an
// empty string, the sanitiser replaces bad bytes, the trimmer cuts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <locale>
#include <string>
#include <string_view>

namespace zr {

// ---- ASCII tests and fast paths ------------------------------------------------

bool isAscii(std::size_t length, const char *bytes);
bool isAsciiUtf16(std::size_t count, const char16_t *units);
bool isAsciiUtf32(std::size_t count, const char32_t *units);
bool isAsciiWide(std::size_t count, const wchar_t *units);
std::string narrowAscii(std::size_t count, const char16_t *units);
std::string narrowAsciiWide(std::size_t count, const wchar_t *units);
std::string narrowAsciiUtf32(std::size_t count, const char32_t *units);
std::u16string widenAsciiToUtf16(std::size_t length, const char *bytes);
std::wstring widenAsciiToWide(std::size_t length, const char *bytes);
std::u32string widenAsciiToUtf32(std::size_t length, const char *bytes);

// ---- UTF-8 structure -----------------------------------------------------------

// Copies the text with every structurally broken byte replaced by U+FFFD.
std::string sanitizeUtf8(std::size_t length, const char *bytes);
// A view of the text without leading continuation bytes and without an
// incomplete (or over-long) last sequence; an empty view with a null pointer
// when nothing is left.
std::string_view trimUtf8(std::size_t length, const char *bytes);
// Bytes that are not continuation bytes: the characters of well-formed text.
std::size_t countUtf8Chars(std::size_t length, const char *bytes);

// ---- iconv handle pools ------------------------------------------------------

class IconvPool;

// One handle taken from a pool; gives it back when destroyed.
class IconvHandle {
public:
    IconvHandle() = default;
    IconvHandle(IconvPool *pool, iconv_t handle) : owner(pool), cd(handle) {}
    IconvHandle(IconvHandle &&other) noexcept;
    IconvHandle &operator=(IconvHandle &&other) noexcept;
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    ~IconvHandle();

    iconv_t get() const { return cd; }
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }

private:
    IconvPool *owner = nullptr;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

// A lock-free cache of up to eight conversion handles of one direction.
class IconvPool {
public:
    static constexpr unsigned maxSlots = 8;
    static constexpr std::uintptr_t sentinel = ~std::uintptr_t(0);

    constexpr IconvPool(const char *toCode, const char *fromCode) : to(toCode), from(fromCode) {}
    // Closes every cached handle; handles given back later land in slot 0 only.
    ~IconvPool();
    IconvPool(const IconvPool &) = delete;
    IconvPool &operator=(const IconvPool &) = delete;

    IconvHandle acquire();
    // Resets the handle's conversion state and caches it; a handle that finds
    // no free slot is closed.
    void release(iconv_t handle);

    // Handles held in the slots right now (for diagnostics and tests).
    unsigned cachedCount() const;

    // The six directions.
    static IconvPool &utf8ToUtf16le();
    static IconvPool &utf16leToUtf8();
    static IconvPool &utf8ToWide();
    static IconvPool &wideToUtf8();
    static IconvPool &utf8ToUtf32le();
    static IconvPool &utf32leToUtf8();

private:
    unsigned slotLimit() const;

    std::atomic<unsigned> capacity{maxSlots};
    const char *to;
    const char *from;
    alignas(64) std::atomic<std::uintptr_t> slots[maxSlots] = {
        {sentinel}, {sentinel}, {sentinel}, {sentinel},
        {sentinel}, {sentinel}, {sentinel}, {sentinel}};
};

// ---- conversions over a handle ----------------------------------------------

// Units to UTF-8 (2-byte units: UTF-16LE; 4-byte units: wchar_t or UTF-32LE,
// each with a handle of its own direction). Empty on any conversion error.
std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const char16_t *units);
std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const char32_t *units);
std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const wchar_t *units);
// UTF-8 to units. Empty on any conversion error.
std::wstring convertUtf8ToWide(const IconvHandle &handle, std::size_t length, const char *bytes);
std::u16string convertUtf8ToUtf16(const IconvHandle &handle, std::size_t length, const char *bytes);
std::u32string convertUtf8ToUtf32(const IconvHandle &handle, std::size_t length, const char *bytes);

// ---- string conversions with ASCII fast paths ------------------------------

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);
std::u32string utf8ToUtf32(std::string_view text);
std::string utf32ToUtf8(std::u32string_view text);

// ---- case mapping -----------------------------------------------------------

// Lower- and upper-case forms; ASCII text is mapped byte by byte, other text
// through wide characters and the case-mapping locale. Empty for invalid UTF-8.
std::string utf8ToLower(std::size_t length, const char *bytes);
std::string utf8ToUpper(std::size_t length, const char *bytes);

// The locale used for case mapping: the first of C.UTF-8, C.utf8, en_US.UTF-8,
// en_US.utf8, en.UTF-8, en.utf8, en_US, en the C library accepts, else the
// environment's locale, else the classic locale. Made at the first call.
const std::locale &charconvLocale();
// The first of the names the C library accepts, else the environment's
// locale, else the classic one; never throws.
std::locale pickCaseLocale(const char *const *names, std::size_t count);

} // namespace zr
