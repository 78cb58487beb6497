/*
 * Converts text between UTF-8 and the 16-bit, 32-bit and wchar_t encodings, and each public
 * converter first tests for pure ASCII so it can copy unit by unit. Other text goes through iconv:
 * a handle is taken from one of six per-direction pools, passed to runIconv, and given back when
 * its IconvHandle is destroyed. The pools are lock-free, and acquire and release move handles in
 * and out of atomic slots by exchange. Case mapping reuses these paths, converting to wide
 * characters and back around a locale facet built on first use. UTF-8 sanitising, trimming and
 * counting work on byte structure alone.
 */
#include "foundation/text/CharsetConversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zr {

namespace {

// Holds the top bit of each of eight bytes; a 64-bit word ANDed with it is non-zero when any byte
// is 0x80 or above.
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// Reads a word through memcpy, which is defined for any alignment; byte order does not matter
// because only each byte's top bit is tested.
template <typename T>
inline T load(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
inline bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Continuation bytes a lead byte announces; -1 for bytes that lead nothing.
inline int continuationCount(unsigned char c)
{
    if (c < 0x80)
        return 0;
    if (c < 0xC0)
        return -1;
    if (c < 0xE0)
        return 1;
    if (c < 0xF0)
        return 2;
    // Bytes 0xF0 to 0xF7 lead four-byte sequences; 0xF8 and above fall through to -1, as bare
    // continuation bytes do above.
    if (c < 0xF8)
        return 3;
    return -1;
}

// Units are read as unsigned, so a negative wchar_t counts as large and fails the test.
template <typename Unit>
bool unitsBelow0x80(std::size_t count, const Unit *units)
{
    // Eight units at a time, then the rest.
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        using U = std::make_unsigned_t<Unit>;
        // An OR of values that are all below 0x80 stays below 0x80, and an OR is never smaller
        // than any operand, so one compare checks eight units.
        U acc = 0;
        for (std::size_t k = 0; k < 8; ++k)
            acc |= static_cast<U>(units[i + k]);
        if (acc >= 0x80)
            return false;
    }
    for (; i < count; ++i)
        if (static_cast<std::make_unsigned_t<Unit>>(units[i]) >= 0x80)
            return false;
    return true;
}

// Keeps only the low byte of each unit; in this file it is called only after the matching ASCII
// test.
template <typename Unit>
std::string narrowUnits(std::size_t count, const Unit *units)
{
    std::string out(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(units[i]));
    return out;
}

template <typename String>
String widenBytes(std::size_t length, const char *bytes)
{
    String out(length, typename String::value_type());
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<typename String::value_type>(static_cast<unsigned char>(bytes[i]));
    return out;
}

// Runs iconv over the whole input, growing the output by doubling. The room
// left is counted in bytes; the string grows in whole units.
template <typename String>
bool runIconv(iconv_t cd, const char *input, std::size_t inBytes, String &out)
{
    using Unit = typename String::value_type;
    // A pool whose iconv_open failed hands out -1, so a bad handle ends as a failed conversion
    // without a call into iconv.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char *in = const_cast<char *>(input);
    std::size_t inLeft = inBytes;
    std::size_t written = 0; // bytes
    for (;;) {
        // Recomputed on each pass because resize may move the buffer; written is the byte offset
        // already filled.
        char *outPtr = reinterpret_cast<char *>(&out[0]) + written;
        std::size_t outLeft = out.size() * sizeof(Unit) - written;
        const std::size_t before = outLeft;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        written += before - outLeft;
        // E2BIG only means the output is full, so the loop doubles the string and resumes where
        // iconv stopped; any other error, such as invalid or incomplete input, fails the whole
        // conversion.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
            return false;
        if (inLeft == 0)
            break;
        out.resize(out.size() * 2);
    }
    // Drops the unused tail: with 15 bytes allocated and 6 written, the result is 6 bytes.
    out.resize(written / sizeof(Unit));
    return true;
}

template <typename Unit>
std::string unitsToUtf8(const IconvHandle &handle, std::size_t count, const Unit *units)
{
    // Starts with one byte per unit and at least 15; for example, 4 units needing 3 bytes each (12
    // bytes) fit in the first pass.
    std::string out(std::max<std::size_t>(count, 15), '\0');
    if (!runIconv(handle.get(), reinterpret_cast<const char *>(units), count * sizeof(Unit), out))
        return std::string();
    return out;
}

template <typename String>
String utf8ToUnits(const IconvHandle &handle, std::size_t length, const char *bytes)
{
    // Guesses a quarter unit per input byte and at least 3: 40 bytes start with 10 units and 8
    // bytes with 3, and runIconv doubles from there.
    String out(length > 11 ? length / 4 : 3, typename String::value_type());
    if (!runIconv(handle.get(), bytes, length, out))
        return String();
    return out;
}

// There is one pool per direction, and each pool's names are passed to iconv_open; the constexpr
// constructor allows constant initialisation before any dynamic initialiser runs.
IconvPool pool8to16("UTF-16LE", "UTF-8");
IconvPool pool16to8("UTF-8", "UTF-16LE");
IconvPool pool8toW("WCHAR_T", "UTF-8");
IconvPool poolWto8("UTF-8", "WCHAR_T");
IconvPool pool8to32("UTF-32LE", "UTF-8");
IconvPool pool32to8("UTF-8", "UTF-32LE");

} // namespace

// Returns the first name std::locale accepts; the constructor throws std::runtime_error for a name
// it cannot load, and that exception is swallowed so the next name is tried.
std::locale pickCaseLocale(const char *const *names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        try {
            return std::locale(names[i]);
        } catch (const std::exception &) {
        }
    }
    // A broken LANG / LC_* in the environment must not end the program
    // before main: the classic locale is the last resort.
    try {
        return std::locale("");
    } catch (const std::exception &) {
        return std::locale::classic();
    }
}

namespace {

std::locale makeCharconvLocale()
{
    static const char *const names[] = {"C.UTF-8",  "C.utf8",  "en_US.UTF-8", "en_US.utf8",
                                        "en.UTF-8", "en.utf8", "en_US",       "en"};
    return pickCaseLocale(names, sizeof names / sizeof names[0]);
}

template <bool Lower>
std::string mapCase(std::size_t length, const char *bytes)
{
    // ASCII text needs no locale: letters shift by 32, for example 'a' (0x61) to 'A' (0x41), and
    // all other bytes are copied.
    if (isAscii(length, bytes)) {
        std::string out(bytes, length);
        for (char &c : out) {
            if (Lower ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'))
                c = static_cast<char>(Lower ? c + 32 : c - 32);
        }
        return out;
    }
    std::wstring wide;
    {
        IconvHandle h = IconvPool::utf8ToWide().acquire();
        wide = convertUtf8ToWide(h, length, bytes);
    }
    // Empty input never reaches here, because it counts as ASCII, so an empty wide string means
    // iconv failed.
    if (wide.empty())
        return std::string();
    // ctype<wchar_t> maps each character in place, one to one, so the length does not change.
    const auto &facet = std::use_facet<std::ctype<wchar_t>>(charconvLocale());
    if (Lower)
        facet.tolower(&wide[0], &wide[0] + wide.size());
    else
        facet.toupper(&wide[0], &wide[0] + wide.size());
    IconvHandle h = IconvPool::wideToUtf8().acquire();
    return convertToUtf8(h, wide.size(), wide.data());
}

} // namespace

// ---- ASCII ------------------------------------------------------------------

bool isAscii(std::size_t length, const char *bytes)
{
    // Checks 16 bytes per step with two 8-byte loads, then tails of 8, 4, 2 and 1 bytes; length 23
    // runs one 16-byte step, skips the 8, then takes 4, 2 and 1.
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        if ((load<std::uint64_t>(bytes + i) | load<std::uint64_t>(bytes + i + 8)) & highBits)
            return false;
    }
    if (i + 8 <= length) {
        if (load<std::uint64_t>(bytes + i) & highBits)
            return false;
        i += 8;
    }
    if (i + 4 <= length) {
        if (load<std::uint32_t>(bytes + i) & 0x80808080u)
            return false;
        i += 4;
    }
    if (i + 2 <= length) {
        if (load<std::uint16_t>(bytes + i) & 0x8080u)
            return false;
        i += 2;
    }
    if (i < length && (static_cast<unsigned char>(bytes[i]) & 0x80))
        return false;
    return true;
}

bool isAsciiUtf16(std::size_t count, const char16_t *units)
{
    return unitsBelow0x80(count, units);
}

bool isAsciiUtf32(std::size_t count, const char32_t *units)
{
    return unitsBelow0x80(count, units);
}

bool isAsciiWide(std::size_t count, const wchar_t *units)
{
    return unitsBelow0x80(count, units);
}

std::string narrowAscii(std::size_t count, const char16_t *units)
{
    return narrowUnits(count, units);
}

std::string narrowAsciiWide(std::size_t count, const wchar_t *units)
{
    return narrowUnits(count, units);
}

std::string narrowAsciiUtf32(std::size_t count, const char32_t *units)
{
    return narrowUnits(count, units);
}

std::u16string widenAsciiToUtf16(std::size_t length, const char *bytes)
{
    return widenBytes<std::u16string>(length, bytes);
}

std::wstring widenAsciiToWide(std::size_t length, const char *bytes)
{
    return widenBytes<std::wstring>(length, bytes);
}

std::u32string widenAsciiToUtf32(std::size_t length, const char *bytes)
{
    return widenBytes<std::u32string>(length, bytes);
}

// ---- UTF-8 structure -----------------------------------------------------------

std::string sanitizeUtf8(std::size_t length, const char *bytes)
{
    // U+FFFD encoded in UTF-8; each bad byte becomes these 3 bytes, so the output can outgrow
    // reserve(length).
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const int k = continuationCount(c);
        if (k == 0) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The test length - i > k means bytes i+1 to i+k exist; a lead byte cut off at the end, or
        // a continuation byte with no lead (k == -1), is not whole; only the lead's count and the
        // continuation bits are checked.
        bool whole = k > 0 && length - i > static_cast<std::size_t>(k);
        for (int j = 1; whole && j <= k; ++j)
            whole = isContinuation(static_cast<unsigned char>(bytes[i + j]));
        if (whole) {
            out.append(bytes + i, static_cast<std::size_t>(k) + 1);
            i += static_cast<std::size_t>(k) + 1;
        } else {
            out.append(replacement, 3);
            // Only the offending byte is replaced and scanning resumes at the next one, so "\xC3("
            // becomes U+FFFD followed by '('.
            ++i;
        }
    }
    return out;
}

std::string_view trimUtf8(std::size_t length, const char *bytes)
{
    if (length == 0)
        return std::string_view();
    std::size_t i = length;
    // Walks back over trailing continuation bytes to the last lead or ASCII byte.
    while (i > 0 && isContinuation(static_cast<unsigned char>(bytes[i - 1])))
        --i;
    // Every byte is a continuation byte, so nothing whole is left.
    if (i == 0)
        return std::string_view();
    --i; // the last byte that is not a continuation byte
    const int k = continuationCount(static_cast<unsigned char>(bytes[i]));
    std::size_t end;
    // A lead byte with fewer followers than it announces is cut along with them (end = i), and
    // extra followers are cut (end = i + 1 + k); "a\xC3" gives "a" and "\xC3\xA9\x80" gives
    // "\xC3\xA9".
    if (k > 0)
        end = (length - i - 1 < static_cast<std::size_t>(k)) ? i : i + 1 + static_cast<std::size_t>(k);
    else
        end = i + 1;
    // Leading continuation bytes belong to a sequence begun before the text, so they are skipped
    // too.
    std::size_t begin = 0;
    while (begin < end && isContinuation(static_cast<unsigned char>(bytes[begin])))
        ++begin;
    if (begin >= end)
        return std::string_view();
    return std::string_view(bytes + begin, end - begin);
}

std::size_t countUtf8Chars(std::size_t length, const char *bytes)
{
    // Indexed by the top two bits: 00 and 01 are ASCII and count 1, 10 is a continuation byte and
    // counts 0, and 11 is a lead byte and counts 1; "é" (C3 A9) counts 1.
    static constexpr unsigned char table[4] = {1, 1, 0, 1};
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i)
        n += table[static_cast<unsigned char>(bytes[i]) >> 6];
    return n;
}

// ---- pools ------------------------------------------------------------------

IconvHandle::IconvHandle(IconvHandle &&other) noexcept : owner(other.owner), cd(other.cd)
{
    // The moved-from handle keeps its owner but holds -1, so its destructor's release returns at
    // once.
    other.cd = reinterpret_cast<iconv_t>(-1);
}

IconvHandle &IconvHandle::operator=(IconvHandle &&other) noexcept
{
    if (this != &other) {
        // The handle held so far goes back to its pool before this object takes the other's.
        if (owner)
            owner->release(cd);
        owner = other.owner;
        cd = other.cd;
        other.cd = reinterpret_cast<iconv_t>(-1);
    }
    return *this;
}

IconvHandle::~IconvHandle()
{
    if (owner)
        owner->release(cd);
}

IconvPool::~IconvPool()
{
    // A zero capacity makes slotLimit 0, so later acquires and releases touch slot 0 only.
    capacity.store(0);
    for (auto &slot : slots) {
        // Each exchange takes a handle out atomically, so a handle closed here cannot also be
        // taken by acquire.
        const std::uintptr_t h = slot.exchange(sentinel);
        if (h != sentinel)
            iconv_close(reinterpret_cast<iconv_t>(h));
    }
}

unsigned IconvPool::slotLimit() const
{
    return std::min(capacity.load(), maxSlots);
}

IconvHandle IconvPool::acquire()
{
    // Each exchange leaves the sentinel behind, so a handle found belongs to this caller alone;
    // slots are scanned in order until one is not empty.
    std::uintptr_t h = slots[0].exchange(sentinel, std::memory_order_acquire);
    for (unsigned i = 1; h == sentinel && i < slotLimit(); ++i)
        h = slots[i].exchange(sentinel, std::memory_order_acquire);
    if (h != sentinel)
        return IconvHandle(this, reinterpret_cast<iconv_t>(h));
    // No cached handle is left, so a new one is opened; on failure iconv_open gives -1 and the
    // handle is invalid, which runIconv and release both check.
    return IconvHandle(this, iconv_open(to, from));
}

void IconvPool::release(iconv_t handle)
{
    if (handle == reinterpret_cast<iconv_t>(-1))
        return;
    // The next user must not inherit a half-finished conversion.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    // Puts the handle in slot 0 and pushes the displaced handles down the slots until an empty
    // slot takes one; with all eight slots full, the handle from slot 7 comes out last and is
    // closed.
    std::uintptr_t h = slots[0].exchange(reinterpret_cast<std::uintptr_t>(handle),
                                         std::memory_order_acq_rel);
    for (unsigned i = 1; h != sentinel && i < slotLimit(); ++i)
        h = slots[i].exchange(h, std::memory_order_acq_rel);
    if (h != sentinel)
        iconv_close(reinterpret_cast<iconv_t>(h));
}

unsigned IconvPool::cachedCount() const
{
    // A snapshot only, since concurrent acquire and release can change the count as soon as it is
    // read.
    unsigned n = 0;
    for (const auto &slot : slots)
        n += slot.load() != sentinel;
    return n;
}

// Each accessor returns one namespace-scope pool, so all callers share the same handles for a
// direction.
IconvPool &IconvPool::utf8ToUtf16le() { return pool8to16; }
IconvPool &IconvPool::utf16leToUtf8() { return pool16to8; }
IconvPool &IconvPool::utf8ToWide() { return pool8toW; }
IconvPool &IconvPool::wideToUtf8() { return poolWto8; }
IconvPool &IconvPool::utf8ToUtf32le() { return pool8to32; }
IconvPool &IconvPool::utf32leToUtf8() { return pool32to8; }

// ---- conversions --------------------------------------------------------------

std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const char16_t *units)
{
    return unitsToUtf8(handle, count, units);
}

std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const char32_t *units)
{
    return unitsToUtf8(handle, count, units);
}

std::string convertToUtf8(const IconvHandle &handle, std::size_t count, const wchar_t *units)
{
    // A 4-byte wchar_t lets the shared unit template treat it like UTF-32 units; a build with
    // another size stops here.
    static_assert(sizeof(wchar_t) == 4, "wchar_t is 32 bits on this platform");
    return unitsToUtf8(handle, count, units);
}

std::wstring convertUtf8ToWide(const IconvHandle &handle, std::size_t length, const char *bytes)
{
    return utf8ToUnits<std::wstring>(handle, length, bytes);
}

std::u16string convertUtf8ToUtf16(const IconvHandle &handle, std::size_t length, const char *bytes)
{
    return utf8ToUnits<std::u16string>(handle, length, bytes);
}

std::u32string convertUtf8ToUtf32(const IconvHandle &handle, std::size_t length, const char *bytes)
{
    return utf8ToUnits<std::u32string>(handle, length, bytes);
}

std::u16string utf8ToUtf16(std::string_view text)
{
    // Pure ASCII is copied unit for unit and skips iconv and the pools; otherwise the handle
    // returns to its pool when h is destroyed after the conversion.
    if (isAscii(text.size(), text.data()))
        return widenAsciiToUtf16(text.size(), text.data());
    IconvHandle h = IconvPool::utf8ToUtf16le().acquire();
    return convertUtf8ToUtf16(h, text.size(), text.data());
}

std::string utf16ToUtf8(std::u16string_view text)
{
    if (isAsciiUtf16(text.size(), text.data()))
        return narrowAscii(text.size(), text.data());
    IconvHandle h = IconvPool::utf16leToUtf8().acquire();
    return convertToUtf8(h, text.size(), text.data());
}

std::wstring utf8ToWide(std::string_view text)
{
    if (isAscii(text.size(), text.data()))
        return widenAsciiToWide(text.size(), text.data());
    IconvHandle h = IconvPool::utf8ToWide().acquire();
    return convertUtf8ToWide(h, text.size(), text.data());
}

std::string wideToUtf8(std::wstring_view text)
{
    if (isAsciiWide(text.size(), text.data()))
        return narrowAsciiWide(text.size(), text.data());
    IconvHandle h = IconvPool::wideToUtf8().acquire();
    return convertToUtf8(h, text.size(), text.data());
}

std::u32string utf8ToUtf32(std::string_view text)
{
    if (isAscii(text.size(), text.data()))
        return widenAsciiToUtf32(text.size(), text.data());
    IconvHandle h = IconvPool::utf8ToUtf32le().acquire();
    return convertUtf8ToUtf32(h, text.size(), text.data());
}

std::string utf32ToUtf8(std::u32string_view text)
{
    if (isAsciiUtf32(text.size(), text.data()))
        return narrowAsciiUtf32(text.size(), text.data());
    IconvHandle h = IconvPool::utf32leToUtf8().acquire();
    return convertToUtf8(h, text.size(), text.data());
}

// ---- case mapping -----------------------------------------------------------

const std::locale &charconvLocale()
{
    // Made at the first case mapping, not before main: loading a locale reads
    // a dozen files, and every program of the station (the room service's
    // control client on each stop among them) would pay for it at each start
    // whether it maps a case or not.
    static const std::locale locale = makeCharconvLocale();
    // A function-local static is initialised once, even with concurrent first callers, and every
    // later call returns the same object.
    return locale;
}

std::string utf8ToLower(std::size_t length, const char *bytes)
{
    // true selects lower case in mapCase; non-ASCII input that iconv rejects gives an empty
    // string.
    return mapCase<true>(length, bytes);
}

std::string utf8ToUpper(std::size_t length, const char *bytes)
{
    // false selects upper case in mapCase, by the same paths as lowering.
    return mapCase<false>(length, bytes);
}

} // namespace zr
