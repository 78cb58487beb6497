#include "foundation/files/ZRContainer.h"

#include "foundation/tasks/TimeUtils.h"
#include "foundation/log/ZRLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

// ---- little-endian fields ------------------------------------------------------

std::uint32_t readU32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

void writeU32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void writeU16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

std::uint16_t readU16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Bytes of a value of a fixed-size type; 0 for strings, binaries and others.
std::size_t fixedValueSize(int type)
{
    switch (type) {
    case ZR_CNT_BOOL_VT: return 1;
    case ZR_CNT_INTEGER_VT: return 4;
    case ZR_CNT_DOUBLE_VT:
    case ZR_CNT_INT64_VT: return 8;
    default: return 0;
    }
}

bool namesEqual(const char *a, const char *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// ---- the adaptive order-0 model -------------------------------------------------

constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBottom = 1u << 16;
constexpr std::uint32_t kMaxTotal = 0x10000;
constexpr std::uint32_t kStep = 64;

struct Model {
    std::uint32_t count[256] = {};
    std::uint32_t groupBase[8] = {}; // sum of the counts below each group of 32
    std::uint32_t total = 256;

    std::uint32_t frequency(unsigned s) const { return count[s] + 1; }

    std::uint32_t cumulative(unsigned s) const
    {
        std::uint32_t c = s + groupBase[s >> 5];
        for (unsigned t = s & ~31u; t < s; ++t)
            c += count[t];
        return c;
    }

    // The symbol whose interval holds target (target < total).
    unsigned find(std::uint32_t target, std::uint32_t &cum) const
    {
        auto start = [this](unsigned g) { return g * 32 + groupBase[g]; };
        unsigned g = target >= start(4) ? 4 : 0;
        g = target >= start(g + 2) ? g + 2 : g;
        g = target >= start(g + 1) ? g + 1 : g;
        unsigned s = g * 32;
        std::uint32_t c = start(g);
        while (s < g * 32 + 31 && c + count[s] + 1 <= target) {
            c += count[s] + 1;
            ++s;
        }
        cum = c;
        return s;
    }

    void update(unsigned s)
    {
        count[s] += kStep;
        total += kStep;
        for (unsigned g = (s >> 5) + 1; g < 8; ++g)
            groupBase[g] += kStep;
        if (total > kMaxTotal) {
            std::uint32_t sum = 0;
            for (unsigned g = 0; g < 8; ++g) {
                groupBase[g] = sum;
                for (unsigned t = g * 32; t < g * 32 + 32; ++t) {
                    count[t] >>= 1;
                    sum += count[t];
                }
            }
            total = 256 + sum;
        }
    }
};

} // namespace

long rangeCompress(const unsigned char *input, std::uint32_t length, unsigned char *output,
                   std::size_t outputSize)
{
    Model model;
    std::uint32_t low = 0;
    std::uint32_t range = 0xFFFFFFFFu;
    std::size_t out = 0;
    auto emit = [&](unsigned char byte) {
        if (out >= outputSize)
            return false;
        output[out++] = byte;
        return true;
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        const unsigned s = input[i];
        range /= model.total;
        low += range * model.cumulative(s);
        range *= model.frequency(s);
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBottom)
                    break;
                range = (0u - low) & (kBottom - 1);
            }
            if (!emit(static_cast<unsigned char>(low >> 24)))
                return -1;
            low <<= 8;
            range <<= 8;
        }
        model.update(s);
    }
    for (int i = 0; i < 4; ++i) {
        if (!emit(static_cast<unsigned char>(low >> 24)))
            return -1;
        low <<= 8;
    }
    return static_cast<long>(out);
}

long rangeDecompress(const unsigned char *input, unsigned char *output, std::uint32_t length,
                     std::size_t available)
{
    if (available < 4)
        return -1;
    if (length == 0)
        return 4;
    Model model;
    std::uint32_t code = std::uint32_t(input[0]) << 24 | std::uint32_t(input[1]) << 16 |
                         std::uint32_t(input[2]) << 8 | input[3];
    std::size_t consumed = 4;
    std::uint32_t low = 0;
    std::uint32_t range = 0xFFFFFFFFu / model.total;
    std::uint32_t target = code / range;
    if (target >= model.total)
        return -1;
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t cum = 0;
        const unsigned s = model.find(target, cum);
        output[i] = static_cast<unsigned char>(s);
        low += range * cum;
        range *= model.frequency(s);
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBottom)
                    break;
                range = (0u - low) & (kBottom - 1);
            }
            if (consumed >= available)
                return -1;
            code = code << 8 | input[consumed++];
            low <<= 8;
            range <<= 8;
        }
        model.update(s);
        if (i + 1 == length)
            return static_cast<long>(consumed);
        range /= model.total;
        target = (code - low) / range;
        if (target >= model.total)
            return -1;
    }
}

// ---- ZRByteBuffer ----------------------------------------------------------------

ZRByteBuffer::ZRByteBuffer(const void *data, std::size_t n)
{
    assign(data, n);
}

ZRByteBuffer::ZRByteBuffer(const ZRByteBuffer &other)
{
    assign(other.bytes, other.count);
}

ZRByteBuffer::ZRByteBuffer(ZRByteBuffer &&other) noexcept : bytes(other.bytes), count(other.count)
{
    other.bytes = nullptr;
    other.count = 0;
}

ZRByteBuffer &ZRByteBuffer::operator=(const ZRByteBuffer &other)
{
    if (this != &other)
        assign(other.bytes, other.count);
    return *this;
}

ZRByteBuffer &ZRByteBuffer::operator=(ZRByteBuffer &&other) noexcept
{
    if (this != &other) {
        std::free(bytes);
        bytes = other.bytes;
        count = other.count;
        other.bytes = nullptr;
        other.count = 0;
    }
    return *this;
}

ZRByteBuffer::~ZRByteBuffer()
{
    std::free(bytes);
}

void ZRByteBuffer::resize(std::size_t n)
{
    if (n == count)
        return;
    unsigned char *fresh = n ? static_cast<unsigned char *>(std::malloc(n)) : nullptr;
    std::free(bytes);
    bytes = fresh;
    count = fresh ? n : 0;
}

void ZRByteBuffer::assign(const void *data, std::size_t n)
{
    if (!data) {
        resize(0);
        return;
    }
    resize(n);
    if (count == n && n > 0)
        std::memcpy(bytes, data, n);
}

void ZRByteBuffer::shrink(std::size_t n)
{
    if (n < count)
        count = n;
}

bool ZRByteBuffer::operator==(const ZRByteBuffer &other) const
{
    return count == other.count && (count == 0 || std::memcmp(bytes, other.bytes, count) == 0);
}

// ---- entries --------------------------------------------------------------------

const char *ZRContainer::Entry::value() const
{
    const char *v = p + nameLength() + 3;
    const auto t = type();
    return (t == ZR_CNT_STRING_VT || t == ZR_CNT_BINARY_VT) ? v + 4 : v;
}

std::uint32_t ZRContainer::Entry::valueLength() const
{
    const auto t = type();
    if (t == ZR_CNT_STRING_VT || t == ZR_CNT_BINARY_VT)
        return readU32(p + nameLength() + 3);
    return static_cast<std::uint32_t>(fixedValueSize(t));
}

std::size_t ZRContainer::Entry::size() const
{
    const std::size_t head = nameLength() + 3; // length byte, name, terminator, type
    const auto t = type();
    if (t == ZR_CNT_STRING_VT || t == ZR_CNT_BINARY_VT)
        return head + 4 + readU32(p + head);
    return head + fixedValueSize(t);
}

// ---- ZRContainer ------------------------------------------------------------------

ZRContainer::ZRContainer(const ZRContainer &other)
{
    if (!other.isValid())
        return;
    area = static_cast<char *>(std::malloc(other.length));
    if (!area)
        return;
    std::memcpy(area, other.area, other.length);
    length = capacity = other.length;
    count = other.count;
}

ZRContainer::ZRContainer(ZRContainer &&other) noexcept
    : area(other.area), length(other.length), capacity(other.capacity), count(other.count)
{
    other.area = nullptr;
    other.length = other.capacity = other.count = 0;
}

ZRContainer &ZRContainer::operator=(const ZRContainer &other)
{
    if (this != &other) {
        ZRContainer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZRContainer &ZRContainer::operator=(ZRContainer &&other) noexcept
{
    if (this != &other) {
        std::free(area);
        area = other.area;
        length = other.length;
        capacity = other.capacity;
        count = other.count;
        other.area = nullptr;
        other.length = other.capacity = other.count = 0;
    }
    return *this;
}

ZRContainer::~ZRContainer()
{
    std::free(area);
}

void ZRContainer::clear()
{
    std::free(area);
    area = nullptr;
    length = capacity = count = 0;
}

bool ZRContainer::reserve(std::size_t n)
{
    const std::uint64_t needed = n;
    const std::uint64_t used = std::uint64_t(length) + needed;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (used > limit)
        return false;
    if (!area) {
        const std::uint64_t want = std::min<std::uint64_t>(needed + 1000, limit);
        char *fresh = static_cast<char *>(std::malloc(static_cast<std::size_t>(want)));
        if (!fresh)
            return false;
        area = fresh;
        capacity = static_cast<std::uint32_t>(want);
    } else if (capacity < used) {
        const std::uint64_t want = std::min<std::uint64_t>(used + capacity, limit);
        char *grown = static_cast<char *>(std::realloc(area, static_cast<std::size_t>(want)));
        if (!grown)
            return false;
        area = grown;
        capacity = static_cast<std::uint32_t>(want);
    }
    return true;
}

bool ZRContainer::addValue(std::size_t nameLength, const char *name, int type, const void *value,
                           std::size_t valueLength)
{
    if (nameLength == 0 || nameLength > 254 || !name || type < 0 || type > ZR_CNT_INT64_VT)
        return false;
    const bool sized = type == ZR_CNT_STRING_VT || type == ZR_CNT_BINARY_VT;
    if (!value && (!sized || valueLength > 0))
        return false;
    const std::uint64_t stored =
        type == ZR_CNT_STRING_VT ? std::uint64_t(valueLength) + 1 : std::uint64_t(valueLength);
    if (sized && stored > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::uint64_t entrySize = nameLength + 3 + (sized ? 4 + stored : fixedValueSize(type));
    // The value may lie in this container's own area, which may move.
    const char *src = static_cast<const char *>(value);
    const bool inside = src && area && src >= area && src < area + length;
    const std::size_t offset = inside ? static_cast<std::size_t>(src - area) : 0;
    if (entrySize + length > std::numeric_limits<std::uint32_t>::max() ||
        !reserve(static_cast<std::size_t>(entrySize)))
        return false;
    if (inside)
        value = area + offset;

    auto *p = reinterpret_cast<unsigned char *>(area) + length;
    p[0] = static_cast<unsigned char>(nameLength + 1);
    std::memcpy(p + 1, name, nameLength);
    p[nameLength + 1] = 0;
    p[nameLength + 2] = static_cast<unsigned char>(type);
    unsigned char *v = p + nameLength + 3;
    if (sized) {
        writeU32(v, static_cast<std::uint32_t>(stored));
        if (valueLength > 0)
            std::memmove(v + 4, value, valueLength);
        if (type == ZR_CNT_STRING_VT)
            v[4 + valueLength] = 0;
    } else if (type == ZR_CNT_BOOL_VT) {
        v[0] = *static_cast<const unsigned char *>(value) ? 1 : 0;
    } else {
        std::memmove(v, value, fixedValueSize(type));
    }
    length += static_cast<std::uint32_t>(entrySize);
    ++count;
    return true;
}

bool ZRContainer::addEntry(const char *entry)
{
    if (!entry)
        return false;
    const Entry e(entry);
    if (static_cast<unsigned char>(entry[0]) < 2 || e.type() > ZR_CNT_INT64_VT)
        return false;
    const std::size_t n = e.size();
    const bool inside = area && entry >= area && entry < area + length;
    const std::size_t offset = inside ? static_cast<std::size_t>(entry - area) : 0;
    if (!reserve(n))
        return false;
    if (inside)
        entry = area + offset;
    std::memmove(area + length, entry, n);
    length += static_cast<std::uint32_t>(n);
    ++count;
    return true;
}

const char *ZRContainer::find(std::size_t nameLength, const char *name, int type) const
{
    for (auto it = begin(); it != end(); ++it) {
        const Entry e = *it;
        if (e.nameLength() == nameLength && e.type() == type && namesEqual(e.name(), name, nameLength))
            return e.raw();
    }
    return nullptr;
}

bool ZRContainer::getValue(std::size_t nameLength, const char *name, int type, void *destination,
                           std::uint32_t &length) const
{
    const char *p = find(nameLength, name, type);
    if (!p)
        return false;
    const Entry e(p);
    switch (type) {
    case ZR_CNT_BOOL_VT:
        *static_cast<unsigned char *>(destination) = *e.value() ? 1 : 0;
        return true;
    case ZR_CNT_INTEGER_VT:
    case ZR_CNT_DOUBLE_VT:
    case ZR_CNT_INT64_VT:
        std::memcpy(destination, e.value(), fixedValueSize(type));
        return true;
    case ZR_CNT_STRING_VT:
    case ZR_CNT_BINARY_VT: {
        const std::uint32_t stored = e.valueLength();
        const std::uint32_t given = length;
        length = stored;
        if (given < stored)
            return false;
        if (destination && stored > 0)
            std::memcpy(destination, e.value(), stored);
        return true;
    }
    default:
        return true;
    }
}

const void *ZRContainer::findValue(std::size_t nameLength, const char *name, int type,
                                   std::uint32_t &length) const
{
    const char *p = find(nameLength, name, type);
    if (!p)
        return nullptr;
    const Entry e(p);
    if (type == ZR_CNT_STRING_VT || type == ZR_CNT_BINARY_VT)
        length = e.valueLength();
    return e.value();
}

bool ZRContainer::removeValue(std::size_t nameLength, const char *name)
{
    for (auto it = begin(); it != end(); ++it) {
        const Entry e = *it;
        if (e.nameLength() == nameLength && namesEqual(e.name(), name, nameLength)) {
            const std::size_t at = static_cast<std::size_t>(e.raw() - area);
            const std::size_t n = e.size();
            std::memmove(area + at, area + at + n, length - at - n);
            length -= static_cast<std::uint32_t>(n);
            --count;
            return true;
        }
    }
    return false;
}

bool ZRContainer::getString(std::size_t nameLength, const char *name, std::string &out) const
{
    const char *text = nullptr;
    std::size_t n = 0;
    if (!getStringView(nameLength, name, text, n))
        return false;
    out.assign(text, strnlen(text, n));
    return true;
}

bool ZRContainer::getStringView(std::size_t nameLength, const char *name, const char *&text,
                                std::size_t &textLength) const
{
    std::uint32_t stored = 0;
    const void *p = findValue(nameLength, name, ZR_CNT_STRING_VT, stored);
    if (!p || stored == 0)
        return false;
    text = static_cast<const char *>(p);
    textLength = stored - 1;
    return true;
}

bool ZRContainer::addTime(std::size_t nameLength, const char *name, std::int64_t time)
{
    const std::int64_t ticks = time == 0 ? 0 : toFileTime(time);
    unsigned char value[8];
    for (int i = 0; i < 8; ++i)
        value[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(ticks) >> (8 * i));
    return addValue(nameLength, name, ZR_CNT_BINARY_VT, value, sizeof value);
}

bool ZRContainer::getTime(std::size_t nameLength, const char *name, std::int64_t &time) const
{
    std::uint32_t n = 0;
    const auto *v = static_cast<const unsigned char *>(findValue(nameLength, name, ZR_CNT_BINARY_VT, n));
    if (!v || n != 8)
        return false;
    std::uint64_t ticks = 0;
    for (int i = 7; i >= 0; --i)
        ticks = ticks << 8 | v[i];
    time = fromFileTime(static_cast<std::int64_t>(ticks));
    return true;
}

bool ZRContainer::addSystemTime(std::size_t nameLength, const char *name, struct tm &time)
{
    if (std::mktime(&time) == static_cast<std::time_t>(-1))
        return false;
    const int fields[8] = {time.tm_year + 1900, time.tm_mon + 1, time.tm_wday, time.tm_mday,
                           time.tm_hour,        time.tm_min,     time.tm_sec,  0};
    unsigned char value[16];
    for (int i = 0; i < 8; ++i)
        writeU16(value + 2 * i, static_cast<std::uint16_t>(fields[i]));
    return addValue(nameLength, name, ZR_CNT_BINARY_VT, value, sizeof value);
}

bool ZRContainer::getSystemTime(std::size_t nameLength, const char *name, struct tm &time) const
{
    std::uint32_t n = 0;
    const auto *v = static_cast<const unsigned char *>(findValue(nameLength, name, ZR_CNT_BINARY_VT, n));
    if (!v || n != 16)
        return false;
    time.tm_year = readU16(v) - 1900;
    time.tm_mon = readU16(v + 2) - 1;
    time.tm_mday = readU16(v + 6);
    time.tm_hour = readU16(v + 8);
    time.tm_min = readU16(v + 10);
    time.tm_sec = readU16(v + 12);
    time.tm_isdst = -1;
    return std::mktime(&time) != static_cast<std::time_t>(-1);
}

bool ZRContainer::addContainer(std::size_t nameLength, const char *name, const ZRContainer &other)
{
    const std::uint64_t bound = other.maxSerializedSize();
    if (bound > 0xFFFFFFFEu)
        return false;
    ZRByteBuffer buffer;
    buffer.resize(static_cast<std::size_t>(bound));
    if (buffer.size() != bound)
        return false;
    std::size_t written = buffer.size();
    if (!other.serialize(buffer.data(), written))
        return false;
    return addValue(nameLength, name, ZR_CNT_BINARY_VT, buffer.data(), written);
}

bool ZRContainer::getContainer(std::size_t nameLength, const char *name, ZRContainer &target) const
{
    std::uint32_t n = 0;
    const void *v = findValue(nameLength, name, ZR_CNT_BINARY_VT, n);
    if (!v)
        return false;
    return target.deserialize(v, n);
}

std::uint64_t ZRContainer::maxSerializedSize() const
{
    return 2 * (std::uint64_t(length) + 2);
}

bool ZRContainer::serialize(void *output, std::size_t &size) const
{
    const std::uint64_t need = 2 * std::uint64_t(length) + 4;
    if (!output) {
        size = static_cast<std::size_t>(need);
        return true;
    }
    if (size < need)
        return false;
    auto *out = static_cast<unsigned char *>(output);
    writeU32(out, length);
    if (length == 0) {
        size = 4;
        return true;
    }
    const long coded = rangeCompress(reinterpret_cast<const unsigned char *>(area), length, out + 4,
                                     size - 4);
    if (coded < 0)
        return false;
    size = 4 + static_cast<std::size_t>(coded);
    return true;
}

bool ZRContainer::serializeTo(ZRByteBuffer &buffer) const
{
    const std::uint64_t need = 2 * std::uint64_t(length) + 4;
    buffer.resize(0);
    buffer.resize(static_cast<std::size_t>(need));
    if (buffer.size() != need)
        return false;
    std::size_t written = buffer.size();
    if (!serialize(buffer.data(), written)) {
        buffer.resize(0);
        return false;
    }
    buffer.shrink(written);
    return true;
}

bool ZRContainer::deserialize(const void *bytes, std::size_t size)
{
    if (!bytes || size < 4)
        return false;
    const auto *in = static_cast<const unsigned char *>(bytes);
    const std::uint32_t total = readU32(reinterpret_cast<const char *>(in));
    if (total == 0) {
        clear();
        return true;
    }
    const std::uint64_t coded = std::uint64_t(size) - 4;
    if (total > maxAreaSize || coded < (total >> 11))
        return false;
    char *decoded = static_cast<char *>(std::malloc(total));
    if (!decoded)
        return false;
    const long used = rangeDecompress(in + 4, reinterpret_cast<unsigned char *>(decoded), total,
                                      static_cast<std::size_t>(coded));
    if (used < 0 || static_cast<std::uint64_t>(used) != coded) {
        std::free(decoded);
        return false;
    }

    // Every entry must be whole, of a known type, and end exactly at the end.
    std::uint64_t pos = 0;
    std::uint32_t entries = 0;
    bool ok = true;
    while (ok && pos < total) {
        const auto *e = reinterpret_cast<const unsigned char *>(decoded) + pos;
        const std::uint64_t left = total - pos;
        if (left < 2 || e[0] < 2) { // an entry needs a name of at least one byte
            ok = false;
            break;
        }
        const std::uint64_t typeAt = std::uint64_t(e[0]) + 1;
        if (typeAt >= left || e[typeAt - 1] != 0) {
            ok = false;
            break;
        }
        const unsigned type = e[typeAt];
        const std::uint64_t valueAt = typeAt + 1;
        std::uint64_t end = 0;
        switch (type) {
        case ZR_CNT_BOOL_VT:
            end = valueAt + 1;
            ok = end <= left && e[valueAt] <= 1;
            break;
        case ZR_CNT_INTEGER_VT:
        case ZR_CNT_DOUBLE_VT:
        case ZR_CNT_INT64_VT:
            end = valueAt + fixedValueSize(static_cast<int>(type));
            ok = end <= left;
            break;
        case ZR_CNT_STRING_VT:
        case ZR_CNT_BINARY_VT: {
            if (valueAt + 4 > left) {
                ok = false;
                break;
            }
            const std::uint64_t n = readU32(reinterpret_cast<const char *>(e + valueAt));
            end = valueAt + 4 + n;
            ok = end <= left;
            if (ok && type == ZR_CNT_STRING_VT)
                ok = n > 0 && e[end - 1] == 0;
            break;
        }
        default:
            ok = false;
            break;
        }
        pos += end;
        ++entries;
    }
    if (!ok || pos != total) {
        std::free(decoded);
        return false;
    }
    std::free(area);
    area = decoded;
    length = capacity = total;
    count = entries;
    return true;
}

void ZRContainer::copyEntriesTo(ZRContainer &target) const
{
    if (&target == this)
        return;
    for (auto it = begin(); it != end(); ++it) {
        const Entry e = *it;
        const auto type = e.type();
        switch (type) {
        case ZR_CNT_BOOL_VT: {
            const unsigned char b = *e.value() == 1 ? 1 : 0;
            target.addValue(e.nameLength(), e.name(), type, &b, 1);
            break;
        }
        case ZR_CNT_STRING_VT:
            target.addValue(e.nameLength(), e.name(), type, e.value(), e.valueLength() - 1);
            break;
        case ZR_CNT_BINARY_VT:
            if (e.valueLength() > 0)
                target.addValue(e.nameLength(), e.name(), type, e.value(), e.valueLength());
            break;
        default:
            target.addValue(e.nameLength(), e.name(), type, e.value(), 0);
            break;
        }
    }
}

void ZRLog::logContainer(const ZRContainer &container)
{
    static const char *const typeNames[] = {"ZR_CNT_BOOL_VT ",   "ZR_CNT_INTEGER_VT ",
                                            "ZR_CNT_DOUBLE_VT ", "ZR_CNT_STRING_VT ",
                                            "ZR_CNT_BINARY_VT ", "ZR_CNT_INT64_VT "};
    std::ostringstream text;
    text << std::dec;
    for (auto e : container) {
        const auto type = e.type();
        if (type > ZR_CNT_INT64_VT)
            continue;
        text << typeNames[type];
        text.write(e.name(), static_cast<std::streamsize>(e.nameLength()));
        text << ' ';
        const char *v = e.value();
        switch (type) {
        case ZR_CNT_BOOL_VT:
            text << (*v ? "true" : "false");
            break;
        case ZR_CNT_INTEGER_VT: {
            std::int32_t i;
            std::memcpy(&i, v, 4);
            text << i;
            break;
        }
        case ZR_CNT_DOUBLE_VT: {
            double d;
            std::memcpy(&d, v, 8);
            text << d;
            break;
        }
        case ZR_CNT_STRING_VT:
            text.write(v, static_cast<std::streamsize>(strnlen(v, e.valueLength())));
            break;
        case ZR_CNT_BINARY_VT:
            text << e.valueLength() << " bytes long";
            break;
        case ZR_CNT_INT64_VT: {
            std::int64_t i;
            std::memcpy(&i, v, 8);
            text << i;
            break;
        }
        }
        text << '\n';
    }
    const std::string lines = text.str();
    ZR_LOG(PRTCL, "%s", lines.c_str());
}
